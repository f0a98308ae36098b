// The packet filter plus the connection tracking per frame, with 1000 and
// 10000 tracked connections against 10 in the same run (lookups are
// logarithmic), and an incoming SYN, whose half-open count walks every
// connection, at 10000 against 10.
#include "lib/checksum.h"
#include "ppp/cts_control.h"
#include "ppp/cts_state.h"
#include "ppp/cts_tracking.h"
#include "ppp/packet_filter.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_test_support.h"
#include "testtools/bench.h"

#include <cstdio>
#include <vector>

using namespace ppp_testing;

namespace {

// peer is only a base: tracked connection i belongs to peer + i, and the new SYN comes from peer +
// 0x100000, beyond the largest run of 10000, so it never meets a seeded entry.
constexpr uint32_t own = 0xC633640A, peer = 0xCB007101;

// Time is simulated: each hrtime() call moves the clock by 1000 ticks, 100 microseconds at this
// frequency, however fast the benchmark runs.
struct bench_host : test_host {
    uint64_t hrtime() override { return now += 1000; }
    uint64_t hrtime_frequency() const override { return 10000000; }
    bool tracing() const override { return false; }
};

bytes segment(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq, uint32_t ack,
              size_t payload)
{
    bytes f = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0, 0, 0, 1, 0x40, 0, 64, 6, 0, 0};
    f.resize(24);
    ppp_put32(&f[16], src);
    ppp_put32(&f[20], dst);
    bytes th(20 + payload, 0x5A);
    ppp_put16(&th[0], sport);
    ppp_put16(&th[2], dport);
    ppp_put32(&th[4], seq);
    ppp_put32(&th[8], ack);
    th[12] = 0x50;
    th[13] = flags;
    ppp_put16(&th[14], 65535);
    f.insert(f.end(), th.begin(), th.end());
    // Length and addresses must be in place before the checksums below, which cover them. Without
    // payload the frame has 44 bytes and the total length, less the 4 PPP bytes, is 40.
    ppp_put16(&f[6], uint32_t(f.size() - 4));
    inet_checksum_store(&f[4], 20, &f[14]);
    inet_checksum_pseudo_store(&f[4], f.size() - 4, th.size(), &f[4 + 20 + 16]);
    return f;
}

// link.host points at the member host and c is borrowed from link.cts, so a bed must not be copied
// or moved.
struct bed {
    bench_host host;
    ppp_link link{};
    cts_state *c;
    explicit bed(uint32_t connections)
    {
        link.host = &host;
        host.regs[89] = 1;
        ppp_reset(&link);
        ppp_link_defaults(&link);
        link.mode = 1;
        link.local_addr = own;
        c = link.cts.get();
        // Above the largest run plus its one new SYN, so that the limits do not come into play.
        c->max_connections = c->max_half_open = 100000;
        // Entries go straight into the map, without handshakes. Sequence 1 and window end 65536 (1
        // + 65535) fit the ACK that main() sends with sequence and acknowledgment 1.
        for (uint32_t i = 0; i < connections; ++i) {
            auto k = std::make_shared<cts_conn>();
            k->flags = 0x0C;
            k->in.flags = k->out.flags = 0x11;
            k->in.seq = k->in.acked = 1;
            k->out.seq = k->out.acked = 1;
            k->in.win_end = k->out.win_end = 65536;
            c->conns[{own, peer + i, uint16_t(1024 + i % 60000), 80}] = k;
        }
    }
    ~bed() { ppp_release(&link); }
    // One frame as the receive path treats it: tracking, then the filter.
    void pass(bytes &frame, uint32_t dir)
    {
        ppp_frame f;
        ppp_parse_frame(&link, frame.data(), uint32_t(frame.size()), dir, &f, false);
        cts_on_frame(c, &f);
        bench_keep(firewall_check(&link, &f));
    }
};

} // namespace

int main()
{
    bench_begin("packet filter and connection tracking per frame");
    int rc = 0;
    double few = 0, few_syn = 0;
    // The run with 10 has to come first: it sets the baselines the later lines are printed
    // against.
    for (uint32_t connections : {10u, 1000u, 10000u}) {
        bed b(connections);
        const uint32_t mid = connections / 2;
        const uint16_t lport = uint16_t(1024 + mid % 60000);
        // A bare ACK of an established connection, repeated: in order each time.
        bytes ack = segment(peer + mid, own, 80, lport, 0x10, 1, 1, 0);
        const bench_time per_frame = bench_time_ns([&] { b.pass(ack, ppp_dir_rx); });
        // A SYN of a new connection from the line, forgotten again.
        bytes syn = segment(peer + 0x100000, own, 4000, 80, 0x02, 7, 0, 0);
        // Own side first, the reverse of the segment's source and destination. With another key
        // the entry would stay, and the next SYN would not be a new connection.
        const cts_key key{own, peer + 0x100000, 80, 4000};
        // The erase is part of the measured time.
        const bench_time per_syn = bench_time_ns([&] {
            b.pass(syn, ppp_dir_rx);
            b.c->conns.erase(key);
        });
        if (b.c->conns.size() != connections) {
            printf("  the tracked connections changed\n");
            rc = 1;
        }
        char a[80], s[80];
        snprintf(a, sizeof a, "filter and tracking, %u connections", unsigned(connections));
        snprintf(s, sizeof s, "incoming SYN, %u connections", unsigned(connections));
        if (connections == 10) {
            few = per_frame;
            few_syn = per_syn;
            bench_line(a, ack.size(), per_frame);
            bench_line(s, syn.size(), per_syn);
        } else {
            bench_line(a, ack.size(), per_frame, {{"10 connections", few}});
            if (connections == 10000)
                bench_line(s, syn.size(), per_syn, {{"10 connections", few_syn}});
        }
    }
    return rc;
}
