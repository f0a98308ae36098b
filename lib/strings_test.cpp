#include "lib/strings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

using wlist = std::vector<std::wstring>;

namespace {

// Texts outside the narrow code page are checked against code page 1252.
bool acp_is_1252() { return GetACP() == 1252; }

} // namespace

// ---- conversions ----

TEST(StrConvert, NarrowAndWidenWithTheAnsiCodePage)
{
    if (!acp_is_1252())
        GTEST_SKIP() << "ANSI code page " << GetACP();
    // No default character and no WC_NO_BEST_FIT_CHARS: what the code page
    // cannot hold becomes its best fit where it has one, else '?'.
    EXPECT_EQ(str_narrow(L"\u4E2D\u0416"), "??");
    EXPECT_EQ(str_narrow(L"\u03A9"), "O");
    EXPECT_EQ(str_narrow(L"e\u0301"), "\xE9") << "composite check";
    EXPECT_EQ(str_narrow(L"Gr\u00FC\u00DFe \u20AC"), "Gr\xFC\xDF" "e \x80");
    EXPECT_EQ(str_narrow_cstr(L"a\u4E2Db"), "a?b");
    EXPECT_EQ(str_widen("Gr\xFC\xDF" "e \x80"), L"Gr\u00FC\u00DFe \u20AC");
    EXPECT_EQ(str_widen_string(std::string("caf\xE9")), L"caf\u00E9");
    EXPECT_EQ(str_narrow_n(L"ab\u4E2Ddef", 3), "ab?");

    char *dup = str_narrow_dup(L"x\u4E2D");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "x?");
    free(dup);
}

TEST(StrConvert, EmptyAndNullTexts)
{
    EXPECT_EQ(str_narrow(L""), "");
    EXPECT_EQ(str_narrow_cstr(nullptr), "");
    EXPECT_EQ(str_narrow_n(L"abc", 0), "");
    EXPECT_EQ(str_narrow_dup(nullptr), nullptr);
    EXPECT_EQ(str_widen(nullptr), L"");
    EXPECT_EQ(str_widen_string(""), L"");
    char *dup = str_narrow_dup(L"");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "");
    free(dup);
}

TEST(StrConvert, BoundedConversionCutsAndTerminates)
{
    wchar_t w[8];
    wmemset(w, L'#', 8);
    EXPECT_EQ(str_a2w("0123456789", -1, w, 4), 4);
    EXPECT_EQ(std::wstring(w), L"012");
    EXPECT_EQ(w[4], L'#');
    EXPECT_EQ(str_a2w("0123456789", -1, nullptr, 0), 11);
    EXPECT_EQ(str_a2w("0123456789", -1, w, 0), 11);
    wmemset(w, L'#', 8);
    EXPECT_EQ(str_a2w("abc", -1, w, 4), 4); // fits exactly, terminator included
    EXPECT_EQ(std::wstring(w), L"abc");
    wmemset(w, L'#', 8);
    EXPECT_EQ(str_a2w("abcdef", 3, w, 8), 3); // a counted text gets no terminator
    EXPECT_EQ(w[3], L'#');

    char a[8];
    memset(a, '#', 8);
    EXPECT_EQ(str_w2a(L"0123456789", -1, a, 4), 4);
    EXPECT_STREQ(a, "012");
    EXPECT_EQ(a[4], '#');
    EXPECT_EQ(str_w2a(L"0123456789", -1, nullptr, 0), 11);
    EXPECT_EQ(str_w2a(nullptr, -1, a, 8), 0);
    if (acp_is_1252()) {
        EXPECT_EQ(str_w2a(L"\u4E2D\u00E9", -1, a, 8), 3);
        EXPECT_STREQ(a, "?\xE9");
    }
}

TEST(StrConvert, CopiesIntoFixedBuffers)
{
    wchar_t w[6];
    wmemset(w, L'#', 6);
    EXPECT_EQ(str_copy_w_from_a(w, "abcdef", 4), w);
    EXPECT_EQ(std::wstring(w), L"abc");
    EXPECT_EQ(w[4], L'#');
    EXPECT_EQ(std::wstring(str_copy_w_from_a(w, nullptr, 6)), L"");
    wmemset(w, L'#', 6);
    str_copy_w_from_a(w, "abc", 0);
    EXPECT_EQ(w[0], L'#');
    EXPECT_EQ(str_copy_w_from_a(nullptr, "abc", 4), nullptr);

    char a[6];
    memset(a, '#', 6);
    str_copy_a_from_w(a, L"abcdef", 4);
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(a[4], '#');
    EXPECT_STREQ(str_copy_a_from_w(a, nullptr, 6), "");
    if (acp_is_1252()) {
        EXPECT_STREQ(str_copy_a_from_w(a, L"x\u4E2Dyz", 4), "x?y");
    }
}

// ---- bounded copies and lists ----

TEST(StrCopy, CopiesAtMostCapMinusOneAndFillsWithZeros)
{
    wchar_t w[8];
    wmemset(w, L'#', 8);
    EXPECT_EQ(str_copy_w(w, L"abcdef", 4), w);
    EXPECT_EQ(std::wstring(w), L"abc");
    EXPECT_EQ(w[4], L'#');

    wmemset(w, L'#', 8);
    str_copy_w(w, L"ab", 6);
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(w[i], 0) << i;
    EXPECT_EQ(w[6], L'#');

    wmemset(w, L'#', 8);
    str_copy_w(w, L"abc", 0);
    EXPECT_EQ(w[0], L'#');
    str_copy_w(w, L"abc", 1);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], L'#');

    char a[8];
    memset(a, '#', 8);
    str_copy_a(a, "abcdefgh", 8);
    EXPECT_STREQ(a, "abcdefg");
    memset(a, '#', 8);
    str_copy_a(a, "abc", 4); // exactly fits
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(a[4], '#');
}

TEST(StrCopy, MultiSzLength)
{
    EXPECT_EQ(multi_sz_len(L"\0\0"), 2u);
    EXPECT_EQ(multi_sz_len(L"a\0bc\0\0"), 6u);
    EXPECT_EQ(multi_sz_len(nullptr), 0u);
    EXPECT_EQ(multi_sz_len_a("one\0two\0\0"), 9u);
    EXPECT_EQ(multi_sz_len_a(nullptr), 0u);
}

// ---- trimming and case ----

TEST(StrTrim, WideTexts)
{
    struct {
        const wchar_t *in, *left, *right, *both;
    } cases[] = {
        {L" \t a b \r\n", L"a b \r\n", L" \t a b", L"a b"},
        {L"\v\f", L"", L"", L""},
        {L"", L"", L"", L""},
        {L"x", L"x", L"x", L"x"},
        // U+3000 is white space by the system's query; U+00A0 is not white
        // space in the C locale.
        {L"\u3000x\u3000", L"x\u3000", L"\u3000x", L"x"},
        {L"\u00A0x\u00A0", L"\u00A0x\u00A0", L"\u00A0x\u00A0", L"\u00A0x\u00A0"},
    };
    for (const auto &c : cases) {
        std::wstring l = c.in, r = c.in, b = c.in;
        str_trim_left(l);
        str_trim_right(r);
        str_trim(b);
        EXPECT_EQ(l, c.left) << c.in;
        EXPECT_EQ(r, c.right) << c.in;
        EXPECT_EQ(b, c.both) << c.in;
    }
}

TEST(StrTrim, NarrowTextsInPlace)
{
    char t[] = " \t abc d \r\n";
    EXPECT_EQ(str_trim_cstr(t), t);
    EXPECT_STREQ(t, "abc d");
    char l[] = "  x ";
    EXPECT_STREQ(str_trim_left_cstr(l), "x ");
    char r[] = "  x \xA0 ";
    EXPECT_STREQ(str_trim_right_cstr(r), "  x \xA0");
    char blank[] = " \t ";
    EXPECT_STREQ(str_trim_cstr(blank), "");

    char c[] = "abcdef";
    EXPECT_STREQ(str_cut_front_a(c, 2), "cdef");
    EXPECT_STREQ(str_cut_front_a(c, 0), "cdef");
    EXPECT_STREQ(str_cut_front_a(c, 10), "");
}

TEST(StrCase, OnlyAToZFold)
{
    std::wstring w = L"\u00C0BC-xyZ\u03A9[";
    str_to_lower(w);
    EXPECT_EQ(w, L"\u00C0bc-xyz\u03A9[");
    EXPECT_EQ(str_lower_copy(L"AbZ@"), L"abz@");
    std::string a = "\xC0" "BC-Z";
    str_to_lower_a(a);
    EXPECT_EQ(a, "\xC0" "bc-z");
}

// ---- searching and comparing ----

TEST(StrFind, CaseInsensitiveSearch)
{
    struct {
        const wchar_t *text, *pattern;
        int at; // -1: not found
    } cases[] = {
        {L"Hello World", L"WORLD", 6}, {L"aaab", L"AAB", 1}, {L"abc", L"", 0},     {L"", L"", -1},
        {L"", L"a", -1},                {L"abc", L"abcd", -1}, {L"abc", L"C", 2},  {L"\u00C0x", L"\u00E0", -1},
    };
    for (const auto &c : cases) {
        const wchar_t *p = str_find_nocase_w(c.text, c.pattern);
        if (c.at < 0)
            EXPECT_EQ(p, nullptr) << c.text << " / " << c.pattern;
        else
            EXPECT_EQ(p, c.text + c.at) << c.text << " / " << c.pattern;
    }
    const char *t = "device=-DUMMY quellnet";
    EXPECT_EQ(str_find_nocase_a(t, "-dummy"), t + 7);
    EXPECT_EQ(str_find_nocase_a(t, "QUELLNET"), t + 14);
    EXPECT_EQ(str_find_nocase_a(t, "lite"), nullptr);
    EXPECT_EQ(str_find_nocase_a(static_cast<const char *>(nullptr), "x"), nullptr);
    char m[] = "Com3";
    char *hit = str_find_nocase_a(m, "COM");
    EXPECT_EQ(hit, m);
}

TEST(StrCompare, TrimmedAndCaseInsensitive)
{
    EXPECT_EQ(str_compare_trimmed_nocase(L"  Zorv \t", L"zORV"), 0);
    EXPECT_EQ(str_compare_trimmed_nocase(L"", L" \t "), 0);
    EXPECT_LT(str_compare_trimmed_nocase(L"abc", L"ABD"), 0);
    EXPECT_LT(str_compare_trimmed_nocase(L" ab ", L"abc"), 0);
    EXPECT_GT(str_compare_trimmed_nocase(L"b", L"A"), 0);
    EXPECT_NE(str_compare_trimmed_nocase(L"a b", L"ab"), 0);
    // The result is the difference itself: of the first folded characters
    // that differ, else of the trimmed lengths.
    EXPECT_EQ(str_compare_trimmed_nocase(L"Ab", L" ad"), int(L'b') - int(L'd'));
    EXPECT_EQ(str_compare_trimmed_nocase(L" ab ", L"ABCD	"), -2);
    EXPECT_EQ(str_compare_trimmed_nocase(L"abcde", L"ab"), 3);
    // Ranges that are not terminated.
    const wchar_t *a = L" key=1", *b = L"KEY =2";
    EXPECT_EQ(str_compare_trimmed_nocase_n(a, 4, b, 4), 0);
    EXPECT_NE(str_compare_trimmed_nocase_n(a, 5, b, 5), 0);
}

TEST(StrCompare, WideStringCompare)
{
    EXPECT_EQ(wide_string_compare(std::wstring(L"Section"), std::wstring(L"SECTION")), 0);
    EXPECT_LT(wide_string_compare(std::wstring(L"a"), std::wstring(L"B")), 0);
    EXPECT_GT(wide_string_compare(std::wstring(L"ab"), std::wstring(L"A")), 0);
    // Folding to lower case orders '[' (0x5B) before 'A'.
    EXPECT_LT(wide_string_compare(std::wstring(L"["), std::wstring(L"A")), 0);
    EXPECT_NE(wide_string_compare(std::wstring(L" a"), std::wstring(L"a")), 0);
    EXPECT_EQ(wide_string_compare(nullptr, L""), 0);
    EXPECT_LT(wide_string_compare(nullptr, L"a"), 0);
    EXPECT_GT(wide_string_compare(L"a", nullptr), 0);
    EXPECT_EQ(wide_string_compare(L"Zorv", L"zorV"), 0);
}

// ---- splitting and tokenising ----

TEST(StrSplit, TokensWithQuotes)
{
    struct {
        const wchar_t *text;
        bool trim;
        wlist want;
    } cases[] = {
        {L"a,,b", false, {L"a", L"", L"b"}},
        {L"a,", false, {L"a"}},
        {L",a", false, {L"", L"a"}},
        {L"", false, {}},
        {L"\"x,y\",z", false, {L"\"x,y\"", L"z"}},
        {L"'it\"s,ok',b", false, {L"'it\"s,ok'", L"b"}},
        {L"\"open,never closed", false, {L"\"open,never closed"}},
        {L"a\"b,c\"d,e", false, {L"a\"b,c\"d", L"e"}},
        {L" a , b ", false, {L" a ", L" b "}},
        {L" a , b ", true, {L"a", L"b"}},
    };
    for (const auto &c : cases) {
        wlist out = {L"stale"};
        str_split(c.text, out, L',', c.trim);
        EXPECT_EQ(out, c.want) << c.text;
    }
}

TEST(StrSplit, NextTokenCountsTheSeparator)
{
    std::wstring tok = L"stale";
    const std::wstring text = L"ab,cd";
    EXPECT_EQ(str_next_token(text, 0, tok, L',', false), 3u);
    EXPECT_EQ(tok, L"ab");
    EXPECT_EQ(str_next_token(text, 3, tok, L',', false), 2u);
    EXPECT_EQ(tok, L"cd");
    EXPECT_EQ(str_next_token(text, 5, tok, L',', false), 0u);
    EXPECT_EQ(tok, L"");
    EXPECT_EQ(str_next_token(text, 99, tok, L',', false), 0u);
}

TEST(StrSplit, SplitAtAnyOfASet)
{
    struct {
        const wchar_t *text, *seps;
        unsigned flags;
        wlist want;
    } cases[] = {
        {L",a,,b,", L",", 2, {L"", L"a", L"", L"b", L""}},
        {L",a,,b,", L",", 0, {L"a", L"b"}},
        {L"a, b ,c", L",", 3, {L"a", L"b", L"c"}},
        {L"a, ,c", L",", 3, {L"a", L"", L"c"}},
        {L" one  two ", L" ", 1, {L"one", L"two"}},
        {L"a\t b\t", L" \t", 0, {L"a", L"b"}},
        {L"", L",", 2, {}},
        {L"", L",", 0, {}},
        {L",", L",", 2, {L"", L""}},
        {L",,,", L",", 0, {}},
        {L"abc", L",", 2, {L"abc"}},
    };
    for (const auto &c : cases) {
        wlist out = {L"stale"};
        EXPECT_EQ(&str_split_char(out, c.text, c.seps, c.flags), &out);
        EXPECT_EQ(out, c.want) << c.text << " flags " << c.flags;
    }
}

TEST(StrSplit, SkipSeparators)
{
    std::wstring word = L"stale";
    const wchar_t *text = L"  ab  cd";
    const wchar_t *p = str_skip_sep(text, word, L' ', true);
    EXPECT_EQ(word, L"ab");
    EXPECT_EQ(p, text + 6);
    p = str_skip_sep(text, word, L' ', false);
    EXPECT_EQ(p, text + 4);
    p = str_skip_sep(p, word, L' ', true);
    EXPECT_EQ(word, L"cd");
    EXPECT_EQ(*p, 0);
    const wchar_t *blank = L"   ";
    p = str_skip_sep(blank, word, L' ', true);
    EXPECT_EQ(word, L"");
    EXPECT_EQ(p, blank + 3);
}

// ---- numbers ----

TEST(StrNumbers, DecimalAndHex)
{
    struct {
        const char *text;
        unsigned want;
    } dec[] = {{"123abc", 123}, {"", 0},  {"-5", 0},       {" 5", 0},
               {"007", 7},      {"4294967295", 4294967295u}, {"4294967296", 0}};
    for (const auto &c : dec) {
        EXPECT_EQ(str_atou_a(c.text), c.want) << c.text;
        EXPECT_EQ(str_atou_w(str_widen(c.text).c_str()), c.want) << c.text;
    }
    EXPECT_EQ(str_atou_a(nullptr), 0u);
    EXPECT_EQ(str_atou_w(L"\u0661"), 0u); // only 0-9 are decimal digits
    EXPECT_EQ(str_atou64_a("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(str_atou64_a("4294967296x"), 4294967296ull);

    EXPECT_EQ(str_hextou_w(L"fF10"), 0xFF10u);
    EXPECT_EQ(str_hextou_w(L"0x10"), 0u);
    EXPECT_EQ(str_hextou_w(L"12g4"), 0x12u);
    EXPECT_EQ(str_hextou_w(L"DEADBEEF"), 0xDEADBEEFu);

    EXPECT_EQ(str_hexbyte("4F"), 0x4F);
    EXPECT_EQ(str_hexbyte("a0"), 0xA0);
    EXPECT_EQ(str_hexbyte("0f"), 0x0F);
    EXPECT_EQ(str_hexbyte("Ff"), 0xFF);
}

// Desktop utilities
TEST(StrNumbers, GroupThousands)
{
    EXPECT_EQ(group_thousands("1234567", '.'), "1.234.567");
    EXPECT_EQ(group_thousands("-1234", '.'), "-1.234");
    EXPECT_EQ(group_thousands("123", '.'), "123");
    EXPECT_EQ(group_thousands("-123", '.'), "-123");
    EXPECT_EQ(group_thousands("123456", ' '), "123 456");
    EXPECT_EQ(group_thousands("", '.'), "");
}

TEST(StrNumbers, NumberTexts)
{
    EXPECT_EQ(int_to_wtext(-42, 10), L"-42");
    EXPECT_EQ(int_to_wtext(255, 16), L"ff");
    EXPECT_EQ(int_to_wtext(5, 2), L"101");
    EXPECT_EQ(int_to_wtext(-1, 16), L"ffffffff");
    EXPECT_EQ(str_pad(L"ab", L'\\'), L"ab\\");
    EXPECT_EQ(str_concat_a("ab", "cd"), "abcd");
    EXPECT_TRUE(wstr_not_equal(L"a", L"A"));
    EXPECT_FALSE(wstr_not_equal(L"a", L"a"));
    char sep = thousands_separator();
    EXPECT_NE(sep, 0);
    EXPECT_EQ(int64_to_grouped_text(-1234567890123LL),
              std::string("-1") + sep + "234" + sep + "567" + sep + "890" + sep + "123");
}

TEST(StrNumbers, VersionNumbers)
{
    struct {
        const wchar_t *text;
        unsigned want;
    } cases[] = {{L"10", 1000}, {L"4.7", 407},  {L"4.72", 472}, {L"5.1", 501}, {L"6.0.2800", 600},
                 {L"4.123", 412}, {L"5.", 500}, {L"", 0},       {L".5", 5},    {L"5.1a", 501}};
    for (const auto &c : cases)
        EXPECT_EQ(str_version_to_u32(c.text), c.want) << c.text;
}

// ---- substitution and formatting ----

TEST(StrSubst, Placeholders)
{
    struct {
        const wchar_t *format, *want1, *want2;
    } cases[] = {
        {L"100%% of %1", L"100% of A", L"100% of A"},
        {L"%1-%2", L"A-", L"A-B"},
        {L"%2/%1", L"/A", L"B/A"},
        {L"a%qb", L"ab", L"ab"},
        {L"end%", L"end%", L"end%"},
        {L"%%1", L"%1", L"%1"},
        {L"", L"", L""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_subst_1(c.format, L"A"), c.want1) << c.format;
        EXPECT_EQ(str_subst_2(c.format, L"A", L"B"), c.want2) << c.format;
    }
    // Arguments are inserted as they are, not scanned again.
    EXPECT_EQ(str_subst_2(L"%1", L"%2", L"B"), L"%2");
}

TEST(StrSubst, EscapeAmpersands)
{
    EXPECT_EQ(str_escape_ampersands(L"&File && more&"), L"&&File &&&& more&&");
    EXPECT_EQ(str_escape_ampersands(L""), L"");
}

TEST(StrFormat, WidePrintf)
{
    EXPECT_EQ(str_format(L"%s=%d", L"wide", 5), L"wide=5");
    EXPECT_EQ(str_format(L"%d %d", 3, -4), L"3 -4");
    EXPECT_EQ(str_format(L"%04x|%-3s|", 255u, L"a"), L"00ff|a  |");
    EXPECT_EQ(str_format(L""), L"");
}

TEST(StrFormat, GrowsAndCutsAt32767)
{
    // Lengths around every doubling step and the final cut.
    for (size_t n : {1022u, 1023u, 1024u, 2047u, 2048u, 16383u, 32766u, 32767u, 32768u, 40000u}) {
        std::wstring body(n, L'x');
        body[0] = L'<';
        std::wstring s = str_format(L"%s", body.c_str());
        size_t want = n < 32767 ? n : 32767;
        ASSERT_EQ(s.size(), want) << n;
        EXPECT_EQ(s, body.substr(0, want)) << n;
    }
    // Arguments are read again on every attempt.
    std::wstring big(1500, L'y');
    std::wstring s = str_format(L"%s|%d|%s", big.c_str(), 42, L"tail");
    EXPECT_EQ(s, big + L"|42|tail");
}
