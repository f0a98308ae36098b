// The packet filter on a link fixture: every verdict of the rule sets by
// inspection level, the header, fragment and address checks with their
// S90 exceptions, the pass list, and what the inspector does with a
// refusal (reset, destination unreachable, the refused counter).
#include "ppp/cts_tracking.h"
#include "ppp/packet_filter.h"
#include "ppp/ppp_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace ppp_testing;

namespace {

constexpr uint32_t own = 0xC633640A;    // 198.51.100.10
constexpr uint32_t far_ip = 0xCB007101; // 203.0.113.1

// frame_of appends the transport bytes as they are, so a case can put a cut header or a wrong
// length under a valid IP header.
struct pkt {
    uint8_t protocol = 6;
    uint32_t src = far_ip, dst = own;
    bytes options;       // IP options (a multiple of 4)
    uint16_t frag = 0;   // flags and offset word
    bytes transport;
};

// FF 03 00 21 and the packet, header checksum right.
bytes frame_of(const pkt &p)
{
    // The header length field counts 4-byte words: 8 bytes of options give 28 bytes and a first
    // byte of 0x47. More than 40 option bytes would not fit its 4 bits.
    const uint32_t hl = 20 + uint32_t(p.options.size());
    bytes f = {0xFF, 0x03, 0x00, 0x21};
    bytes h(hl, 0);
    h[0] = uint8_t(0x40 | hl / 4);
    ppp_put16(&h[2], hl + uint32_t(p.transport.size()));
    ppp_put16(&h[6], p.frag);
    h[8] = 64;
    h[9] = p.protocol;
    ppp_put32(&h[12], p.src);
    ppp_put32(&h[16], p.dst);
    std::copy(p.options.begin(), p.options.end(), h.begin() + 20);
    // Last, since the sum covers the header fields and the options set above.
    inet_checksum_store(h.data(), hl, &h[10]);
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), p.transport.begin(), p.transport.end());
    return f;
}

// The TCP checksum stays zero, and cases built here still expect a pass, so no verdict may come to
// depend on it. The data offset sits in the high 4 bits: 4 option bytes give 24 / 4 << 4 = 0x60.
bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, bytes options = {})
{
    bytes t(20 + options.size(), 0);
    ppp_put16(&t[0], sport);
    ppp_put16(&t[2], dport);
    ppp_put32(&t[4], 1000);
    t[12] = uint8_t((20 + options.size()) / 4 << 4);
    t[13] = flags;
    ppp_put16(&t[14], 8192);
    std::copy(options.begin(), options.end(), t.begin() + 20);
    return t;
}
// length is written unchecked while the datagram always has 8 bytes, so 9 claims one byte more
// than there is.
bytes udp(uint16_t sport, uint16_t dport, uint16_t length = 8)
{
    bytes t(8, 0);
    ppp_put16(&t[0], sport);
    ppp_put16(&t[2], dport);
    ppp_put16(&t[4], length);
    return t;
}
bytes icmp(uint8_t type, uint8_t code)
{
    bytes t = {type, code, 0, 0, 0, 1, 0, 1};
    inet_checksum_store(t.data(), t.size(), &t[2]);
    return t;
}

// The initializers are positional: a change to the member order of pkt must be made here and in
// out() too.
pkt in(uint8_t protocol, bytes transport) { return pkt{protocol, far_ip, own, {}, 0, std::move(transport)}; }
pkt out(uint8_t protocol, bytes transport) { return pkt{protocol, own, far_ip, {}, 0, std::move(transport)}; }
pkt with(pkt p, uint32_t src, uint32_t dst)
{
    p.src = src;
    p.dst = dst;
    return p;
}
pkt opts(pkt p, bytes o)
{
    p.options = std::move(o);
    return p;
}
// The low 13 bits are the offset in units of 8 bytes; 0x2000 announces more fragments. With 16
// bytes of TCP, 0x0002 starts at 16, inside the 20-byte header, and is refused, while 0x0003
// starts at 24 and passes. 0x1FFF starts at 65528, so 16 bytes end at 65544, past the 65535 an IP
// packet can have.
pkt frag(pkt p, uint16_t word)
{
    p.frag = word;
    return p;
}

// The registers are set before defaults(), so that the link starts with them; the pass list and
// own address follow it, so that the defaults cannot replace them.
struct filter_fixture : link_fixture {
    explicit filter_fixture(uint32_t level, uint32_t s90 = 0, std::vector<uint16_t> pass = {})
    {
        host.regs[89] = level;
        host.regs[90] = s90;
        defaults();
        l->pass_ipprot = std::move(pass);
        l->local_addr = own;
    }
    // Runs the parser and the filter without the tracking or the inspector, so only the verdict
    // and the log can be checked through it.
    uint8_t check(bytes f, bool from_line)
    {
        ppp_frame d;
        ppp_parse_frame(l, f.data(), uint32_t(f.size()), from_line ? ppp_dir_rx : ppp_dir_tx, &d, false);
        return firewall_check(l, &d);
    }
};

TEST(packet_filter, verdicts)
{
    // Type, length 7, pointer and one empty 4-byte slot make 7 bytes; the final 0 fills up to 8, a
    // multiple of 4.
    const bytes rr = {7, 7, 4, 0, 0, 0, 0, 0}; // record route, then end of options
    // Verdict 5 is fw_count + fw_answer, 6 is fw_count + fw_drop; 1 and 2 are not counted. Some
    // cases also fix the order of the checks: a private destination is reported as private, and
    // with 0x01 in S90 as a bad one, since it still is not the own address. 0x04 lifts that test
    // but not the refusal of the own address on the wrong side.
    struct filter_case {
        const char *name;
        uint32_t level, s90;
        pkt p;
        bool from_line;
        uint8_t verdict;
        const char *line; // part of the log; null: nothing logged
    } const cases[] = {
        {"level 0 filters nothing", 0, 0, in(6, tcp(4000, 139, 0x02)), true, 0, nullptr},
        {"SYN to 80", 1, 0, in(6, tcp(4000, 80, 0x02)), true, 0, "accepted 80/TCP open (SYN) from 203.0.113.1:4000"},
        {"SYN to 139", 1, 0, in(6, tcp(4000, 139, 0x02)), true, 5,
         "RX: firewall: refused 139/TCP open (SYN) from 203.0.113.1:4000 to 198.51.100.10:139\n"},
        {"SYN-ACK to 139 is other TCP", 1, 0, in(6, tcp(4000, 139, 0x12)), true, 5, "refused 139/TCP (SYN, ACK) from"},
        {"level 3 SYN to 22", 3, 0, in(6, tcp(4000, 22, 0x02)), true, 5, "refused 22/TCP open (SYN)"},
        {"level 3 SYN to 2000", 3, 0, in(6, tcp(4000, 2000, 0x02)), true, 0, "accepted 2000/TCP open"},
        {"level 3 UDP to 123", 3, 0, in(17, udp(4000, 123)), true, 0, "accepted 123/UDP"},
        {"level 3 UDP to 53", 3, 0, in(17, udp(4000, 53)), true, 5, "refused 53/UDP from 203.0.113.1:4000"},
        {"level 4 SYN to 2000", 4, 0, in(6, tcp(4000, 2000, 0x02)), true, 5, "refused 2000/TCP open"},
        {"level 4 SYN-ACK to a high port", 4, 0, in(6, tcp(80, 40000, 0x12)), true, 0, "accepted 40000/TCP (SYN, ACK)"},
        {"app SYN to 445", 1, 0, out(6, tcp(40000, 445, 0x02)), false, 5, "TX: firewall: refused 445/TCP (SYN) from"},
        {"app UDP to 137", 1, 0, out(17, udp(40000, 137)), false, 1, "refused 137/UDP from 198.51.100.10:40000"},
        {"app UDP to 53", 1, 0, out(17, udp(40000, 53)), false, 0, "accepted 53/UDP"},
        {"echo request in", 1, 0, in(1, icmp(8, 0)), true, 6, "refused ICMP type 8/0 (echo request [0001]) from"},
        {"echo reply in", 1, 0, in(1, icmp(0, 0)), true, 0, nullptr},
        {"time exceeded in", 1, 0, in(1, icmp(11, 0)), true, 0, nullptr},
        {"port unreachable out", 1, 0, out(1, icmp(3, 3)), false, 2, "refused ICMP type 3/3"},
        {"echo reply out", 1, 0, out(1, icmp(0, 0)), false, 6, "refused ICMP type 0/0"},
        {"echo request out", 1, 0, out(1, icmp(8, 0)), false, 0, nullptr},
        {"fragmentation needed out", 1, 0, out(1, icmp(3, 4)), false, 0, nullptr},
        {"private dest", 1, 0, with(in(17, udp(1, 2000)), far_ip, 0xC0A80001), true, 5,
         "refused IP packet from 203.0.113.1 to 192.168.0.1 (dest IP is private)\n"},
        {"private allowed: bad dest", 1, 0x01, with(in(17, udp(1, 2000)), far_ip, 0xC0A80001), true, 5,
         "refused IP packet from 203.0.113.1 to 192.168.0.1 (bad dest IP)\n"},
        {"private source from the app", 1, 0, with(out(17, udp(1, 2000)), 0x0A000002, far_ip), false, 1,
         "(source IP is private)"},
        {"loopback even with every exception", 1, 0x3F, with(in(17, udp(1, 2000)), 0x7F000001, own), true, 5,
         "(source IP is loopback)"},
        {"reserved", 1, 0, with(in(17, udp(1, 2000)), 0xA9FE0101, own), true, 5, "(source IP is reserved)"},
        {"broadcast", 1, 0x10, with(in(17, udp(1, 2000)), 0, own), true, 5, "(source IP is broadcast)"},
        {"multicast", 1, 0, with(out(17, udp(1, 2000)), own, 0xE0000001), false, 1, "(dest IP is multicast)"},
        {"bad source from the app", 1, 0, with(out(17, udp(1, 2000)), far_ip + 1, far_ip), false, 1,
         "(bad source IP)"},
        {"own checks off", 1, 0x04, with(out(17, udp(1, 2000)), far_ip + 1, far_ip + 2), false, 0, nullptr},
        {"dest is own even with 0x04", 1, 0x04, with(out(17, udp(1, 2000)), far_ip, own), false, 1,
         "(dest IP is own IP)"},
        {"source is own from the line", 1, 0x04, with(in(17, udp(1, 2000)), own, own), true, 5,
         "(source IP is own IP)"},
        {"record route", 1, 0, opts(in(17, udp(1, 2000)), rr), true, 5, "(IP options set)\n"},
        {"record route allowed", 1, 0x02, opts(in(17, udp(1, 2000)), rr), true, 0, nullptr},
        {"option length 1", 1, 0x02, opts(in(17, udp(1, 2000)), {7, 1, 0, 0}), true, 6, "(option length invalid)"},
        {"option without length", 1, 0x02, opts(in(17, udp(1, 2000)), {1, 1, 1, 7}), true, 6, "(option too short)"},
        {"fragment", 1, 0, frag(in(17, udp(1, 2000)), 0x2000), true, 6, "(fragmentation)\n"},
        {"tiny first TCP fragment", 1, 0x20, frag(in(6, bytes(16, 0)), 0x2000), true, 6,
         "tcp: refused first IP datagram fragment (too short, 16 byte) from 203.0.113.1 to 198.51.100.10\n"},
        {"tiny second TCP fragment", 1, 0x20, frag(in(6, bytes(16, 0)), 0x0002), true, 6,
         "tcp: refused IP datagram fragment (offset 16) from"},
        {"later TCP fragment", 1, 0x20, frag(in(6, bytes(16, 0)), 0x0003), true, 0, nullptr},
        {"oversize fragment", 1, 0x20, frag(in(17, bytes(16, 0)), 0x1FFF), true, 6, "(oversize packet)"},
        {"short ICMP", 1, 0, in(1, bytes(4, 0)), true, 6,
         "icmp: refused first IP datagram froagment (too short, 4 byte)"},
        {"short UDP", 1, 0, in(17, bytes(4, 0)), true, 6, "udp: refused first IP datagram fragment (too short, 4"},
        {"UDP length beyond the data", 1, 0, in(17, udp(1, 2000, 9)), true, 2, "udp: packet too short [from"},
        {"TCP data offset 4", 1, 0, in(6, [] { bytes t = tcp(1, 80, 2); t[12] = 0x40; return t; }()), true, 2,
         "tcp: header too short [from 203.0.113.1:1 to 198.51.100.10:80?]"},
        {"TCP option too short", 1, 0, in(6, tcp(4000, 80, 0x02, {1, 1, 1, 2})), true, 6,
         "refused 80/TCP (SYN) from 203.0.113.1:4000 to 198.51.100.10:80 (option too short)"},
        {"GRE from the app", 1, 0, out(47, bytes(8, 0)), false, 1,
         "refused IP protocol 47 from 198.51.100.10 to 203.0.113.1\n"},
    };
    for (const filter_case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new link for each case, so that a log line of an earlier case cannot satisfy this one.
        filter_fixture t(k.level, k.s90);
        EXPECT_EQ(t.check(frame_of(k.p), k.from_line), k.verdict);
        // A null line rules out only the text "firewall: refused"; other log output is accepted.
        if (k.line)
            EXPECT_TRUE(t.host.logged(k.line)) << t.host.log;
        else
            EXPECT_EQ(t.host.log.find("firewall: refused"), std::string::npos) << t.host.log;
    }
}

TEST(packet_filter, frames_that_are_not_plain_ip)
{
    // One link takes several frames and its log adds up, so each expectation below looks for a
    // text of its own.
    filter_fixture t(1);
    EXPECT_EQ(t.check(control(0xC021, 1, 1, {}), true), 0);  // LCP: never examined
    EXPECT_EQ(t.check({0xFF, 0x03, 0x00, 0x57, 0x60, 0, 0, 0}, true), 2);
    EXPECT_TRUE(t.host.logged("firewall: refused PPP protocol 0x57\n"));
    bytes bad = frame_of(in(6, tcp(4000, 80, 0x02)));
    // Flips one bit of the header checksum itself; with the other fields intact, only the sum can
    // fail.
    bad[4 + 10] ^= 1;
    EXPECT_EQ(t.check(bad, true), 2);
    EXPECT_TRUE(t.host.logged("ip: header corrupt [from 203.0.113.1 to 198.51.100.10?]\n"));
    bytes v6 = frame_of(in(6, tcp(4000, 80, 0x02)));
    // Version 6 with the header length still 5 words. The checksum no longer fits either, yet the
    // version has to be the fault named.
    v6[4] = 0x65;
    EXPECT_EQ(t.check(v6, true), 2);
    EXPECT_TRUE(t.host.logged("ip: unsupported version"));
    // The same frame gets verdict 1 in the table above, where the pass list is empty.
    filter_fixture passed(1, 0, {47});
    EXPECT_EQ(passed.check(frame_of(out(47, bytes(8, 0))), false), 0);
}

TEST(packet_filter, rule_lists)
{
    // 123 lies in all three ranges and the last one allows it; 22 lies in the first two and the
    // second refuses it; 2000 lies only in the first.
    const fw_rule low_udp[] = {{0, 0, 65535}, {1, 0, 1023}, {0, 123, 123}, {2, 0, 0}};
    EXPECT_TRUE(fw_rule_match(123, low_udp));
    EXPECT_TRUE(fw_rule_match(2000, low_udp));
    EXPECT_FALSE(fw_rule_match(22, low_udp));
    // The end entry's range 0 to 0 holds the value, but must not count as a rule.
    const fw_rule empty[] = {{2, 0, 0}};
    EXPECT_FALSE(fw_rule_match(0, empty));
    // The longest text, with all four names, takes 21 characters and the terminator.
    char text[24];
    // PSH (0x08) is not named, so 0x18 reads like a lone ACK and gives the empty text.
    const struct {
        uint8_t flags;
        const char *text;
    } flag_cases[] = {{0x10, ""}, {0x02, " (SYN)"}, {0x12, " (SYN, ACK)"}, {0x11, " (FIN, ACK)"}, {0x14, " (RST, ACK)"},
                      {0x18, ""}, {0x17, " (FIN, SYN, RST, ACK)"}, {0x07, " (FIN, SYN, RST)"}};
    for (const auto &k : flag_cases)
        EXPECT_STREQ(fw_tcp_flags_text(k.flags, text), k.text);
}

// The inspector's answers: the application's refused SYN gets a reset, its
// refused datagram a destination unreachable; a refused SYN from the line
// gets nothing unless an established connection with that address exists.
TEST(packet_filter, answers_to_refusals)
{
    filter_fixture t(1);
    const bytes syn = frame_of(out(6, tcp(40000, 445, 0x02)));
    // Drops anything the set-up may have written, which would otherwise be taken for an answer.
    t.host.app.clear();
    ppp_deframe(t.l, hdlc(syn).data(), uint32_t(hdlc(syn).size()));
    std::vector<bytes> to_app = unhdlc(t.host.app);
    // ASSERT, not EXPECT: the lines below index to_app[0].
    ASSERT_EQ(to_app.size(), 1u);
    EXPECT_EQ(to_app[0][4 + 9], 6);
    // 4 PPP bytes, 20 of IP header, then byte 13 of the TCP header; this holds only while the
    // answer carries no IP options.
    EXPECT_EQ(to_app[0][4 + 20 + 13], 0x14); // RST, ACK
    EXPECT_TRUE(t.host.line.empty());
    EXPECT_EQ(t.l->refused_frames, 1u);

    t.host.app.clear();
    const bytes dgram = hdlc(frame_of(out(17, udp(40000, 137))));
    ppp_deframe(t.l, dgram.data(), uint32_t(dgram.size()));
    to_app = unhdlc(t.host.app);
    ASSERT_EQ(to_app.size(), 1u);
    EXPECT_EQ(to_app[0][4 + 9], 1);
    EXPECT_EQ(to_app[0][4 + 20], 3); // destination unreachable
    EXPECT_EQ(to_app[0][4 + 21], 1); // host unreachable
    EXPECT_TRUE(t.host.line.empty());
    EXPECT_EQ(t.l->refused_frames, 1u); // verdict 1 is not counted

    t.host.app.clear();
    const bytes scan = frame_of(in(6, tcp(4000, 139, 0x02)));
    // Unlike the application's stream, the frame goes in without HDLC framing. The filter's
    // verdict for it is 5, answer included, so the silence is the inspector's decision.
    ppp_from_line(t.l, scan.data(), uint32_t(scan.size()), false);
    EXPECT_TRUE(t.host.app.empty());
    EXPECT_TRUE(t.host.line.empty()); // silence for a port scan
    EXPECT_EQ(t.l->refused_frames, 2u);
    // This covers the application's refused SYN and datagram as well: nothing from the whole test
    // may stay tracked.
    EXPECT_TRUE(t.l->cts->conns.empty()); // the unanswered attempt is forgotten
}

} // namespace
