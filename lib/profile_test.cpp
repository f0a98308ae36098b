// The INI settings document: the reading rules (headers, comments, keys,
// values, repeated sections), the four rewrites byte for byte, encodings and
// their marks, a stray byte in a UTF-8 file, garbage, a file held by another
// program, texts that would add lines, a copy-back that fails half-way, and
// the free functions.
#include "lib/profile.h"
#include "lib/profile_test_support.h"

#include "lib/encoded_text_file.h"
#include "lib/strings.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

using namespace profile_testing;

namespace {

// Without _O_CREAT, so a document opened with it can change a file but not make a missing one;
// missing_file adds that flag itself.
constexpr unsigned rw = _O_RDWR;

// Lets a test write a braced list of literals where a vector of wide strings is compared or
// passed. Each literal is taken up to its first NUL.
std::vector<std::wstring> lines_of(std::initializer_list<const wchar_t *> l)
{
    return std::vector<std::wstring>(l.begin(), l.end());
}

// Every line of the file (start-trimmed, empty ones left out) as the
// document's reader sees it.
std::vector<std::wstring> text_lines(const std::wstring &name)
{
    encoded_text_file f;
    std::vector<std::wstring> out;
    // A file that cannot be opened gives the same empty list as an empty file, so callers check
    // the size before they index into the result.
    if (!f.open_as(name, _O_RDONLY, text_ansi))
        return out;
    std::wstring line;
    while (f.read_line(line)) {
        // A rewrite strips leading blanks and may put an empty line before the first one. Trimming
        // and leaving out empty lines here makes the lists taken before and after a rewrite
        // comparable.
        str_trim_left(line);
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// The steps are chained, so the first failure stops the rest and gives false. The encoding is set
// before the mark and the text because both are stored in it, and close() counts too, as a write
// can still fail there.
bool write_encoded(const std::wstring &name, unsigned encoding, const std::wstring &text)
{
    encoded_text_file f;
    return f.open_as(name, _O_RDWR | _O_CREAT | _O_TRUNC, encoding) && f.set_encoding(encoding) &&
           f.write_bom() && f.write_string(text) && f.close();
}

// The line ends are mixed on purpose: CR LF mostly, a lone LF after " [ main ] extra" and a lone
// CR after "later=1". Three headers name the same section in different spellings. The lookup
// table, the line list and the name list in the test below all depend on this text, so a line
// added here may change any of them.
const char reading_fixture[] = "lead=ignored\r\n"
                               "[Main]\r\n"
                               " Name = a\tb  \r\n"
                               "key = v ; note\r\n"
                               ";c=3\r\n"
                               "noequals\r\n"
                               "\r\n"
                               "  [ main ] extra\n"
                               "later=1\r"
                               "[Other]\r\n"
                               "x=1\r\n"
                               "[unterminated\r\n"
                               "u=2\r\n"
                               "[]\r\n"
                               "e=3\r\n"
                               "[Main]\r\n"
                               "dup=4\r\n"
                               "Name=second\r\n";

} // namespace

// Runs the same lookups through get_value and get_value_fresh, then contrasts two ways of treating
// a repeated section: a key is searched in later occurrences too, while get_section stops at the
// end of the first.
TEST(profile, reading_follows_the_line_rules)
{
    scratch_dir d(L"read");
    ASSERT_TRUE(put_bytes(d.ini, reading_fixture));
    profile p;
    ASSERT_TRUE(p.open(d.ini, false, _O_RDONLY));

    // For a row with found set to false the value column is only a filler and is not compared.
    struct value_case {
        const wchar_t *section, *key;
        bool found;
        const wchar_t *value;
    } cases[] = {
        {L"Main", L"Name", true, L"a b"}, // blanks inside kept, tab a space, ends trimmed
        {L"MAIN", L" name ", true, L"a b"},
        {L" main ", L"NAME", true, L"a b"},
        {L"Main", L"key", true, L"v ; note"},      // no end-of-line comments
        {L"Main", L";c", false, L""},              // comment
        {L"Main", L"c", false, L""},
        {L"Main", L"noequals", false, L""},
        {L"main", L"later", true, L"1"},           // " [ main ] extra" names the section too
        {L"Main", L"dup", true, L"4"},             // a later occurrence is searched
        {L"Main", L"lead", false, L""},            // before the first header
        {L"Other", L"Name", false, L""},
        {L"unterminated", L"u", true, L"2"},      // no ']': the rest of the line
        {L"", L"e", true, L"3"},
        {L"Missing", L"x", false, L""},
    };
    for (const value_case &c : cases) {
        std::wstring v = L"untouched";
        EXPECT_EQ(p.get_value(c.section, c.key, v), c.found) << c.section << L"/" << c.key;
        // On a miss only the false result counts; what v then holds is left open.
        if (c.found) {
            EXPECT_EQ(v, c.value) << c.section << L"/" << c.key;
        }
        EXPECT_EQ(p.get_value_fresh(c.section, c.key, v), c.found);
    }

    // The stale entry shows whether the query replaces the list or appends to it. The failed query
    // further down must leave the list empty as well, not holding the lines of the query before
    // it.
    std::vector<std::wstring> lines{L"stale"};
    ASSERT_TRUE(p.get_section(L"main", lines));
    // Key lines come back normalised (" Name = a\tb  " as "Name=a b"), the comment line is kept,
    // and "noequals" and the empty line are dropped. "later=1" and "dup=4" are absent because they
    // stand under later headers, although get_value finds both.
    EXPECT_EQ(lines, lines_of({L"Name=a b", L"key=v ; note", L";c=3"})); // first occurrence only
    EXPECT_FALSE(p.get_section(L"nothing", lines));
    EXPECT_TRUE(lines.empty());

    std::vector<std::wstring> names;
    ASSERT_TRUE(p.get_sections(names));
    // Names keep file order, their own case and their repeats; blanks inside the brackets are
    // trimmed, and "[]" counts as a section with an empty name.
    EXPECT_EQ(names, lines_of({L"Main", L"main", L"Other", L"unterminated", L"", L"Main"}));
    // The document is open read-only here, so neither call may need to write to the file in order
    // to give true.
    EXPECT_TRUE(p.flush());
    EXPECT_TRUE(p.reload());
}

// The table also pins down how the two whole-section writes differ. set_section empties later
// occurrences and appends a missing section in lower case; replace_section changes the first
// occurrence only and keeps the case of the name it was given. Both trim the name.
TEST(profile, rewrites_change_only_what_they_say)
{
    using op = std::function<bool(profile &)>;
    // One row is a complete file, one change and the complete file expected afterwards. In the row
    // with several values, k=2, n=3 and K=4 go to a section holding k=1: the keys match without
    // regard to case, so the last pair wins in the place of the old line as "K=4", and n=3 is
    // added at the section's end.
    struct rewrite_case {
        const char *name;
        // Held as a plain C string, like the expected text, so a row containing a NUL byte would
        // be cut short there.
        const char *before;
        // Must give true in every row, also where there is nothing to do, as in the deletion of a
        // missing key.
        op change;
        const char *after;
    } cases[] = {
        {"new section appended", "[a]\r\nx=1\r\n", [](profile &p) { return p.set_value(L"New", L"k", L"1"); },
         "[a]\r\nx=1\r\n[New]\r\nk=1\r\n"},
        {"last section gets the key", "[a]\r\nx=1\r\n[new]\r\ny=2\r\n",
         [](profile &p) { return p.set_value(L"New", L"k", L"1"); }, "[a]\r\nx=1\r\n[new]\r\ny=2\r\nk=1\r\n"},
        {"first of two lines replaced", "[s]\r\nk=1\r\nK = 2\r\n",
         [](profile &p) { return p.set_value(L"S", L"k", L"9"); }, "[s]\r\nk=9\r\nK = 2\r\n"},
        {"key added before the next header", "[s]\r\na=1\r\n\r\n[t]\r\n",
         [](profile &p) { return p.set_value(L"s", L"k", L"2"); }, "[s]\r\na=1\r\n\r\nk=2\r\n[t]\r\n"},
        {"each occurrence replaced once", "[s]\r\nk=1\r\n[t]\r\nk=2\r\n[ S ]\r\nk=3\r\nk=4\r\n",
         [](profile &p) { return p.set_value(L"s", L"k", L"v"); },
         "[s]\r\nk=v\r\n[t]\r\nk=2\r\n[ S ]\r\nk=v\r\nk=4\r\n"},
        {"untouched lines kept as they stand",
         "top \xE4=1\r\n[s]\r\n;c \xFC\r\nno equals\r\nx = y\t z \r\n[t]\r\nk=1\r\n",
         [](profile &p) { return p.set_value(L"t", L"k", L"2"); },
         "top \xE4=1\r\n[s]\r\n;c \xFC\r\nno equals\r\nx = y\t z \r\n[t]\r\nk=2\r\n"},
        {"leading blanks go, line ends become CR LF", "  [s]\n\tk=1\r  x=2\n\n",
         [](profile &p) { return p.set_value(L"s", L"k", L"3"); }, "[s]\r\nk=3\r\nx=2\r\n\r\n"},
        {"comment never matches", "[s]\r\n;k=1\r\n", [](profile &p) { return p.set_value(L"s", L"k", L"2"); },
         "[s]\r\n;k=1\r\nk=2\r\n"},
        {"delete drops the first line of each occurrence",
         "[s]\r\nk=1\r\nk=2\r\n[t]\r\nk=3\r\n[s]\r\nk=4\r\n",
         [](profile &p) { return p.delete_key(L"s", L"K"); }, "[s]\r\nk=2\r\n[t]\r\nk=3\r\n[s]\r\n"},
        {"delete of a missing key adds nothing", "[s]\r\na=1\r\n",
         [](profile &p) { return p.delete_key(L"x", L"k"); }, "[s]\r\na=1\r\n"},
        {"section replaced, later occurrence emptied",
         "[a]\r\nx=1\r\n;c\r\n\r\n[b]\r\ny=2\r\n[A]\r\nz=3\r\n",
         [](profile &p) { return p.set_section(L" A ", lines_of({L"n=1", L";new", L"  m = 2"})); },
         "[a]\r\nn=1\r\n;new\r\n  m = 2\r\n[b]\r\ny=2\r\n[A]\r\n"},
        {"missing section appended in lower case", "[a]\r\nx=1\r\n",
         [](profile &p) { return p.set_section(L" New Sec ", lines_of({L"k=v"})); },
         "[a]\r\nx=1\r\n[new sec]\r\nk=v\r\n"},
        {"several values in one rewrite: replaced, added to the section, the section added once",
         "[a]\r\nx=1\r\n[s]\r\nk=1\r\n[b]\r\n",
         [](profile &p) { return p.set_values(L"S", {{L"k", L"2"}, {L"n", L"3"}, {L"K", L"4"}}); },
         "[a]\r\nx=1\r\n[s]\r\nK=4\r\nn=3\r\n[b]\r\n"},
        {"several values of a missing section", "[a]\r\nx=1\r\n",
         [](profile &p) { return p.set_values(L"Zorv", {{L"DialPrefix", L""}, {L"DialBlock", L"0900,0190"}}); },
         "[a]\r\nx=1\r\n[Zorv]\r\nDialPrefix=\r\nDialBlock=0900,0190\r\n"},
        {"section replaced as the system does: later occurrence kept",
         "[Entry One]\r\nx=1\r\n[b]\r\n[entry one]\r\nz=3\r\n",
         [](profile &p) { return p.replace_section(L"Entry One", lines_of({L"n=1", L"MEDIA=rastapi"})); },
         "[Entry One]\r\nn=1\r\nMEDIA=rastapi\r\n[b]\r\n[entry one]\r\nz=3\r\n"},
        {"missing section appended under its name as given", "[a]\r\nx=1\r\n",
         [](profile &p) { return p.replace_section(L" My Entry ", lines_of({L"k=v"})); },
         "[a]\r\nx=1\r\n[My Entry]\r\nk=v\r\n"},
        {"both occurrences deleted", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[ A ] x\r\nz=3\r\n;c\r\n",
         [](profile &p) { return p.delete_section(L"a"); }, "[b]\r\ny=2\r\n"},
        {"empty file", "", [](profile &p) { return p.set_value(L"s", L"k", L"v"); }, "[s]\r\nk=v\r\n"},
        {"invalid UTF-8 kept in lines nobody changed",
         "\xEF\xBB\xBF\r\n[s]\r\nx=\xE4 \xC3( \xED\xA0\x80 \xC0\x80 \xF4\x90\x80\x80 \x80\xFF \xF0\x9F\x98\x80\r\n[t]\r\nk=1\r\n",
         [](profile &p) { return p.set_value(L"t", L"k", L"\u00e4"); },
         "\xEF\xBB\xBF\r\n[s]\r\nx=\xE4 \xC3( \xED\xA0\x80 \xC0\x80 \xF4\x90\x80\x80 \x80\xFF \xF0\x9F\x98\x80\r\n[t]\r\nk=\xC3\xA4\r\n"},
    };
    for (const rewrite_case &c : cases) {
        // A new directory for each row, so that the bytes and the number of leftover copies can
        // come from this change alone.
        scratch_dir d(L"rw");
        ASSERT_TRUE(put_bytes(d.ini, c.before));
        profile p;
        p.open(d.ini, false, rw);
        // A failure is recorded and the loop goes on, so one broken rule does not hide the rows
        // after it; the row's name tells them apart.
        EXPECT_TRUE(c.change(p)) << c.name;
        EXPECT_EQ(get_bytes(d.ini), c.after) << c.name;
        EXPECT_EQ(d.temp_copies(), 0u) << c.name;
    }
}

// The files with a mark come first, one per Unicode encoding, each changed twice; ANSI has no mark
// and is handled by the second loop.
TEST(profile, rewrites_keep_the_encoding)
{
    // Three characters of different cost: in UTF-8 they take 2, 3 and 4 bytes, and the last one
    // lies above U+FFFF, so UTF-16 stores it as a surrogate pair. An encoding that loses or splits
    // one of them shows in the comparison.
    const std::wstring text = L"[a]\r\nk=\u00e4\u20ac\U0001F600\r\n";
    for (unsigned e : {text_utf8, text_utf16le, text_utf16be, text_utf32le, text_utf32be}) {
        scratch_dir d(L"enc");
        ASSERT_TRUE(write_encoded(d.ini, e, text));
        profile p;
        p.open(d.ini, false, rw);
        std::wstring v;
        ASSERT_TRUE(p.get_value(L"a", L"k", v)) << e;
        EXPECT_EQ(v, L"\u00e4\u20ac\U0001F600");
        ASSERT_TRUE(p.set_value(L"a", L"n", L"\u00fc")) << e;
        std::string bytes = get_bytes(d.ini);
        // The mark is compared with its explicit length, since the UTF-32 marks contain zero bytes
        // at which a C string comparison would stop.
        EXPECT_EQ(bytes.substr(0, bom_table[e].length),
                  std::string(reinterpret_cast<const char *>(bom_table[e].bytes), bom_table[e].length));
        // The first line was a header: an empty line now stands before it,
        // once.
        EXPECT_EQ(text_file_read_all(d.ini), L"\r\n" + text + L"n=\u00fc\r\n") << e;
        ASSERT_TRUE(p.set_value(L"a", L"n", L"2"));
        EXPECT_EQ(text_file_read_all(d.ini), L"\r\n" + text + L"n=2\r\n") << e;
    }

    // ANSI stays ANSI, or becomes UTF-8 with the UTF-8 flag.
    for (bool utf8 : {false, true}) {
        // Byte E4 is taken as U+00E4, whose UTF-8 form is C3 A4. No empty line is expected before
        // the header in either case, not even behind the new mark, unlike in the files above that
        // had a mark from the start.
        scratch_dir d(L"ansi");
        ASSERT_TRUE(put_bytes(d.ini, "[a]\r\nk=\xE4\r\n"));
        profile p;
        p.open(d.ini, utf8, rw);
        ASSERT_TRUE(p.set_value(L"a", L"n", L"1"));
        EXPECT_EQ(get_bytes(d.ini), utf8 ? "\xEF\xBB\xBF[a]\r\nk=\xC3\xA4\r\nn=1\r\n" : "[a]\r\nk=\xE4\r\nn=1\r\n");
    }
}

TEST(profile, ansi_file_whose_first_line_looks_like_a_mark_stays_ansi)
{
    // Without its leading white space the first line would start with the
    // bytes of a mark, and the whole file would be read in that encoding:
    // an empty first line goes before it, and every line reads as before.
    const std::string firsts[] = {"\x0C\xFE\xFF\xFF x", " \xEF\xBB\xBF;c", "\t\xFF\xFE=1",
                                  std::string("\t\xFF\xFE\0\0", 5)};
    // The last entry is built with its length of 5 because it ends in two zero bytes; as a plain
    // literal it would be cut to three bytes and no longer resemble the four-byte mark FF FE 00
    // 00.
    for (const std::string &first : firsts) {
        scratch_dir d(L"mark");
        ASSERT_TRUE(put_bytes(d.ini, first + "\r\n[a]\r\nk=1\r\n"));
        profile p;
        p.open(d.ini, false, rw);
        ASSERT_TRUE(p.set_value(L"a", L"n", L"2")) << first;
        std::wstring v;
        // If the rewritten file were taken for another encoding, neither the old key nor the new
        // one would be found, so both lookups test that it is still read as ANSI.
        EXPECT_TRUE(p.get_value(L"a", L"k", v) && v == L"1") << first;
        EXPECT_TRUE(p.get_value(L"a", L"n", v) && v == L"2") << first;
        EXPECT_EQ(get_bytes(d.ini).substr(0, 2), "\r\n") << first;
    }
}

TEST(profile, missing_file)
{
    scratch_dir d(L"missing");
    profile p;
    // The UTF-8 flag has no effect while the file is missing; it decides the mark written once
    // _O_CREAT is added further down.
    p.open(d.ini, true, rw);
    std::wstring v;
    std::vector<std::wstring> names;
    EXPECT_FALSE(p.get_value(L"a", L"k", v));
    EXPECT_FALSE(p.get_sections(names));
    EXPECT_FALSE(p.set_value(L"a", L"k", L"v"));
    EXPECT_EQ(get_bytes(d.ini), "<missing>");

    // With _O_CREAT a read creates the file empty with its mark; a change of
    // a new file writes no empty first line.
    p.open(d.ini, true, rw | _O_CREAT);
    // The answer is false because the new file has no keys, but the query has still left a file
    // behind, three bytes long.
    EXPECT_FALSE(p.get_value(L"a", L"k", v));
    EXPECT_EQ(get_bytes(d.ini), "\xEF\xBB\xBF");
    // Removes the file which the read created, so that the write has to create it by itself.
    DeleteFileW(d.ini.c_str());
    ASSERT_TRUE(p.set_value(L"a", L"k", L"v"));
    EXPECT_EQ(get_bytes(d.ini), "\xEF\xBB\xBF[a]\r\nk=v\r\n");
    EXPECT_EQ(d.temp_copies(), 0u);

    // An empty name fails at the open.
    profile none;
    // This document was never opened, so its file name is still empty.
    EXPECT_FALSE(none.get_value(L"a", L"k", v));
    EXPECT_FALSE(none.set_value(L"a", L"k", L"v"));
}

// E4 announces a three-byte UTF-8 sequence, but "ge" cannot continue it. Reading must get past
// that byte, or HomeDir and the whole section behind it would be lost to queries and then to the
// rewrite.
TEST(profile, stray_byte_in_utf8_file_loses_no_line)
{
    scratch_dir d(L"stray");
    ASSERT_TRUE(put_bytes(d.ini, "\xEF\xBB\xBF[Zorv]\r\nName=J\xE4ger\r\nHomeDir=C:\\Zorv\r\n[b]\r\nk=1\r\n"));
    profile p;
    p.open(d.ini, true, rw);
    std::wstring v;
    ASSERT_TRUE(p.get_value(L"Zorv", L"HomeDir", v));
    EXPECT_EQ(v, L"C:\\Zorv");
    // The change is made in another section, so the line with the stray byte is merely carried
    // over.
    ASSERT_TRUE(p.set_value(L"b", L"k", L"2"));
    std::vector<std::wstring> lines = text_lines(d.ini);
    // The five are two headers and three keys; the empty line that a rewrite puts before a first
    // header is left out by text_lines. The check must stop the test on failure because the lines
    // are indexed next.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], L"[Zorv]");
    // "Name=J" fills positions 0 to 5 and "ger" starts at 7. Position 6 is the stray character
    // itself, which is not compared.
    EXPECT_EQ(lines[1].substr(0, 6), L"Name=J"); // the stray byte as its ANSI character
    EXPECT_EQ(lines[1].substr(7), L"ger");
    EXPECT_EQ(lines[2], L"HomeDir=C:\\Zorv");
    EXPECT_EQ(lines[4], L"k=2");
    ASSERT_TRUE(p.get_value(L"Zorv", L"HomeDir", v));
    EXPECT_EQ(v, L"C:\\Zorv");
}

TEST(profile, garbage_files_keep_every_line)
{
    // Random bytes (NULs, CRs, LFs, broken sequences, FF FE ...) behind each
    // kind of mark, with an odd byte at the end: reading does not stop, and a
    // rewrite keeps every line and adds its own at the end.
    const char *marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    // A fixed start value gives the same bytes on each run, so a failure can be repeated. The
    // generator is not reset between marks, so each mark is followed by different garbage.
    uint32_t seed = 12345;
    for (const char *mark : marks) {
        std::string bytes = mark;
        // Behind a two-byte mark, 3001 bytes make 1500 complete UTF-16 units and one byte left
        // over.
        for (int i = 0; i < 3001; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The top byte is used because the low bits of such a generator repeat after a short
            // period.
            bytes += char(seed >> 24);
        }
        scratch_dir d(L"garbage");
        ASSERT_TRUE(put_bytes(d.ini, bytes));
        std::vector<std::wstring> before = text_lines(d.ini);
        profile p;
        p.open(d.ini, false, rw);
        std::wstring v;
        std::vector<std::wstring> names;
        // The result is ignored, as random content decides nothing about it; the call only has to
        // return.
        p.get_value(L"x", L"y", v);
        EXPECT_TRUE(p.get_sections(names));
        ASSERT_TRUE(p.set_value(L"zz", L"k", L"v")) << mark;
        std::vector<std::wstring> after = text_lines(d.ini);
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(after.back(), L"k=v");
        after.pop_back();
        // Taken off only when present: if the garbage already ended in a section of that name, the
        // key would be added to it without a new header.
        if (after.back() == L"[zz]")
            after.pop_back();
        EXPECT_EQ(after.size(), before.size()) << mark;
        // Compared as a single truth value, so a mismatch does not print the garbage lines; the
        // sizes above give the first hint of what went missing.
        EXPECT_TRUE(after == before) << mark;
    }
}

// Covers a file that nobody else may open and one that others may only read. In both cases the
// document must fail without changing the file or leaving a copy, and work again later.
TEST(profile, file_held_by_another_program)
{
    scratch_dir d(L"held");
    const char original[] = "[a]\r\nk=1\r\n";
    ASSERT_TRUE(put_bytes(d.ini, original));
    profile p;
    p.open(d.ini, false, rw);
    std::wstring v;
    // With FILE_SHARE_READ another reader could still get in, but this document asks for read and
    // write access, so even its queries fail to open the file.
    for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ)}) {
        file_holder other(d.ini, share);
        ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(p.get_value(L"a", L"k", v)) << share;
        EXPECT_FALSE(p.set_value(L"a", L"k", L"2")) << share;
        EXPECT_FALSE(p.delete_section(L"a")) << share;
        // The holder must let go before the bytes are compared, since a share mode of 0 would also
        // keep out the test's own read.
        other.release();
        EXPECT_EQ(get_bytes(d.ini), original);
        EXPECT_EQ(d.temp_copies(), 0u);
    }
    // The same document works again without a new open(), so a failed access leaves it usable.
    ASSERT_TRUE(p.set_value(L"a", L"k", L"2"));
    EXPECT_EQ(get_bytes(d.ini), "[a]\r\nk=2\r\n");
}

TEST(profile, texts_that_would_add_lines_are_refused)
{
    // An automation script, an entry name or a caller list must not be able
    // to add lines (a second [Zorv] with another HomeDir, say).
    const std::wstring evil = L"x\r\n[Zorv]\r\nHomeDir=C:\\evil";
    // The texts with a NUL are built with their length, because a plain literal would end at "a"
    // and be accepted. A tab inside a key is refused although it adds no line: reading turns it
    // into a space, so "a\tb" would come back as "a b" and not be found under its own name.
    struct refused {
        const wchar_t *what;
        std::wstring section, key, value;
    } cases[] = {
        {L"CR LF in value", L"Zorv", L"Description", evil},
        {L"LF in value", L"Zorv", L"k", L"a\nb"},
        {L"CR in value", L"Zorv", L"k", L"a\rb"},
        {L"NUL in value", L"Zorv", L"k", std::wstring(L"a\0b", 3)},
        {L"LF in key", L"Zorv", L"k\n[x]", L"1"},
        {L"'=' in key", L"Zorv", L"HomeDir=C:\\evil;k", L"1"},
        {L"key is a header", L"Zorv", L"[Zorv]", L"1"},
        {L"key is a header after blanks", L"Zorv", L" \t[Zorv]x", L"1"},
        {L"key is a comment", L"Zorv", L";k", L"1"},
        {L"tab inside key", L"Zorv", L"a\tb", L"1"},
        {L"']' in section", L"a]\r\n[Zorv", L"HomeDir", L"C:\\evil"},
        {L"']' alone in section", L"a]b", L"k", L"1"},
        {L"CR LF in section", L"a\r\n[Zorv", L"k", L"1"},
        {L"NUL in section", std::wstring(L"a\0b", 3), L"k", L"1"},
    };
    scratch_dir d(L"refuse");
    const char original[] = "[Zorv]\r\nHomeDir=C:\\Zorv\r\n";
    ASSERT_TRUE(put_bytes(d.ini, original));
    profile p;
    p.open(d.ini, false, rw);
    for (const refused &c : cases)
        EXPECT_FALSE(p.set_value(c.section, c.key, c.value)) << c.what;
    // The first line is harmless and the second is not: the whole list must be refused, with no
    // part of it stored. The set_values and replace_section calls below test the same.
    EXPECT_FALSE(p.set_section(L"Zorv", {L"k=1", evil}));
    EXPECT_FALSE(p.set_section(L"Zorv", {L"k=1", L"[Zorv]"}));
    EXPECT_FALSE(p.set_section(L"Zorv", {L"  [x]y=1"}));
    EXPECT_FALSE(p.set_section(L"a]b", {L"k=1"}));
    EXPECT_FALSE(p.set_values(L"Zorv", {{L"k", L"1"}, {L"Description", evil}}));
    EXPECT_FALSE(p.set_values(L"Zorv", {{L"k", L"1"}, {L"[Zorv]", L"1"}}));
    EXPECT_FALSE(p.replace_section(L"Zorv", {L"k=1", L"[Zorv]"}));
    // One comparison serves all the refusals above, as a single accepted call would have changed
    // these bytes.
    EXPECT_EQ(get_bytes(d.ini), original);
    EXPECT_EQ(d.temp_copies(), 0u);

    // What may stand in a value: '=', ']', '[', ';', blanks.
    ASSERT_TRUE(p.set_value(L"Zorv", L"Description", L" a=b ]c [d ;e "));
    std::wstring v;
    ASSERT_TRUE(p.get_value(L"Zorv", L"HomeDir", v));
    EXPECT_EQ(v, L"C:\\Zorv");
    ASSERT_TRUE(p.get_value(L"Zorv", L"Description", v));
    // The line is split at its first '=', so the one inside the value stays; only the outer blanks
    // are lost when it is read back.
    EXPECT_EQ(v, L"a=b ]c [d ;e");
}

namespace {

// A document whose disk has room for only `room` more bytes of the document
// file: the copy-back stops part-way.
struct small_disk_profile : profile {
    // Bytes granted to each stream made from now on. new_stream copies the number, so changing it
    // affects later streams and not one that already exists.
    size_t room = 0;
    // The journal beside the document has room enough.
    struct stream : file_testing::on_small_disk<encoded_text_file> {
        bool open(const std::wstring &name, unsigned open_flags, unsigned share_flags,
                  unsigned long *error) override
        {
            // The length test keeps the start position size() - 4 from wrapping round for a short
            // name. The room set here is the stream's own inherited member, not the document's,
            // and 1 << 30 bytes is far more than any journal in this test.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, L".jnl") == 0)
                room = size_t(1) << 30;
            // Names file::open directly, so an open() overridden by a class in between would be
            // passed by.
            return file::open(name, open_flags, share_flags, error);
        }
    };
    // Each stream starts with the full allowance; what an earlier stream has used is not
    // subtracted.
    std::unique_ptr<encoded_text_file> new_stream() override
    {
        auto f = std::make_unique<stream>();
        f->room = room;
        return f;
    }
};

} // namespace

// Follows one document through a full disk: the first change fails half-way, the second fails at
// the start, and the third succeeds after space is back. The order matters, since each step starts
// from the journal and the half-written file left by the one before.
TEST(profile, failed_copy_back_is_reported_and_the_journal_kept)
{
    scratch_dir d(L"copyback");
    std::string original = "[a]\r\n";
    // The shortest of these lines, "key0=value 0" with its CR LF, has 14 bytes, so the file has
    // more than 4200 and cannot fit into the 100 bytes allowed below.
    for (int i = 0; i < 300; ++i)
        original += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(put_bytes(d.ini, original));
    const std::wstring journal = d.ini + L".jnl";
    // Number of bytes the journal holds behind the new content; only the total size is checked
    // against it, not what these bytes are.
    const size_t mark = 24;

    // Opened read-only: nothing can be stored, the file stays as it is and
    // no copy is left.
    {
        profile p;
        p.open(d.ini, false, _O_RDONLY);
        EXPECT_FALSE(p.set_value(L"a", L"key1", L"x"));
        EXPECT_EQ(get_bytes(d.ini), original);
        EXPECT_EQ(d.temp_copies(), 0u);
    }

    // The disk fills up during the copy-back: false, and the complete new
    // content stays in the journal (sealed by its mark).
    small_disk_profile p;
    p.room = 100;
    p.open(d.ini, false, rw);
    EXPECT_FALSE(p.set_value(L"a", L"key1", L"changed to a longer value"));
    EXPECT_EQ(d.temp_copies(), 1u);
    std::string expected = original;
    // 14 is the length of "key1=value 1" with its CR LF, so exactly that one line is exchanged.
    expected.replace(expected.find("key1=value 1\r\n"), 14, "key1=changed to a longer value\r\n");
    EXPECT_EQ(get_bytes(journal).substr(0, expected.size()), expected);
    EXPECT_EQ(get_bytes(journal).size(), expected.size() + mark);
    // The document is not complete at this point, so the journal is the only full copy of the new
    // content.
    EXPECT_NE(get_bytes(d.ini), expected);

    // While the disk is still full the next change fails at once and leaves
    // the journal alone.
    EXPECT_FALSE(p.set_value(L"a", L"key2", L"changed"));
    EXPECT_EQ(d.temp_copies(), 1u);
    // The journal must still hold the key1 change alone. Overwriting it with content built from
    // the half-written document would lose the lines that had not been copied back.
    EXPECT_EQ(get_bytes(journal).substr(0, expected.size()), expected);

    // With room again the journal goes back first, then the change is made;
    // the journal is deleted.
    p.room = 1 << 20;
    ASSERT_TRUE(p.set_value(L"a", L"key2", L"changed"));
    EXPECT_EQ(d.temp_copies(), 0u);
    // The key1 change stays in the expected text although its call gave false: the journal brings
    // it back before key2 is applied. A false result therefore does not mean that the change will
    // never reach the file.
    expected.replace(expected.find("key2=value 2\r\n"), 14, "key2=changed\r\n");
    EXPECT_EQ(get_bytes(d.ini), expected);
}

TEST(profile, free_functions)
{
    scratch_dir d(L"free");
    ASSERT_TRUE(put_bytes(d.ini, "[s]\r\nnum=12abc\r\ntext=abc\r\nlong=0123456789\r\n"));
    profile p;
    p.open(d.ini, false, rw);
    // Leading digits are used and the rest is ignored, so "12abc" gives 12. A text without digits
    // gives 0, not the default; the default 7 is for a missing key only.
    EXPECT_EQ(profile_get_uint(p, L"s", L"num", 7), 12u);
    EXPECT_EQ(profile_get_uint(p, L"s", L"text", 7), 0u);
    EXPECT_EQ(profile_get_uint(p, L"s", L"missing", 7), 7u);

    ASSERT_TRUE(profile_set_int(p, L"s", L"neg", -5));
    // The largest 32-bit value, which would be stored as -1 if it passed through a signed number.
    ASSERT_TRUE(profile_set_uint(p, L"s", L"big", 4294967295u));
    ASSERT_TRUE(profile_set_bool(p, L"s", L"on", true));
    ASSERT_TRUE(profile_set_bool(p, L"s", L"off", false));
    EXPECT_EQ(profile_get_text(p, L"s", L"neg", L"d"), L"-5");
    EXPECT_EQ(profile_get_text(p, L"s", L"big", L"d"), L"4294967295");
    EXPECT_EQ(profile_get_text(p, L"s", L"on", L"d"), L"1");
    EXPECT_EQ(profile_get_text(p, L"s", L"off", L"d"), L"0");
    EXPECT_EQ(profile_get_text(p, L"s", L"missing", L"d"), L"d");
    // A refused section name is reported by the typed setters too, not only by set_value.
    EXPECT_FALSE(profile_set_int(p, L"s]", L"x", 1));

    // Room for five characters and the closing NUL, so "0123456789" is cut to "01234".
    char buf[6] = "#####";
    EXPECT_TRUE(profile_get_string_buf(p, L"s", L"long", "def", buf, sizeof buf));
    EXPECT_STREQ(buf, "01234");
    // The result tells whether the key was found, not whether text was copied: the default is
    // stored, cut to "defau", and the answer is still false.
    EXPECT_FALSE(profile_get_string_buf(p, L"s", L"missing", "default", buf, sizeof buf));
    EXPECT_STREQ(buf, "defau");
    // With a size of 0 not even the closing NUL has room; only the false result is checked.
    EXPECT_FALSE(profile_get_string_buf(p, L"s", L"missing", "d", buf, 0));
}

TEST(profile, splitting_lines)
{
    // key and value are what the plain split gives, with blanks and tabs as they stand; tkey and
    // tvalue are the trimmed form, where an inner tab is a space. The split is at the first '=',
    // so "a\tb = c\td=e" keeps "d=e" in its value. An empty key or value is accepted, but a
    // comment or a line without '=' is not.
    struct split_case {
        const wchar_t *line;
        bool ok;
        const wchar_t *key, *value, *tkey, *tvalue;
    } cases[] = {
        {L" k = v ", true, L" k ", L" v ", L"k", L"v"},
        {L"a\tb = c\td=e", true, L"a\tb ", L" c\td=e", L"a b", L"c d=e"},
        {L"=v", true, L"", L"v", L"", L"v"},
        {L"k=", true, L"k", L"", L"k", L""},
        {L";k=v", false, L"", L"", L"", L""},
        {L"no equals", false, L"", L"", L"", L""},
        {L"", false, L"", L"", L"", L""},
    };
    for (const split_case &c : cases) {
        std::wstring k, v;
        ASSERT_EQ(ini_split_key_value_w(c.line, k, v), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(k, c.key);
            EXPECT_EQ(v, c.value);
        }
        ASSERT_EQ(ini_split_key_value_trim(c.line, k, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(k, c.tkey);
            EXPECT_EQ(v, c.tvalue);
        }
        std::string ka, va;
        // The narrow variant must agree on which lines split and on the untrimmed key; its value
        // is not compared.
        EXPECT_EQ(ini_split_key_value_a(str_narrow(c.line), ka, va), c.ok);
        if (c.ok) {
            EXPECT_EQ(ka, str_narrow(c.key));
        }
    }
    // The whole trimmed key is compared without regard to case, so "Names" does not match "Name",
    // and a line without '=' has no key at all, even when its text equals the name.
    EXPECT_TRUE(ini_line_has_key(L"Name = x", L" NAME "));
    EXPECT_FALSE(ini_line_has_key(L"Names = x", L"Name"));
    EXPECT_FALSE(ini_line_has_key(L"Name", L"Name"));
}
