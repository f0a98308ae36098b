/* idle_ticks_native: a Linux program that wakes up when the port ticks do
 * (every 10 and 55 ms from its start) and does nothing else, for the given
 * number of seconds. make bench (tools/bench_footprint.py) builds it with the
 * machine's compiler and measures its share of a core beside an idle
 * zorvwin's: what those wake-ups cost this machine without Wine.
 *
 *   idle_ticks_native SECONDS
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
    const double start = now_ms(), end = start + seconds * 1000.0;
    double next10 = start + 10, next55 = start + 55;
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        const double due = next10 < next55 ? next10 : next55;
        if (due > end)
            return 0;
        const double left = due - now_ms();
        if (left > 0) {
            struct timespec t = {(time_t)(left / 1000.0), (long)((left - (time_t)(left / 1000.0) * 1000.0) * 1e6)};
            nanosleep(&t, NULL);
        }
        const double after = now_ms();
        while (next10 <= after)
            next10 += 10;
        while (next55 <= after)
            next55 += 55;
    }
}
