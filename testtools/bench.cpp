/*
 * Times work by repeating it until one run is long enough for the clock, then reports percentiles
 * over several runs. bench_median_ns() finds the repeat count, makes the timed runs and passes the
 * per-call times to bench_percentiles(); bench_line() prints the result. The smoke setting, read
 * once per process, shortens both the runs and the benches' own loops.
 */
#include "testtools/bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

double bench_seconds()
{
#ifdef _WIN32
    static const double period = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / double(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * period;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

bool bench_smoke()
{
    static const bool smoke = [] {
        const char *v = getenv("ZV_BENCH_SMOKE");
        // Unset, empty and "0" mean off; any other value means on.
        return v && *v && strcmp(v, "0") != 0;
    }();
    return smoke;
}

int bench_rounds(int full, int least)
{
    // With least 1, 25 rounds become 2 and 5 become 1; a full run ignores least.
    return bench_smoke() ? std::max(full / 10, least) : full;
}

bench_spread bench_percentiles(std::vector<double> samples)
{
    bench_spread s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.p50 = samples[samples.size() / 2];
    // For up to 100 samples this is the largest: 11 samples give index 10, and p50 index 5.
    s.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return s;
}

bench_time bench_median_ns(void (*call)(void *, uint64_t), void *context, const bench_options &full)
{
    bench_options options = full;
    if (bench_smoke()) {
        options.runs = 1;
        options.run_seconds = std::min(options.run_seconds, 0.0005);
    }
    // Find a repeat count that fills one run, warming caches on the way.
    uint64_t n = 1;
    for (;;) {
        double t0 = bench_seconds();
        call(context, n);
        double t = bench_seconds() - t0;
        if (t >= options.run_seconds || n >= (uint64_t(1) << 40)) {
            // A call that fills a run alone: the smoke run's one run is this one.
            if (bench_smoke() && n == 1)
                return {t * 1e9, t * 1e9};
            break;
        }
        // Scaling by a tiny t would be unreliable, and by 0 impossible, so n grows eightfold until
        // t passes 1/64 of the target. After that, n 100 at 0.5 ms for a 2 ms target becomes about
        // 401.
        n = t > options.run_seconds / 64 ? uint64_t(double(n) * options.run_seconds / t) + 1 : n * 8;
    }
    std::vector<double> per_call;
    for (int r = 0; r < std::max(options.runs, 1); ++r) {
        double t0 = bench_seconds();
        call(context, n);
        per_call.push_back((bench_seconds() - t0) * 1e9 / double(n));
    }
    bench_spread s = bench_percentiles(per_call);
    return {s.p50, s.p99};
}

void bench_begin(const char *title)
{
    printf("%s (p50 and p99 of runs; ratio = p50 / reference p50)\n", title);
    printf("  %-34s %12s %12s %11s  %s\n", "measurement", "p50 ns/call", "p99 ns/call", "MB/s", "ratio");
}

void bench_line(const char *name, size_t bytes, const bench_time &t, std::initializer_list<bench_ref> refs)
{
    double ns = t.p50;
    char rate[32] = "", high[32] = "";
    // Bytes per nanosecond times 1000 is MB/s: 64 bytes in 8 ns give 8000.0. Without bytes or a
    // time the column stays blank.
    if (bytes && ns > 0)
        snprintf(rate, sizeof rate, "%.1f", double(bytes) * 1e3 / ns);
    if (t.p99 > 0)
        snprintf(high, sizeof high, "%.1f", t.p99);
    printf("  %-34s %12.1f %12s %11s", name, ns, high, rate);
    const char *sep = "  ";
    for (const bench_ref &r : refs) {
        // A reference time of 0 prints a ratio of 0.000 instead of dividing by it.
        printf("%s%.3f vs %s", sep, r.ns > 0 ? ns / r.ns : 0.0, r.name);
        sep = ", ";
    }
    printf("\n");
    // Flushed so that finished lines survive a crash in a later bench.
    fflush(stdout);
}
