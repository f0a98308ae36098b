// The PPP data path per byte and per packet, each against a copy and a
// byte-wise read of the same buffer measured in the same run: deframing
// with the FCS check (and the inspection of the UDP datagram it carries) and
// framing toward the application for 1500- and 40-byte frames (random
// payload, and every payload byte escaped), one pass of a
// 1500-byte TCP frame through parser and inspector, and one VJ packet.
#include "ppp/ppp_send.h"
#include "ppp/ppp_test_support.h"
#include "ppp/vj.h"
#include "testtools/bench.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace ppp_testing;

namespace {

// A port that takes every frame and byte without keeping them.
struct quiet_host : test_host {
    uint64_t taken = 0;
    bool tracing() const override { return false; }
    uint32_t app_write(const uint8_t *, uint32_t n) override
    {
        taken += n;
        return n;
    }
    uint32_t line_write(const uint8_t *, uint32_t n) override
    {
        taken += n;
        return n;
    }
};

uint64_t memory_read(const uint8_t *p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

} // namespace

int main()
{
    std::mt19937 rng(17);
    quiet_host host;
    ppp_link link{};
    link.host = &host;
    host.regs[89] = 1;
    ppp_reset(&link);
    ppp_link_defaults(&link);
    link.mode = 1;
    std::vector<uint8_t> copy(8192);
    int rc = 0;

    bench_begin("ppp");
    for (size_t size : {1500u, 40u}) {
        for (bool worst : {false, true}) {
            // A UDP datagram the inspector passes on, its payload random or
            // all bytes that need escaping.
            bytes udp = {0x04, 0x00, 0x00, 0x35, 0, 0, 0, 0};
            while (udp.size() + 24 < size)
                udp.push_back(worst ? uint8_t(0x7D + (udp.size() & 1)) : uint8_t(rng()));
            ppp_put16(&udp[4], uint32_t(udp.size()));
            bytes frame = ipv4_frame(17, 0x0A00020F, 0x0A000202, udp);
            bytes stream = hdlc(frame, 0xFFFFFFFF);
            const uint8_t *s = stream.data();
            size_t n = stream.size();
            bench_time read = bench_time_ns([&] { bench_touch(s); bench_keep(memory_read(s, n)); });
            bench_time cp = bench_time_ns([&] { bench_touch(s); memcpy(copy.data(), s, n); bench_keep(copy[0]); });
            uint64_t before = host.taken;
            bench_time de = bench_time_ns([&] { bench_touch(s); bench_keep(ppp_deframe(&link, s, uint32_t(n))); });
            if (host.taken == before || link.fcs_errors) {
                printf("  deframe %zu B: no frame went to the line\n", size);
                rc = 1;
            }
            link.lcp_line.active_accm = 0xFFFFFFFF;
            bench_time fr = bench_time_ns([&] {
                bench_touch(frame.data());
                ppp_frame_to_app(&link, frame.data(), uint32_t(frame.size()));
            });
            char a[64], b[64], c[64], d[64];
            snprintf(a, sizeof a, "read %zu B %s", size, worst ? "escaped" : "random");
            snprintf(b, sizeof b, "memcpy %zu B %s", size, worst ? "escaped" : "random");
            snprintf(c, sizeof c, "deframe+fcs %zu B %s", size, worst ? "escaped" : "random");
            snprintf(d, sizeof d, "frame to app %zu B %s", size, worst ? "escaped" : "random");
            bench_line(a, n, read);
            bench_line(b, n, cp);
            bench_line(c, n, de, {{"memcpy", cp}, {"read", read}});
            bench_line(d, n, fr, {{"memcpy", cp}, {"read", read}});
        }
    }

    // One 1500-byte TCP frame from the application: parse and inspect.
    bytes tcp = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0x05, 0xDC, 0, 1, 0x40, 0, 64, 6, 0, 0, 10, 0, 2, 15, 10, 0, 2, 2};
    inet_checksum_store(&tcp[4], 20, &tcp[14]);
    bytes th(20, 0);
    th[12] = 0x50;
    th[13] = 0x10;
    tcp.insert(tcp.end(), th.begin(), th.end());
    while (tcp.size() < 1504)
        tcp.push_back(uint8_t(rng()));
    bench_time cp1500 = bench_time_ns([&] { bench_touch(tcp.data()); memcpy(copy.data(), tcp.data(), 1500); bench_keep(copy[0]); });
    bench_time insp = bench_time_ns([&] {
        ppp_frame f;
        ppp_parse_frame(&link, tcp.data(), uint32_t(tcp.size()), ppp_dir_tx, &f, false);
        bench_keep(uint64_t(ppp_inspect(&link, &f)));
    });
    // One compressed packet after its uncompressed one.
    vj_state vs;
    vj_init(&vs);
    bytes un(tcp.begin() + 4, tcp.end());
    un[9] = 0;
    uint8_t out[ppp_buf_size];
    uint32_t len = 0;
    vj_uncompress(un.data(), uint32_t(un.size()), vj_type_uncompressed, &vs, out, &len);
    bytes comp = {0x0F, 0x00, 0x00};
    comp.resize(3 + 1460, 0x55);
    bench_time vj = bench_time_ns([&] {
        bench_keep(uint64_t(uintptr_t(vj_uncompress(comp.data(), uint32_t(comp.size()), vj_type_compressed, &vs, out, &len))));
    });
    if (len != 1500) {
        printf("  vj: packet of %u bytes, not 1500\n", unsigned(len));
        rc = 1;
    }
    bench_line("memcpy 1500 B", 1500, cp1500);
    bench_line("ppp_inspect 1500 B TCP", 1500, insp, {{"memcpy 1500", cp1500}});
    bench_line("vj_uncompress 1500 B", 1500, vj, {{"memcpy 1500", cp1500}});
    ppp_release(&link);
    return rc;
}
