// The trace decoder's lines for frames of every kind, as they reach the log.
#include "ppp/ppp_decode.h"
#include "ppp/ppp_test_support.h"

#include <gtest/gtest.h>

using namespace ppp_testing;

namespace {

// Feeds hand-built frames through ppp_parse_frame and ppp_log_frame and compares the log with the
// expected text. The helpers here build IP frames with correct lengths and checksums, run the
// decoder on a fresh link for each call, and pick the first line or the dumped bytes out of the
// log. The tests cover the lines themselves, the levels below which nothing is logged, the masking
// of passwords, the choice between AT log and trace, and the names. Direction 0 is received and 1
// is sent throughout.
bytes ip_frame(uint8_t protocol, const bytes &transport, uint16_t frag = 0)
{
    bytes f = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0, 0, 0, 1, uint8_t(frag >> 8), uint8_t(frag), 64, protocol, 0, 0,
               10, 0, 2, 15, 10, 0, 2, 2};
    f.insert(f.end(), transport.begin(), transport.end());
    ppp_put16(&f[6], uint32_t(f.size() - 4));
    inet_checksum_store(&f[4], 20, &f[14]);
    return f;
}

// Bytes 4 and 5 are the identifier 0x1234, which the echo case expects to see as "[1234]". The
// checksum is stored last, over a field that is still zero.
bytes icmp(uint8_t type, uint8_t code)
{
    bytes m = {type, code, 0, 0, 0x12, 0x34, 0, 1};
    inet_checksum_store(m.data(), m.size(), &m[2]);
    return m;
}

// Decodes one frame on a link of its own, so no state passes from case to case. It also checks for
// each frame that the prefix is the bare direction again, with nothing left of the names the
// decoder appended.
std::string decode(bytes frame, uint32_t dir, uint32_t level = 3, uint32_t cp = 3)
{
    link_fixture t;
    t.host.level = level;
    t.host.cp_level = cp;
    ppp_frame f;
    ppp_parse_frame(t.l, frame.data(), uint32_t(frame.size()), dir, &f, false);
    ppp_log_frame(t.l, &f);
    EXPECT_STREQ(t.l->log_prefix, ppp_dir_prefix(dir));
    return t.host.log;
}

// Keeps the newline, so the cases also check that the line is ended. For a log without a newline,
// npos + 1 wraps to 0 and the result is empty.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n') + 1); }

// The bytes of the hex dumps in a log, put together again.
std::string dumped_bytes(const std::string &log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        // Dump rows are told from the readable lines by their four leading blanks.
        if (line.compare(0, 4, "    ") != 0)
            continue;
        // Sixteen bytes take 16 * 2 digits and 15 gaps, 47 columns, starting at column 4. Stopping
        // there keeps the text column out, and the blank test skips the places a short last row
        // leaves empty.
        for (size_t i = 4; i + 1 < line.size() && i < 4 + 47; i += 3)
            if (line[i] != ' ')
                out += char(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(ppp_decode, first_lines)
{
    bytes syn(20, 0);
    // Source port 0x0400 is 1024 and destination port 0x0050 is 80. Further down, 0x50 in byte 12
    // states a 20-byte header and 0x02 in byte 13 is the SYN flag.
    syn[0] = 0x04; syn[1] = 0x00; syn[2] = 0x00; syn[3] = 0x50;
    ppp_put32(&syn[4], 1000);
    syn[12] = 0x50;
    syn[13] = 0x02;
    ppp_put16(&syn[14], 8192);
    bytes tcp = ip_frame(6, syn);
    // The IP header starts at 4, TCP 20 bytes later, and its checksum field is at offset 16 within
    // TCP.
    inet_checksum_pseudo_store(&tcp[4], tcp.size() - 4, 20, &tcp[4 + 20 + 16]);
    bytes tcp_bad = tcp;
    // The last byte belongs to the urgent pointer, which the line does not show, so the two TCP
    // cases differ in nothing but "chksum bad".
    tcp_bad.back() ^= 1;
    bytes udp = ip_frame(17, {0x00, 0x35, 0x04, 0x00, 0, 8, 0, 0});

    // The level is the trace level; the CP trace level stays at its default of 3. Two cases run at
    // level 0 to show that protocols from 0x4000 on are logged even there.
    struct {
        const char *name;
        bytes frame;
        uint32_t dir, level;
        const char *line;
    } cases[] = {
        {"lcp request", control(0xC021, 1, 1, {1, 4, 0x05, 0xD4, 5, 6, 0x01, 0x02, 0x03, 0x04}), 1, 3,
         "TX: LCP Config-Req[1] MRU=1492 Magic-Number=0x01020304\n"},
        {"lcp options", control(0xC021, 2, 9, {2, 6, 0, 0, 0, 0, 3, 5, 0xC2, 0x23, 5, 7, 2, 8, 2, 13, 3, 6}), 0, 3,
         "RX: LCP Config-Ack[9] ACCM=0x00000000 Auth-Prot=CHAP,Alg=MD5 PFC ACFC Callback\n"},
        {"lcp bad option", control(0xC021, 1, 2, {1, 9, 0}), 1, 3, "TX: LCP Config-Req[2] Option length invalid\n"},
        {"ipcp", control(0x8021, 1, 3, {2, 6, 0, 0x2D, 15, 1, 3, 6, 0, 0, 0, 0, 129, 6, 10, 0, 2, 3}), 1, 3,
         "TX: IPCP Config-Req[3] IP-Comp-Prot=IP/VJ-Compr,Max-Slot=15,Comp-Slot=1 IP-Address=0.0.0.0 "
         "Primary-DNS=10.0.2.3\n"},
        {"ccp", control(0x80FD, 1, 4, {18, 6, 0, 0, 0, 1}), 0, 3, "RX: CCP Config-Req[4] Microsoft-PPC 00 00 00 01\n"},
        {"protocol reject", control(0xC021, 8, 5, {0x80, 0xFD, 1, 1, 0, 4}), 0, 3, "RX: LCP Protocol-Rej[5] CCP\n"},
        {"code reject short", control(0xC021, 7, 5, {}), 0, 3, "RX: LCP Code-Reject length invalid\n"},
        {"echo", control(0xC021, 9, 6, {0xDE, 0xAD, 0xBE, 0xEF}), 1, 3,
         "TX: LCP Echo-Req[6] Magic-Number=0xdeadbeef\n"},
        {"identification", control(0xC021, 12, 7, {0, 0, 0, 1, 'M', 'S', 'R', 'A', 'S', 0, 'x'}), 1, 3,
         "TX: LCP Identification[7] Magic-Number=0x00000001 \"MSRAS\"\n"},
        {"terminate", control(0xC021, 5, 8, {}), 1, 3, "TX: LCP Terminate-Req[8]\n"},
        {"too short", {0xFF, 0x03, 0xC0, 0x21, 1, 2}, 1, 3, "TX: LCP packet too short\n"},
        {"bad length", {0xFF, 0x03, 0xC0, 0x21, 1, 2, 0, 9}, 1, 3,
         "TX: LCP packet has invalid length field (9/4)\n"},
        {"chap challenge", control(0xC223, 1, 1, {2, 0xAA, 0xBB, 's'}), 0, 3, "RX: CHAP[1]: challenge\n"},
        {"chap response", control(0xC223, 2, 1, {2, 0xAA, 0xBB, 'b', 'o', 'b'}), 1, 3,
         "TX: CHAP[1]: username=\"bob\"\n"},
        {"chap failure", control(0xC223, 4, 1, {'S', 'e', 's', 's', 0, 'x'}), 0, 3,
         "RX: CHAP[1]: Login failed. [Sess]\n"},
        {"pap ack", control(0xC023, 2, 1, {3, 'O', 'K', 0}), 0, 3, "RX: PAP[1]: Logged in. [OK]\n"},
        {"pap nak", control(0xC023, 3, 1, {0}), 0, 3, "RX: PAP[1]: Login failed.\n"},
        {"icmp 3/4", ip_frame(1, icmp(3, 4)), 0, 2,
         "RX: IP/ICMP: 10.0.2.15 to 10.0.2.2, type 3/4 (fragmentation needed, but DF set)\n"},
        {"icmp 3/20", ip_frame(1, icmp(3, 20)), 0, 2,
         "RX: IP/ICMP: 10.0.2.15 to 10.0.2.2, type 3/20 (destination unreachable, code=20)\n"},
        {"icmp 42/0", ip_frame(1, icmp(42, 0)), 0, 2,
         "RX: IP/ICMP: 10.0.2.15 to 10.0.2.2, type 42/0 (type=42, code=0)\n"},
        {"echo request", ip_frame(1, icmp(8, 0)), 1, 2,
         "TX: IP/ICMP: 10.0.2.15 to 10.0.2.2, type 8/0 (echo request [1234])\n"},
        {"tcp syn", tcp, 1, 2, "TX: IP/TCP: 10.0.2.15:1024 to 10.0.2.2:80; SYN seq=1000 win=8192 (0)\n"},
        {"tcp bad sum", tcp_bad, 1, 2,
         "TX: IP/TCP: 10.0.2.15:1024 to 10.0.2.2:80; SYN seq=1000 win=8192 (0) chksum bad\n"},
        {"udp", udp, 1, 2, "TX: IP/UDP: 10.0.2.15:53 to 10.0.2.2:1024\n"},
        {"fragment", ip_frame(17, {1, 2, 3, 4, 5, 6, 7, 8}, 0x2000 | 3), 1, 2,
         "TX: IP/UDP (fragment 24) (MF set): 10.0.2.15 to 10.0.2.2\n"},
        {"unnamed protocol", {0xFF, 0x03, 0x82, 0x81, 1, 2}, 0, 0, "RX: Prot-0x8281\n"},
        {"eap", {0xFF, 0x03, 0xC2, 0x27, 1, 2}, 0, 0, "RX: EAP\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_line(decode(c.frame, c.dir, c.level)), c.line);
    }
}

TEST(ppp_decode, quiet_below_the_levels)
{
    // Each case stays under a different limit: IP and low protocol numbers under the trace level,
    // echo under the CP level although the trace level is 3.
    struct {
        const char *name;
        bytes frame;
        uint32_t level, cp;
    } cases[] = {
        {"ip at level 1", ip_frame(1, icmp(8, 0)), 1, 3},
        {"protocol 0031 at level 1", {0xFF, 0x03, 0x00, 0x31, 1}, 1, 3},
        {"echo below cp 3", control(0xC021, 10, 1, {0, 0, 0, 0}), 3, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.frame, 0, c.level, c.cp), "");
    }
    // The counterpart to the second case: one level higher the same frame is logged, so the
    // silence came from the level and not from the frame.
    EXPECT_EQ(first_line(decode({0xFF, 0x03, 0x00, 0x31, 1}, 0, 2)), "RX: Prot-0x0031\n");
}

TEST(ppp_decode, the_pap_password_never_reaches_the_log)
{
    // The second case would show a mask that depends on the content. In the third, the password
    // claims 9 bytes where 6 follow: 3 + 9 + 6 = 18 exceeds the length 15, so the masking starts
    // right after the name.
    struct {
        const char *name;
        bytes packet;
        const char *line;
    } cases[] = {
        {"six characters", {3, 'b', 'o', 'b', 6, 's', 'e', 'c', 'r', 'e', 't'}, "TX: PAP[1]: username=\"bob\"\n"},
        {"one repeated", {3, 'b', 'o', 'b', 6, 'x', 'x', 'x', 'x', 'x', 'x'}, "TX: PAP[1]: username=\"bob\"\n"},
        {"too short", {3, 'b', 'o', 'b', 9, 's', 'e', 'c', 'r', 'e', 't'}, "TX: PAP packet too short\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = decode(control(0xC023, 1, 1, c.packet), 1);
        EXPECT_EQ(first_line(log), c.line);
        EXPECT_EQ(log.find("secret"), std::string::npos);
        EXPECT_EQ(log.find("xxxx"), std::string::npos);
        // Proves that a dump was written at all; without it the two checks above would pass on an
        // empty one. The packet has 15 bytes and fits one row, so neither the password nor its
        // mask is split.
        EXPECT_NE(log.find("??????"), std::string::npos) << log;
    }
    // A length field beyond the bytes: everything after the peer-id is masked.
    bytes bad = control(0xC023, 1, 1, {3, 'b', 'o', 'b', 6, 's', 'e', 'c', 'r', 'e', 't'});
    // The low byte of the length field, after four bytes of framing, the code and the identifier.
    // It now claims 64 bytes where 15 are present.
    bad[7] = 0x40;
    std::string log = decode(bad, 1);
    EXPECT_EQ(first_line(log), "TX: PAP packet has invalid length field (64/15)\n");
    EXPECT_EQ(log.find("secret"), std::string::npos);

    // A peer that does not speak PAP rejects the request and sends it back
    // whole, password included, inside an LCP Protocol-Reject (dumped from
    // CP level 3). Bytes 0x7D and 0x7E in the packet are plain bytes here,
    // not async HDLC escapes.
    struct {
        const char *name;
        // Begins with the rejected protocol number, followed by the PAP request. In the last case
        // the request's own length still says 15 although its password is cut after three bytes.
        bytes rejected;
    } rejects[] = {
        {"whole request", {0xC0, 0x23, 1, 1, 0, 15, 3, 'b', 'o', 'b', 6, 's', 'e', 'c', 'r', 'e', 't'}},
        {"flag and escape bytes in it",
         {0xC0, 0x23, 1, 0x7E, 0, 15, 3, 'b', 0x7D, 'b', 6, 's', 'e', 'c', 'r', 'e', 't'}},
        {"cut to the peer's MRU", {0xC0, 0x23, 1, 1, 0, 15, 3, 'b', 'o', 'b', 6, 's', 'e', 'c'}},
    };
    for (auto &r : rejects) {
        SCOPED_TRACE(r.name);
        std::string log = decode(control(0xC021, 8, 5, r.rejected), 0);
        EXPECT_EQ(first_line(log), "RX: LCP Protocol-Rej[5] PAP\n");
        EXPECT_NE(log.find("    "), std::string::npos) << "dumped: " << log;
        // The packet as it came, its password (from byte 15 on) masked.
        std::string want = {8, 5, 0, char(4 + r.rejected.size())};
        want.append(r.rejected.begin(), r.rejected.end());
        // The password starts at 15: 4 header bytes of the reject, 2 of protocol number, 4 of PAP
        // header, the name with its length byte (4) and the password's length byte. The mask must
        // run to the end of what is there, 6 bytes in the first two cases and 3 in the cut one.
        want.replace(15, std::string::npos, want.size() - 15, '*');
        EXPECT_EQ(dumped_bytes(log), want) << log;
    }
}

// The login lines of a PPPoE line go to the port's AT log, also while
// nothing is traced; the dumps stay in the trace; other lines keep the
// trace.
TEST(ppp_decode, login_lines_of_a_pppoe_line_reach_its_at_log)
{
    // Only ether without pppoa sends the login line to the AT log; the remaining rows expect that
    // log empty and the line in the trace. Two of the PPPoE rows have tracing off, the third has
    // it on and still expects no login line in the trace.
    struct {
        const char *name;
        bool ether, pppoa, tracing;
        bytes frame;
        uint32_t dir;
        const char *at_log;
        bool in_trace;
    } cases[] = {
        {"PAP request, PPPoE", true, false, false, control(0xC023, 1, 1, {3, 'b', 'o', 'b', 2, 'p', 'w'}), 1,
         "TX: PAP[1]: username=\"bob\"\n", false},
        {"PAP ack, PPPoE, traced", true, false, true, control(0xC023, 2, 1, {3, 'O', 'K', 0}), 0,
         "RX: PAP[1]: Logged in. [OK]\n", false},
        {"CHAP failure, PPPoE", true, false, false, control(0xC223, 4, 2, {'n', 'o'}), 0,
         "RX: CHAP[2]: Login failed. [no]\n", false},
        {"CHAP challenge, PPPoA", true, true, true, control(0xC223, 1, 3, {1, 9, 'a', 'c'}), 0, "", true},
        {"PAP ack, ISDN", false, false, true, control(0xC023, 2, 1, {0}), 0, "", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        link_fixture t;
        t.host.is_ether = c.ether;
        t.host.is_pppoa = c.pppoa;
        t.host.is_tracing = c.tracing;
        ppp_frame f;
        ppp_parse_frame(t.l, c.frame.data(), uint32_t(c.frame.size()), c.dir, &f, false);
        ppp_log_frame(t.l, &f);
        EXPECT_EQ(t.host.ether_text, c.at_log);
        // "AP[" is common to the PAP and CHAP lines, so one search covers both kinds.
        EXPECT_EQ(t.host.log.find("AP[") != std::string::npos, c.in_trace) << t.host.log;
        EXPECT_EQ(t.host.ether_text.find("pw"), std::string::npos) << "no password";
    }
}

TEST(ppp_decode, names_and_prefix_case)
{
    EXPECT_STREQ(ppp_protocol_name(0x8281), "Prot-0x8281");
    EXPECT_STREQ(ppp_protocol_name(0xC021), "LCP");
    EXPECT_STREQ(cp_code_name(16), "Code-16");
    // A null message is allowed here, because only the echo types read it.
    EXPECT_STREQ(icmp_name(11, 1, nullptr, 0), "TTL is zero during reassembly");
    EXPECT_STREQ(icmp_name(12, 7, nullptr, 0), "parameter problem, code=7");
    link_fixture t;
    // The direction is found at the end of the prefix, so the part before it must come through
    // unchanged. The second call has to bring the first text back.
    strcpy(t.l->log_prefix, "MP: TX: ");
    ppp_prefix_toggle_case(t.l);
    EXPECT_STREQ(t.l->log_prefix, "MP: tx: ");
    ppp_prefix_toggle_case(t.l);
    EXPECT_STREQ(t.l->log_prefix, "MP: TX: ");
    // Has the right length and ends in a colon and a blank, but its letters name no direction, so
    // it must stay as it is.
    strcpy(t.l->log_prefix, "ab: ");
    ppp_prefix_toggle_case(t.l);
    EXPECT_STREQ(t.l->log_prefix, "ab: ");
}

} // namespace
