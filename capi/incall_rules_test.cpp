// The rules of an offered call: the [callerid] patterns, a port's accept
// list, the B protocol of the call's bearer, and the in-band identification
// line (sent and read back, and bad lines).
#include "capi/incall_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

TEST(incall_rules, callerid_lines_last_match_decides)
{
    EXPECT_EQ(incall_printable(std::string("12\r\n,3\x7f\xe4\0", 9)), "12..,3...");
    const std::vector<std::string> lines = {"Exclude=0190*", "Include=0190123", "exclude=555", "; a comment",
                                            "Include=", "EXCLUDE=*"};
    struct {
        const char *number;
        std::vector<std::string> lines;
        bool expect;
    } cases[] = {
        {"0190999", {"Exclude=0190*", "Include=0190123"}, false},
        {"0190123", {"Exclude=0190*", "Include=0190123"}, true},
        {"555", {"exclude=555"}, false},
        {"5551", {"exclude=555"}, true},          // without '*' the whole number
        {"", {"Include="}, true},                 // the empty pattern is the empty number
        {"123", {"Include=1*", "Exclude=*"}, false},
        {"123", {"Exclude=*", "Include=1*"}, true},
        {"123", {"Includ=1*", "Exclude"}, true},  // no such key: the default
        {"12", {"Include=123*"}, true},           // shorter than the pattern: no match, default
    };
    for (const auto &c : cases)
        EXPECT_EQ(incall_filter_lines(c.number, c.lines, true), c.expect) << c.number;
    EXPECT_FALSE(incall_filter_lines("777", lines, false));
}

TEST(incall_rules, accept_list_takes_verified_callers_it_names)
{
    // Calling number elements: type, presentation/screening, digits.
    auto number = [](uint8_t type, int pres, const char *digits) {
        bytes b{type};
        if (pres >= 0)
            b.push_back(uint8_t(pres));
        for (const char *d = digits; *d; ++d)
            b.push_back(uint8_t(*d));
        return b;
    };
    struct {
        bytes number;
        const char *list;
        bool expect;
    } cases[] = {
        {number(0x00, 0x81, "5550199"), "", true},                   // empty list: everybody
        {number(0x00, 0x81, "5550199"), "1234, 5550199;", true},
        {number(0x00, 0x81, "555019"), "5550199", false},            // digit for digit and in length
        {number(0x00, 0x81, "55501990"), "5550199", false},
        {number(0x00, 0x80, "5550199"), "5550199", false},           // user provided, not screened
        {number(0x00, 0x82, "5550199"), "5550199", false},           // failed screening
        {number(0x00, 0x83, "5550199"), "5550199", true},            // network provided
        {number(0x80, -1, "5550199"), "5550199", true},              // no screening octet
        {number(0x00, 0x81, ""), "5550199", false},                  // no number
        {number(0x20, 0x81, "301234"), "0301234", true},             // national: the prefix counts
        {number(0x10, 0x81, "49301234"), "x0049301234x", true},
        {number(0x00, 0x81, "5550199"), "no digits here", true},     // no number listed: no filter
    };
    for (const auto &c : cases) {
        incall_caller who = incall_caller_of(c.number.data(), c.number.size(), true);
        EXPECT_EQ(incall_accept_list_ok(who, c.list), c.expect) << c.list << " / " << who.digits;
    }
    // A list entry of more than 30 digits compares its first 30.
    incall_caller long_one = incall_caller_of(number(0x80, -1, "123456789012345678901234567").data(), 28, false);
    EXPECT_TRUE(incall_accept_list_ok(long_one, "123456789012345678901234567"));
}

TEST(incall_rules, bearer_chooses_the_b_protocols)
{
    incall_bearer_setup s;
    s.s22 = 2048;
    s.s26 = 7;
    s.s37 = 5;
    s.tx_size = 4096;
    s.modem_level = 1;
    struct {
        const char *name;
        uint16_t cip;
        bytes bc, llc, hlc;
        uint16_t s44;
        uint8_t v110;
        uint32_t b1, b2, b3, rate, reject;
    } cases[] = {
        {"unrestricted digital, no BC", 2, {}, {}, {}, 0, 1, 0, 0, 0, 56000, 0},
        {"unrestricted digital 0x88 0x90", 2, {0x88, 0x90}, {}, {}, 0, 1, 0, 0, 0, 56000, 0},
        {"speech", 1, {0x80, 0x90, 0xA3}, {}, {}, 0, 1, 1, 1, 0, 56000, 0},
        {"speech, modem by S44", 1, {0x80, 0x90, 0xA3}, {}, {}, 1, 1, 7, 1, 0, 0, 0},
        {"3.1 kHz fax HLC, no fax level", 4, {0x90, 0x90, 0xA3}, {}, {0x91, 0x84}, 0, 1, 1, 1, 0, 56000, 0},
        {"V.110 async 1200", 2, {0x88, 0x90, 0x21, 0x42, 0x00, 0xBB}, {}, {}, 0, 1, 2, 1, 0, 1200, 0},
        {"V.110 sync 56k", 8, {0x88, 0x90, 0x21, 0x8F}, {}, {}, 0, 1, 3, 1, 0, 56000, 0},
        {"V.110 async without V.110", 2, {0x88, 0x90, 0x21, 0x42, 0x00, 0xBB}, {}, {}, 0, 0, 2, 1, 0, 1200, 7},
        {"packet mode", 7, {0x88, 0xC0}, {}, {}, 0, 1, 0, 3, 3, 56000, 0},
        {"video", 6, {0x98, 0x90}, {}, {}, 0, 1, 0, 0, 0, 56000, 0},
        {"LLC X.75 and T.70", 2, {0x88, 0x90}, {0x88, 0x90, 0xC6, 0xE6}, {}, 0, 1, 0, 3, 3, 56000, 0},
    };
    for (const auto &c : cases) {
        s.s44 = c.s44;
        s.v110_level = c.v110;
        incall_bearer b = incall_bearer_eval(c.cip, c.bc.data(), c.bc.size(), c.llc.data(), c.llc.size(),
                                             c.hlc.data(), c.hlc.size(), s);
        EXPECT_EQ((std::vector<uint32_t>{b.b1, b.b2, b.b3, b.reject}), (std::vector<uint32_t>{c.b1, c.b2, c.b3, c.reject}))
            << c.name;
        if (c.b1 == 2)
            EXPECT_EQ(b.rate, c.rate) << c.name;
    }
    // The V.110 call's character format: 8 data bits, no parity, 1 stop bit.
    bytes v110{0x88, 0x90, 0x21, 0x42, 0x00, 0xBB};
    incall_bearer b = incall_bearer_eval(2, v110.data(), v110.size(), nullptr, 0, nullptr, 0, s);
    EXPECT_EQ((std::vector<uint32_t>{b.data_bits, b.parity, b.stop_bits}), (std::vector<uint32_t>{8, 0, 0}));
    // Short and odd elements read nothing beyond themselves.
    for (size_t n = 0; n <= v110.size(); ++n)
        incall_bearer_eval(uint16_t(n * 7), v110.data(), n, v110.data(), n, v110.data(), n, s);
}

TEST(incall_rules, atm_calls_by_aal_type_and_listen_bits)
{
    // CONNECT_IND: header, PLCI, CIP, eight empty structures, second calling
    // number, then the ATM part (empty structure, AAL parameters).
    auto ind = [](bytes atm_part) {
        bytes m(12, 0);
        m.push_back(2);
        m.push_back(0);
        for (int i = 0; i < 9; ++i)
            m.push_back(0);
        m.push_back(uint8_t(atm_part.size()));
        m.insert(m.end(), atm_part.begin(), atm_part.end());
        return m;
    };
    struct {
        bytes msg;
        int aal;
    } parts[] = {
        {ind({0, 2, 5, 0x8C}), 5},
        {ind({0, 1, 1}), 1},
        {ind({0, 1, 7}), 7},       // as offered: above 5 the port refuses it
        {ind({0, 0}), 0},          // no AAL parameters
        {ind({}), -1},             // an empty part: no ATM call
        {ind({0, 9, 1}), 0},       // AAL parameters running past the part: not read
        {bytes(14, 0), -1},        // shorter than a CONNECT_IND
    };
    for (const auto &c : parts)
        EXPECT_EQ(incall_atm_aal_type(c.msg.data(), c.msg.size()), c.aal);
    bytes no_atm = ind({});
    no_atm.pop_back();
    EXPECT_EQ(incall_atm_aal_type(no_atm.data(), no_atm.size()), -1); // the part is missing

    struct {
        uint8_t options;
        uint32_t cip_mask;
        uint32_t value;
        int aal;
        bool accepted;
    } ports[] = {
        {0x00, 0x4, 0, 5, false},            // listening off
        {0x02, 0x0, 2, 3, true},             // bit 1: every AAL
        {0x01, 0x1, 1, 0, false},            // every CIP: bit 0 names no AAL
        {0x01, 0x2, 6, 0, true},             // CIP 1: AAL 0 and 1
        {0x01, 0x2, 6, 5, false},
        {0x01, 0x4, 32, 1, false},           // CIP 2: AAL 5
        {0x01, 0x4, 32, 5, true},
        {0x01, 0x40, 4, 0, false},           // CIP 6: AAL 1
        {0x01, 0x40, 4, 1, true},
        {0x01, 0x14, 6 | 32, 5, true},       // CIP 2 and 4
        {0x11, 0x0, 16, 3, true},            // the base mask alone
        {0x11, 0x0, 16, 6, false},           // no AAL type above 5
        {0x7F, 0x0, 0x7E, 4, true},          // AAL 4 only through bit 1
        {0x7D, 0x0, 0x7C, 4, false},
    };
    for (const auto &c : ports) {
        uint32_t v = incall_atm_listen_value(c.options, c.cip_mask);
        EXPECT_EQ(v, c.value) << int(c.options) << " " << c.cip_mask;
        EXPECT_EQ(incall_atm_accepts(c.aal, c.options, v), c.accepted) << int(c.options) << " aal " << c.aal;
    }
}

TEST(incall_rules, inband_line_round_trip_and_bad_lines)
{
    std::string line = inband_id_line(0x800, 7, 3, 1);
    EXPECT_EQ(line, "InBaNd:Zorv,5.24 W 5.24 (0),ISDN,800,7,0,2,3,1;");
    inband_id id;
    ASSERT_TRUE(inband_parse(reinterpret_cast<const uint8_t *>(line.data()), line.size(), id));
    EXPECT_EQ(id.system, "Zorv");
    EXPECT_EQ(id.version, "5.24 W 5.24 (0)");
    EXPECT_EQ(id.extra, "ISDN");
    EXPECT_EQ(id.block, 0x800u);
    EXPECT_EQ(id.window, 7u);
    EXPECT_EQ(id.offer, 3);

    struct {
        std::string block;
        bool is_id;
        uint32_t block_size, window;
        int offer;
    } cases[] = {
        {"xxInBaNd:Zorv,v,e,40,2,0,2,1,1;", true, 0x40, 2, 2},        // offer 1 and 2 swap
        {"InBaNd:Zorv,v,e,40,2,1,2,1,1;", true, 0x40, 2, -1},         // field 5 not 0: the rest is not read
        {"InBaNd:Zorv,v,e,40", true, 0x40, 0, -1},                    // the end of the block ends the field
        {"InBaNd:Zorv,v,e,,,0,2,2,1;", true, 0, 0, 1},                // empty fields: not given
        {"InBaNd:Zorv,v,e,ffffffffff,7,0,2,0,1;", true, 0xFFFFFFFF, 7, 0}, // a huge field is cut
        {"InBaNd:a,bc", false, 0, 0, -1},                             // shorter than 12 bytes
        {"123456InBaNd:Zorv,v,e,40,2;", false, 0, 0, -1},             // 'I' beyond the first 6 bytes
        {"InBand:Zorv,v,e,40,2,0,2,1,1;", false, 0, 0, -1},
    };
    for (const auto &c : cases) {
        inband_id got;
        bool r = inband_parse(reinterpret_cast<const uint8_t *>(c.block.data()), c.block.size(), got);
        EXPECT_EQ(r, c.is_id) << c.block;
        if (r) {
            EXPECT_EQ(got.block, c.block_size) << c.block;
            EXPECT_EQ(got.window, c.window) << c.block;
            EXPECT_EQ(got.offer, c.offer) << c.block;
        }
    }
    // Field texts keep their sizes however long the line is.
    std::string big = "InBaNd:" + std::string(300, 'z') + "," + std::string(300, 'y') + "," + std::string(300, 'x') + ";";
    ASSERT_TRUE(inband_parse(reinterpret_cast<const uint8_t *>(big.data()), big.size(), id));
    EXPECT_EQ(id.system, "zzzz");
    EXPECT_EQ(id.version, std::string(26, 'Y'));
    EXPECT_EQ(id.extra, "xxxxxx");
}

} // namespace
