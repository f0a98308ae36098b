// IP rewriting and the send path toward the line: MSS clamping, time-stamp
// removal, fragmentation, the DF answer, the adapter size rule, and the
// queue behind the transmit ring.
#include "ppp/ppp_send.h"
#include "ppp/ppp_test_support.h"

#include <gtest/gtest.h>

using namespace ppp_testing;

namespace {

// Drives the send path from the application's side and checks what comes out at either end. A test
// builds a raw PPP frame, from_app() wraps it in HDLC and feeds it to ppp_deframe. The host then
// keeps what reaches the line in host.line and what goes back to the application in host.app,
// which unhdlc() unpacks. Tests of rewriting, fragmentation and the size rule use the adapter form
// of the fixture, those of the queue, the ring and the reset the ISDN form. Some call
// ppp_queue_flush, en_block or ppp_tcp_reset directly.
struct line_fixture : link_fixture {
    explicit line_fixture(bool ether)
    {
        host.is_ether = ether;
        host.regs[89] = 0; // the send path's own work, not the packet filter's
        // The base fixture has already set up the link with other values. This second run picks up
        // the line kind and register 89, and since its ppp_reset zeroes MTU and MSS, they are set
        // after it.
        defaults();
        l->mtu = 1492;
        l->mss = 1452;
    }
    void from_app(const bytes &frame)
    {
        bytes s = hdlc(frame);
        ppp_deframe(l, s.data(), uint32_t(s.size()));
    }
};

// FF 03 00 21, an IPv4 header (with DF when asked) and the transport bytes.
bytes ip_frame(uint8_t protocol, const bytes &transport, bool df = false, uint16_t ident = 0x1234)
{
    bytes f = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0, 0, uint8_t(ident >> 8), uint8_t(ident), uint8_t(df ? 0x40 : 0), 0,
               64, protocol, 0, 0, 10, 0, 2, 15, 10, 0, 2, 2};
    f.insert(f.end(), transport.begin(), transport.end());
    // The total length goes in before the checksum that covers it. The indexes include the four
    // PPP bytes: 6 is byte 2 of the IP header, 14 is byte 10.
    ppp_put16(&f[6], uint32_t(f.size() - 4));
    inet_checksum_store(&f[4], 20, &f[14]);
    return f;
}

bytes syn(const bytes &options)
{
    bytes t(20, 0);
    t[0] = 0x04; t[3] = 0x50;
    // The data offset counts 32-bit words in the high nibble: 4 option bytes give 24 / 4 = 6,
    // stored as 0x60. Options must therefore come in multiples of four bytes.
    t[12] = uint8_t((20 + options.size()) / 4 << 4);
    t[13] = 0x02;
    t[15] = 0xFF;
    t.insert(t.end(), options.begin(), options.end());
    bytes f = ip_frame(6, t);
    inet_checksum_pseudo_store(&f[4], f.size() - 4, t.size(), &f[4 + 20 + 16]);
    return f;
}

// Summing over a segment that includes its own checksum gives 0 when it is intact. The TCP length,
// size less 24, assumes an IP header of 20 bytes.
bool tcp_sum_good(const bytes &f) { return inet_checksum_pseudo(&f[4], f.size() - 4, f.size() - 24) == 0; }

TEST(ppp_send, mss_and_timestamps_on_an_adapter_line)
{
    const bytes ts = {8, 10, 1, 2, 3, 4, 0, 0, 0, 0};
    bytes mss1460 = {2, 4, 0x05, 0xB4};
    bytes ws2 = {1, 3, 3, 2};
    bytes ws7 = {1, 3, 3, 7};
    auto join = [](std::initializer_list<bytes> parts) {
        bytes o;
        for (auto &p : parts)
            o.insert(o.end(), p.begin(), p.end());
        return o;
    };
    // 0x05B4 is 1460, 0x05AC is 1452 and 0x0578 is 1400. A removed time stamp becomes ten NOPs, so
    // the options keep their length and the data offset stays valid.
    struct {
        const char *name;
        bytes options;
        bytes expect;
    } cases[] = {
        {"mss 1460 to 1452", join({mss1460}), join({{2, 4, 0x05, 0xAC}})},
        {"mss 1400 stays", join({{2, 4, 0x05, 0x78}}), join({{2, 4, 0x05, 0x78}})},
        {"ts off at scale 2", join({mss1460, ws2, ts, {0, 0}}),
         join({{2, 4, 0x05, 0xAC}, ws2, bytes(10, 1), {0, 0}})},
        {"ts kept at scale 7", join({mss1460, ws7, ts, {0, 0}}), join({{2, 4, 0x05, 0xAC}, ws7, ts, {0, 0}})},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        line_fixture t(true);
        t.from_app(syn(c.options));
        ASSERT_EQ(t.host.line.size(), 1u);
        const bytes &out = t.host.line[0];
        // The options start at 4 + 20 + 20 = 44, behind the PPP bytes, the IP header and the fixed
        // TCP header.
        EXPECT_EQ(bytes(out.begin() + 44, out.end()), c.expect);
        EXPECT_TRUE(tcp_sum_good(out));
    }
    // Over ISDN nothing is rewritten.
    line_fixture isdn(false);
    bytes s = syn(mss1460);
    isdn.from_app(s);
    ASSERT_EQ(isdn.host.line.size(), 1u);
    EXPECT_EQ(isdn.host.line[0], s);
}

TEST(ppp_send, fragments_reassemble_to_the_packet)
{
    bytes data(1580);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    bytes packet = ip_frame(17, data);
    ASSERT_EQ(packet.size(), 4u + 1600u);
    line_fixture t(true);
    t.from_app(packet);
    ASSERT_EQ(t.host.line.size(), 2u);
    bytes joined;
    uint32_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        const bytes &f = t.host.line[i];
        const uint8_t *ip = &f[4];
        EXPECT_EQ(inet_checksum(ip, 20), 0);
        EXPECT_EQ(ppp_get16(ip + 4), 0x1234u);
        sizes[i] = uint32_t(f.size() - 24);
        EXPECT_EQ(ppp_get16(ip + 2), f.size() - 4);
        uint32_t frag = ppp_get16(ip + 6);
        EXPECT_EQ((frag & 0x1FFF) * 8u, joined.size());
        EXPECT_EQ(bool(frag & 0x2000), i == 0);
        joined.insert(joined.end(), f.begin() + 24, f.end());
    }
    // 1492 - 20 leaves 1472 data bytes, a multiple of 8 as the offset field needs. The second
    // fragment starts at unit 184 and carries 1580 - 1472 = 108.
    EXPECT_EQ(sizes[0], 1472u);
    EXPECT_EQ(sizes[1], 108u);
    EXPECT_EQ(joined, data);
    EXPECT_TRUE(t.host.logged(" IP fragmentation fully done\n"));
}

TEST(ppp_send, small_mtus_fragment_until_all_fit)
{
    bytes data(300, 0xAB);
    line_fixture t(true);
    // This leaves 80 data bytes behind each 20-byte header, so 300 bytes need at least four
    // frames.
    t.l->mtu = 100;
    t.from_app(ip_frame(17, data));
    size_t total = 0;
    for (auto &f : t.host.line) {
        EXPECT_LE(f.size() - 4, 100u);
        total += f.size() - 24;
    }
    EXPECT_EQ(total, 300u);
    // Below 8 data bytes behind the header: answered as for DF.
    line_fixture tiny(true);
    tiny.l->mtu = 27;
    tiny.from_app(ip_frame(17, data));
    EXPECT_TRUE(tiny.host.line.empty());
    auto back = unhdlc(tiny.host.app);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][4 + 20], 3);
    EXPECT_EQ(back[0][4 + 21], 4);
}

TEST(ppp_send, df_gives_an_icmp_answer)
{
    bytes data(1580, 0x11);
    line_fixture t(true);
    t.from_app(ip_frame(17, data, true));
    EXPECT_TRUE(t.host.line.empty());
    auto back = unhdlc(t.host.app);
    ASSERT_EQ(back.size(), 1u);
    const bytes &f = back[0];
    // Behind its own IP and ICMP headers the answer quotes the refused packet's 20-byte header and
    // first 8 data bytes.
    ASSERT_EQ(f.size(), 4u + 20 + 8 + 28);
    const uint8_t *ip = &f[4], *icmp = ip + 20;
    EXPECT_EQ(inet_checksum(ip, 20), 0);
    EXPECT_EQ(ppp_get32(ip + 12), 0x0A000202u);
    EXPECT_EQ(ppp_get32(ip + 16), 0x0A00020Fu);
    EXPECT_EQ(inet_checksum(icmp, 36), 0);
    EXPECT_EQ(icmp[0], 3);
    EXPECT_EQ(icmp[1], 4);
    EXPECT_EQ(ppp_get32(icmp + 4), 1492u);
}

TEST(ppp_send, adapter_size_rule)
{
    // The limit applies to the frame without FF 03: 1496 - 2 = 1494, a two-byte protocol and 1492
    // bytes, still goes. ppp_inspect neither answers nor rewrites protocol 0x8057, so the sizes
    // stay as given.
    struct {
        const char *name;
        size_t size;
        bool ff03;
        bool sent;
    } cases[] = {{"1496 with ff 03", 1496, true, true},
                 {"1496 without", 1496, false, false},
                 {"1497 with ff 03", 1497, true, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        line_fixture t(true);
        bytes f(c.size, 0x42);
        if (c.ff03) {
            f[0] = 0xFF;
            f[1] = 0x03;
            f[2] = 0x80;
            f[3] = 0x57;
        } else {
            f[0] = 0x80;
            f[1] = 0x57;
        }
        t.from_app(f);
        EXPECT_EQ(t.host.line.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(t.host.logged("oversize PPPoE block thrown away\n"), !c.sent);
    }
}

TEST(ppp_send, queue_behind_the_window_and_ring)
{
    line_fixture t(false);
    t.host.count_blocks = true;
    t.host.ring.blocks_in_flight = 7; // window full
    bytes a = control(0xC021, 9, 1, {0, 0, 0, 0});
    bytes b = control(0xC021, 9, 2, {0, 0, 0, 0});
    t.from_app(a);
    t.from_app(b);
    EXPECT_TRUE(t.host.line.empty());
    EXPECT_EQ(t.l->queue.size(), 2u);
    // With one block free the flush sends a, which raises the count to 7 again, so b has to wait
    // for the next flush.
    t.host.ring.blocks_in_flight = 6;
    ppp_queue_flush(t.l);
    EXPECT_EQ(t.host.line, std::vector<bytes>{a});
    t.host.ring.blocks_in_flight = 0;
    ppp_queue_flush(t.l);
    EXPECT_EQ(t.host.line, (std::vector<bytes>{a, b}));
    EXPECT_EQ(t.l->tx_frames, 2u);
    EXPECT_EQ(t.l->queue_bytes, 0u);

    // A frame bigger than the ring is dropped and counted, and the queue
    // goes on with the next.
    line_fixture small(false);
    small.host.ring.capacity = 16;
    // The frame has 8 + 40 = 48 bytes against a ring of 16, while a with its 12 bytes fits.
    small.from_app(control(0xC021, 9, 3, bytes(40, 0)));
    EXPECT_EQ(small.l->tx_failures, 1u);
    EXPECT_TRUE(small.l->queue.empty());
    small.from_app(a);
    EXPECT_EQ(small.host.line, std::vector<bytes>{a});
    EXPECT_TRUE(small.host.logged(" en_block: too big: 16/48\n"));

    // A frame that does not fit before the ring's end waits; the log line
    // names room, need, fill, window and blocks in flight.
    line_fixture wrap(false);
    wrap.host.level = 1;
    // 64 - 40 leaves 24 bytes before the ring's end, fewer than the 30 asked for.
    wrap.host.ring = {64, 40, 0, 2, 7};
    EXPECT_EQ(en_block(wrap.l, 30, true), 0);
    EXPECT_TRUE(wrap.host.logged(" en_block: wraparound: 24/30/0/7/2\n")) << wrap.host.log;

    // A transmit path that takes only part counts a failure.
    line_fixture part(false);
    part.host.line_take = 4;
    part.from_app(a);
    EXPECT_EQ(part.l->tx_failures, 1u);
    EXPECT_EQ(part.l->tx_frames, 0u);

    // In LLC mode the frame goes without FF 03 behind the LLC header.
    line_fixture llc(false);
    llc.l->mode = 2;
    llc.from_app(a);
    bytes want = {0xFE, 0xFE, 0x03, 0xCF};
    want.insert(want.end(), a.begin() + 2, a.end());
    EXPECT_EQ(llc.host.line, std::vector<bytes>{want});
}

TEST(ppp_send, tcp_reset_answers_the_sender)
{
    line_fixture t(false);
    bytes s = syn({});
    ppp_frame f;
    ppp_parse_frame(t.l, s.data(), uint32_t(s.size()), ppp_dir_tx, &f, false);
    ppp_tcp_reset(t.l, &f);
    auto back = unhdlc(t.host.app);
    ASSERT_EQ(back.size(), 1u);
    const bytes &r = back[0];
    ASSERT_EQ(r.size(), 44u);
    EXPECT_EQ(inet_checksum(&r[4], 20), 0);
    EXPECT_TRUE(tcp_sum_good(r));
    // 0x14 is RST with ACK. The ports are swapped, so 80 is now the source, and the
    // acknowledgement is the SYN's sequence number 0 plus one for the SYN itself.
    EXPECT_EQ(r[4 + 20 + 13], 0x14);
    EXPECT_EQ(ppp_get16(&r[24]), 80u);
    EXPECT_EQ(ppp_get32(&r[4 + 20 + 8]), 1u);
}

} // namespace
