// The SNTP bytes and numbers: the request, every check of an answer, the
// correction, and the server choice by country.
#include "desktop/sntp_packet.h"
#include "desktop/sntp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Writes a stamp big-endian on its own, because the writer in sntp_packet.cpp is local to that
// file.
void put(uint8_t *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

// The fraction has 32 bits, so dividing this by 100 gives 10 ms as a stamp difference.
constexpr uint64_t one_second = 1ull << 32;

// A good answer to a request stamped t1: the server's clock is `ahead`
// (NTP units) ahead, it answers at once.
struct answer {
    // Bytes the constructor does not set stay zero; sntp_read_answer does not look at them.
    uint8_t b[48] = {};
    answer(uint64_t t1, uint64_t t2, uint64_t t3)
    {
        b[0] = 0x24; // LI 0, VN 4, mode 4
        b[1] = 10;
        // Stored as 0xE7, which the precision check must read as a negative number.
        b[3] = uint8_t(int8_t(-25));
        put(b + 24, t1);
        put(b + 32, t2);
        put(b + 40, t3);
    }
};

TEST(sntp_packet, request_and_stamps)
{
    uint8_t req[48];
    // Filling with 0xAA first makes the zero checks below mean something: a byte that sntp_request
    // left alone would show up.
    memset(req, 0xAA, sizeof req);
    // 1900-01-01 plus one and a half seconds.
    uint64_t stamp = sntp_stamp_from_file_time(sntp_1601_to_1900 + 15000000);
    EXPECT_EQ(stamp, (1ull << 32) | 0x80000000u);
    sntp_request(req, 0x0102030405060708ull);
    EXPECT_EQ(req[0], 0x23);
    // Eight different bytes reveal a swapped or shifted stamp, which a repeated value would hide.
    const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(req + 24, want, 8), 0);
    EXPECT_EQ(memcmp(req + 40, want, 8), 0);
    // Samples on both sides of the stamps: 23 is the last byte before the originate field, 32 and
    // 39 are the ends of the receive field between the two.
    for (int i : {1, 2, 3, 8, 16, 23, 32, 39})
        EXPECT_EQ(req[i], 0) << i;
}

// Each row starts from the same good answer and changes its bytes, its size or the time of
// arrival, so a refusal can be traced to that one change.
TEST(sntp_packet, answers_refused_and_taken)
{
    const uint64_t t1 = 0xE5000000ull << 32, t4 = t1 + one_second / 100; // 10 ms round trip
    struct row {
        const char *what;
        // Edits the packet in place. Byte 0 packs three fields: 0x64 is 01 100 100 in binary, leap
        // indicator 1 with version and mode still good, while 0x1C is 00 011 100, version 3.
        void (*change)(uint8_t *b);
        size_t size;
        // The delay under test is (now - t1) - (T3 - T2). Away 1.51 s and held 1.5 s leaves 10 ms,
        // which passes. T3 1.1 s before T2 after 1.1 s away makes 2.2 s, and held 1 s but away 10
        // ms wraps to a huge value; both are too slow.
        uint64_t now;
        sntp_answer want;
    } rows[] = {
        {"good", [](uint8_t *) {}, 48, t4, sntp_answer::ok},
        {"47 bytes", [](uint8_t *) {}, 47, t4, sntp_answer::wrong_size},
        {"49 bytes", [](uint8_t *) {}, 49, t4, sntp_answer::wrong_size},
        {"leap indicator 3", [](uint8_t *b) { b[0] = 0xE4; }, 48, t4, sntp_answer::leap_alarm},
        {"leap indicator 1 is fine", [](uint8_t *b) { b[0] = 0x64; }, 48, t4, sntp_answer::ok},
        {"version 3", [](uint8_t *b) { b[0] = 0x1C; }, 48, t4, sntp_answer::wrong_version},
        {"mode 5", [](uint8_t *b) { b[0] = 0x25; }, 48, t4, sntp_answer::wrong_mode},
        {"stratum 0", [](uint8_t *b) { b[1] = 0; }, 48, t4, sntp_answer::wrong_stratum},
        {"stratum 15", [](uint8_t *b) { b[1] = 15; }, 48, t4, sntp_answer::wrong_stratum},
        {"stratum 1", [](uint8_t *b) { b[1] = 1; }, 48, t4, sntp_answer::ok},
        {"stratum 14", [](uint8_t *b) { b[1] = 14; }, 48, t4, sntp_answer::ok},
        {"precision +1", [](uint8_t *b) { b[3] = 1; }, 48, t4, sntp_answer::wrong_precision},
        {"precision 0", [](uint8_t *b) { b[3] = 0; }, 48, t4, sntp_answer::ok},
        {"wrong originate", [](uint8_t *b) { b[31] ^= 1; }, 48, t4, sntp_answer::wrong_originate},
        {"transmit 0", [](uint8_t *b) { memset(b + 40, 0, 8); }, 48, t4, sntp_answer::no_transmit},
        {"after 1.1 s", [](uint8_t *) {}, 48, t1 + one_second + one_second / 10, sntp_answer::too_slow},
        {"just under 1 s + 1/1024 s", [](uint8_t *) {}, 48, t1 + one_second + 0x3FFFFF, sntp_answer::ok},
        {"at 1 s + 1/1024 s", [](uint8_t *) {}, 48, t1 + one_second + 0x400000, sntp_answer::too_slow},
        // The server's own time does not count against the round trip...
        {"held 1.5 s by the server", [](uint8_t *b) { put(b + 40, (0xE5000000ull << 32) + 31 * one_second + one_second / 2); },
         48, t1 + one_second * 3 / 2 + one_second / 100, sntp_answer::ok},
        // ... but a T3 before T2 hides none of it, nor a server that claims to
        // have held the request longer than it was away.
        {"T3 1.1 s before T2 after 1.1 s",
         [](uint8_t *b) { put(b + 40, (0xE5000000ull << 32) + 30 * one_second - one_second - one_second / 10); }, 48,
         t1 + one_second + one_second / 10, sntp_answer::too_slow},
        {"T3 before T2 at once", [](uint8_t *b) { put(b + 40, (0xE5000000ull << 32) + 29 * one_second); }, 48, t4,
         sntp_answer::too_slow},
        {"held longer than away", [](uint8_t *b) { put(b + 40, (0xE5000000ull << 32) + 31 * one_second); }, 48, t4,
         sntp_answer::too_slow},
    };
    for (const row &r : rows) {
        // T2 and T3 are equal, so unless a row moves T3 the delay is simply now - t1.
        answer a(t1, t1 + 30 * one_second, t1 + 30 * one_second);
        r.change(a.b);
        // Larger than a packet, so that the 49-byte row still describes memory inside the array.
        uint8_t buffer[64] = {};
        memcpy(buffer, a.b, 48);
        int64_t offset = -1;
        EXPECT_EQ(sntp_read_answer(buffer, r.size, t1, r.now, &offset), r.want) << r.what;
    }
    // A null packet is refused before a byte is read, even when the size is right.
    EXPECT_EQ(sntp_read_answer(nullptr, 48, t1, t4, nullptr), sntp_answer::wrong_size);
}

TEST(sntp_packet, corrections)
{
    const uint64_t t1 = 0xE5000000ull << 32;
    struct row {
        const char *what;
        int64_t server_ahead_ms; // how far the server's clock is ahead
        uint64_t trip_ms;        // round trip, symmetric
        int64_t want_100ns;
    } rows[] = {
        {"30 s behind", 30000, 10, 30000 * 10000ll},
        {"30 s ahead", -30000, 10, -30000 * 10000ll},
        {"0.4 s behind", 400, 2, 400 * 10000ll},
        {"2 h behind", 7200000, 0, 7200000 * 10000ll},
        {"exact", 0, 0, 0},
    };
    for (const row &r : rows) {
        // The product is formed signed and cast afterwards, so a negative lead becomes a wrapped
        // value that moves t2 back when added.
        uint64_t ahead = uint64_t(r.server_ahead_ms * int64_t(one_second) / 1000);
        uint64_t half = r.trip_ms * one_second / 2000;
        // t4 is built from 2 * half rather than from trip_ms, so both ways are exactly equal
        // despite rounding and the trip cancels in the sum.
        uint64_t t2 = t1 + half + ahead, t3 = t2, t4 = t1 + 2 * half;
        // For 400 ms, 0.4 s is 409.6 units of 1/1024 s, cut to 409; that is 399.4 ms, cut to 399,
        // so the result is 1 ms short.
        int64_t got = sntp_offset(t1, t2, t3, t4);
        // Truncated to 1/1024 s, then to milliseconds: at most 2 ms short.
        EXPECT_LE(std::llabs(got - r.want_100ns), 20000) << r.what << " got " << got;
        EXPECT_EQ(got % 10000, 0) << r.what;
    }
    // Negative values truncate toward zero.
    EXPECT_EQ(sntp_offset(t1, t1 - 2 * 0x3FFFFF, t1 - 2 * 0x3FFFFF, t1), 0);
}

TEST(sntp_packet, server_choice)
{
    struct row {
        uint32_t country;
        bool intl;
        // Follows from the masks in sntp_server_table and must change with its rows. For 420, 17
        // rows have the Europe bit and tik.cesnet.cz matches by its country bit: 18.
        size_t count;
        const char *one_of; // a name the choice may give
    } rows[] = {
        {49, false, 9, "ptbtime1.ptb.de"},
        {1, false, 6, "time.nist.gov"},
        {0, false, 11, "ntp.se"},
        {999, false, 11, "0.au.pool.ntp.org"},
        {44, false, 6, "ntp1.npl.co.uk"},
        {420, false, 18, "tik.cesnet.cz"},
        {33, false, 17, "0.fr.pool.ntp.org"},
        {81, false, 4, "0.sg.pool.ntp.org"},
        {61, false, 2, "0.nz.pool.ntp.org"},
        {852, false, 3, "time.hko.hk"},
        {65, false, 4, "0.sg.pool.ntp.org"},
        {46, false, 18, "ntp.se"},
        {49, true, 32, "0.nz.pool.ntp.org"},
    };
    for (const row &r : rows) {
        uint32_t want, exclude;
        // Both masks may start uninitialised, because sntp_region sets them on every path.
        sntp_region(r.country, r.intl, &want, &exclude);
        EXPECT_EQ(sntp_server_choices(want, exclude), r.count) << r.country;
        std::set<std::string> seen;
        // 64 different ticks must be enough to reach every allowed server, of which there are up
        // to 32.
        for (uint32_t k = 0; k < 64; ++k)
            seen.insert(sntp_choose_server("", r.intl, r.country, k * 55));
        // Equality works both ways: a server never reached makes the set too small, one outside
        // the masks can make it too large.
        EXPECT_EQ(seen.size(), r.count) << r.country;
        EXPECT_TRUE(seen.count(r.one_of)) << r.country << " " << r.one_of;
    }
    // Country 0 never gives a server of the European group.
    for (uint32_t k = 0; k < 11; ++k) {
        std::string name = sntp_choose_server("", false, 0, k * 55);
        // The choice returns just a name, so its mask has to be looked up in the table again.
        for (const sntp_server &s : sntp_server_table)
            if (name == s.name)
                EXPECT_EQ(s.mask & 0x10000000u, 0u) << name;
    }
    // A server set by the user comes back unchanged, whatever the country and the intl flag say.
    EXPECT_EQ(sntp_choose_server("127.0.0.1", false, 49, 0), "127.0.0.1");
    EXPECT_EQ(sntp_choose_server("127.0.0.1", true, 0, 0), "127.0.0.1");
}

} // namespace
