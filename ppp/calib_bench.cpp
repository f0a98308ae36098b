// make bench: the line calibration against the in-process DSL line, one run
// per line: the relative errors of the upstream and downstream rates and
// of the stored PingDelay against the line's truth (sync / 8 x 48 / 53;
// the round trip of a 28-byte request to the first answering router), each
// phase's share of the run's line time, and the computer's time per second
// of line time.
#include "ppp/calib_test_line.h"
#include "testtools/bench.h"

#include <cstdio>

using namespace calib_testing;

namespace {

struct bench_line_case {
    const char *name;
    void (*setup)(line_model &);
};

// The line time at which a log line starting with `prefix` was written.
int64_t logged_at(const line_host &h, const char *prefix)
{
    for (const auto &e : h.timed_log)
        if (e.second.rfind(prefix, 0) == 0)
            return int64_t(e.first);
    return -1;
}

double rel(double got, double truth) { return truth ? (got - truth) / truth * 100 : 0; }

} // namespace

int main()
{
    const bench_line_case cases[] = {
        {"128/768 kbit/s, 10 ms", [](line_model &) {}},
        {"512/2048 kbit/s, 10 ms",
         [](line_model &m) {
             m.up_sync = 512000;
             m.down_sync = 2048000;
         }},
        {"128/768, 1% loss both ways", [](line_model &m) { m.loss_per_mille = 10; }},
        {"128/768, 0-3 ms jitter", [](line_model &m) { m.jitter_us = 3000; }},
        {"1024/8000 kbit/s, 25 ms",
         [](line_model &m) {
             m.up_sync = 1024000;
             m.down_sync = 8000000;
             m.one_way_us = 25000;
         }},
    };
    std::printf("line calibration on the in-process line: errors against the truth (%%), phase shares (%%)\n");
    std::printf("%-28s %8s %8s %8s | %5s %5s %5s %5s %5s | %6s %10s\n", "line", "up", "down", "ping", "ph1",
                "ph2", "ph3", "ph4", "ph5", "line s", "cpu ms/s");
    for (const bench_line_case &k : cases) {
        line_host h;
        h.m.hops[0].time_exceeded = h.m.hops[0].echo = false;
        k.setup(h.m);
        const double t0 = bench_seconds();
        calib_run(h, 3);
        const double cpu = bench_seconds() - t0;
        const calib_setting *ping = h.value("PingDelay");
        if (!ping) {
            std::printf("%-28s failed: %s\n", k.name,
                        h.boxes.empty() ? "no box" : narrow(h.boxes.back().first).c_str());
            continue;
        }
        const int64_t marks[] = {logged_at(h, "calibration start"), logged_at(h, "timeout is"),
                                 logged_at(h, "upstream thruput="), logged_at(h, "MTU is"),
                                 logged_at(h, "downstream thruput="), logged_at(h, "calibration done")};
        const double total = double(marks[5] - marks[0]);
        std::printf("%-28s %+8.2f %+8.2f %+8.2f |", k.name,
                    rel(double(h.logged_number("upstream thruput=")), h.m.up_rate()),
                    rel(double(h.logged_number("downstream thruput=")), h.m.down_rate()),
                    rel(double(ping->value), h.m.ping_delay_us(2)));
        for (int i = 0; i < 5; ++i)
            std::printf(" %5.1f", total > 0 ? double(marks[i + 1] - marks[i]) / total * 100 : 0.0);
        std::printf(" | %6.1f %10.2f\n", total / 1e6, total > 0 ? cpu * 1000 / (total / 1e6) : 0.0);
    }
    return 0;
}
