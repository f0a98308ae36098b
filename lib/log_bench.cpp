// The trace log: lines per second through dbg_printf into CTRACE.TXT from one
// and from four threads (seven rounds of each in turn, the medians), beside
// the same lines only formatted (the gain four threads can have at all), and
// a writer's latency while a flush writes 512 KB.
#include "lib/log.h"
#include "lib/format.h"
#include "lib/log_file_sink.h"
#include "testtools/bench.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

std::wstring bench_dir()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    wchar_t name[64];
    swprintf(name, 64, L"zvlog_bench_%lu\\", GetCurrentProcessId());
    std::wstring d = std::wstring(base) + name;
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

void remove_logs(const std::wstring &dir)
{
    DeleteFileW((dir + L"CTRACE.TXT").c_str());
    DeleteFileW((dir + L"CTRACE_OLD.TXT").c_str());
}

// Lines per second of `threads` threads writing `lines` lines each,
// including the final flush; with only_format the lines are formatted into
// a buffer of the thread's own and go nowhere (what the threads would gain
// with no log at all: on a busy machine four threads get little more
// processor time than one).
double lines_per_second(int threads, int lines, bool only_format = false)
{
    // The threads are made before the clock starts: under Wine a thread's
    // start costs milliseconds, which the four-thread rounds would pay four
    // times.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<test_thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, lines, only_format, go] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < lines; ++i) {
                if (only_format) {
                    char b[128];
                    dbg_sprintf(b, sizeof b, "bench thread %d line %07d value %u\n", t, i, unsigned(i) * 2654435761u);
                    bench_touch(b);
                } else {
                    dbg_printf("bench thread %d line %07d value %u\n", t, i, unsigned(i) * 2654435761u);
                }
            }
        });
    Sleep(20); // the threads reach their wait
    double t0 = bench_seconds();
    SetEvent(go);
    for (test_thread &th : pool)
        th.join();
    if (!only_format)
        log_flush_all(log_file_list);
    double t1 = bench_seconds();
    CloseHandle(go);
    return double(threads) * lines / (t1 - t0);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main()
{
    std::wstring dir = bench_dir();
    remove_logs(dir);
    log_trace_setup(0x87, dir); // CTRACE.TXT, stamps with milliseconds

    printf("%-44s %14s\n", "log", "lines/s");
    lines_per_second(1, bench_rounds(20000)); // warm up
    // One thread and four in turn, the median of each: a busy machine then
    // slows both alike and the ratio holds.
    std::vector<double> ones, fours, bare_ones, bare_fours;
    for (int r = 0; r < (bench_smoke() ? 1 : 7); ++r) {
        ones.push_back(lines_per_second(1, bench_rounds(200000)));
        fours.push_back(lines_per_second(4, bench_rounds(50000)));
        // Ten times the lines: formatting alone is about ten times as fast.
        bare_ones.push_back(lines_per_second(1, bench_rounds(2000000), true));
        bare_fours.push_back(lines_per_second(4, bench_rounds(500000), true));
    }
    double one = percentile(ones, 0.5), four = percentile(fours, 0.5);
    double bare_one = percentile(bare_ones, 0.5), bare_four = percentile(bare_fours, 0.5);
    printf("%-44s %14.0f\n", "dbg_printf to CTRACE.TXT, 1 thread", one);
    printf("%-44s %14.0f  (%.2f x 1 thread; goal >= 0.9)\n", "dbg_printf to CTRACE.TXT, 4 threads", four, four / one);
    printf("%-44s %14.0f\n", "formatting only, 1 thread", bare_one);
    printf("%-44s %14.0f  (%.2f x 1 thread; the log's 4-thread ratio over this: %.2f)\n",
           "formatting only, 4 threads", bare_four, bare_four / bare_one, (four / one) / (bare_four / bare_one));

    // A writer while a flush writes 512 KB: the text is collected in the
    // memory log first, then the file name is set and one thread flushes.
    log_file_main.set_buffer(1 << 20, 1 << 20, 1u << 30);
    std::vector<double> during, quiet;
    double flush_ms = 0;
    const int rounds = bench_rounds(10);
    for (int r = 0; r < rounds; ++r) {
        remove_logs(dir);
        log_file_main.set_name(L"");
        std::string line(63, 'x');
        while (log_file_main.buffered() < 512 * 1024)
            dbg_printf("%s\n", line.c_str());
        for (int i = 0; i < 2000; ++i) {
            double t = bench_seconds();
            dbg_printf("quiet writer %d\n", i);
            quiet.push_back(bench_seconds() - t);
        }
        log_file_main.set_name(dir + L"CTRACE.TXT");
        std::atomic<bool> done{false};
        test_thread flusher([&] {
            double t = bench_seconds();
            log_file_main.flush(true);
            flush_ms += (bench_seconds() - t) * 1000;
            done = true;
        });
        int i = 0;
        while (!done) {
            double t = bench_seconds();
            dbg_printf("writer during flush %d\n", i++);
            during.push_back(bench_seconds() - t);
        }
        flusher.join();
        log_file_main.flush(true);
    }
    printf("%-44s %10.2f ms\n", "flush of 512 KB (mean)", flush_ms / rounds);
    printf("%-44s %10.2f us  (%zu writes)\n", "writer p99 while the flush writes 512 KB",
           percentile(during, 0.99) * 1e6, during.size());
    printf("%-44s %10.2f us\n", "writer p50 while the flush writes 512 KB", percentile(during, 0.5) * 1e6);
    printf("%-44s %10.2f us\n", "writer p99 without a flush", percentile(quiet, 0.99) * 1e6);

    log_trace_setup(0x84, dir);
    remove_logs(dir);
    RemoveDirectoryW(dir.c_str());
    return 0;
}
