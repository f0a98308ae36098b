// The system utilities and text lookups of setup: option switches, hex
// values with a check byte, UTF-8, single INI values, the text table by
// narrow keys, restore points, access rights and disk flushes.
#include "setup/lib/disk_flush.h"
#include "setup/lib/file_access.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/option_switches.h"
#include "setup/lib/restore_point.h"
#include "setup/lib/setup_text.h"

#include "lib/file_test_support.h"
#include "lib/ml.h"
#include "lib/profile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

using file_testing::get_bytes;
using file_testing::put_bytes;

// In these rows a match must start a word and be followed by a blank, the end, an equals sign or a
// digit: -kc=5 and -KC2 match -kc, -kcx and x-kc do not. Case is ignored, and the cut leaves a
// single blank between the neighbours.
TEST(option_switches, find_and_cut)
{
    struct row {
        const wchar_t *text, *sw;
        // With first_only false all matches are cut and word holds the last one: "-kc -a -kc=1 -b"
        // gives -kc=1 and leaves "-a -b". With true the first is cut and -kc=1 stays in the text.
        bool first_only, found;
        const wchar_t *word, *rest;
    } rows[] = {
        {L"-a -kc=5 -b", L"-kc", true, true, L"-kc=5", L"-a -b"},
        {L"-a -kc", L"-kc", true, true, L"-kc", L"-a"},
        {L"-kcx", L"-kc", true, false, L"", L"-kcx"},
        {L"-KC2 -a", L"-kc", true, true, L"-KC2", L"-a"},
        {L"-a  -kc  -b", L"-kc", true, true, L"-kc", L"-a -b"},
        {L"-kc -a -kc=1 -b", L"-kc", false, true, L"-kc=1", L"-a -b"},
        {L"-kc -a -kc=1 -b", L"-kc", true, true, L"-kc", L"-a -kc=1 -b"},
        {L"x-kc -a", L"-kc", true, false, L"", L"x-kc -a"},
        {L"", L"-kc", true, false, L"", L""},
    };
    for (const row &r : rows) {
        std::wstring text = r.text, word;
        EXPECT_EQ(cmdline_find_switch(text, r.sw, word, r.first_only), r.found) << r.text;
        EXPECT_EQ(word, r.word) << r.text;
        EXPECT_EQ(text, r.rest) << r.text;
    }
    std::wstring text = L"-kcx";
    EXPECT_FALSE(cmdline_has_switch(text, L"-kc", true));
    EXPECT_EQ(text, L"-kcx");
    long n = 0;
    text = L"COM3 -x89=1 -jt";
    // The equals sign is part of the switch name here, so the number starts right behind it. A
    // found switch is cut, which is why the same call repeated below misses and stores the default
    // 7 in n.
    EXPECT_TRUE(cmdline_switch_number(text, L"-x89=", n, 7, true));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(text, L"COM3 -jt");
    EXPECT_FALSE(cmdline_switch_number(text, L"-x89=", n, 7, true));
    EXPECT_EQ(n, 7);
}

TEST(option_switches, option_values_and_words)
{
    // The value runs from the end of the name to the next blank, so "type=2" yields "=2" with its
    // sign. A letter behind the name (typex) or before it (atype3) is no match, and a bare name is
    // found with an empty value.
    struct row {
        const wchar_t *text, *option;
        bool found;
        const wchar_t *value;
    } rows[] = {
        {L"-i type3 -x", L"type", true, L"3"},
        {L"typex=1 type=2", L"type", true, L"=2"},
        {L"-i type", L"type", true, L""},
        {L"-i atype3", L"type", false, L""},
    };
    for (const row &r : rows) {
        std::wstring value;
        EXPECT_EQ(cmdline_option_value(r.text, r.option, value), r.found) << r.text;
        EXPECT_EQ(value, r.value) << r.text;
    }
    // n needs no start value: the call stores a number on both paths, 12 parsed from type12 and
    // the default 99 on a miss.
    long n;
    EXPECT_TRUE(cmdline_option_int(L"-i type12", L"type", n, 0));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(cmdline_option_int(L"-i", L"type", n, 99));
    EXPECT_EQ(n, 99);

    struct word_row {
        const wchar_t *line, *word;
        // Offset of the dash or slash, not of the word: in "setup -typex -type=1" the dash of the
        // second option is at 13. A word without such a mark gives npos.
        size_t at;
    } words[] = {
        {L"setup -type3", L"type", 6},
        {L"setup /TYPE:3", L"type", 6},
        {L"setup -typex -type=1", L"type", 13},
        {L"setup type3", L"type", std::wstring::npos},
        {L"type3", L"type", std::wstring::npos},
        {L"-typed", L"type", std::wstring::npos},
    };
    for (const word_row &w : words)
        EXPECT_EQ(find_option_word(w.line, w.word), w.at) << w.line;
}

TEST(setup_text, utf8_codepoints_and_hex)
{
    // E2 82 AC gives 2<<12 | 2<<6 | 0x2C = 0x20AC. The literals with a bad byte are split before
    // the b, a hexadecimal digit that would otherwise be read as part of the escape.
    struct row {
        std::string bytes;
        bool strict;
        std::wstring text;
    } rows[] = {
        {"abc", true, L"abc"},
        {"\xE2\x82\xAC", true, L"\x20AC"},
        {"\xF0\x9F\x98\x80", true, L"\xD83D\xDE00"},
        {"a\xC3", true, L"a"},
        {"a\xC3", false, L"a"},
        {"a\xFF" "b", true, L"a"},
        {"a\xFF" "b", false, L"ab"},
        {"a\x80" "b", false, L"ab"},
        {"\xC3\xA4x", true, L"\xE4x"},
        {"\xF8\x88\x80\x80\x80", true, L"\xD800\xDC00"}, // five bytes: 0x200000, above the planes
        {std::string("\0z", 2), true, std::wstring(L"\0z", 2)},
    };
    // The five-byte row decodes to 8<<18 = 0x200000, beyond 0x10FFFF, so a question mark is
    // expected. The index counts rows: inserting one before it moves the target.
    rows[9].text = L"?";
    for (const row &r : rows)
        EXPECT_EQ(str_from_utf8(r.bytes, r.strict), r.text);
    EXPECT_EQ(utf16_from_codepoint(0xFFFF), L"\xFFFF");
    EXPECT_EQ(utf16_from_codepoint(0x10FFFF), L"\xDBFF\xDFFF");
    EXPECT_EQ(utf16_from_codepoint(0x110000), L"?");
    EXPECT_EQ(hex_pair_value(L'f', L'F'), 255u);
    EXPECT_EQ(hex_pair_value(L'0', L'a'), 10u);
    EXPECT_EQ(str_trim_copy(L" \t x y \r\n"), L"x y");
    const wchar_t *names[] = {L"boot", L"system", L"automatic", L"manual", L"disabled", L"5", L"4294967295"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(service_start_type_name(i), names[i]);
    EXPECT_EQ(service_start_type_name(0xFFFFFFFF), names[6]);
}

// The last byte of a stored value is the sum of the others modulo 256: 01+02 = 03 makes good
// valid, and FF+0A+00 = 0x109 is written as 09.
TEST(ini_values, hex_values_with_check_byte)
{
    file_testing::scratch f(L"hex");
    put_bytes(f.name, "[s]\r\ngood=010203\r\nbad=010204\r\nodd=01020\r\nnothex=01zz01\r\nlower=ff0aa09\r\n");
    profile doc;
    doc.open(f.name, false, _O_RDWR);
    // A missing key and an odd digit count leave the caller's bytes alone, while a wrong check
    // byte or a non-digit empties them; all return false. The start value "keep" tells the cases
    // apart.
    struct row {
        const wchar_t *key;
        bool ok;
        std::string bytes;
    } rows[] = {
        {L"good", true, "\x01\x02"},
        {L"bad", false, ""},
        {L"odd", false, "keep"},
        {L"nothex", false, ""},
        {L"missing", false, "keep"},
    };
    for (const row &r : rows) {
        std::string bytes = "keep";
        EXPECT_EQ(profile_get_hex(doc, L"s", r.key, bytes), r.ok) << std::string(r.key, r.key + wcslen(r.key));
        EXPECT_EQ(bytes, r.bytes);
    }
    EXPECT_TRUE(profile_set_hex(doc, L"s", L"new", std::string("\xFF\x0A\x00", 3)));
    std::wstring value;
    doc.get_value(L"s", L"new", value);
    EXPECT_EQ(value, L"FF0A0009");
    std::string back;
    EXPECT_TRUE(profile_get_hex(doc, L"s", L"new", back));
    EXPECT_EQ(back, std::string("\xFF\x0A\x00", 3));
}

TEST(ini_values, one_call_reads_and_writes)
{
    file_testing::scratch f(L"ini");
    EXPECT_TRUE(ini_write_string(L"RunOnce", L"Type", L"3", f.name));
    // Four units hold three characters and the terminator, so the longer default arrives as "def".
    // Section and key match in either case, and a missing key returns false although the default
    // is copied.
    wchar_t buf[4];
    EXPECT_TRUE(ini_read_string(L"runonce", L"TYPE", L"?", buf, 4, f.name));
    EXPECT_STREQ(buf, L"3");
    EXPECT_FALSE(ini_read_string(L"RunOnce", L"Path", L"default", buf, 4, f.name));
    EXPECT_STREQ(buf, L"def");
    EXPECT_EQ(ini_read_number(L"RunOnce", L"Type", 999, f.name), 3u);
    EXPECT_EQ(ini_read_number(L"RunOnce", L"StartMode", 999, f.name), 999u);
    // Another writer between two reads is seen.
    put_bytes(f.name, "[RunOnce]\r\nType=7\r\n");
    EXPECT_EQ(ini_read_number(L"RunOnce", L"Type", 999, f.name), 7u);
}

TEST(ml_lookup, narrow_keys_and_lists)
{
    file_testing::scratch f(L"ml");
    put_bytes(f.name, "#default 1033\n#language 1033\nlanguage = \"English\";\n"
                      "tips = \"one\", \"two\", \"three\";\nsingle = \"text %d\";\n");
    ML table;
    ASSERT_TRUE(ml_load_file(table, f.name, true, 1033, 1033));
    // The key matches in either case, and the text comes back raw, with %d still in it. A missing
    // text yields a marker naming the key, a missing list an empty vector.
    EXPECT_EQ(ml_get_text_a(table, "SINGLE"), L"text %d");
    EXPECT_EQ(ml_get_list_a(table, "tips"), (std::vector<std::wstring>{L"one", L"two", L"three"}));
    EXPECT_TRUE(ml_get_list_a(table, "missing").empty());
    EXPECT_EQ(ml_get_text_a(table, "missing"), L"*** ml: String not found [name='missing']");
    table.clear();
    EXPECT_TRUE(table.texts.empty());
    EXPECT_EQ(ml_get_text_a(table, "single"), L"*** ml: String not found [name='single']");
}

} // namespace
