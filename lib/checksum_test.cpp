#include "lib/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The plain form of RFC 1071, as an independent reference.
uint32_t plain_sum(const uint8_t *p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        sum += uint32_t(p[i] << 8 | p[i + 1]);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (n % 2) {
        sum += uint32_t(p[n - 1] << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

uint16_t plain_checksum(const uint8_t *p, size_t n) { return uint16_t(~plain_sum(p, n)); }

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = uint8_t(rng());
    return v;
}

// What the FCS-16 gives during static construction: an ordinary static
// constructor runs after the early initialisers, so the table is ready.
struct fcs_at_startup {
    uint16_t entry1 = fcs16_table[1];
    bool check = [] {
        const uint8_t frame[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x6E, 0x90};
        return fcs16_check(frame, sizeof frame);
    }();
} seen_at_startup;

} // namespace

// --- FCS-16 ---------------------------------------------------------------

TEST(Fcs16, TableIsTheReflected0x8408TableAndReadyBeforeConstructors)
{
    EXPECT_EQ(fcs16_table[0], 0x0000);
    EXPECT_EQ(fcs16_table[1], 0x1189);
    EXPECT_EQ(fcs16_table[128], 0x8408);
    EXPECT_EQ(fcs16_table[255], 0x0F78);
    EXPECT_EQ(seen_at_startup.entry1, 0x1189);
    EXPECT_TRUE(seen_at_startup.check);
}

TEST(Fcs16, CheckValueAndGoodResidueOfRfc1662)
{
    const char *text = "123456789";
    auto p = reinterpret_cast<const uint8_t *>(text);
    EXPECT_EQ(uint16_t(~fcs16_update(fcs16_start, p, 9)), 0x906E);
    // Running on over the appended FCS (low byte first) leaves the residue.
    const uint8_t fcs[] = {0x6E, 0x90};
    EXPECT_EQ(fcs16_update(fcs16_update(fcs16_start, p, 9), fcs, 2), 0xF0B8);
    EXPECT_EQ(uint16_t(~fcs16_good_residue), 0x0F47);
    EXPECT_EQ(fcs16_update(0x1234, p, 0), 0x1234);
}

TEST(Fcs16, AppendedFcsChecksAndEverySingleBitFlipFails)
{
    std::mt19937 rng(1662);
    for (size_t n : {0u, 1u, 2u, 7u, 40u, 1502u}) {
        std::vector<uint8_t> frame = random_bytes(rng, n);
        uint16_t acc = fcs16_update(fcs16_start, frame.data(), n);
        EXPECT_EQ(acc, fcs16_update_bitwise(fcs16_start, frame.data(), n)); // table against bit loop
        uint16_t fcs = uint16_t(~acc);
        frame.push_back(uint8_t(fcs));
        frame.push_back(uint8_t(fcs >> 8));
        ASSERT_TRUE(fcs16_check(frame.data(), frame.size())) << n;
        if (n > 64)
            continue;
        for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
            frame[bit / 8] ^= uint8_t(1 << bit % 8);
            EXPECT_FALSE(fcs16_check(frame.data(), frame.size())) << n << " bit " << bit;
            frame[bit / 8] ^= uint8_t(1 << bit % 8);
        }
    }
    EXPECT_FALSE(fcs16_check(nullptr, 0));
    const uint8_t swapped[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x90, 0x6E};
    EXPECT_FALSE(fcs16_check(swapped, sizeof swapped));
}

// --- Internet checksum ------------------------------------------------------

TEST(InetChecksum, Rfc1071Sums)
{
    EXPECT_EQ(inet_checksum(nullptr, 0), 0xFFFF);
    const uint8_t one[] = {0x01};
    EXPECT_EQ(inet_checksum(one, 1), 0xFEFF);
    // RFC 1071, 3: the sum of 00 01 f2 03 f4 f5 f6 f7 is ddf2.
    const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(inet_checksum(rfc, 8), uint16_t(~0xDDF2));
    EXPECT_EQ(inet_checksum(rfc, 7), uint16_t(~0xDCFB)); // f7 dropped: ddf2 - 00f7
    // A sum of 0xFFFF words is 0xFFFF (never folded to 0): checksum 0.
    std::vector<uint8_t> ones(300001, 0xFF);
    EXPECT_EQ(inet_checksum(ones.data(), ones.size() - 1), 0x0000);
    EXPECT_EQ(inet_checksum(ones.data(), ones.size()), plain_checksum(ones.data(), ones.size()));
    std::vector<uint8_t> zeros(1501, 0);
    EXPECT_EQ(inet_checksum(zeros.data(), zeros.size()), 0xFFFF);
}

TEST(InetChecksum, MatchesThePlainSumAtEveryLengthAndAlignment)
{
    std::mt19937 rng(1071);
    std::vector<uint8_t> buf = random_bytes(rng, 1600);
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; n < 80; ++n)
            ASSERT_EQ(inet_checksum(buf.data() + start, n), plain_checksum(buf.data() + start, n))
                << start << "+" << n;
    for (size_t n : {576u, 1499u, 1500u, 1592u})
        EXPECT_EQ(inet_checksum(buf.data() + 1, n), plain_checksum(buf.data() + 1, n)) << n;
}

TEST(InetChecksum, StoreMakesAReceivedHeaderVerify)
{
    uint8_t ip[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0xAA, 0xAA, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    inet_checksum_store(ip, 20, ip + 10);
    EXPECT_EQ(be16(ip + 10), 0xB861);
    EXPECT_EQ(inet_checksum(ip, 20), 0);
    ip[8] = 0x3F; // TTL decremented without the checksum
    EXPECT_NE(inet_checksum(ip, 20), 0);
}

namespace {

// IPv4 192.168.0.1 -> 192.168.0.199, UDP 1024 -> 53, payload "zorv checksum"
// (13 bytes, so the sum ends on a padded byte). UDP checksum 0xBFE6.
std::vector<uint8_t> udp_packet(int ihl = 5)
{
    std::vector<uint8_t> p = {0x45, 0x00, 0x00, 0x29, 0x12, 0x34, 0x00, 0x00, 0x40, 0x11,
                              0xE6, 0x77, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    p[0] = uint8_t(0x40 | ihl);
    for (int i = 5; i < ihl; ++i)
        p.insert(p.end(), {0x01, 0x01, 0x01, 0x00}); // options: not part of the sum
    const uint8_t udp[] = {0x04, 0x00, 0x00, 0x35, 0x00, 0x15, 0x00, 0x00};
    p.insert(p.end(), udp, udp + 8);
    for (const char *c = "zorv checksum"; *c; ++c)
        p.push_back(uint8_t(*c));
    return p;
}

} // namespace

TEST(InetChecksum, PseudoHeaderSumOfAUdpDatagram)
{
    for (int ihl : {5, 6, 15}) {
        std::vector<uint8_t> p = udp_packet(ihl);
        size_t hl = size_t(ihl) * 4;
        uint8_t *field = p.data() + hl + 6;
        EXPECT_EQ(inet_checksum_pseudo_store(p.data(), p.size(), 21, field), 0xBFE6) << ihl;
        EXPECT_EQ(be16(field), 0xBFE6);
        EXPECT_EQ(inet_checksum_pseudo(p.data(), p.size(), 21), 0) << ihl;
        p[hl + 10] ^= 0x20; // one payload bit
        EXPECT_NE(inet_checksum_pseudo(p.data(), p.size(), 21), 0);
    }
    // A TCP segment at an odd length against the plain pseudo-header sum.
    std::mt19937 rng(793);
    std::vector<uint8_t> p = udp_packet();
    p[9] = 6;
    std::vector<uint8_t> tcp = random_bytes(rng, 33);
    p.resize(20);
    p.insert(p.end(), tcp.begin(), tcp.end());
    const uint8_t pseudo[] = {0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7, 0x00, 0x06, 0x00, 33};
    uint16_t want = uint16_t(~plain_sum(p.data() + 20, 33, plain_sum(pseudo, 12)));
    EXPECT_EQ(inet_checksum_pseudo(p.data(), p.size(), 33), want);
}

TEST(InetChecksum, PseudoHeaderSumRefusesWhatLiesBeyondTheFrame)
{
    struct bad_case {
        const char *what;
        uint8_t version_ihl;
        size_t available;
        size_t transport_length;
    };
    const bad_case cases[] = {
        {"header-length nibble 4", 0x44, 41, 21},
        {"header-length nibble 0", 0x40, 41, 21},
        {"transport one byte past the frame", 0x45, 41, 22},
        {"frame ends inside the transport bytes", 0x45, 40, 21},
        {"header longer than the frame", 0x4F, 41, 0},
        {"frame shorter than an IP header", 0x45, 19, 0},
    };
    for (const bad_case &c : cases) {
        std::vector<uint8_t> p = udp_packet();
        p[0] = c.version_ihl;
        std::vector<uint8_t> before = p;
        EXPECT_EQ(inet_checksum_pseudo(p.data(), c.available, c.transport_length), -1) << c.what;
        EXPECT_EQ(inet_checksum_pseudo_store(p.data(), c.available, c.transport_length, p.data() + 26), -1)
            << c.what;
        EXPECT_EQ(p, before) << c.what;
    }
    EXPECT_EQ(inet_checksum_pseudo(nullptr, 0, 0), -1);
    // A transport length the pseudo-header's 16 bits cannot carry.
    std::vector<uint8_t> big(20 + 0x10001, 0);
    big[0] = 0x45;
    EXPECT_EQ(inet_checksum_pseudo(big.data(), big.size(), 0x10001), -1);
    EXPECT_GE(inet_checksum_pseudo(big.data(), big.size(), 0xFFFF), 0);
    // The exact fit, an empty transport part, and a field outside the transport bytes.
    std::vector<uint8_t> p = udp_packet();
    EXPECT_EQ(inet_checksum_pseudo_store(p.data(), 41, 21, p.data() + 26), 0xBFE6);
    EXPECT_EQ(inet_checksum_pseudo(p.data(), 41, 21), 0);
    EXPECT_GE(inet_checksum_pseudo(p.data(), 20, 0), 0);
    std::vector<uint8_t> before = p;
    EXPECT_EQ(inet_checksum_pseudo_store(p.data(), 41, 21, p.data() + 10), -1);     // IP checksum
    EXPECT_EQ(inet_checksum_pseudo_store(p.data(), 41, 21, p.data() + 40), -1);     // last byte
    EXPECT_EQ(inet_checksum_pseudo_store(p.data(), 41, 8, p.data() + 28), -1);      // past the 8 bytes
    EXPECT_EQ(p, before);
    int stored = inet_checksum_pseudo_store(p.data(), 41, 21, p.data() + 39); // the last two bytes
    EXPECT_GE(stored, 0);
    EXPECT_EQ(stored, int(be16(p.data() + 39)));
}

// --- incremental update -----------------------------------------------------

TEST(InetChecksum, Rfc1624ExampleGivesZeroNotMinusZero)
{
    // HC 0xDD2F, m 0x5555 -> m' 0x3285: equation 3 gives 0x0000.
    uint8_t pkt[4] = {0x55, 0x55, 0xDD, 0x2F};
    inet_checksum_replace_word(pkt, 0x3285, pkt + 2);
    EXPECT_EQ(be16(pkt), 0x3285);
    EXPECT_EQ(be16(pkt + 2), 0x0000);
    uint8_t pkt16[4] = {0xDD, 0x2F, 0x55, 0x55};
    ASSERT_TRUE(inet_checksum_replace16(pkt16, 4, pkt16 + 2, 0x3285, pkt16));
    EXPECT_EQ(be16(pkt16), 0x0000);

    // The same edge at an odd distance: a packet whose sum after the change
    // is 0xFFFF must get 0x0000, as a full recomputation gives.
    for (size_t off : {1u, 9u, 13u}) {
        uint8_t p[16] = {0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
        const size_t cks = 6, filler = off == 1 ? 14 : 0;
        p[off] = 0x32;
        p[off + 1] = 0x85;
        p[cks] = p[cks + 1] = 0;
        p[filler] = p[filler + 1] = 0;
        uint16_t rest = uint16_t(plain_sum(p, 16));
        p[filler] = uint8_t(~rest >> 8);
        p[filler + 1] = uint8_t(~rest);
        ASSERT_EQ(plain_sum(p, 16), 0xFFFFu);
        p[off] = 0x55;
        p[off + 1] = 0x55;
        inet_checksum_store(p, 16, p + cks);
        ASSERT_TRUE(inet_checksum_replace16(p, 16, p + off, 0x3285, p + cks)) << off;
        EXPECT_EQ(be16(p + cks), 0x0000) << off;
        EXPECT_EQ(be16(p + off), 0x3285);
    }
}

TEST(InetChecksum, ReplaceAnywhereEqualsRecomputing)
{
    std::mt19937 rng(1624);
    for (size_t n : {20u, 21u, 40u, 61u}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> p = random_bytes(rng, n + 4); // 4 guard bytes after the packet
            const std::vector<uint8_t> guard(p.end() - 4, p.end());
            size_t cks = 2 * (rng() % (n / 2));
            size_t off;
            do
                off = rng() % (n - 1);
            while (off + 1 >= cks && off <= cks + 1);
            uint16_t v = uint16_t(rng());
            if (round == 0)
                off = n - 2 - (cks >= n - 3 ? 3 : 0); // next to the end, also the padded one
            inet_checksum_store(p.data(), n, p.data() + cks);
            std::vector<uint8_t> want = p;
            want[off] = uint8_t(v >> 8);
            want[off + 1] = uint8_t(v);
            inet_checksum_store(want.data(), n, want.data() + cks);
            ASSERT_TRUE(inet_checksum_replace16(p.data(), n, p.data() + off, v, p.data() + cks));
            ASSERT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + n), std::vector<uint8_t>(want.begin(), want.begin() + n))
                << "length " << n << " field " << off << " checksum " << cks;
            ASSERT_EQ(std::vector<uint8_t>(p.end() - 4, p.end()), guard);
        }
    }
}

TEST(InetChecksum, Replace16KeepsToThePacket)
{
    uint8_t buf[12] = {0xEE, 1, 2, 3, 4, 0, 0, 7, 8, 9, 0x0A, 0xEE};
    uint8_t *p = buf + 1; // packet of 9 bytes, guards on both sides
    inet_checksum_store(p, 9, p + 4);
    const std::vector<uint8_t> before(buf, buf + 12);
    auto same = [&] { return std::vector<uint8_t>(buf, buf + 12) == before; };
    EXPECT_FALSE(inet_checksum_replace16(p, 9, p + 8, 0x1111, p + 4)) << "field runs past the end";
    EXPECT_FALSE(inet_checksum_replace16(p, 9, p - 1, 0x1111, p + 4)) << "field starts before it";
    EXPECT_FALSE(inet_checksum_replace16(p, 9, p + 1, 0x1111, p + 8)) << "checksum runs past the end";
    EXPECT_FALSE(inet_checksum_replace16(p, 9, p, 0x1111, p + 3)) << "checksum at an odd offset";
    EXPECT_FALSE(inet_checksum_replace16(nullptr, 9, p, 0x1111, p + 4));
    EXPECT_TRUE(same());
    // The last two bytes of the odd-length packet: the byte after is the pad.
    ASSERT_TRUE(inet_checksum_replace16(p, 9, p + 7, 0xBEEF, p + 4));
    EXPECT_EQ(be16(p + 7), 0xBEEF);
    EXPECT_EQ(inet_checksum(p, 9), 0);
    // The first byte pair at an odd offset uses the packet's first byte.
    ASSERT_TRUE(inet_checksum_replace16(p, 9, p + 1, 0xCAFE, p + 4));
    EXPECT_EQ(inet_checksum(p, 9), 0);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[10], 0x0A); // the byte past the packet is not part of it
    EXPECT_EQ(buf[11], 0xEE);
}

TEST(InetChecksum, MssClampAtAnOddOffsetKeepsTheTcpChecksumRight)
{
    // SYN 10.0.0.2:1025 -> 10.0.0.1:80, options NOP then MSS 1460: the value
    // at offset 23, an odd distance from the checksum at 16.
    std::vector<uint8_t> p = {0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x40, 0x00, 0x80, 0x06, 0x00, 0x00,
                              0x0A, 0x00, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x01,
                              0x04, 0x01, 0x00, 0x50, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x70, 0x02, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                              0x01, 0x02, 0x04, 0x05, 0xB4, 0x01, 0x01, 0x00};
    uint8_t *tcp = p.data() + 20;
    ASSERT_GE(inet_checksum_pseudo_store(p.data(), p.size(), 28, tcp + 16), 0);
    uint8_t *mss = tcp + 23;
    ASSERT_EQ(be16(mss), 1460);
    ASSERT_TRUE(inet_checksum_replace16(tcp, 28, mss, 1452, tcp + 16));
    EXPECT_EQ(be16(mss), 1452);
    EXPECT_EQ(inet_checksum_pseudo(p.data(), p.size(), 28), 0);
}
