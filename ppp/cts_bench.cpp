// The shaping decision per frame against FCS-16 of the same frame in the
// same run: one outgoing frame (cts_is_fast_out, cts_tx_permitted and its
// accounting) and one incoming frame through cts_on_frame, for 40- and
// 1500-byte TCP packets, with 10 and with 10000 tracked connections (the
// connection lookup is logarithmic: the second should stay below 4 times
// the first).
#include "lib/checksum.h"
#include "ppp/cts_control.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_test_support.h"
#include "testtools/bench.h"

#include <cstdio>
#include <vector>

using namespace ppp_testing;

namespace {

// Times the shaping path for one sent and one received frame and sets it against a checksum run
// over the sent frame. Each combination of size and connection count gets a fresh host and link, a
// filled connection table and two frames belonging to the entry in the middle. The simulated clock
// moves with each reading, so meters and transmit credit keep working while the timer repeats the
// loop body.
struct shaping_host : test_host {
    uint64_t hrtime() override { return now += 1000; } // 100 µs per look at the clock
    uint64_t hrtime_frequency() const override { return 10000000; }
    bool tracing() const override { return false; }
};

bytes tcp_frame(size_t size, uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport)
{
    bytes f = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0, 0, 0, 1, 0x40, 0, 64, 6, 0, 0};
    f.resize(24);
    ppp_put32(&f[16], src);
    ppp_put32(&f[20], dst);
    bytes th(20, 0);
    ppp_put16(&th[0], sport);
    ppp_put16(&th[2], dport);
    th[12] = 0x50;
    th[13] = 0x10;
    f.insert(f.end(), th.begin(), th.end());
    // size is the IP length and must be at least 40, or this resize would cut into the headers
    // instead of adding payload.
    f.resize(4 + size, 0x5A);
    ppp_put16(&f[6], uint32_t(size));
    // The IP checksum comes last because it covers the length and addresses written above.
    inet_checksum_store(&f[4], 20, &f[14]);
    return f;
}

} // namespace

int main()
{
    bench_begin("traffic shaping per frame");
    int rc = 0;
    for (size_t size : {40u, 1500u}) {
        double few = 0;
        for (size_t connections : {10u, 10000u}) {
            shaping_host host;
            ppp_link link{};
            link.host = &host;
            host.regs[89] = 1;
            ppp_reset(&link);
            link.mode = 1;
            cts_state *c = link.cts.get();
            c->version = 2;
            c->tx_low = c->tx_high = 100000;
            c->ping_delay = 20000;
            cts_set_tx(c, true);
            for (uint32_t i = 0; i < connections; ++i) {
                auto k = std::make_shared<cts_conn>();
                // With 100 segments counted, cts_is_fast_out cannot take its early exit for young
                // connections as the reason for a fast frame.
                k->out.segments.count = 100;
                c->conns[{0x0A00020F, 0x0A000202 + i, uint16_t(1024 + i % 60000), 80}] = k;
            }
            // Address and port follow the formula of the loop above for i = connections / 2, so
            // the lookup finds an entry: port 1029 for 10 connections, 6024 for 10000.
            bytes out = tcp_frame(size, 0x0A00020F, 0x0A000202 + uint32_t(connections / 2),
                                  uint16_t(1024 + connections / 2), 80);
            bytes in = tcp_frame(size, 0x0A000202 + uint32_t(connections / 2), 0x0A00020F, 80,
                                 uint16_t(1024 + connections / 2));
            const bench_time fcs = bench_time_ns([&] {
                bench_touch(out.data());
                bench_keep(fcs16_update(fcs16_start, out.data(), out.size()));
            });
            // Both frames are parsed afresh in each run, so the figure includes two parses, while
            // the FCS figure covers the outgoing frame alone.
            const bench_time decision = bench_time_ns([&] {
                ppp_frame f;
                ppp_parse_frame(&link, out.data(), uint32_t(out.size()), ppp_dir_tx, &f, false);
                bench_keep(cts_is_fast_out(c, &f));
                bench_keep(cts_tx_permitted(c));
                cts_on_frame(c, &f);
                ppp_frame g;
                ppp_parse_frame(&link, in.data(), uint32_t(in.size()), ppp_dir_rx, &g, false);
                cts_on_frame(c, &g);
            });
            // Refused frames skip the tracking, and their timing would say nothing about it; the
            // exit code reports this.
            if (c->bad_ip_frames) {
                printf("  the frames did not parse\n");
                rc = 1;
            }
            char a[64], b[80];
            snprintf(a, sizeof a, "fcs16 %zu B", size);
            snprintf(b, sizeof b, "decision %zu B, %zu connections", size, connections);
            bench_line(a, out.size(), fcs);
            // The small table has to run first, because its time is the reference for the large
            // one.
            if (connections == 10) {
                few = decision;
                bench_line(b, out.size(), decision, {{"fcs16", fcs}});
            } else {
                bench_line(b, out.size(), decision, {{"fcs16", fcs}, {"10 connections", few}});
            }
            ppp_release(&link);
        }
    }
    return rc;
}
