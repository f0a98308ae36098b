// The frame layer end to end on a port fixture: the application's async
// HDLC stream into frames toward the line, frames from the line into the
// application's stream, and Van Jacobson decompression.
#include "ppp/ppp_test_support.h"
#include "ppp/vj.h"

#include <gtest/gtest.h>

using namespace ppp_testing;

namespace {

// Drives the frame layer and the VJ decompressor with hand-built byte sequences and compares whole
// outputs and counters. Frame tests run on a link_fixture whose host records what reached the
// line, the application and the log; most cases build a new fixture, so counters start afresh. VJ
// tests mostly call vj_uncompress directly on a vj_state, where each packet builds on the one
// before and the order of calls matters. Expected packets come from tcp_packet, whose checksum is
// computed here and not by the code under test.
bytes lcp_echo_frame() { return control(0xC021, 9, 1, {0, 0, 0, 0}); }

// IPv4 + TCP header in network order with the checksums an independent sum
// gives (RFC 1071 by hand, not the library's).
uint16_t sum16(const uint8_t *p, size_t n, uint32_t acc = 0)
{
    // Adds big-endian byte pairs; i + 1 < n leaves an odd last byte for the next step, which pads
    // it with a zero low byte.
    for (size_t i = 0; i + 1 < n; i += 2)
        acc += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        acc += uint32_t(p[n - 1] << 8);
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
    return uint16_t(~acc);
}

bytes tcp_packet(uint32_t seq, uint32_t ack, uint16_t id, uint16_t win, uint8_t flags, const bytes &data)
{
    // Zero filling matters for the checksum fields: the IP sum must be taken with its own field at
    // 0, and the TCP checksum stays 0 because the VJ steps send 0 as well.
    bytes p(40, 0);
    // Version 4 and five 32-bit words, a 20-byte header. The 0x50 at offset 32 says the same of
    // the TCP header, so data starts at offset 40.
    p[0] = 0x45;
    size_t total = 40 + data.size();
    p[2] = uint8_t(total >> 8);
    p[3] = uint8_t(total);
    p[4] = uint8_t(id >> 8);
    p[5] = uint8_t(id);
    p[8] = 64;
    p[9] = 6;
    const uint8_t addrs[8] = {10, 0, 2, 15, 10, 0, 2, 2};
    memcpy(&p[12], addrs, 8);
    p[20] = 0x04; p[21] = 0x00; p[22] = 0x00; p[23] = 0x50;
    ppp_put32(&p[24], seq);
    ppp_put32(&p[28], ack);
    p[32] = 0x50;
    p[33] = flags;
    ppp_put16(&p[34], win);
    p.insert(p.end(), data.begin(), data.end());
    // Must come after the other IP header fields are set, since the sum covers them. A test that
    // later overwrites byte 9 with a VJ slot number leaves this checksum as it was.
    ppp_put16(&p[10], sum16(p.data(), 20));
    return p;
}

TEST(ppp_frame, application_stream_cases)
{
    bytes good = hdlc(lcp_echo_frame());
    bytes bad_fcs = good;
    // The byte before the closing flag belongs to the FCS, so the frame is complete but fails the
    // check.
    bad_fcs[bad_fcs.size() - 2] ^= 1;
    bytes long_frame = {0x7E};
    // More bytes than the frame buffer holds. The frame counts as overflowed and bad, but not as
    // an FCS error, because the check is skipped.
    long_frame.insert(long_frame.end(), 2057, 0x41);
    long_frame.push_back(0x7E);
    // 0x7D 0x5E is a 0x7E data byte.
    bytes with_flag_byte = control(0xC021, 9, 2, {0x7E, 0, 0, 1});
    bytes ctrl_in = hdlc(lcp_echo_frame(), 0);
    // An unescaped 0x11 (XON) inside the frame, with bit 17 of the ACCM set.
    bytes xon = ctrl_in;
    // Index 3 lies behind 7E FF 03 and so not between a 7D and the byte it escapes, where 0x11
    // would be taken as the escaped byte.
    xon.insert(xon.begin() + 3, 0x11);

    struct {
        const char *name;
        bytes stream;
        uint32_t accm;
        std::vector<bytes> to_line;
        // Expected values of the link's counters after the whole stream; a row that ends in a
        // dropped frame still has its leading flag counted under empty.
        uint32_t empty, bad, fcs, overflows;
    } cases[] = {
        // (The first flag of a stream also ends an empty frame.)
        {"two flags", {0x7E, 0x7E}, 0, {}, 2, 0, 0, 0},
        {"one good frame", good, 0, {lcp_echo_frame()}, 1, 0, 0, 0},
        {"bad fcs", bad_fcs, 0, {}, 1, 0, 1, 0},
        {"2057 bytes", long_frame, 0, {}, 1, 1, 0, 1},
        {"one byte", {0x7E, 0x41, 0x7E}, 0, {}, 1, 1, 0, 0},
        {"escaped flag byte", hdlc(with_flag_byte), 0, {with_flag_byte}, 1, 0, 0, 0},
        {"xon removed", xon, 1u << 17, {lcp_echo_frame()}, 1, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        link_fixture t;
        t.host.regs[89] = 0; // no inspection: frames pass as they are
        t.defaults();
        t.l->lcp_app.active_accm = c.accm;
        // The whole stream counts as consumed even when its frames are dropped.
        EXPECT_EQ(ppp_deframe(t.l, c.stream.data(), uint32_t(c.stream.size())), c.stream.size());
        EXPECT_EQ(t.host.line, c.to_line);
        EXPECT_EQ(t.l->empty_frames, c.empty);
        EXPECT_EQ(t.l->bad_frames, c.bad);
        EXPECT_EQ(t.l->fcs_errors, c.fcs);
        EXPECT_EQ(t.l->app_overflows, c.overflows);
        EXPECT_EQ(t.l->app_bytes, c.stream.size());
    }
}

TEST(ppp_frame, split_stream_gives_the_same_frames)
{
    bytes stream = hdlc(lcp_echo_frame());
    bytes two = hdlc(control(0xC021, 9, 7, {1, 2, 3, 4}));
    stream.insert(stream.end(), two.begin(), two.end());
    link_fixture t;
    t.host.regs[89] = 0;
    t.defaults();
    // One byte per call, so the length and a pending escape must survive in the link between
    // calls; an escape pair is split here at every occurrence.
    for (uint8_t b : stream)
        ppp_deframe(t.l, &b, 1);
    // ASSERT stops the test here, because the next line indexes the second frame.
    ASSERT_EQ(t.host.line.size(), 2u);
    EXPECT_EQ(t.host.line[1], control(0xC021, 9, 7, {1, 2, 3, 4}));
}

TEST(ppp_frame, frames_toward_the_application)
{
    bytes all_bytes;
    // Covers both sides of each escape decision, including 0x7D, 0x7E and all 32 control
    // characters.
    for (int i = 0; i < 256; ++i)
        all_bytes.push_back(uint8_t(i));
    bytes ip_frame = {0x00, 0x21};
    ip_frame.insert(ip_frame.end(), all_bytes.begin(), all_bytes.end());
    bytes llc = {0xFE, 0xFE, 0x03, 0xCF};
    bytes llc_lcp = llc;
    bytes lcp = lcp_echo_frame();
    llc_lcp.insert(llc_lcp.end(), lcp.begin(), lcp.end());
    bytes llc_bare = llc;
    llc_bare.insert(llc_bare.end(), ip_frame.begin(), ip_frame.end());
    bytes with_ac = {0xFF, 0x03};
    with_ac.insert(with_ac.end(), ip_frame.begin(), ip_frame.end());

    struct {
        const char *name;
        bytes frame;
        bool ether;
        bytes expect;
    } cases[] = {
        {"every byte value", ip_frame, false, ip_frame},
        {"llc header removed", llc_lcp, false, lcp},
        {"llc removed, ether adds FF 03", llc_bare, true, with_ac},
        {"ether keeps FF 03", lcp, true, lcp},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        link_fixture t;
        t.host.regs[89] = 0;
        t.host.is_ether = c.ether;
        t.defaults();
        ppp_from_line(t.l, c.frame.data(), uint32_t(c.frame.size()), false);
        // All-ones ACCM: every control byte, 0x7D and 0x7E go as two bytes.
        size_t escapes = 0;
        // Skips the opening and closing flags, the only places where a raw 0x7E may stand. The
        // form i + 1 < size() also holds for an empty stream, where size() - 1 would wrap.
        for (size_t i = 1; i + 1 < t.host.app.size(); ++i) {
            uint8_t b = t.host.app[i];
            EXPECT_FALSE(b < 0x20 || b == 0x7E) << "raw byte " << int(b) << " at " << i;
            escapes += b == 0x7D;
        }
        // Without this the loop above would also pass on an empty stream or one with nothing
        // escaped.
        EXPECT_GT(escapes, 0u);
        auto frames = unhdlc(t.host.app);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.expect);
        // The counter takes the framed size, flags and escapes included, not the length of the
        // frame.
        EXPECT_EQ(t.l->app_rx_bytes, t.host.app.size());
        EXPECT_EQ(t.l->line_frames, 1u);
    }
}

TEST(ppp_frame, a_line_frame_too_long_is_dropped_whole)
{
    link_fixture t;
    t.host.regs[89] = 0;
    t.defaults();
    // Two pieces of 1500 bytes make 3000, more than the buffer holds. 2057 bytes are already too
    // many in the stream test above.
    bytes piece(1500, 0x55);
    piece[0] = 0x00;
    piece[1] = 0x21;
    ppp_from_line(t.l, piece.data(), 1500, true);
    ppp_from_line(t.l, piece.data(), 1500, false);
    EXPECT_TRUE(t.host.app.empty());
    EXPECT_EQ(t.l->line_overflows, 1u);
    // The next frame is whole again.
    bytes lcp = lcp_echo_frame();
    // Passes only if the dropped frame left both the collected length and the overflow mark
    // cleared.
    ppp_from_line(t.l, lcp.data(), uint32_t(lcp.size()), false);
    auto frames = unhdlc(t.host.app);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], lcp);
}

TEST(ppp_frame, parse_cases)
{
    struct {
        const char *name;
        bytes frame;
        bool short_seq;
        uint32_t trace;
        bool ok;
        // payload_off counts the bytes removed: LLC 4 + FF 03 2 + protocol 2 = 8, and for long
        // multilink 2 + 4 + 2 = 8. Flags 0x06 are the absent address field plus the compressed
        // protocol, 0x82 the absent address field plus multilink.
        uint32_t protocol, flags, payload_off;
        const char *log;
    } cases[] = {
        {"acfc and pfc", {0x21, 0x45}, false, 0, true, 0x21, 0x06, 1, ""},
        {"ff 03 and two bytes", {0xFF, 0x03, 0xC0, 0x21, 1}, false, 0, true, 0xC021, 0x00, 4, ""},
        {"llc", {0xFE, 0xFE, 0x03, 0xCF, 0xFF, 0x03, 0x00, 0x21, 0x45}, false, 0, true, 0x21, 0x01, 8, ""},
        {"too short", {0xFF, 0x03, 0xC0}, false, 0, false, 0, 0, 0, "TX: PPP packet too short\n"},
        {"mp long, B and E", {0x00, 0x3D, 0xC0, 0, 0, 1, 0xC0, 0x21, 9}, false, 2, true, 0xC021, 0x82, 8, ""},
        {"mp short", {0x00, 0x3D, 0xC0, 1, 0xC0, 0x21, 9}, true, 2, true, 0xC021, 0x82, 6, ""},
        {"mp too short", {0x00, 0x3D, 0xC0}, false, 0, false, 0, 0, 0, "TX: MP packet too short\n"},
        {"mp fragment", {0x00, 0x3D, 0x40, 0, 0, 1, 0xC0, 0x21}, false, 2, false, 0, 0, 0,
         "TX: MP fragmentation not supported\n"},
        {"mp fragment, low trace", {0x00, 0x3D, 0x40, 0, 0, 1, 0xC0, 0x21}, false, 1, true, 0xC021, 0x82, 8, ""},
        {"mp in mp", {0x00, 0x3D, 0x80, 0, 0, 1, 0x00, 0x3D, 0x80, 0, 0, 1}, false, 0, false, 0, 0, 0,
         "MP: multilevel MP not supported\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        link_fixture t;
        // The trace level decides the fragment rows: the same bytes, with 0x40 and so no begin
        // bit, are refused at level 2 and parsed at level 1.
        t.host.level = c.trace;
        ppp_frame f;
        bytes frame = c.frame;
        bool ok = ppp_parse_frame(t.l, frame.data(), uint32_t(frame.size()), ppp_dir_tx, &f, c.short_seq);
        EXPECT_EQ(ok, c.ok);
        // An exact match, so a successful parse must log nothing. The nested multilink row expects
        // the prefix "MP: ", because the outer header had its begin bit set.
        EXPECT_EQ(t.host.log, c.log);
        if (!ok)
            continue;
        EXPECT_EQ(f.protocol, c.protocol);
        EXPECT_EQ(f.flags, c.flags);
        // The payload is a view into the caller's buffer, so frame has to outlive f.
        EXPECT_EQ(f.payload - frame.data(), ptrdiff_t(c.payload_off));
    }
}

TEST(ppp_frame, ip_views_stay_within_the_bytes)
{
    // 40 header bytes and 2 of data, total length 42. The rows cut it to 19 bytes, less than an IP
    // header, and to 30, which leaves 10 of the 20 TCP header bytes.
    bytes seg = tcp_packet(1, 2, 3, 100, 0x10, {'a', 'b'});
    ppp_put16(&seg[36], sum16(seg.data(), 0)); // any value: the view does not check TCP sums
    struct {
        const char *name;
        bytes packet;
        uint32_t mask;
        bool ok;
        const char *error;
    } cases[] = {
        {"tcp", seg, ppp_fl_ip | ppp_fl_tcp, true, nullptr},
        {"short", bytes(seg.begin(), seg.begin() + 19), ppp_fl_ip, false, nullptr},
        {"cut", bytes(seg.begin(), seg.begin() + 30), ppp_fl_ip, false, nullptr},
        {"cut allowed", bytes(seg.begin(), seg.begin() + 30), ppp_fl_ip | ppp_ip_allow_short | ppp_fl_tcp, false,
         nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ppp_frame f;
        bytes p = c.packet;
        ppp_frame_from_ip(p.data(), uint32_t(p.size()), ppp_dir_none, &f);
        EXPECT_EQ(ppp_frame_parse_ip(&f, c.mask), c.ok);
        // Null for the rows whose IP header was refused. The cut packet that is allowed does get a
        // view, although its TCP part is too short to be valid.
        if (f.transport) {
            EXPECT_LE(f.transport + f.transport_len, p.data() + p.size());
        }
    }
    bytes bad = seg;
    // One flipped bit in the checksum field itself is enough to make the header sum non-zero.
    bad[10] ^= 1;
    ppp_frame f;
    ppp_frame_from_ip(bad.data(), uint32_t(bad.size()), ppp_dir_none, &f);
    EXPECT_FALSE(ppp_frame_parse_ip(&f, ppp_fl_ip));
    EXPECT_STREQ(f.error, "IP header checksum error");
}

// Compressed packets as a compressor of RFC 1144 sends them, against the
// packets they stand for.
TEST(ppp_vj, decompression_follows_the_connection)
{
    vj_state s;
    vj_init(&s);
    uint8_t out[ppp_buf_size];
    uint32_t n = 0;
    bytes first = tcp_packet(1000, 5000, 7, 8192, 0x18, {'h', 'i'});
    bytes un = first;
    // An uncompressed VJ packet carries its slot number in place of the IP protocol. The output
    // must equal first, so the decompressor has to put 6 back.
    un[9] = 3; // slot 3
    ASSERT_TRUE(vj_uncompress(un.data(), uint32_t(un.size()), vj_type_uncompressed, &s, out, &n));
    EXPECT_EQ(bytes(out, out + n), first);

    struct {
        const char *name;
        bytes comp;
        bytes expect;
    } steps[] = {
        // C, slot 3, checksum 0, S delta 2 (the previous data), PUSH, 3 data bytes.
        {"seq delta", {0x40 | 0x10 | 0x08, 3, 0x00, 0x00, 2, 'a', 'b', 'c'},
         tcp_packet(1002, 5000, 8, 8192, 0x18, {'a', 'b', 'c'})},
        // SPECIAL_D: the sequence advances by the last data length (3).
        {"special d", {0x0F, 0x00, 0x00, 'x'}, tcp_packet(1005, 5000, 9, 8192, 0x10, {'x'})},
        // SPECIAL_I: sequence and acknowledgement by the last data length (1).
        {"special i", {0x0B, 0x00, 0x00, 'y'}, tcp_packet(1006, 5001, 10, 8192, 0x10, {'y'})},
        // A and W deltas, the long form of a delta, I delta 5.
        {"ack, window, ident", {0x20 | 0x04 | 0x02, 0x00, 0x00, 0, 0x01, 0x00, 0, 0x01, 0x2C, 5},
         tcp_packet(1006, 5301, 15, 8448, 0x10, {})},
    };
    for (auto &st : steps) {
        SCOPED_TRACE(st.name);
        bytes c = st.comp;
        uint8_t *r = vj_uncompress(c.data(), uint32_t(c.size()), vj_type_compressed, &s, out, &n);
        ASSERT_TRUE(r);
        bytes got(out, out + n);
        bytes want = st.expect;
        // The TCP checksum is the sender's (0 here); the IP checksum is ours.
        EXPECT_EQ(got, want);
        // Zero here means the stored header checksum fits the rebuilt fields.
        EXPECT_EQ(sum16(out, 20), 0);
    }
}

TEST(ppp_vj, bad_packets_are_tossed_until_a_slot_is_named)
{
    vj_state s;
    vj_init(&s);
    uint8_t out[ppp_buf_size];
    uint32_t n = 0;
    bytes un = tcp_packet(1, 1, 1, 1, 0x10, {});
    un[9] = 0;
    ASSERT_TRUE(vj_uncompress(un.data(), uint32_t(un.size()), vj_type_uncompressed, &s, out, &n));
    // A sequence delta of 1 without the C bit, so it relies on the slot used last.
    bytes ok = {0x08, 0x00, 0x00, 1};
    // Every cut of a full compressed header fails without reading past it.
    bytes full = {0x40 | 0x20 | 0x01 | 0x02 | 0x04, 0, 0x12, 0x34, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 5};
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Each cut works on a copy, so the toss mark set by one failure cannot cause the next.
        vj_state t = s;
        // Sized to the cut, so that a memory checker can report a read past the end; the shortest
        // cut still gets a block of one byte.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[cut ? cut : 1]);
        memcpy(exact.get(), full.data(), cut);
        EXPECT_EQ(vj_uncompress(exact.get(), uint32_t(cut), vj_type_compressed, &t, out, &n), nullptr);
        EXPECT_TRUE(t.flags & 1);
    }
    // Names slot 16, which must be refused. It works on s itself, so the toss mark it leaves is
    // what makes the next packet fail.
    bytes bad_slot = {0x40, 16, 0, 0};
    EXPECT_EQ(vj_uncompress(bad_slot.data(), 4, vj_type_compressed, &s, out, &n), nullptr);
    // Without C the packets are discarded while toss is set.
    EXPECT_EQ(vj_uncompress(ok.data(), 4, vj_type_compressed, &s, out, &n), nullptr);
    // 0x48 is the C bit plus the sequence delta. Naming slot 0 ends the tossing, after which the
    // packet without C is accepted again.
    bytes named = {0x48, 0, 0x00, 0x00, 1};
    EXPECT_NE(vj_uncompress(named.data(), 5, vj_type_compressed, &s, out, &n), nullptr);
    EXPECT_NE(vj_uncompress(ok.data(), 4, vj_type_compressed, &s, out, &n), nullptr);
    // A slot never filled, and an uncompressed header longer than the packet.
    vj_state fresh;
    vj_init(&fresh);
    bytes c5 = {0x40, 5, 0, 0};
    EXPECT_EQ(vj_uncompress(c5.data(), 4, vj_type_compressed, &fresh, out, &n), nullptr);
    // The header fields promise 40 bytes but only 30 are present.
    bytes cut_un(un.begin(), un.begin() + 30);
    EXPECT_EQ(vj_uncompress(cut_un.data(), 30, vj_type_uncompressed, &fresh, out, &n), nullptr);
}

TEST(ppp_vj, a_vj_frame_parses_to_its_ip_packet)
{
    link_fixture t;
    bytes packet = tcp_packet(10, 20, 30, 40, 0x10, {'z'});
    bytes frame = {0x00, 0x2F};
    frame.insert(frame.end(), packet.begin(), packet.end());
    // Skips the two protocol bytes to reach byte 9 of the IP header, which carries slot 1 here.
    frame[2 + 9] = 1;
    ppp_frame f;
    ASSERT_TRUE(ppp_parse_frame(t.l, frame.data(), uint32_t(frame.size()), ppp_dir_rx, &f, false));
    EXPECT_EQ(f.payload_protocol, 0x21u);
    EXPECT_EQ(bytes(f.payload, f.payload + f.payload_len), packet);
    // A compressed packet naming slot 9, which this link has never filled, so the parse fails and
    // logs with the receive prefix.
    bytes bad = {0x00, 0x2D, 0x40, 0x09, 0x00, 0x00};
    EXPECT_FALSE(ppp_parse_frame(t.l, bad.data(), uint32_t(bad.size()), ppp_dir_rx, &f, false));
    EXPECT_TRUE(t.host.logged("RX: vjcompr: uncompress error\n"));
}

} // namespace
