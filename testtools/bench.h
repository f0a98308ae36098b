// The benchmark harness: times a piece of work with the performance counter
// over repeated runs, takes the median (p50) and the 99th percentile (p99) of
// the runs, and prints one line per measurement with its ratio against
// references measured in the same run (so that the figures mean something on
// any machine and under Wine).
//
//   bench_begin("checksum");
//   bench_time ref = bench_time_ns([&] { bench_keep(plain(buf, n)); });
//   bench_time ns = bench_time_ns([&] { bench_keep(fast(buf, n)); });
//   bench_line("plain 64 B", 64, ref);
//   bench_line("fast 64 B", 64, ns, {{"plain", ref}});
//
// A ratio is the measurement's p50 divided by the reference's p50: 0.25
// means four times as fast as the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

// The smoke run (ZV_BENCH_SMOKE=1, tools/run-bench.sh --smoke): every bench
// once and short, so that a broken one shows; its figures mean nothing.
bool bench_smoke();
// The rounds a bench's own loop makes: full, or a tenth (at least least) in
// the smoke run.
int bench_rounds(int full, int least = 1);

// Performance counter in seconds.
double bench_seconds();

// Keep the optimiser from dropping work whose result is otherwise unused, or
// from assuming that the memory behind p did not change between calls.
inline void bench_keep(uint64_t value) { asm volatile("" : : "r"(value) : "memory"); }
inline void bench_touch(const void *p) { asm volatile("" : : "r"(p) : "memory"); }

struct bench_options {
    int runs = 11;               // timed runs; the median counts
    double run_seconds = 0.002;  // each run repeats the work at least this long
};

// The time of one call in nanoseconds, p50 and p99 over the runs; it reads
// as its p50 where a number is wanted. (Its copy is user-provided so that
// passing it to printf's "..." does not compile: take .p50 or .p99.)
struct bench_time {
    double p50 = 0, p99 = 0;
    bench_time() = default;
    bench_time(double ns) : p50(ns) {}
    bench_time(double median, double high) : p50(median), p99(high) {}
    bench_time(const bench_time &o) : p50(o.p50), p99(o.p99) {}
    bench_time &operator=(const bench_time &o)
    {
        p50 = o.p50;
        p99 = o.p99;
        return *this;
    }
    operator double() const { return p50; }
};

// call(context, n) does the work n times.
bench_time bench_median_ns(void (*call)(void *context, uint64_t n), void *context,
                           const bench_options &options);

template <class F> bench_time bench_time_ns(F &&work, const bench_options &options = {})
{
    using work_t = std::remove_reference_t<F>;
    auto call = [](void *context, uint64_t n) {
        work_t &w = *static_cast<work_t *>(context);
        for (uint64_t i = 0; i < n; ++i)
            w();
    };
    return bench_median_ns(call, const_cast<void *>(static_cast<const void *>(std::addressof(work))),
                           options);
}

// The median and the 99th percentile of samples (0 for none).
struct bench_spread {
    double p50 = 0, p99 = 0;
};
bench_spread bench_percentiles(std::vector<double> samples);

struct bench_ref {
    const char *name;
    double ns;
};

// Title and column heads.
void bench_begin(const char *title);
// One line: name, time per call (p50, and p99 when measured), throughput at
// the p50 when bytes is not 0, and the ratio against each reference.
void bench_line(const char *name, size_t bytes, const bench_time &ns, std::initializer_list<bench_ref> refs = {});
