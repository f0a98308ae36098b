// hrtime_now per time base, against the raw sources it reads.
#include "lib/hrtime.h"
#include "lib/tick_count.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>

// Times the three raw counters first, then hrtime_now once per forced mode, and prints each mode's
// row beside those same raw figures, so the cost hrtime_now adds can be read off.
int main()
{
    bench_begin("hrtime_now");
    const bench_time rdtsc = bench_time_ns([] { bench_keep(__builtin_ia32_rdtsc()); });
    const bench_time qpc = bench_time_ns([] {
        LARGE_INTEGER v;
        QueryPerformanceCounter(&v);
        bench_keep(uint64_t(v.QuadPart));
    });
    const bench_time ticks = bench_time_ns([] { bench_keep(GetTickCount()); });
    bench_line("RDTSC", 0, rdtsc);
    bench_line("QueryPerformanceCounter", 0, qpc);
    bench_line("GetTickCount", 0, ticks);

    static const struct {
        uint32_t mode;
        const char *name;
    } modes[] = {
        {hrtime_mode_tsc, "hrtime_now mode 1 (TSC)"},
        {hrtime_mode_pc, "hrtime_now mode 2 (perf counter)"},
        {hrtime_mode_ticks, "hrtime_now mode 3 (tick count)"},
    };
    for (const auto &m : modes) {
        // Must come before the timing: it selects the source that hrtime_now reads.
        hrtime_init(m.mode);
        const bench_time ns = bench_time_ns([] { bench_keep(uint64_t(hrtime_now())); });
        // The longest label needs 32 + 9 + 10 digits = 51 characters, plus the terminator.
        char name[64];
        // A forced time-stamp counter that fails calibration falls back to another source, so the
        // row names the mode really measured.
        if (hrtime_mode() == m.mode)
            snprintf(name, sizeof name, "%s", m.name);
        else
            snprintf(name, sizeof name, "%s -> mode %u", m.name, unsigned(hrtime_mode()));
        bench_line(name, 0, ns, {{"RDTSC", rdtsc}, {"QPC", qpc}, {"GetTickCount", ticks}});
    }
    return 0;
}
