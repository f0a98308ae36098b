// The multilingual text table: the reader's state machine on small files
// written by the tests (UTF-16 with mark unless a case says otherwise), the
// rules for the chosen, fallback and default language, the language choice
// with the user's language pinned, lookups, and damaged input.
#include "lib/ml.h"
#include "lib/encoded_text_file.h"
#include "lib/file_test_support.h"
#include "lib/log.h"
#include "lib/os_info.h"
#include "lib/strings.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using file_testing::put_bytes;
using file_testing::scratch;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// What the table writes to the main log and to the file-only log.
struct text_sink : log_sink {
    // Grows over all writes, so a message that arrives in several pieces can still be searched as
    // one text.
    std::string text;
    void write(const char *t, bool) override { text += t; }
    void flush(bool) override {}
};

// Must be destroyed in reverse order of construction when several are alive, as locals are: each
// one puts back the sinks it found, which may be those of an older capture. The lists hold
// pointers to the two members, so an object in place must not be copied or moved.
struct captured_logs {
    text_sink main, file;
    // While it is in place, the capture sinks are the lists' only sinks (the
    // damaged files would fill the console with their complaints).
    std::vector<log_sink *> saved_main, saved_file;
    // The saved vectors are still empty here, so each swap both keeps the old sinks and leaves the
    // list without any before the capture sink is added.
    captured_logs()
    {
        saved_main.swap(log_main_list.sinks);
        saved_file.swap(log_file_list.sinks);
        log_add_sink(log_main_list, &main);
        log_add_sink(log_file_list, &file);
    }
    // The body runs before the members are destroyed, so the lists have dropped their pointers to
    // main and file by the time these go away.
    ~captured_logs()
    {
        log_main_list.sinks.swap(saved_main);
        log_file_list.sinks.swap(saved_file);
    }
    // The "ML: " lines of the main log, or of the file-only log.
    std::string ml_lines() const { return ml_lines_of(main.text); }
    std::string ml_file_lines() const { return ml_lines_of(file.text); }
    // Picks lines by the prefix wherever it stands and copies from there, so anything the log puts
    // in front of it does not disturb a comparison. The LF is kept; a last line without one is
    // taken to the end of the text.
    static std::string ml_lines_of(const std::string &text)
    {
        std::string out;
        for (size_t at = text.find("ML: "); at != std::string::npos; at = text.find("ML: ", at + 1)) {
            size_t end = text.find('\n', at);
            out += text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        }
        return out;
    }
};

// The text in one of the six encodings (BMP characters only), with the mark
// unless it is ANSI (bytes of the low eight bits: ASCII text only).
std::string encode(const std::wstring &text, text_encoding enc)
{
    // The mark comes from the reader's own table, so the test files begin with exactly the bytes
    // by which the reader tells the encodings apart.
    std::string out(reinterpret_cast<const char *>(bom_table[enc].bytes), bom_table[enc].length);
    for (wchar_t w : text) {
        uint32_t c = uint16_t(w);
        switch (enc) {
        case text_ansi:
            out += char(c);
            break;
        case text_utf8:
            // Worked values: U+00DF gives C0|03 and 80|1F, the bytes C3 9F; U+20AC gives E0|02,
            // 80|02 and 80|2C, the bytes E2 82 AC. A surrogate half would come out as three bytes
            // of its own, hence the limit to BMP characters.
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
            }
            break;
        case text_utf16le:
            out += char(c), out += char(c >> 8);
            break;
        case text_utf16be:
            out += char(c >> 8), out += char(c);
            break;
        case text_utf32le:
            // The value has at most 16 bits, so the upper two bytes of the 32-bit unit are zero in
            // either byte order.
            out += char(c), out += char(c >> 8), out += '\0', out += '\0';
            break;
        case text_utf32be:
            out += '\0', out += '\0', out += char(c >> 8), out += char(c);
            break;
        }
    }
    return out;
}

// The result begins with the two-byte mark; callers that append a piece to other bytes cut it off
// with substr(2).
std::string utf16(const std::wstring &text) { return encode(text, text_utf16le); }

// A table loaded from one scratch file.
int scratch_count = 0;

// The log capture is a member built before the constructor body loads the file, so it sees
// everything the load writes, and it stays in place as long as the object lives.
struct loaded {
    // The running number gives each object its own file name, so two tables alive in one test do
    // not overwrite each other's input.
    scratch file{L"ml" + std::to_wstring(++scratch_count)};
    captured_logs logs;
    ML table;
    bool ok = false;

    explicit loaded(const std::string &bytes, uint16_t L = 1031, uint16_t F = 1033, bool replace = true,
                    bool strict = false)
    {
        EXPECT_TRUE(put_bytes(file.name, bytes));
        // Has to be set before the load, since the consistency messages are written while the file
        // is read.
        table.strict = strict;
        ok = ml_load_file(table, file.name, replace, L, F);
    }
    explicit loaded(const std::wstring &text, uint16_t L = 1031, uint16_t F = 1033, bool replace = true,
                    bool strict = false)
        : loaded(utf16(text), L, F, replace, strict)
    {
    }
    std::wstring text(const wchar_t *id) const { return ml_get_text(table, id); }
    std::vector<std::wstring> list(const wchar_t *id) const { return ml_get_list(table, id); }
    // Looks into the map directly, without the lower-casing that text and list get from the
    // lookups: id must be given in lower case and no longer than the 32 characters that are
    // stored.
    bool has(const wchar_t *id) const { return table.texts.count(id) != 0; }
    // "ML: <file>(<line>): <what>\n" as the reader writes it.
    std::string line_msg(int line, const std::string &what) const
    {
        return "ML: " + str_narrow(file.name) + "(" + std::to_string(line) + "): " + what + "\n";
    }
};

// The checked-in example of lib/testdata/ml (the source tree through Z:).
std::wstring fixture(const wchar_t *name)
{
    // With the variable set to /src/zv the name becomes Z:\src\zv\lib\testdata\ml\example.utf16le;
    // without it the path starts at the root of Z:. The cast to unsigned char keeps bytes from
    // 0x80 up from turning into large wide characters by sign extension.
    const char *top = getenv("ZV_SOURCE_DIR");
    std::wstring path = L"Z:";
    for (const char *p = top ? top : ""; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return path + L"\\lib\\testdata\\ml\\" + name;
}

// Pins the user's default language that the language choice reads.
struct user_language {
    // The initializer runs before the constructor body, so it still reads the old value. os_info
    // is shared by the whole program; leaving the pinned value behind would change the choice in
    // later tests.
    uint32_t saved = os_info.lang_id;
    explicit user_language(uint16_t id) { os_info.lang_id = id; }
    ~user_language() { os_info.lang_id = saved; }
};

// The constant part of the answer for an unknown identifier; each use appends the identifier in
// lower case and the closing quote and bracket.
const std::wstring not_found = L"*** ml: String not found [name='";

// ---------------------------------------------------------------------------

TEST(ml, example_file_loads_german_with_english_fallback)
{
    const std::wstring path = fixture(L"example.utf16le");
    ml_file_info info;
    ASSERT_TRUE(ml_open(path, info)) << str_narrow(path);
    EXPECT_EQ(info.default_language, 1033);
    // Holds the last #language of the file, not a choice: it says that the German section comes
    // after the English one.
    EXPECT_EQ(info.current_language, 1031);
    ASSERT_EQ(info.languages.size(), 2u);
    EXPECT_EQ(info.languages.at(1031).name, L"Deutsch");
    EXPECT_EQ(info.languages.at(1031).fallback, 1033);
    EXPECT_EQ(info.languages.at(1033).name, L"English");

    // Swiss German wanted by a Swiss German user: German (same primary
    // language with SUBLANG_DEFAULT).
    user_language pin(2055);
    // A LANGID is the primary language in the low 10 bits and the sublanguage above: 2055 = 2 *
    // 1024 + 7. Neither the wanted nor the user's language has a record, so primary 7 with
    // SUBLANG_DEFAULT (1) is tried: 1024 + 7 = 1031.
    const ml_language_choice *pick = ml_pick_language(info, 2055);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->first, 1031);

    captured_logs logs;
    ML &t = ml_program();
    // The program's table outlives the test and a load adds to its content, so it is emptied
    // before use and again at the end.
    t.clear();
    ASSERT_TRUE(ml_load_file(t, path, true, pick->first, pick->second.fallback));
    EXPECT_EQ(logs.ml_lines(), "");
    EXPECT_EQ(t.loaded_language, 1031);
    EXPECT_EQ(t.fallback_language, 1033);
    EXPECT_EQ(t.code_page, 0);

    EXPECT_EQ(ml_get_text(L"language"), L"Deutsch");
    EXPECT_EQ(ml_get_text(L"cancel"), L"Abbrechen");
    EXPECT_EQ(ml_get_text(L"CANCEL"), L"Abbrechen");
    EXPECT_EQ(ml_get_text(L"only_english"), L"only in English");
    EXPECT_EQ(ml_get_text(L"hello_world"), L"Hallo, Welt!");
    EXPECT_EQ(ml_get_text(L"umlauts"), L"Gr\u00f6\u00dfe \u00e4ndern");
    EXPECT_EQ(ml_get_text(L"none"), L"");
    EXPECT_TRUE(ml_get_list(L"none").empty());
    EXPECT_THAT(ml_get_list(L"tips"), ElementsAre(L"Erster Tipp.", L"Zweiter Tipp mit \"Anf\u00fchrung\".",
                                                  L"Dritter Tipp: \u20ac 5."));
    EXPECT_EQ(ml_get_text(L"tips"), L"Erster Tipp.");
    EXPECT_EQ(ml_get_text(L"No_Such_Text"), not_found + L"no_such_text']");
    EXPECT_TRUE(ml_get_list(L"no_such_text").empty());
    // The stored language tells where a text came from, which the lookups do not show:
    // only_english was filled in from the fallback.
    EXPECT_EQ(t.texts.at(L"cancel").lang, 1031);
    EXPECT_EQ(t.texts.at(L"only_english").lang, 1033);

    // The English table from the same file.
    ML en;
    // Loaded with 1033 as the language and 0 as fallback, so nothing German may get in: umlauts,
    // which the German table has, must be unknown here.
    ASSERT_TRUE(ml_load_file(en, path, true, 1033, 0));
    EXPECT_EQ(ml_get_text(en, L"cancel"), L"Cancel");
    EXPECT_EQ(ml_get_text(en, L"Hello_World"), L"Hello, world!");
    EXPECT_EQ(ml_get_text(en, L"umlauts"), not_found + L"umlauts']");
    EXPECT_THAT(ml_get_list(en, L"tips"), ElementsAre(L"First tip.", L"Second tip.", L"Third tip."));
    t.clear();
}

// Each case leaves out the records that the earlier rules would match, so exactly the rule named
// in step decides. In the fourth, user 5127 = 5 * 1024 + 7 has primary language 7; 1031 is absent,
// and of 2055 and 3079 the lower one comes first in the map. The file's default 1033 is present
// there, but its rule comes later.
TEST(ml, language_choice_follows_the_rule)
{
    // Each record is named after its own LANGID, so the loop can check that the returned key and
    // record belong together. The map sorts the ids, whatever order they are given in.
    auto langs = [](std::initializer_list<uint16_t> ids) {
        ml_language_map m;
        for (uint16_t id : ids)
            m[id].name = std::to_wstring(id);
        return m;
    };
    struct pick_case {
        const char *step;
        ml_language_map languages;
        uint16_t default_language, wanted, user;
        int expect; // -1: none
    } cases[] = {
        {"wanted", langs({1031, 1033, 2055}), 1033, 2055, 1033, 2055},
        {"user default", langs({1031, 1033}), 1033, 1036, 1031, 1031},
        {"user's primary with SUBLANG_DEFAULT", langs({1031, 1033}), 1033, 2055, 2055, 1031},
        {"first of the user's primary", langs({1033, 2055, 3079}), 1033, 0, 5127, 2055},
        {"file default", langs({1033, 1036, 1040}), 1040, 0, 1031, 1040},
        {"English", langs({1033, 1036, 1040}), 0, 0, 1031, 1033},
        {"first record", langs({1036, 1040}), 0, 0, 1031, 1036},
        {"none", langs({}), 1033, 1033, 1033, -1},
    };
    for (const pick_case &c : cases) {
        // A new capture for each case, so that the message of one case cannot satisfy the check of
        // another.
        captured_logs logs;
        const ml_language_choice *p = ml_pick_language(c.languages, c.default_language, c.wanted, c.user);
        EXPECT_EQ(p ? int(p->first) : -1, c.expect) << c.step;
        if (p) {
            EXPECT_EQ(p->second.name, std::to_wstring(p->first)) << c.step;
        }
        // The message must appear exactly when nothing is chosen. It is searched in the raw text,
        // because ml_lines keeps only what follows an "ML: " prefix.
        EXPECT_EQ(logs.main.text.find("No language found in multi language file!\n") != std::string::npos,
                  c.expect == -1)
            << c.step;
    }

    // Without an explicit user language the system's (os_info) counts.
    ml_language_map m = langs({1031, 1033});
    {
        user_language pin(2055);
        EXPECT_EQ(ml_pick_language(m, 1033, 2055)->first, 1031);
    }
    {
        // The third and fourth rules take the primary language of the user, not of the wanted
        // language. Here the user's 1033 has a record and wins by the second rule, although 1031
        // is closer to the wanted 2055.
        user_language pin(1033);
        EXPECT_EQ(ml_pick_language(m, 1033, 2055)->first, 1033);
    }
}

// One file per case; the lookups that must give a text (nullptr: missing)
// and the lines the main log must hold.
struct reader_case {
    const char *what;
    // Not owned: a body or identifier built at run time must live as long as the array of cases.
    const wchar_t *body;
    std::vector<std::pair<const wchar_t *, const wchar_t *>> texts;
    // In the order in which the reader logs them; one line of the file may give two messages.
    std::vector<std::pair<int, std::string>> messages; // line, message
};

// Each case is loaded as 1031 with fallback 1033, so an entry is stored only if its #language
// directive was understood; the lookups therefore test the directives too. Messages are compared
// as a whole, so an additional or reordered one fails the case just like an absent one.
TEST(ml, reader_state_machine)
{
    // Eight characters over the limit: the case that uses it expects the first 32 to be the key
    // and the full identifier to be absent. This string and long_arg are used below through
    // c_str() and must outlive the array.
    const std::wstring long_id(40, L'k');
    // 32 characters are kept: the "99" behind them is dropped.
    const std::wstring long_arg = L"#language " + std::wstring(28, L'0') + L"103199\nc = \"c\";\n";
    const reader_case cases[] = {
        {"strings joined over lines with a comment between",
         L"#language 1031\na = \"one \" / comment \"not this\"\n\n   \"two\"\n\"three\";\n",
         {{L"a", L"one twothree"}},
         {}},
        {"white space between all parts",
         L"#language 1031\n  b\n =\n \"x\"\n ;\n",
         {{L"b", L"x"}},
         {}},
        {"escapes", L"#language 1031\ne = \"\\a\\b\\f\\n\\r\\t\\v\\\"\\'\\\\\";\n", {{L"e", L"\a\b\f\n\r\t\v\"'\\"}}, {}},
        {"hexadecimal escapes, kept to 16 bits", L"#language 1031\nh = \"\\x41\\x62g\\x20AC|\\x12345\";\n",
         {{L"h", L"Abg\u20ac|\u2345"}}, {}},
        {"backslash before LF continues the string", L"#language 1031\nf = \"ab\\\ncd\";\n", {{L"f", L"abcd"}}, {}},
        {"unknown escape gives '?'", L"#language 1031\nq = \"a\\qb\";\n", {{L"q", L"a?b"}}, {{2, "unknown escape char"}}},
        {"backslash before CR is unknown",
         L"#language 1031\ng = \"ab\\\r\n;\n",
         {{L"g", L"ab?"}},
         {{2, "unknown escape char"}, {2, "forgotten '\"'?"}}},
        {"forgotten quote closes the string at the line end",
         L"#language 1031\nk = \"abc\n , \"def\";\n",
         {{L"k", L"abc"}},
         {{2, "forgotten '\"'?"}}},
        {"directive names are lower case",
         L"#Default 1031\n#language 1031\nlanguage = \"Deutsch\";\n",
         {{L"language", L"Deutsch"}},
         {{1, "unknown directive '#Default'"}}},
        {"directive without a space: the next line is skipped too",
         L"#language 1031\n#fallback\nlost = \"x\";\nkept = \"y\";\n",
         {{L"lost", nullptr}, {L"kept", L"y"}},
         {{2, "expected space"}}},
        {"directive without an argument has no effect",
         L"#default 1033\n#language 1031\n#language \n#language \t \r\nz = \"z\";\n",
         {{L"z", L"z"}},
         {}},
        {"directive numbers: blanks, sign, further arguments",
         L"#language 7\n#language  +1031 2 3 4\nn = \"n\";\n#language -1\nm = \"m\";\n",
         {{L"n", L"n"}, {L"m", nullptr}},
         {}},
        {"text that is no number reads as 0",
         L"#default 1036\n#language abc\nzero = \"0\";\n#language 1031\nafter = \"a\";\n",
         {{L"zero", nullptr}, {L"after", L"a"}},
         {}},
        {"argument cut at 32 characters",
         long_arg.c_str(),
         {{L"c", L"c"}},
         {}},
        {"directive name cut at 16 letters",
         L"#languagelanguagelanguage 5\n",
         {},
         {{1, "unknown directive '#languagelanguage'"}}},
        {"syntax errors skip the rest of the line",
         L"#language 1031\n\"x\" = 1; ok1 = \"1\";\nok2 = \"2\";\na b = \"x\";\na* = \"x\";\na = x;\n"
         L"a = \"x\" y;\na = 0 \"x\";\nok3 = \"3\";\n",
         {{L"ok1", nullptr}, {L"ok2", L"2"}, {L"a", nullptr}, {L"ok3", L"3"}},
         {{2, "expected identifier, '#' or '/'"},
          {4, "expected '='"},
          {5, "expected space or '='"},
          {6, "expected '\"' or '0'"},
          {7, "expected ';', ',' or '\"'"},
          {8, "expected ';', ',' or '\"'"}}},
        {"a comment after 0 leaves the value a 0",
         L"#language 1031\nz0 = 0 / none\n \"x\";\nz1 = 0 / none\n;\nnext = \"n\";\n",
         {{L"z0", nullptr}, {L"z1", L""}, {L"next", L"n"}},
         {{3, "expected ';', ',' or '\"'"}}},
        {"a key without text",
         L"#language 1031\na = ;\nb = \"\";\nc;\nd = \"d\";\n",
         {{L"a", nullptr}, {L"b", L""}, {L"c", nullptr}, {L"d", L"d"}},
         {{2, "expected '\"' or '0'"}, {4, "expected space or '='"}}},
        {"identifier cut at 32 characters",
         L"#language 1031\nkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk = \"long\";\n",
         {{L"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", L"long"}, {long_id.c_str(), nullptr}},
         {}},
        {"CR LF line ends", L"#language 1031\r\n/ comment\r\ncr = \"a\"\r\n  \"b\";\r\n", {{L"cr", L"ab"}}, {}},
        {"entry unfinished at the end", L"#language 1031\ndone = \"d\";\nlast = \"x\"", {{L"done", L"d"}, {L"last", nullptr}},
         {{3, "file short?"}}},
        {"string unfinished at the end", L"#language 1031\nlast = \"x", {{L"last", nullptr}}, {{2, "file short?"}}},
        {"directive unfinished at the end", L"#language 1031", {}, {{1, "file short?"}}},
        {"comment at the end", L"#language 1031\nx = \"x\"; / the end", {{L"x", L"x"}}, {}},
    };
    for (const reader_case &c : cases) {
        loaded t(c.body);
        EXPECT_TRUE(t.ok) << c.what;
        for (auto &[id, want] : c.texts) {
            // A null text is checked with has, because text would return the not-found message for
            // it; this also keeps an absent entry apart from one whose text is "".
            if (want) {
                EXPECT_EQ(t.text(id), want) << c.what << ": " << str_narrow(id);
            } else {
                EXPECT_FALSE(t.has(id)) << c.what << ": " << str_narrow(id);
            }
        }
        // Built at run time since every message contains the name of the scratch file. No expected
        // messages means that the log must hold no ML line at all.
        std::string want_log;
        for (auto &[line, what] : c.messages)
            want_log += t.line_msg(line, what);
        EXPECT_EQ(t.logs.ml_lines(), want_log) << c.what;
    }
}

TEST(ml, values_lists_and_lookup_case)
{
    loaded t(L"#language 1031\nthree = \"x\", \"y\" , \"z\";\nzero = 0;\nmixed = \"a\", 0, \"b\";\n"
             L"hello_world = \"hi\";\nUPPER = \"up\";\nnul = \"a\\xb\\x\";\n");
    EXPECT_THAT(t.list(L"three"), ElementsAre(L"x", L"y", L"z"));
    EXPECT_EQ(t.text(L"three"), L"x");
    EXPECT_TRUE(t.has(L"zero"));
    EXPECT_TRUE(t.list(L"zero").empty());
    EXPECT_EQ(t.text(L"zero"), L"");
    // A 0 between texts contributes no value but does not end the list, so "b" moves up to the
    // second place.
    EXPECT_THAT(t.list(L"mixed"), ElementsAre(L"a", L"b"));
    EXPECT_EQ(t.text(L"Hello_World"), L"hi");
    EXPECT_EQ(t.text(L"upper"), L"up");
    // The length is given because the expected text ends in the character 0, at which a plain
    // conversion from the literal would stop after two characters.
    EXPECT_EQ(t.text(L"nul"), std::wstring(L"a\x0b\0", 3)); // \x without a digit is the character 0
    EXPECT_TRUE(t.has(L"upper"));
    EXPECT_EQ(t.text(L"Missing_One"), not_found + L"missing_one']");
    EXPECT_TRUE(t.list(L"missing_one").empty());
}

// 1031 is chosen, 1033 its fallback, 1036 the file's default and 1040 none of these. The sections
// are mixed on purpose: fallback entries stand both before and after the chosen language's, so the
// result may not depend on that order.
TEST(ml, chosen_fallback_and_default_language)
{
    const wchar_t *body = L"#default 1036\n"
                          L"#language 1036\nfirst_default = \"fr\";\n"
                          L"#language 1033\nonly_en = \"en\";\nboth_a = \"en a\";\nfirst_default = \"en\";\n"
                          L"list = \"a\", \"b\", \"c\";\n"
                          L"#language 1031\nboth_a = \"de a\";\nboth_b = \"de b\";\n"
                          L"#language 1033\nboth_b = \"en b\";\n"
                          L"#language 1036\nonly_fr = \"fr\";\nonly_en = \"fr en\";\n"
                          L"#language 1040\nonly_it = \"it\";\n";
    // The flag concerns repeated entries of the chosen language only. The body has none in 1031,
    // so both rounds must give the same texts.
    for (bool replace : {true, false}) {
        loaded t(body, 1031, 1033, replace);
        SCOPED_TRACE(replace ? "replace" : "first wins");
        // The default language also has this identifier, but further down; by then the fallback's
        // text is there and stands.
        EXPECT_EQ(t.text(L"only_en"), L"en");
        EXPECT_EQ(t.text(L"both_a"), L"de a"); // the chosen one after the fallback
        EXPECT_EQ(t.text(L"both_b"), L"de b"); // ... and before it
        EXPECT_EQ(t.table.texts.at(L"both_b").lang, 1031);
        EXPECT_EQ(t.text(L"first_default"), L"fr"); // of fallback and default, the first met
        EXPECT_EQ(t.text(L"only_fr"), L"fr");
        EXPECT_FALSE(t.has(L"only_it"));
        EXPECT_THAT(t.list(L"list"), ElementsAre(L"a", L"b", L"c"));
        EXPECT_EQ(t.table.default_language, 1036);
    }
}

// r2 traced: the fallback stores "f", the first 1031 entry displaces it with "l1" in both modes,
// and "l2" replaces that only with replace set. The "fallback" text for r comes last and must
// change nothing, since the identifier already has a text.
TEST(ml, duplicate_keys_replace_or_first_wins)
{
    const wchar_t *body = L"#language 1033\nr2 = \"f\";\nl = \"fa\", \"fb\";\n"
                          L"#language 1031\nr = \"first\";\nr = \"second\";\nr2 = \"l1\";\nr2 = \"l2\";\n"
                          L"l = \"x\", \"y\";\nl = \"z\", \"w\", \"v\";\n"
                          L"#language 1033\nr = \"fallback\";\n";
    loaded rep(body, 1031, 1033, true);
    EXPECT_EQ(rep.text(L"r"), L"second");
    EXPECT_EQ(rep.text(L"r2"), L"l2");
    // A replacement takes the place of the whole list. The lists have two, two and three values,
    // so appended or left-over values would show in the count.
    EXPECT_THAT(rep.list(L"l"), ElementsAre(L"z", L"w", L"v"));
    // While this object lives, its capture has taken the place of rep's, so what it logs does not
    // end up in rep.logs, which is checked below.
    loaded first(body, 1031, 1033, false);
    EXPECT_EQ(first.text(L"r"), L"first");
    EXPECT_EQ(first.text(L"r2"), L"l1");
    EXPECT_THAT(first.list(L"l"), ElementsAre(L"x", L"y"));
    EXPECT_EQ(rep.logs.ml_lines(), "");
    EXPECT_EQ(rep.logs.ml_file_lines(), ""); // not strict
}

TEST(ml, strict_mode_messages_go_to_the_file_log)
{
    const wchar_t *body = L"#language 1031\nlanguage = 0;\ne = \"\";\nd = \"1\";\nd = \"2\";\n"
                          L"#language 1033\nd = \"en\";\n";
    loaded t(body, 1031, 1033, true, true);
    EXPECT_EQ(t.logs.ml_file_lines(),
              t.line_msg(2, "no language name given") + t.line_msg(3, "id e not defined") +
                  t.line_msg(5, "id d already defined"));
    EXPECT_EQ(t.logs.ml_lines(), "");
    EXPECT_EQ(t.text(L"d"), L"2");
}

TEST(ml, language_records_and_code_page)
{
    // The German entry has two values to tell two uses apart: the language record ends up with the
    // last one, "Deutsch", while a text lookup of "language" gives the first, "Erst". 1036 gets
    // its record through #charset alone and keeps the default name.
    const std::wstring body = L"#default 1033\n#language 1033\nlanguage = \"English\";\n"
                              L"#language 1031\n#fallback 1033\n#charset 1252\nlanguage = \"Erst\", \"Deutsch\";\n"
                              L"#language 1036\n#charset 1252\n#language 1040\nx = \"it\";\n";
    scratch f(L"ml_lang");
    ASSERT_TRUE(put_bytes(f.name, utf16(body)));
    ml_file_info info;
    ASSERT_TRUE(ml_open(f.name, info));
    EXPECT_EQ(info.default_language, 1033);
    EXPECT_EQ(info.current_language, 1040);
    ASSERT_EQ(info.languages.size(), 3u); // #language alone makes no record
    const ml_language &de = info.languages.at(1031);
    EXPECT_EQ(de.name, L"Deutsch");
    EXPECT_EQ(de.fallback, 1033);
    EXPECT_EQ(de.code_page, 1252);
    EXPECT_EQ(info.languages.at(1036).name, L"unknown language");
    EXPECT_EQ(info.languages.at(1036).code_page, 1252);

    ML t;
    // A new table starts with 1, so a code page of 0 after a load shows that the load has set it.
    EXPECT_EQ(t.code_page, 1);
    EXPECT_TRUE(t.texts.empty());
    ASSERT_TRUE(ml_load_file(t, f.name, true, 1031, 1033));
    EXPECT_EQ(t.code_page, 1252);
    EXPECT_EQ(ml_get_text(t, L"language"), L"Erst");
    EXPECT_THAT(ml_get_list(t, L"language"), ElementsAre(L"Erst", L"Deutsch"));
    ML it;
    ASSERT_TRUE(ml_load_file(it, f.name, true, 1040, 0));
    // 1040 has no record in the file, yet its texts are read; only the code page has nowhere to
    // come from and becomes 0.
    EXPECT_EQ(it.code_page, 0);
    EXPECT_EQ(ml_get_text(it, L"x"), L"it");
}

TEST(ml, every_encoding_reads_the_same)
{
    const std::wstring body = L"#language 1031\nword = \"Stra\u00dfe \u20ac\";\n";
    // The sharp s and the euro sign take two and three bytes in UTF-8 and one unit in the other
    // forms, so a wrong byte order or unit width would show in the text or in the log. ANSI is
    // handled after the loop, with ASCII only, as encode writes nothing else in it.
    for (text_encoding enc : {text_utf8, text_utf16le, text_utf16be, text_utf32le, text_utf32be}) {
        loaded t(encode(body, enc));
        EXPECT_EQ(t.text(L"word"), L"Stra\u00dfe \u20ac") << enc;
        EXPECT_EQ(t.logs.ml_lines(), "") << enc;
    }
    loaded ansi(encode(L"#language 1031\nword = \"plain\";\n", text_ansi));
    EXPECT_EQ(ansi.text(L"word"), L"plain");
}

TEST(ml, utf8_sequences_across_the_read_buffer)
{
    // Two- and three-byte sequences that straddle the file's 4 KB read
    // buffer, after texts with other sequences, read as they were written.
    for (size_t pad : {4070u, 4080u, 4085u, 4086u, 4087u, 4088u, 4089u, 4090u, 4100u, 8170u, 8180u, 8181u, 8182u,
                       8183u, 8184u, 8190u}) {
        // Each x is one byte in UTF-8, so a larger pad moves the two-byte and three-byte
        // characters of word further by as many bytes, while links stays where it is. The largest
        // pad, 8190, is below the limit of 16384 characters, so nothing of it is dropped.
        const std::wstring body = L"#language 1031\nlinks = \"DSL-DF\u00dc-Verbindung\";\npad = \"" +
                                  std::wstring(pad, L'x') + L"\";\nword = \"Fran\u00e7ais \u20ac\";\n";
        loaded t(encode(body, text_utf8));
        EXPECT_EQ(t.text(L"word"), L"Fran\u00e7ais \u20ac") << pad;
        EXPECT_EQ(t.text(L"links"), L"DSL-DF\u00dc-Verbindung") << pad;
    }
}

TEST(ml, open_failures)
{
    captured_logs logs;
    scratch f(L"ml_missing");
    ML t;
    EXPECT_FALSE(t.load(f.name, true, 1031, 1033, false));
    EXPECT_THAT(logs.main.text, HasSubstr("ML: error opening file " + str_narrow(f.name) + "\n"));
    ml_file_info info;
    EXPECT_FALSE(ml_open(f.name, info));
    EXPECT_TRUE(info.languages.empty());
    EXPECT_FALSE(ml_load_file(t, f.name, true, 1031, 1033));
    // Even a failed load sets the code page: it is 0 here and no longer the 1 of a new table.
    EXPECT_EQ(t.code_page, 0);

    // Deny write: a file another program writes to is not read; one that is
    // only read elsewhere is.
    ASSERT_TRUE(put_bytes(f.name, utf16(L"#language 1031\na = \"a\";\n")));
    // This handle shares reading and writing, so it does not itself keep a reader out. The load
    // fails because the reader refuses to share the file with a writer.
    HANDLE w = CreateFileW(f.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(t.load(f.name, true, 1031, 1033, false));
    // Must come before the next open: that one shares reading only, which Windows refuses while a
    // handle with write access exists.
    CloseHandle(w);
    HANDLE r = CreateFileW(f.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(t.load(f.name, true, 1031, 1033, false));
    CloseHandle(r);
    EXPECT_EQ(ml_get_text(t, L"a"), L"a");
}

// Both loads use replace = false, so what is read first wins: shared stays "oem" when the second
// file offers "base", and only new identifiers are added. The first file ends in 1031, so a
// language carried over would have let before in as a German text.
TEST(ml, loading_again_adds_and_clear_empties)
{
    scratch a(L"ml_a"), b(L"ml_b");
    ASSERT_TRUE(put_bytes(a.name, utf16(L"#language 1031\nown = \"oem\";\nshared = \"oem\";\n")));
    ASSERT_TRUE(put_bytes(b.name, utf16(L"#default 1033\nbefore = \"no language\";\n#language 1031\nshared = \"base\";\n"
                                        L"base = \"base\";\n")));
    ML t;
    // An addition read first, then the base file: the addition's texts stand.
    ASSERT_TRUE(ml_load_file(t, a.name, false, 1031, 1033));
    ASSERT_TRUE(ml_load_file(t, b.name, false, 1031, 1033));
    EXPECT_EQ(ml_get_text(t, L"own"), L"oem");
    EXPECT_EQ(ml_get_text(t, L"shared"), L"oem");
    EXPECT_EQ(ml_get_text(t, L"base"), L"base");
    // Each file starts without a language: the entry before its first
    // #language is not the previous file's.
    EXPECT_EQ(ml_get_text(t, L"before"), not_found + L"before']");
    t.clear();
    EXPECT_TRUE(t.texts.empty());
    EXPECT_TRUE(t.languages.empty());
    EXPECT_EQ(ml_get_text(t, L"own"), not_found + L"own']");
}

// Damaged files: the table keeps what could be read, nothing overruns a
// limit, and the reader comes to the end.
void expect_within_limits(const ML &t)
{
    // The numbers repeat the default limits that the ML constructor sets for identifiers and
    // texts; if those change, these have to follow.
    for (auto &[id, e] : t.texts) {
        EXPECT_LE(id.size(), 32u);
        for (const std::wstring &v : e.values)
            EXPECT_LE(v.size(), 16384u);
    }
}

TEST(ml, damaged_input)
{
    // Put in front of most of the damaged inputs: finding it afterwards shows that damage further
    // on does not cost what was read before.
    const std::wstring good = L"#language 1031\ngood = \"g\";\n";
    {
        SCOPED_TRACE("truncated UTF-16: half a character at the end");
        std::string bytes = utf16(good + L"cut = \"abc");
        // Drops the high byte of the last character, leaving an odd number of bytes. The string
        // never gets its closing quote, so the entry is not stored and the end of the file is
        // reported.
        bytes.pop_back();
        loaded t(bytes);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.text(L"good"), L"g");
        EXPECT_FALSE(t.has(L"cut"));
        EXPECT_THAT(t.logs.ml_lines(), HasSubstr("file short?"));
    }
    {
        SCOPED_TRACE("binary garbage");
        // A fixed start value makes the bytes the same in every run, so a failure can be repeated.
        // The unsigned arithmetic wraps by definition, and bits 16 to 23 are used because the low
        // bits of such a generator repeat after short periods.
        uint32_t seed = 12345;
        std::string junk;
        for (int i = 0; i < 256 * 1024; ++i) {
            seed = seed * 1103515245 + 12345;
            junk += char(seed >> 16);
        }
        // The same bytes are read in three ways: with nothing in front, behind a valid UTF-16
        // text, and directly behind a UTF-16 mark. What they yield cannot be foreseen, so only the
        // limits and the return from the load are checked.
        for (const std::string &bytes : {junk, utf16(good) + junk, std::string("\xFF\xFE", 2) + junk}) {
            loaded t(bytes);
            EXPECT_TRUE(t.ok);
            expect_within_limits(t.table);
        }
        loaded after(utf16(good) + junk);
        EXPECT_EQ(after.text(L"good"), L"g");
    }
    {
        SCOPED_TRACE("mixed encodings: UTF-16 text inside a UTF-8 file");
        std::string bytes = encode(good, text_utf8) + utf16(L"b = \"zwei\";\n").substr(2) +
                            encode(L"x = \"x\";\nc = \"drei\";\n", text_ansi);
        loaded t(bytes);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.text(L"good"), L"g");
        EXPECT_FALSE(t.has(L"b"));
        EXPECT_EQ(t.text(L"c"), L"drei");
        EXPECT_THAT(t.logs.ml_lines(), HasSubstr("(3): expected space or '='"));
    }
    {
        SCOPED_TRACE("UTF-8 text inside a UTF-16 file");
        // The inserted line has ten bytes, an even number, so the UTF-16 text behind it stays
        // aligned. Its pairs form five other characters, the last being ';' and LF as 0x0A3B, so
        // it holds no line end of its own; the LF at the start of the next piece ends the garbled
        // line.
        std::string bytes = utf16(good) + "u = \"\xC3\xA4\";\n" + utf16(L"\nlater = \"l\";\n").substr(2);
        loaded t(bytes);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.text(L"good"), L"g");
        EXPECT_FALSE(t.has(L"u"));
        EXPECT_EQ(t.text(L"later"), L"l");
        expect_within_limits(t.table);
    }
    {
        SCOPED_TRACE("very long lines");
        std::wstring body = good;
        // The limit applies to the joined value: the first 16384 x fill it, and neither the
        // remaining ones nor "more" are kept. The long identifier further down is cut to 32
        // characters in the same way.
        body += L"big = \"" + std::wstring(100000, L'x') + L"\" \"more\";\n";
        body += L"/" + std::wstring(200000, L'c') + L"\n";
        body += std::wstring(50000, L'i') + L" = \"id\";\n";
        body += L"#language " + std::wstring(10000, L'1') + L" 2 3" + L"\n";
        // Needed after the previous directive with its endless number: after is stored only if
        // this line makes 1031 current again, despite the 5000 blanks before the second argument.
        body += L"#language 1031 " + std::wstring(5000, L' ') + L"7\n";
        body += L"after = \"a\";\n";
        loaded t(body);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.text(L"big"), std::wstring(16384, L'x'));
        EXPECT_EQ(t.text(std::wstring(32, L'i').c_str()), L"id");
        EXPECT_EQ(t.text(L"after"), L"a");
        // Exceeding a limit is no syntax error, so none of these lines may leave a message.
        EXPECT_EQ(t.logs.ml_lines(), "");
        expect_within_limits(t.table);
    }
    {
        SCOPED_TRACE("a megabyte without a line end");
        // '@' cannot begin an entry, so the rest of the line is skipped. A million characters give
        // one message, not one each, and reaching the end of the file while skipping is not
        // reported as a short file.
        loaded t(good + L"@" + std::wstring(1 << 20, L'z'));
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.text(L"good"), L"g");
        EXPECT_EQ(t.logs.ml_lines(), t.line_msg(3, "expected identifier, '#' or '/'"));
    }
    {
        SCOPED_TRACE("empty file and a mark alone");
        // A file that ends before any entry has begun is not unfinished: it opens, gives no texts
        // and logs nothing, with or without a mark.
        for (const std::string &bytes : {std::string(), std::string("\xFF\xFE", 2)}) {
            loaded t(bytes);
            EXPECT_TRUE(t.ok);
            EXPECT_TRUE(t.table.texts.empty());
            EXPECT_EQ(t.logs.ml_lines(), "");
        }
    }
}

} // namespace
