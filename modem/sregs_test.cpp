// The register tables, the string register command and the listings.
#include "modem/sregs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The tables are process-wide and some tests change them, so they are reset before and after each
// test; no result then depends on the order of the tests. The three aliases below only give the
// suites their names.
struct regs_fixture : testing::Test {
    // Zeroed anew for each test, so every string register starts empty.
    port_sreg_fields r{};
    void SetUp() override { sreg_tables_reset(); }
    void TearDown() override { sreg_tables_reset(); }
    // Built from pointer and length, so NUL bytes inside a register count in comparisons, and only
    // the used bytes are seen.
    std::string bytes(unsigned id) const
    {
        return std::string(reinterpret_cast<const char *>(r.string_register[id].data), string_register_used(r, id));
    }
};

using tables = regs_fixture;
using string_registers = regs_fixture;
using listings = regs_fixture;

TEST_F(tables, limits_defaults_and_lengths)
{
    for (unsigned n = 0; n < sreg_count; n++) {
        EXPECT_LE(sreg_min[n], sreg_defaults[n]) << n;
        EXPECT_LE(sreg_defaults[n], sreg_max[n]) << n;
    }
    struct row {
        unsigned n;
        uint16_t min, max, def;
    };
    // The expected numbers are written out here and not taken from the tables, so an unintended
    // edit of a shipped value shows up.
    const row rows[] = {{0, 0, 65535, 0},    {2, 0, 255, 43},     {3, 1, 255, 13},   {6, 0, 79, 61},
                        {9, 0, 65535, 97},   {18, 48, 57, 48},    {22, 4, 2048, 2048}, {26, 1, 7, 7},
                        {29, 0, 3, 0},       {47, 1, 65535, 9600}, {67, 5, 65535, 5}, {74, 0, 65535, 8193},
                        {80, 0, 3, 3},       {98, 1, 32, 32},     {99, 28, 2048, 1492}, {107, 0, 65535, 388},
                        {109, 0, 65535, 1535}, {119, 1, 65535, 2}, {129, 0, 65535, 0}};
    for (const row &w : rows) {
        EXPECT_EQ(sreg_min[w.n], w.min) << w.n;
        EXPECT_EQ(sreg_max[w.n], w.max) << w.n;
        EXPECT_EQ(sreg_defaults[w.n], w.def) << w.n;
    }
    const uint32_t xdef[xsreg_count] = {0, 0, 255, 0, 3, 10, 0, 4, 0, 0, 65537, 0, 0, 0, 0, 0};
    for (unsigned n = 0; n < xsreg_count; n++)
        EXPECT_EQ(xsreg_defaults[n], xdef[n]) << n;
    const uint16_t lens[string_register_count] = {14, 17, 5, 16, 100, 10, 48, 48, 9, 8, 30, 32, 30, 48, 48, 48, 128};
    for (unsigned n = 0; n < string_register_count; n++)
        EXPECT_EQ(string_register_max[n], lens[n]) << n;

    // Runs three numbers past the last register: 130 to 132 must give 0 like any register without
    // a group.
    for (unsigned n = 0; n < sreg_count + 3; n++) {
        unsigned want = n == 14 ? 1 : (n == 16 || n == 17) ? 2 : (n == 20 || n == 21 || n == 27) ? 3 : 0;
        EXPECT_EQ(sreg_line_mode(n), want) << n;
    }
}

TEST_F(tables, start_up_changes_stay_within_the_limits)
{
    EXPECT_FALSE(sreg_default_set(22, 5000)); // above its limit: the default stays
    EXPECT_EQ(sreg_defaults[22], 2048);
    // 0 lies below the lower limit of S3, which is 1. The next line uses the first number past the
    // table.
    EXPECT_FALSE(sreg_default_set(3, 0));
    EXPECT_FALSE(sreg_default_set(130, 1));
    EXPECT_TRUE(sreg_default_set(7, 90));
    EXPECT_EQ(sreg_defaults[7], 90);

    // The default of S22 was 2048, so lowering the limit has to pull it down as well.
    sreg_upper_limit_set(22, 1000); // the B2 frame length cuts limit and default
    EXPECT_EQ(sreg_max[22], 1000);
    EXPECT_EQ(sreg_defaults[22], 1000);
    EXPECT_FALSE(sreg_in_limits(22, 1001));
    sreg_upper_limit_set(26, 0); // never below the lower limit
    EXPECT_EQ(sreg_max[26], 1);
    EXPECT_EQ(sreg_defaults[26], 1);

    // The three outcomes of clamping: raised to the lower limit, cut to the upper one, and passed
    // through unchanged.
    EXPECT_EQ(sreg_clamp(3, 0), 1);
    EXPECT_EQ(sreg_clamp(6, 100000), 79);
    EXPECT_EQ(sreg_clamp(7, 90), 90);
    // The reset has to undo both kinds of change, the lowered limit of S22 and the new default of
    // S7.
    sreg_tables_reset();
    EXPECT_EQ(sreg_max[22], 2048);
    EXPECT_EQ(sreg_defaults[7], 60);
}

TEST_F(string_registers, command_forms)
{
    struct row {
        const char *args;      // after "&S"
        bool ok;
        int written;
        // The register whose bytes are compared. Where the command is refused before writing, it
        // names one that must still be empty.
        unsigned id;
        std::string stored;
        const char *rest;      // what the command leaves for the dispatcher
    };
    using namespace std::string_literals;
    // The s suffix keeps NUL bytes: "\x04\x00"s has two bytes, while the plain literal would end
    // after the first. The rows with register 2 probe its maximum of 5 from both sides.
    const row rows[] = {
        {"3=\"ABC\"E1", true, 3, 3, "ABC", "E1"},
        {"3='A\"B'", true, 3, 3, "A\"B", ""},
        {"0=0403", true, 0, 0, "\x04\x03"s, ""},
        {"0=040", true, 0, 0, "\x04\x00"s, ""},
        {"0=aBcD", true, 0, 0, "\xab\xcd"s, ""},
        {"2=\"ABCDEF\"", false, 2, 2, "ABCDE", "F\""},
        {"2=\"ABCDE\"", true, 2, 2, "ABCDE", ""},  // exactly the maximum before the quote
        {"2=\"ABCDE", true, 2, 2, "ABCDE", ""},    // the line ends instead of the quote
        {"2=\"AB", true, 2, 2, "AB", ""},
        {"2=0102030405060708", true, 2, 2, "\x01\x02\x03\x04\x05"s, "060708"},
        {"4=Z", true, 4, 4, "", "Z"},
        {"4=", true, 4, 4, "", ""},
        {"4=\"\"", true, 4, 4, "", ""},
        {"17=1", false, -1, 0, "", "=1"},
        {"99999999999=1", false, -1, 0, "", "=1"},
        {"=1", false, -1, 0, "", "=1"},
        {"X", false, -1, 0, "", "X"},
        {"4X", false, -1, 4, "", "X"},
    };
    for (const row &w : rows) {
        // Cleared for every row, so that bytes stored by an earlier row cannot make a later one
        // pass.
        r = port_sreg_fields{};
        const char *cur = w.args;
        string_register_result res = string_register_command(r, cur);
        EXPECT_EQ(res.ok, w.ok) << w.args;
        EXPECT_EQ(res.written, w.written) << w.args;
        EXPECT_EQ(bytes(w.id), w.stored) << w.args;
        // Compares the remaining text, which shows where the cursor stopped: on the F that did not
        // fit, for example, or behind the closing quote.
        EXPECT_STREQ(cur, w.rest) << w.args;
    }
}

TEST_F(string_registers, a_password_of_the_full_length_can_be_set)
{
    // 48 is the maximum of register 13, so the closing quote arrives just when the register is
    // full and must not count as one character too many.
    const std::string pw(48, 'p');
    const std::string line = "13=\"" + pw + "\"";
    const char *cur = line.c_str();
    EXPECT_TRUE(string_register_command(r, cur).ok);
    EXPECT_EQ(bytes(13), pw);

    // The 49th character, q, makes the command fail, but the 48 before it are already stored.
    const std::string longer = "13=\"" + pw + "q\"";
    cur = longer.c_str();
    EXPECT_FALSE(string_register_command(r, cur).ok);
    EXPECT_EQ(bytes(13), pw); // the bytes stored so far stay

    // The hexadecimal form takes at most twice the maximum of digits.
    const std::string hex = "16=" + std::string(2 * 128 + 3, 'a');
    // 259 digits: 256 of them fill the 128 bytes, and the last three stay on the line.
    cur = hex.c_str();
    EXPECT_TRUE(string_register_command(r, cur).ok);
    EXPECT_EQ(string_register_used(r, 16), 128u);
    EXPECT_STREQ(cur, "aaa");
}

TEST_F(listings, string_registers)
{
    const char *cur = "3=\"ABC\"";
    string_register_command(r, cur);
    cur = "3?";
    string_register_result res = string_register_command(r, cur);
    EXPECT_TRUE(res.ok);
    // A query writes nothing, so written keeps its initial -1.
    EXPECT_EQ(res.written, -1);
    // The blank before "=" pads the one-digit number; the one at the end follows the last byte, as
    // every byte gets a separator.
    EXPECT_EQ(res.listing, "\n&S3 =41 42 43 ");

    // Twenty bytes make one full group of 16 and a second line of four, so the dash, the wrap and
    // the final blank all appear.
    uint8_t data[20];
    for (int i = 0; i < 20; i++)
        data[i] = uint8_t(i);
    string_register_set(r, 16, data, 20);
    EXPECT_EQ(string_register_listing(r, 16), "\n&S16=00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f\n     "
                                              "10 11 12 13 ");
    string_register_set(r, 16, data, 16); // no wrap when nothing follows
    EXPECT_EQ(string_register_listing(r, 16), "\n&S16=00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f ");
    string_register_set(r, 16, data, 8); // no "-" with 8 bytes or fewer
    EXPECT_EQ(string_register_listing(r, 16), "\n&S16=00 01 02 03 04 05 06 07 ");
    // Register 5 was not set in this test, so only the head of the listing remains.
    EXPECT_EQ(string_register_listing(r, 5), "\n&S5 =");
    // The register still holds the 8 bytes set above; this form has no head, and the shorter wrap
    // is not needed for them.
    EXPECT_EQ(string_register_bytes_text(r, 16, "\n    "), "00 01 02 03 04 05 06 07 ");

    // The password never shows, in the listing nor in the settings block.
    string_register_set(r, 13, "secret-pw", 9);
    // Nine bytes are more than 8, so the dash follows the eighth pair: masking changes the digits,
    // not the layout.
    EXPECT_EQ(string_register_listing(r, 13), "\n&S13=** ** ** ** ** ** ** **-** ");
    // 73 is the hexadecimal code of "s", the first character stored, so it would appear if the
    // bytes were printed.
    EXPECT_EQ(string_register_bytes_text(r, 13, "\n    ").find("73"), std::string::npos);

    // A length outside 0..maximum lists only what the register can hold.
    r.string_register[2].len = 300;
    // The length was written directly, past the setter, so the reading side has to cut 300 to the
    // register's maximum of 5.
    EXPECT_EQ(string_register_used(r, 2), 5u);
    r.string_register[2].len = -4;
    EXPECT_EQ(string_register_listing(r, 2), "\n&S2 =");
}

TEST_F(listings, s_and_star_s_registers)
{
    memcpy(r.sreg, sreg_defaults, sizeof r.sreg);
    std::string all = sreg_listing(r, 0, 79);
    size_t lines = 0;
    for (char c : all)
        lines += c == '\n';
    // 80 registers at five to a line, the last line closed by S79.
    EXPECT_EQ(lines, 16u);
    EXPECT_EQ(all.substr(0, all.find('\n') + 1), "S000=00000  S001=00000  S002=00043  S003=00013  S004=00010  \n");
    // The end 200 is cut to 129, and since 129 leaves 4 when divided by 5, the line is closed.
    EXPECT_EQ(sreg_listing(r, 128, 200), "S128=00000  S129=00000  \n");
    EXPECT_EQ(sreg_listing(r, 47, 47), "S047=09600  ");

    memcpy(r.xsreg, xsreg_defaults, sizeof r.xsreg);
    // The largest value needs ten digits, one more than the padding, and must appear whole.
    r.xsreg[15] = 4294967295u;
    std::string x = xsreg_listing(r, 0, 15);
    EXPECT_EQ(x.substr(0, x.find('\n') + 1), "*S00=000000000  *S01=000000000  *S02=000000255  *S03=000000000  \n");
    EXPECT_NE(x.find("*S10=000065537  "), std::string::npos);
    EXPECT_NE(x.find("*S15=4294967295  \n"), std::string::npos);
    EXPECT_EQ(x.size() - x.find_last_of('\n'), 1u); // four full lines, no extra
    // Five registers: one full line of four, then *S04 with the closing line feed that the count
    // adds.
    EXPECT_EQ(xsreg_listing(r, 0, 4), "*S00=000000000  *S01=000000000  *S02=000000255  *S03=000000000  \n"
                                      "*S04=000000003  \n");
}

// Binary garbage, NUL bytes and endless lines: the command ends inside the
// line and never leaves a register outside its length.
TEST_F(string_registers, garbage_input)
{
    // The fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 rng(4711);
    // Mostly characters the command reacts to: digits, "=", "?", both quotes and hexadecimal
    // letters, with a few it does not expect.
    const char alphabet[] = "0123456789=?\"'aAfFzZ\x01\x7f\xff ";
    for (int round = 0; round < 20000; round++) {
        char line[64];
        // At most 62, so the terminator still fits into line.
        size_t len = rng() % 63;
        // About three of four characters come from the alphabet, so many lines get past the
        // register number; the others are arbitrary bytes, and a NUL among them ends the line
        // early.
        for (size_t i = 0; i < len; i++)
            line[i] = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng());
        line[len] = 0;
        const char *cur = line;
        // The record is not cleared between rounds, so commands also overwrite what earlier ones
        // left. Whether a line is accepted does not matter here.
        string_register_command(r, cur);
        ASSERT_GE(cur, line);
        // The cursor may stop on the terminator but not behind it.
        ASSERT_LE(cur, line + len);
        for (unsigned id = 0; id < string_register_count; id++) {
            ASSERT_GE(r.string_register[id].len, 0);
            ASSERT_LE(r.string_register[id].len, int(string_register_max[id]));
        }
    }
}

} // namespace
