// Tests of the encoded text file: the six encodings with and without their
// byte-order marks (fixtures made with iconv, lib/testdata/make-encoded-
// fixtures.sh), characters beyond the BMP, and damaged input.
#include "lib/encoded_text_file.h"
#include "lib/file_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace file_testing;

namespace {

std::wstring from_utf8(const std::string &s)
{
    // One unit per byte is room enough: UTF-8 takes at least as many bytes as UTF-16 takes units
    // (E2 82 AC gives one unit, F0 9F 98 80 gives two). The resize then cuts the string to the
    // count returned, which is 0 for empty input.
    std::wstring w(s.size(), 0);
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    w.resize(n);
    return w;
}

// What a stray byte in a UTF-8 file reads as: its ANSI character.
std::wstring ansi_char(unsigned char b)
{
    wchar_t w = 0;
    // The lead byte test comes first because half of a double-byte character has no meaning of its
    // own. Expected texts built with this function follow whatever code page the system has, so
    // the tests using them are not tied to 1252.
    if (IsDBCSLeadByte(b) || MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char *>(&b), 1, &w, 1) != 1 ||
        w == 0)
        w = 0xFFFD;
    return std::wstring(1, w);
}

// A line end at the very end of the text adds no empty line after it. "a\r\n\r\nb" gives "a", ""
// and "b": start goes 0, 3, 5 and then 8, past the size of 6, which ends the loop.
std::vector<std::wstring> split_lines(const std::wstring &text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Gives the same kind of list as split_lines, but from the stream, so the two can be compared
// directly. Reading starts at the current position and leaves the file at its end.
std::vector<std::wstring> read_lines(encoded_text_file &f)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    while (f.read_line(line))
        lines.push_back(line);
    return lines;
}

// Every character up to the end.
std::wstring read_chars(encoded_text_file &f)
{
    std::wstring text;
    wchar_t c;
    while (f.read_char(c))
        text += c;
    return text;
}

// The text of a file written with the given bytes, read by the class.
std::wstring read_back(const std::string &bytes)
{
    scratch s(L"readback");
    // The marker differs from the empty string text_file_read_all gives for a file it cannot open,
    // so a failed write is told apart from a failed read in the comparison.
    if (!put_bytes(s.name, bytes))
        return L"<unwritten>";
    return text_file_read_all(s.name);
}

// The tag is the middle part of the fixture's name (sample.utf8.bom, sample.utf8.nobom) and also
// goes into the scratch name; mark is the length of the byte-order mark in bytes.
struct fixture_case {
    const wchar_t *tag;
    text_encoding encoding;
    uint32_t mark;
};
// ANSI has no row: it has no mark and its bytes depend on the system code page, so it has a test
// of its own.
const fixture_case fixture_cases[] = {
    {L"utf8", text_utf8, 3},       {L"utf16le", text_utf16le, 2}, {L"utf16be", text_utf16be, 2},
    {L"utf32le", text_utf32le, 4}, {L"utf32be", text_utf32be, 4},
};

class Fixtures : public testing::Test {
protected:
    // Set while the fixture object is built, which is before SetUp runs, so SetUp can already
    // check it.
    std::wstring text = from_utf8(get_bytes(fixture_path(L"sample.txt")));
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running. The check also guarantees
        // that split_lines(text) gives at least one line, without which lines.back() in the first
        // test would be undefined.
        ASSERT_GT(text.size(), 50u) << "fixtures missing under " << getenv("ZV_SOURCE_DIR");
        // The sample reaches beyond the BMP: U+1F600 as its surrogate pair.
        ASSERT_NE(text.find(L"\xD83D\xDE00"), std::wstring::npos);
    }
};

TEST_F(Fixtures, WithMarkReadAndWrittenBackUnchanged)
{
    for (const fixture_case &fc : fixture_cases) {
        SCOPED_TRACE(testing::Message() << "sample." << fc.tag << ".bom");
        const std::wstring path = fixture_path(std::wstring(L"sample.") + fc.tag + L".bom");
        const std::string bytes = get_bytes(path);
        encoded_text_file f;
        ASSERT_TRUE(f.open(path, _O_RDONLY, _SH_DENYWR));
        EXPECT_EQ(f.encoding(), fc.encoding);
        EXPECT_EQ(f.mark_length(), fc.mark);
        EXPECT_EQ(f.tell(), 0);
        EXPECT_EQ(f.size(), int64_t(bytes.size() - fc.mark));
        EXPECT_EQ(read_lines(f), split_lines(text));
        // read_lines has run to the end of the file; without going back, read_chars would find
        // nothing.
        ASSERT_EQ(f.seek(0, 0), 0);
        EXPECT_EQ(read_chars(f), text);
        f.close();
        EXPECT_EQ(text_file_read_all(path), text);

        // Written line by line into a new file of the same encoding.
        scratch out(std::wstring(L"bom_") + fc.tag);
        encoded_text_file w;
        // The file is empty at this point, so open_as itself writes the mark, and the byte
        // comparison after the close includes it.
        ASSERT_TRUE(w.open_as(out.name, _O_RDWR | _O_CREAT | _O_TRUNC, fc.encoding));
        const std::vector<std::wstring> lines = split_lines(text);
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            ASSERT_TRUE(w.write_line(lines[i]));
        ASSERT_TRUE(w.write_string(lines.back())); // the last line has no end
        EXPECT_TRUE(w.close());
        EXPECT_EQ(get_bytes(out.name), bytes);
    }
}

TEST_F(Fixtures, WithoutMarkReadAndWrittenBackUnchanged)
{
    for (const fixture_case &fc : fixture_cases) {
        SCOPED_TRACE(testing::Message() << "sample." << fc.tag << ".nobom");
        const std::wstring path = fixture_path(std::wstring(L"sample.") + fc.tag + L".nobom");
        encoded_text_file f;
        ASSERT_TRUE(f.open(path, _O_RDONLY));
        EXPECT_EQ(f.encoding(), text_ansi); // without a mark a file is ANSI
        // Has to come before the first read, since it changes how the bytes from here on are
        // decoded. No mark was found, so the text starts at byte 0.
        ASSERT_TRUE(f.set_encoding(fc.encoding));
        EXPECT_EQ(read_chars(f), text);

        scratch out(std::wstring(L"nobom_") + fc.tag);
        encoded_text_file w;
        ASSERT_TRUE(w.open_as(out.name, _O_RDWR | _O_CREAT | _O_TRUNC, text_ansi)); // no mark
        // Switching after the open is what keeps the mark out: the open ran as ANSI, whose mark is
        // empty, and set_encoding leaves writing a mark to write_bom.
        ASSERT_TRUE(w.set_encoding(fc.encoding));
        ASSERT_TRUE(w.write_string(text));
        EXPECT_TRUE(w.close());
        EXPECT_EQ(get_bytes(out.name), get_bytes(path));
    }
}

TEST_F(Fixtures, AnsiInCodePage1252)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the fixture is code page 1252, the system has " << GetACP();
    const std::wstring path = fixture_path(L"ansi.cp1252");
    // The expected text is decoded from a UTF-8 file, so it does not depend on the code page
    // conversion being tested.
    const std::wstring want = from_utf8(get_bytes(fixture_path(L"ansi.txt")));
    encoded_text_file f;
    ASSERT_TRUE(f.open(path, _O_RDONLY));
    EXPECT_EQ(f.encoding(), text_ansi);
    EXPECT_EQ(f.mark_length(), 0u);
    EXPECT_EQ(read_lines(f), split_lines(want));
    f.close();
    EXPECT_EQ(text_file_read_all(path), want);

    scratch out(L"ansi");
    encoded_text_file w;
    ASSERT_TRUE(w.open_as(out.name, _O_WRONLY | _O_CREAT | _O_TRUNC, text_ansi));
    ASSERT_TRUE(w.write_string(want));
    w.close();
    EXPECT_EQ(get_bytes(out.name), get_bytes(path));
}

TEST(Encoding, DetectedFromTheMark)
{
    struct row {
        std::string bytes;
        text_encoding encoding;
        uint32_t mark;
        std::wstring text;
    };
    // FF FE begins both little-endian marks, so the longer one has to be tried first: FF FE 00 00
    // is UTF-32, while FF FE 00 41 is UTF-16 with the unit 0x4100. A mark cut short is plain ANSI
    // text and its bytes are delivered. The literals are split before "A" because a hex escape
    // would take it in as another digit, and lengths are given where zero bytes would end the
    // string early.
    const row rows[] = {
        {"\xEF\xBB\xBF" "A", text_utf8, 3, L"A"},
        {std::string("\xFF\xFE" "A\0", 4), text_utf16le, 2, L"A"},
        {std::string("\xFE\xFF\0" "A", 4), text_utf16be, 2, L"A"},
        {std::string("\xFF\xFE\0\0" "A\0\0\0", 8), text_utf32le, 4, L"A"},
        {std::string("\0\0\xFE\xFF\0\0\0" "A", 8), text_utf32be, 4, L"A"},
        {std::string("\xFF\xFE\0" "A", 4), text_utf16le, 2, L"\x4100"},
        {"\xEF\xBB" "A", text_ansi, 0, ansi_char(0xEF) + ansi_char(0xBB) + L"A"},
        {"\xFE" "A", text_ansi, 0, ansi_char(0xFE) + L"A"},
        {std::string("\0\0\xFE" "A", 4), text_ansi, 0, std::wstring(2, L'\0') + ansi_char(0xFE) + L"A"},
        {"plain", text_ansi, 0, L"plain"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        scratch s(L"detect");
        ASSERT_TRUE(put_bytes(s.name, r.bytes));
        encoded_text_file f;
        // Opened for writing as well, since only then could opening change the file and the byte
        // comparison below mean something.
        ASSERT_TRUE(f.open(s.name, _O_RDWR));
        EXPECT_EQ(f.encoding(), r.encoding);
        EXPECT_EQ(f.mark_length(), r.mark);
        EXPECT_EQ(f.tell(), 0);
        EXPECT_EQ(read_chars(f), r.text);
        f.close();
        EXPECT_EQ(get_bytes(s.name), r.bytes); // opening wrote nothing
    }
}

TEST(Encoding, EmptyFileGetsTheDefaultMarkOnlyWhenWritable)
{
    scratch s(L"empty");
    encoded_text_file f;
    ASSERT_TRUE(f.open_as(s.name, _O_RDWR | _O_CREAT, text_utf8));
    EXPECT_EQ(f.encoding(), text_utf8);
    EXPECT_EQ(f.tell(), 0);
    f.close();
    EXPECT_EQ(get_bytes(s.name), "\xEF\xBB\xBF");

    ASSERT_TRUE(put_bytes(s.name, ""));
    // The same empty file, but read-only: no mark can be written, so the default encoding is not
    // applied either and the file stays ANSI.
    ASSERT_TRUE(f.open(s.name, _O_RDONLY));
    EXPECT_EQ(f.encoding(), text_ansi);
    f.close();
    EXPECT_EQ(get_bytes(s.name), "");

    ASSERT_TRUE(f.open(s.name, _O_WRONLY)); // open: UTF-16 little-endian
    EXPECT_EQ(f.encoding(), text_utf16le);
    EXPECT_TRUE(f.write_string(L"hi"));
    f.close();
    EXPECT_EQ(get_bytes(s.name), std::string("\xFF\xFEh\0i\0", 6));

    // Emptied again because the default encoding counts only for an empty file; the step before
    // left six bytes in it.
    ASSERT_TRUE(put_bytes(s.name, ""));
    ASSERT_TRUE(f.open_as(s.name, _O_RDWR, 9)); // no such encoding
    EXPECT_EQ(f.encoding(), text_ansi);
    // 6 is the first value past text_utf32be, so this checks the upper limit itself, where the 9
    // above lies well beyond it.
    EXPECT_FALSE(f.set_encoding(6));
    EXPECT_EQ(f.encoding(), text_ansi);
    f.close();
    EXPECT_EQ(get_bytes(s.name), "");
}

TEST(Encoding, CharacterBeyondTheBmpInEveryEncoding)
{
    struct row {
        text_encoding encoding;
        std::string bytes; // with the mark
    };
    // All rows hold U+1F600. Less 0x10000 that is 0xF600; its upper ten bits are 0x3D and its
    // lower ten 0x200, which gives the pair D83D DE00. UTF-16 stores the two halves, UTF-32 the
    // joined value, UTF-8 the four bytes F0 9F 98 80.
    const row rows[] = {
        {text_utf8, "\xEF\xBB\xBF\xF0\x9F\x98\x80"},
        {text_utf16le, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},
        {text_utf16be, std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
        {text_utf32le, std::string("\xFF\xFE\0\0\x00\xF6\x01\x00", 8)},
        {text_utf32be, std::string("\0\0\xFE\xFF\x00\x01\xF6\x00", 8)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(int(r.encoding));
        scratch s(L"smile");
        encoded_text_file f;
        ASSERT_TRUE(f.open_as(s.name, _O_RDWR | _O_CREAT | _O_TRUNC, r.encoding));
        // The first half must report success although UTF-8 and UTF-32 cannot encode the character
        // until the second call brings the other half.
        ASSERT_TRUE(f.write_char(0xD83D));
        ASSERT_TRUE(f.write_char(0xDE00));
        ASSERT_EQ(f.seek(0, 0), 0);
        EXPECT_EQ(read_chars(f), L"\xD83D\xDE00");
        f.close();
        EXPECT_EQ(get_bytes(s.name), r.bytes);
    }
}

// The surrogate halves of a pair may come in separate writes; a half without
// its partner is written as it stands, never dropped.
TEST(Encoding, SurrogatesOnTheWayOut)
{
    struct row {
        text_encoding encoding;
        std::vector<std::wstring> writes;
        std::string bytes; // after the mark
    };
    // A high surrogate is settled by what follows it. In D83D D83D DE00 the second unit shows that
    // the first has no partner, so the first goes out alone as ED A0 BD and the second joins DE00.
    // In DE00 D83D the order is wrong for a pair, so both stand alone.
    const row rows[] = {
        {text_utf8, {L"\xD83D", L"\xDE00"}, "\xF0\x9F\x98\x80"},
        {text_utf8, {L"\xD83D" L"A"}, "\xED\xA0\xBD" "A"},
        {text_utf8, {L"\xDE00"}, "\xED\xB8\x80"},
        {text_utf8, {L"x\xD83D"}, "x\xED\xA0\xBD"}, // held until close
        {text_utf8, {L"\xD83D\xD83D\xDE00"}, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {text_utf32le, {L"\xD83D" L"A"}, std::string("\x3D\xD8\0\0" "A\0\0\0", 8)},
        {text_utf16be, {L"\xDE00\xD83D"}, std::string("\xDE\x00\xD8\x3D", 4)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        scratch s(L"surrogates");
        encoded_text_file f;
        ASSERT_TRUE(f.open_as(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC, r.encoding));
        for (const std::wstring &w : r.writes)
            ASSERT_TRUE(f.write_string(w));
        EXPECT_TRUE(f.close());
        // The rows leave the mark out, so it is put in front here. It is built with its length
        // because the UTF-32 marks contain zero bytes.
        const bom_entry &m = bom_table[r.encoding];
        EXPECT_EQ(get_bytes(s.name), std::string(reinterpret_cast<const char *>(m.bytes), m.length) + r.bytes);
    }
}

// An ANSI editor typed a byte into a UTF-8 file: the line with it keeps the
// character the editor meant, and every line after it is still read, so an
// INI document rewritten from what was read loses nothing.
TEST(DamagedInput, StrayByteInUtf8ReadsEveryLine)
{
    scratch s(L"stray");
    // E4 announces a three-byte sequence, but the "s" after it is no continuation byte. Only E4
    // may be used up as a stray; taking more would swallow text or the line end.
    ASSERT_TRUE(put_bytes(s.name, "\xEF\xBB\xBF[Zorv]\r\nName=K\xE4se\r\nthird=3\r\nfourth=4\r\nfifth=5\r\n"));
    encoded_text_file f;
    ASSERT_TRUE(f.open(s.name, _O_RDONLY));
    ASSERT_EQ(f.encoding(), text_utf8);
    const std::vector<std::wstring> lines = read_lines(f);
    const std::wstring name = L"Name=K" + ansi_char(0xE4) + L"se";
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"[Zorv]", name, L"third=3", L"fourth=4", L"fifth=5"}));
    f.close();

    scratch out(L"stray_out");
    encoded_text_file w;
    ASSERT_TRUE(w.open_as(out.name, _O_RDWR | _O_CREAT | _O_TRUNC, text_utf8));
    for (const std::wstring &line : lines)
        ASSERT_TRUE(w.write_line(line));
    EXPECT_TRUE(w.close());
    ASSERT_TRUE(w.open(out.name, _O_RDONLY));
    EXPECT_EQ(read_lines(w), lines);
    // In code page 1252 the byte E4 is U+00E4, which UTF-8 writes as C3 A4. Under another code
    // page the character can differ, so the exact bytes are checked only here.
    if (GetACP() == 1252) {
        EXPECT_NE(get_bytes(out.name).find("Name=K\xC3\xA4se\r\nthird=3"), std::string::npos);
    }
}

TEST(DamagedInput, BrokenUtf8SequencesAreReadByteByByte)
{
    // Put before each row so that the file is detected as UTF-8; without it the bytes would be
    // read as ANSI.
    const std::string mark = "\xEF\xBB\xBF";
    struct row {
        std::string bytes;
        std::wstring text;
    };
    // A broken sequence gives up one byte at a time, and decoding starts afresh at the next: E2 82
    // 41 AC reads as four characters, the last a continuation byte with nothing before it. The
    // expected text for C0 80 is built by count because a literal holding only a zero would make
    // an empty string.
    const row rows[] = {
        {"\x80x", ansi_char(0x80) + L"x"},                       // continuation byte out of place
        {"a\xC3(", L"a" + ansi_char(0xC3) + L"("},               // lead byte without continuation
        {"\xE4\r\nb", ansi_char(0xE4) + L"\r\nb"},               // the line end after it stays
        {"\xE2\x82", ansi_char(0xE2) + ansi_char(0x82)},         // cut at the end of the file
        {"\xE2\x82" "A\xAC", ansi_char(0xE2) + ansi_char(0x82) + L"A" + ansi_char(0xAC)},
        {"\xFE\xFF", ansi_char(0xFE) + ansi_char(0xFF)},
        {"\xF8\x88\x80\x80\x80", L" "},                          // five bytes, above U+10FFFF
        {"\xF4\x90\x80\x80", L" "},                              // U+110000
        {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},                   // U+10FFFF
        {"\xED\xA0\xBD", L"\xD83D"},                             // a surrogate as it stands
        {std::string("\xC0\x80", 2), std::wstring(1, L'\0')},    // overlong forms as they stand
        {"\xE2\x82\xAC", L"\x20AC"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        EXPECT_EQ(read_back(mark + r.bytes), r.text);
    }
}

// Sequences and stray bytes across the edges of the read buffer.
TEST(DamagedInput, SequencesAcrossTheBufferEdges)
{
    std::string bytes = "\xEF\xBB\xBF";
    std::wstring want;
    // Makes 13992 bytes: the mark, 3000 rounds of four bytes, 429 four-byte characters and 273
    // stray bytes. The extras come at intervals of 7 and 11 rounds, so the sequences keep shifting
    // against any fixed block size.
    for (int i = 0; i < 3000; ++i) {
        bytes += "\xE2\x82\xAC";
        want += L"\x20AC";
        if (i % 7 == 0) {
            bytes += "\xF0\x9F\x98\x80";
            want += L"\xD83D\xDE00";
        }
        if (i % 11 == 0) {
            // A letter from a to z always follows, so this byte can never become the start of a
            // valid sequence.
            bytes += "\xE4";
            want += ansi_char(0xE4);
        }
        bytes += char('a' + i % 26);
        want += wchar_t('a' + i % 26);
    }
    EXPECT_EQ(read_back(bytes), want);
}

TEST(DamagedInput, UnitsCutShortAtTheEnd)
{
    const std::string tail = std::string("A\0B", 3);
    struct row {
        std::string bytes;
        std::wstring text;
    };
    // What is left over at the end gives one U+FFFD however many bytes it has: one byte in the
    // first row, three (42 00 00) in the third.
    const row rows[] = {
        {std::string("\xFF\xFE", 2) + tail, L"A\xFFFD"},
        {std::string("\xFE\xFF\0A\0", 5), L"A\xFFFD"},
        {std::string("\xFF\xFE\0\0A\0\0\0B\0\0", 11), L"A\xFFFD"},
        {std::string("\0\0\xFE\xFF\0\0\0A\0", 9), L"A\xFFFD"},
        {std::string("\xFF\xFE\0\0\0\0\x11\0", 8), L" "}, // above U+10FFFF
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        EXPECT_EQ(read_back(r.bytes), r.text);
    }
}

TEST(Positions, CountFromTheEndOfTheMark)
{
    scratch s(L"positions");
    ASSERT_TRUE(put_bytes(s.name, std::string("\xFF\xFE" "A\0B\0", 6)));
    encoded_text_file f;
    ASSERT_TRUE(f.open(s.name, _O_RDWR));
    EXPECT_EQ(f.size(), 4);
    wchar_t c;
    ASSERT_TRUE(f.read_char(c));
    EXPECT_EQ(c, L'A');
    // One UTF-16 unit is two bytes, so positions count bytes, not characters.
    EXPECT_EQ(f.tell(), 2);
    ASSERT_EQ(f.seek(2, 0), 2);
    ASSERT_TRUE(f.read_char(c));
    EXPECT_EQ(c, L'B');
    // The end is 4, not 6, as the two bytes of the mark are left out. The write that follows
    // therefore appends.
    ASSERT_EQ(f.seek(0, 2), 4);
    ASSERT_TRUE(f.write_char(L'C'));
    ASSERT_EQ(f.seek(0, 0), 0);
    EXPECT_EQ(read_chars(f), L"ABC");

    // Rewritten in place as the settings documents do: new text, then cut.
    ASSERT_EQ(f.seek(0, 0), 0);
    ASSERT_TRUE(f.write_string(L"Z"));
    // Cuts at the current position, just behind "Z"; without it the old "B" and "C" would still
    // follow.
    EXPECT_TRUE(f.truncate());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(get_bytes(s.name), std::string("\xFF\xFEZ\0", 4));

    // A new mark in place of the old one.
    ASSERT_TRUE(f.open(s.name, _O_RDWR));
    // Must come before write_bom, which writes the mark of the current encoding. The new mark is
    // three bytes against two, so it also covers the first byte of the old text, and the new text
    // has to follow it directly.
    ASSERT_TRUE(f.set_encoding(text_utf8));
    ASSERT_TRUE(f.write_bom());
    ASSERT_TRUE(f.write_string(L"\x00e9"));
    EXPECT_TRUE(f.truncate());
    f.close();
    EXPECT_EQ(get_bytes(s.name), "\xEF\xBB\xBF\xC3\xA9");
}

TEST(NarrowAccess, BytesOfTheAnsiCodePage)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs code page 1252, the system has " << GetACP();
    scratch s(L"narrow");
    encoded_text_file f;
    ASSERT_TRUE(f.open_as(s.name, _O_RDWR | _O_CREAT | _O_TRUNC, text_utf8));
    ASSERT_TRUE(f.put_char_a('\xE9'));
    // In code page 1252 the byte 80 is U+20AC, so one byte given here becomes the three bytes E2
    // 82 AC in the file.
    ASSERT_TRUE(f.write_string_a("\x80\r\nline two"));
    ASSERT_TRUE(f.put_char(L'\x4e2d'));
    ASSERT_EQ(f.seek(0, 0), 0);
    char c;
    ASSERT_TRUE(f.get_char_a(c));
    EXPECT_EQ(c, '\xE9');
    std::string line;
    ASSERT_TRUE(f.read_line_a(line));
    EXPECT_EQ(line, "\x80");
    ASSERT_TRUE(f.read_line_a(line));
    // U+4E2D does not exist in code page 1252 and reads as "?" through the narrow calls, while the
    // file keeps its real bytes E4 B8 AD.
    EXPECT_EQ(line, "line two?");
    EXPECT_FALSE(f.get_char_a(c));
    f.close();
    EXPECT_EQ(get_bytes(s.name), "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\r\nline two\xE4\xB8\xAD");
}

TEST(ReadAll, MissingLockedAndOversizedFilesGiveNothing)
{
    scratch s(L"readall");
    EXPECT_EQ(text_file_read_all(s.name), L"");

    ASSERT_TRUE(put_bytes(s.name, "\xEF\xBB\xBF"));
    EXPECT_EQ(text_file_read_all(s.name), L"");
    ASSERT_TRUE(put_bytes(s.name, "ok"));
    EXPECT_EQ(text_file_read_all(s.name), L"ok");

    // Someone else has it open for writing: it is not read half-written.
    HANDLE h = CreateFileW(s.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle above shares both reading and writing, so the empty result comes from the reader,
    // which does not accept another writer.
    EXPECT_EQ(text_file_read_all(s.name), L"");

    // 128 MiB and one byte (a sparse file: nothing is written).
    LARGE_INTEGER at;
    at.QuadPart = 0x8000001;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    // Closed before the last check, so that the size limit and not the open writer is what makes
    // the result empty.
    CloseHandle(h);
    EXPECT_TRUE(text_file_read_all(s.name).empty());
}

} // namespace
