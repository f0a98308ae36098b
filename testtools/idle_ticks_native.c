/* idle_ticks_native: a Linux program that wakes up every MS milliseconds of
 * each period given, counted from its start (an idle zorvwin with a port
 * open: its 55 ms tick; with the port's window shown, also the window's
 * 40 ms value refresh), and does nothing else, for the given number of
 * seconds. make bench (tools/bench_footprint.py) builds it with the
 * machine's compiler and measures its share of a core beside an idle
 * zorvwin's: what those wake-ups cost this machine without Wine.
 *
 *   idle_ticks_native SECONDS [MS ...]      (default: 55)
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
    double period[16], next[16];
    int n = 0;
    for (int i = 2; i < argc && n < 16; ++i)
        if (atof(argv[i]) > 0)
            period[n++] = atof(argv[i]);
    if (!n)
        period[n++] = 55;
    const double start = now_ms(), end = start + seconds * 1000.0;
    for (int i = 0; i < n; ++i)
        next[i] = start + period[i];
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        double due = next[0];
        for (int i = 1; i < n; ++i)
            if (next[i] < due)
                due = next[i];
        if (due > end)
            return 0;
        const double left = due - now_ms();
        if (left > 0) {
            struct timespec t = {(time_t)(left / 1000.0), (long)((left - (time_t)(left / 1000.0) * 1000.0) * 1e6)};
            nanosleep(&t, NULL);
        }
        const double after = now_ms();
        for (int i = 0; i < n; ++i)
            while (next[i] <= after)
                next[i] += period[i];
    }
}
