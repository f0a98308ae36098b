// Tests of the file object, the buffered text file, the handle calls and the
// free file functions.
#include "lib/aw.h"
#include "lib/aw_trap.h"
#include "lib/file.h"
#include "lib/file_handle.h"
#include "lib/file_test_support.h"
#include "lib/file_time.h"
#include "lib/short_path.h"
#include "lib/strings.h"
#include "lib/temp_file.h"
#include "lib/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using namespace file_testing;

namespace {

// On the Windows 9x run every wide entry point of the ANSI/wide layer fails
// as it does on Windows 9x, so a file call that took the wide road shows.
struct narrow_side_traps : testing::Environment {
    std::unique_ptr<aw_side_scope> scope;
    void SetUp() override
    {
        if (!aw_use_wide)
            scope = std::make_unique<aw_side_scope>(false, true);
    }
    void TearDown() override { scope.reset(); }
};
const testing::Environment *const traps = testing::AddGlobalTestEnvironment(new narrow_side_traps);

std::string narrow_ascii(const std::wstring &w)
{
    std::string s;
    for (wchar_t c : w)
        s += char(c);
    return s;
}

TEST(OpenFlags, MapToCreateFile)
{
    struct row {
        unsigned flags, share;
        bool ok;
        DWORD access, share_mode, disposition, attributes;
    };
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const row rows[] = {
        {_O_RDONLY, _SH_DENYNO, true, GENERIC_READ, all, OPEN_EXISTING, 0},
        {_O_WRONLY | _O_EXCL, _SH_DENYNO, true, GENERIC_WRITE, all, OPEN_EXISTING, 0},
        {_O_RDWR | _O_CREAT, _SH_DENYRW, true, rw, 0, OPEN_ALWAYS, 0},
        {_O_WRONLY | _O_TRUNC, _SH_DENYWR, true, GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING, 0},
        {_O_WRONLY | _O_TRUNC | _O_EXCL, _SH_DENYRD, true, GENERIC_WRITE, FILE_SHARE_WRITE, TRUNCATE_EXISTING, 0},
        {_O_WRONLY | _O_CREAT | _O_TRUNC, _SH_DENYNO, true, GENERIC_WRITE, all, CREATE_ALWAYS, 0},
        {_O_WRONLY | _O_CREAT | _O_EXCL, _SH_DENYNO, true, GENERIC_WRITE, all, CREATE_NEW, 0},
        {_O_WRONLY | _O_CREAT | _O_EXCL | _O_TRUNC, _SH_DENYNO, true, GENERIC_WRITE, all, CREATE_NEW, 0},
        {_O_RDONLY | _O_SEQUENTIAL | _O_RANDOM, _SH_DENYNO, true, GENERIC_READ, all, OPEN_EXISTING,
         FILE_FLAG_SEQUENTIAL_SCAN},
        {_O_RDONLY | _O_RANDOM, _SH_DENYNO, true, GENERIC_READ, all, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS},
        {_O_RDWR | _O_CREAT | _O_TEMPORARY | _O_SHORT_LIVED, _SH_DENYRW, true, rw | DELETE, 0, OPEN_ALWAYS,
         FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY},
        {_O_WRONLY | file_o_write_through, _SH_DENYNO, true, GENERIC_WRITE, all, OPEN_EXISTING,
         FILE_FLAG_WRITE_THROUGH},
        {_O_TEXT | _O_BINARY, _SH_DENYNO, true, GENERIC_READ, all, OPEN_EXISTING, 0},
        {3, _SH_DENYNO, false, 0, 0, 0, 0},                      // access 3
        {_O_RDWR | _O_TEMPORARY, _SH_DENYNO, false, 0, 0, 0, 0}, // temporary needs _O_CREAT
        {_O_RDONLY, 0, false, 0, 0, 0, 0},
        {_O_RDONLY, 0x50, false, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << r.flags << " share 0x" << r.share);
        file_create_args a;
        ASSERT_EQ(open_flags_to_create(r.flags, r.share, a), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(a.access, r.access);
        EXPECT_EQ(a.share, r.share_mode);
        EXPECT_EQ(a.disposition, r.disposition);
        EXPECT_EQ(a.attributes, r.attributes);
    }
}

TEST(FileHandle, OpenFailuresCarryTheirReason)
{
    scratch missing(L"missing");
    unsigned long error = 0;
    EXPECT_EQ(file_open_handle(missing.name.c_str(), 3, _SH_DENYNO, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, 22u);
    EXPECT_EQ(file_open_handle(missing.name.c_str(), _O_RDONLY, _SH_DENYNO, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, unsigned(ERROR_FILE_NOT_FOUND));

    file f;
    EXPECT_FALSE(f.open(missing.name, _O_RDONLY, _SH_DENYNO, &error));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.mode, 0);
    EXPECT_EQ(f.read(&error, 1), -1);
}

TEST(FileHandle, ReadWriteSeekAndLargeOffsets)
{
    scratch s(L"handle");
    HANDLE h = file_open_handle(s.name.c_str(), _O_RDWR | _O_CREAT, _SH_DENYNO, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_write(h, "abcdef", 6), 6);
    EXPECT_EQ(file_seek(h, 0, 2), 2);
    char c[4] = {};
    EXPECT_EQ(file_read(h, c, 4), 4);
    EXPECT_EQ(std::string(c, 4), "cdef");
    EXPECT_EQ(file_read(h, c, 4), 0); // end of file
    // A position past 4 GiB keeps its high half (nothing is written there).
    const int64_t beyond = (int64_t(5) << 32) + 7;
    EXPECT_EQ(file_seek(h, 0, beyond), beyond);
    EXPECT_EQ(file_seek(h, 1, -beyond), 0);
    EXPECT_EQ(file_seek(h, 1, -1), -1);
    EXPECT_EQ(file_seek(h, 7, 0), -1);
    EXPECT_EQ(file_close_handle(h), 0);
}

TEST(File, ModesFollowTheAccessAndReopenCloses)
{
    scratch s(L"modes");
    ASSERT_TRUE(put_bytes(s.name, "hello"));
    file f;
    ASSERT_TRUE(f.open(s.name, _O_RDONLY));
    EXPECT_EQ(f.mode, file::mode_readable);
    EXPECT_EQ(f.write("x", 1), -1);
    EXPECT_FALSE(f.write_string(L"x"));
    EXPECT_EQ(f.size(), 5);

    ASSERT_TRUE(f.open(s.name, _O_WRONLY | _O_TRUNC)); // closes the first handle
    EXPECT_EQ(f.mode, file::mode_writable);
    char c;
    EXPECT_EQ(f.read(&c, 1), -1);
    EXPECT_TRUE(f.write_string_a("new"));
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(get_bytes(s.name), "new");

    ASSERT_TRUE(f.open(s.name, _O_RDWR));
    EXPECT_EQ(f.mode, file::mode_readable | file::mode_writable);
    EXPECT_EQ(f.seek(0, 2), 3);
    EXPECT_EQ(f.seek(1, 0), 1);
    EXPECT_TRUE(f.truncate());
    EXPECT_EQ(f.size(), 1);
    EXPECT_EQ(f.tell(), 1);
}

// Line reading on the three classes: CR, LF and CR LF end a line, an empty
// last line is not reported.
TEST(File, LineEndsOnEveryClass)
{
    scratch s(L"lines");
    ASSERT_TRUE(put_bytes(s.name, "a\r\nb\rc\n\nd"));
    std::vector<std::unique_ptr<file>> objects;
    objects.emplace_back(new file);
    objects.emplace_back(new text_file);
    for (auto &f : objects) {
        ASSERT_TRUE(f->open(s.name, _O_RDONLY));
        std::vector<std::string> got;
        std::string line;
        while (f->read_line_a(line))
            got.push_back(line);
        EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "", "d"}));
        EXPECT_FALSE(f->read_line_a(line));
        EXPECT_EQ(line, "");

        ASSERT_TRUE(f->seek(0, 0) == 0);
        std::wstring wide;
        ASSERT_TRUE(f->read_line(wide));
        EXPECT_EQ(wide, L"a");
    }
    objects.clear();
    ASSERT_TRUE(put_bytes(s.name, "x\r\n\r\n"));
    text_file t;
    ASSERT_TRUE(t.open(s.name, _O_RDONLY));
    std::string line;
    EXPECT_TRUE(t.read_line_a(line));
    EXPECT_EQ(line, "x");
    EXPECT_TRUE(t.read_line_a(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(t.read_line_a(line));
}

TEST(File, WriteTextPutsCrBeforeEveryLf)
{
    scratch s(L"wtext");
    file f;
    ASSERT_TRUE(f.open(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC));
    EXPECT_EQ(f.write_text("a\nb", 3), 3);
    EXPECT_EQ(f.write_text("\r\n\n", 3), 3);
    f.close();
    EXPECT_EQ(get_bytes(s.name), "a\r\nb\r\r\n\r\n");

    ASSERT_TRUE(f.open(s.name, _O_RDONLY));
    EXPECT_EQ(f.write_text("a\nb", 3), -1); // not writable: reported, not swallowed
}

TEST(File, CharactersInTheAnsiCodePage)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs code page 1252, the system has " << GetACP();
    scratch s(L"chars");
    file f;
    ASSERT_TRUE(f.open(s.name, _O_RDWR | _O_CREAT | _O_TRUNC));
    EXPECT_TRUE(f.put_char(L'\x00e9'));   // é
    EXPECT_TRUE(f.put_char(L'\x20ac'));   // €
    EXPECT_TRUE(f.put_char(L'\x0416'));   // not in the code page
    EXPECT_TRUE(f.put_char_a('z'));
    EXPECT_TRUE(f.write_string(L"\x00fc\x4e2d"));
    EXPECT_EQ(get_bytes(s.name), "\xe9\x80?z\xfc?");
    f.seek(0, 0);
    wchar_t w;
    ASSERT_TRUE(f.get_char(w));
    EXPECT_EQ(w, L'\x00e9');
    ASSERT_TRUE(f.get_char(w));
    EXPECT_EQ(w, L'\x20ac');
    char c;
    ASSERT_TRUE(f.get_char_a(c));
    EXPECT_EQ(c, '?');
}

TEST(TextFile, ReadsAndWritesMixAtTheLogicalPosition)
{
    scratch s(L"mix");
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data += char('a' + i % 26);
    ASSERT_TRUE(put_bytes(s.name, data));

    text_file t;
    ASSERT_TRUE(t.open(s.name, _O_RDWR));
    char buf[10];
    ASSERT_EQ(t.read(buf, 10), 10); // the buffer now holds more
    EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    EXPECT_EQ(t.write("XYZ", 3), 3); // lands behind the ten bytes read
    ASSERT_EQ(t.read(buf, 2), 2);   // writes the three bytes out first
    EXPECT_EQ(std::string(buf, 2), data.substr(13, 2));
    EXPECT_EQ(t.tell(), 15);
    // A read larger than the buffer, across its end.
    std::string big(6000, 0);
    ASSERT_EQ(t.read(big.data(), big.size()), 6000);
    EXPECT_EQ(big, data.substr(15, 6000));
    // A write larger than the buffer goes straight to the file.
    std::string block(5000, '#');
    ASSERT_EQ(t.seek(9000, 0), 9000);
    ASSERT_EQ(t.write(block.data(), block.size()), 5000);
    EXPECT_EQ(t.size(), 14000);
    EXPECT_TRUE(t.write_line(L"end"));
    EXPECT_TRUE(t.close());

    std::string want = data;
    want.replace(10, 3, "XYZ");
    want.replace(9000, 1000, block);
    want += "end\r\n";
    EXPECT_EQ(get_bytes(s.name), want);
}

TEST(TextFile, ManySmallWritesArriveInOrder)
{
    scratch s(L"small");
    text_file t;
    ASSERT_TRUE(t.open(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC));
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        std::string piece = std::to_string(i) + ",";
        want += piece;
        ASSERT_TRUE(t.write_string_a(piece));
    }
    EXPECT_EQ(t.tell(), int64_t(want.size()));
    t.close();
    EXPECT_EQ(get_bytes(s.name), want);
}

// A disk that fills up: every write that does not reach the disk is reported,
// and output kept pending reaches the file once there is room again.
TEST(TextFile, FullDiskIsReportedNotSwallowed)
{
    scratch s(L"full");
    {
        on_small_disk<text_file> t;
        ASSERT_TRUE(t.open(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC));
        t.room = 100;
        std::string line(60, 'x');
        bool all = true;
        for (int i = 0; i < 200 && all; ++i)
            all = t.write_string_a(line);
        EXPECT_FALSE(all); // failed once the buffer could not be written out
        EXPECT_FALSE(t.close());
    }
    EXPECT_EQ(get_bytes(s.name).size(), 100u);

    // Room runs out in the middle of the buffer: the rest stays pending.
    {
        on_small_disk<text_file> t;
        ASSERT_TRUE(t.open(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC));
        t.room = 1000;
        std::string text(4000, 'a');
        ASSERT_EQ(t.write(text.data(), text.size()), 4000); // buffered
        ASSERT_EQ(t.write("b", 1), 1);
        EXPECT_EQ(t.write(text.data(), 200), 0); // does not fit: flushing fails
        t.room = 100000;                         // space freed
        EXPECT_TRUE(t.close());                  // the pending rest goes out
        EXPECT_EQ(get_bytes(s.name), text + "b");
    }
    // An unbuffered file object reports the failing write at once.
    {
        on_small_disk<file> f;
        ASSERT_TRUE(f.open(s.name, _O_WRONLY | _O_CREAT | _O_TRUNC));
        f.room = 3;
        EXPECT_FALSE(f.write_string_a("abcdef"));
        EXPECT_EQ(f.write("x", 1), -1);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    }
}

// The system's own full-disk error: Wine's drive Z: reaches /dev/full, which
// refuses every write with "no space left".
TEST(TextFile, FullDeviceGivesAFailedClose)
{
    text_file t;
    if (!t.open(L"Z:\\dev\\full", _O_WRONLY))
        GTEST_SKIP() << "no Z:\\dev\\full here";
    EXPECT_TRUE(t.write_line(L"buffered, not written yet"));
    EXPECT_FALSE(t.close());
    file f;
    ASSERT_TRUE(f.open(L"Z:\\dev\\full", _O_WRONLY));
    EXPECT_EQ(f.write("x", 1), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
}

// The file is cut short by another program while it is being read.
TEST(TextFile, FileCutShortWhileReading)
{
    scratch s(L"vanish");
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(put_bytes(s.name, data));
    text_file t;
    ASSERT_TRUE(t.open(s.name, _O_RDONLY, _SH_DENYNO));
    std::string line;
    ASSERT_TRUE(t.read_line_a(line));
    EXPECT_EQ(line, "line 0");

    HANDLE other = CreateFileW(s.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetEndOfFile(other)); // empty now
    CloseHandle(other);

    int lines = 1;
    while (t.read_line_a(line))
        ++lines;
    // What was buffered before the cut is read, then the end comes cleanly.
    EXPECT_GE(lines, 2);
    EXPECT_LT(lines, 1000);
    EXPECT_EQ(t.size(), 0);
}

TEST(TempFile, NamesFollowTheGeneratorAndSkipExistingFiles)
{
    const std::wstring dir = temp_path();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), L'\\');
    const std::wstring prefix = dir + L"zvt" + std::to_wstring(GetCurrentProcessId());

    temp_name_generator.state = 0; // as in a fresh process
    file a;
    ASSERT_TRUE(file_create_temp(a, prefix, _O_RDWR | _O_BINARY));
    std::wstring first = prefix + L"8fd.tmp";
    EXPECT_TRUE(file_exists(first));
    EXPECT_TRUE(a.write_string_a("scratch"));

    // The next name exists already: the one after it is taken.
    const std::wstring second = prefix + L"kg.tmp";
    ASSERT_TRUE(put_bytes(second, "in the way"));
    text_file b;
    ASSERT_TRUE(file_create_temp(b, prefix, _O_RDWR | _O_BINARY));
    EXPECT_TRUE(file_exists(prefix + L"2qh.tmp"));

    a.close();
    b.close();
    EXPECT_FALSE(file_exists(first)); // deleted with its handle
    EXPECT_FALSE(file_exists(prefix + L"2qh.tmp"));
    EXPECT_EQ(get_bytes(second), "in the way");
    DeleteFileW(second.c_str());

    // A failure other than an existing name ends the attempts.
    file c;
    uint32_t before = temp_name_generator.state;
    EXPECT_FALSE(file_create_temp(c, dir + L"no such dir\\ini", _O_RDWR));
    EXPECT_EQ(temp_name_generator.state, (before * 4096 + 150889) % 714025);
}

TEST(FileInfo, ExistsCanWriteAndTime)
{
    scratch s(L"info");
    EXPECT_FALSE(file_exists(s.name));
    EXPECT_FALSE(file_can_write(s.name));
    EXPECT_FALSE(file_exists(L""));
    file_stamp st;
    EXPECT_EQ(file_time(s.name, st), -1);

    ASSERT_TRUE(put_bytes(s.name, "x"));
    EXPECT_TRUE(file_exists(s.name));
    EXPECT_TRUE(file_can_write(s.name));
    // Open by someone else who denies writing.
    HANDLE h = CreateFileW(s.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(file_can_write(s.name));
    CloseHandle(h);
    // A directory exists but is no file to write.
    const std::wstring dir = temp_path();
    EXPECT_TRUE(file_exists(dir + L"."));
    EXPECT_FALSE(file_can_write(dir + L"."));

    // The last-write time, packed in local time.
    SYSTEMTIME local = {2004, 2, 0, 29, 23, 59, 58, 765};
    FILETIME lft, ft;
    ASSERT_TRUE(SystemTimeToFileTime(&local, &lft));
    ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &ft));
    h = CreateFileW(s.name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    ASSERT_EQ(file_time(s.name, st), 0);
    EXPECT_EQ(st, file_stamp_pack(2004, 2, 29, 23, 59, 58, 765));
    EXPECT_EQ(st.date, 2004u | 2u << 12 | 29u << 16 | 23u << 21 | 59u << 26);
    EXPECT_EQ(st.time, 58u | 765u << 6);
    EXPECT_FALSE(st == file_stamp_pack(2004, 2, 29, 23, 59, 58, 764));
}

// A file with a long name in a directory with a long name, in the
// temporary directory; both are removed again.
struct long_named_file {
    std::wstring dir, name;
    long_named_file(const wchar_t *dir_name, const wchar_t *file_name)
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = std::wstring(tmp) + dir_name + std::to_wstring(GetCurrentProcessId());
        name = dir + L"\\" + file_name;
        CreateDirectoryW(dir.c_str(), nullptr);
        put_bytes(name, "x");
    }
    ~long_named_file()
    {
        DeleteFileW(name.c_str());
        RemoveDirectoryW(dir.c_str());
    }
};

TEST(ShortPath, ComponentsBecomeTheirShortNames)
{
    long_named_file f(L"zv long directory ", L"a rather long file name.text");
    const std::wstring &dir = f.dir, &name = f.name;
    ASSERT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string in = narrow_ascii(name);
    char out[MAX_PATH];
    path_short_name_a(in.c_str(), out, sizeof out);
    std::string s = out;
    EXPECT_NE(s, in);
    EXPECT_EQ(s.substr(0, 3), in.substr(0, 3)); // the drive stays
    // Every component is an 8.3 name now, and the path names the same file.
    size_t start = 3;
    while (start < s.size()) {
        size_t end = s.find('\\', start);
        if (end == std::string::npos)
            end = s.size();
        EXPECT_LE(end - start, 12u) << s;
        EXPECT_EQ(s.substr(start, end - start).find(' '), std::string::npos) << s;
        start = end + 1;
    }
    EXPECT_NE(GetFileAttributesA(out), INVALID_FILE_ATTRIBUTES);

    // From a missing component on, the rest stays as it is.
    const std::string missing = narrow_ascii(dir) + "\\no such dir\\file name.txt";
    path_short_name_a(missing.c_str(), out, sizeof out);
    s = out;
    EXPECT_EQ(s.substr(s.size() - 26), "\\no such dir\\file name.txt");
    EXPECT_EQ(s.find("zv long directory"), std::string::npos);

    // A result that does not fit gives the input, cut to the buffer.
    char small[8];
    path_short_name_a(in.c_str(), small, sizeof small);
    EXPECT_EQ(std::string(small), in.substr(0, 7));
    path_short_name_a("..\\.\\x:", out, sizeof out);
    EXPECT_EQ(std::string(out), "..\\.\\x:");
}

// A '*' or '?' in the path is no name of its own: looking it up would put the
// name of whichever file matches in its place, so that the result names
// another file. From such a component on the path stays as it is.
TEST(ShortPath, WildcardsNameNoOtherFile)
{
    long_named_file f(L"zv wild directory ", L"another long file name.text");
    ASSERT_NE(GetFileAttributesW(f.name.c_str()), INVALID_FILE_ATTRIBUTES);
    const std::string d = narrow_ascii(f.dir);
    // What follows the directory; each pattern matches the file.
    for (const std::string tail : {"\\*", "\\another*", "\\another long file name.tex?", "\\*\\x.txt"}) {
        char out[MAX_PATH];
        path_short_name_a((d + tail).c_str(), out, sizeof out);
        const std::string s = out;
        ASSERT_GE(s.size(), tail.size()) << tail;
        EXPECT_EQ(s.substr(s.size() - tail.size()), tail) << s;
        EXPECT_EQ(s.find("zv wild directory"), std::string::npos) << s; // the directory still shortened
    }
}

// A name with a character the ANSI code page cannot hold: the wide side
// keeps it, the narrow side of Windows 9x cannot reach such a file.
TEST(FileNames, CharacterOutsideTheAnsiCodePage)
{
    const wchar_t odd = L'\x0416'; // Cyrillic Zhe
    BOOL lost = FALSE;
    char b[4];
    WideCharToMultiByte(CP_ACP, 0, &odd, 1, b, sizeof b, nullptr, &lost);
    if (!lost)
        GTEST_SKIP() << "the code page " << GetACP() << " holds the character";
    const char *winver = getenv("ZV_WINVER");
    ASSERT_NE(winver, nullptr);
    EXPECT_EQ(bool(aw_use_wide), std::string(winver) != "win98");

    scratch s(std::wstring(L"name_") + odd);
    text_file t;
    bool opened = t.open(s.name, _O_RDWR | _O_CREAT | _O_TRUNC);
    if (aw_use_wide) {
        ASSERT_TRUE(opened);
        EXPECT_TRUE(t.write_line(L"wide"));
        EXPECT_TRUE(t.close());
        EXPECT_TRUE(file_exists(s.name));
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(s.name.c_str(), &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ(std::wstring(fd.cFileName), s.name.substr(s.name.rfind(L'\\') + 1));
        EXPECT_EQ(get_bytes(s.name), "wide\r\n");
    } else {
        // The name reaches Windows with '?' in place of the character.
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file_exists(s.name));
        EXPECT_EQ(get_bytes(s.name), "<missing>");
    }
}


std::wstring list_dir()
{
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return std::wstring(t) + L"zv_list_" + std::to_wstring(GetCurrentProcessId());
}

TEST(ListFiles, SkipsDotEntries)
{
    std::wstring dir = list_dir();
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    put_bytes(dir + L"\\a.txt", "x");
    std::vector<std::wstring> dirs, all;
    EXPECT_TRUE(list_files(dirs, dir + L"\\*", FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_THAT(dirs, testing::ElementsAre(L"sub"));
    EXPECT_TRUE(list_files(all, dir + L"\\*.txt", ~DWORD(0)));
    EXPECT_THAT(all, testing::ElementsAre(L"a.txt"));
    EXPECT_FALSE(list_files(all, dir + L"\\nothere\\*", ~DWORD(0)));
    DeleteFileW((dir + L"\\a.txt").c_str());
    RemoveDirectoryW((dir + L"\\sub").c_str());
    RemoveDirectoryW(dir.c_str());
}

} // namespace
