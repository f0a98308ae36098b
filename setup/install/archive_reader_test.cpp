// The package reader through setup's Win32 side: archives written by the
// packer's writer, extracted, listed and tested in scratch folders; damaged
// archives and bad member names as tables.
#include "setup/install/archive_io_win32.h"
#include "setup/install/archive_reader.h"
#include "lib/crc32.h"
#include "setup/lib/setup_log.h"
#include "tools/zvpack/archive_writer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Allocations of the reader's buffer size fail while this is set.
static bool refuse_buffers = false;

// (The library's operator delete frees with free().)
void *operator new(size_t size)
{
    // Only a request of exactly 32736 bytes is refused, so strings, vectors and the test framework
    // keep working while the flag is set. The refusal is thrown as bad_alloc because this form of
    // new must not return null.
    if (refuse_buffers && size == archive_buffer_size)
        throw std::bad_alloc();
    // A request for 0 bytes still has to yield a non-null pointer, so it becomes a request for
    // one.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

namespace {

// The text of each message box shown through record_box, oldest first. The fixture empties it
// before each test, and a test that runs several archives clears it again before it looks at the
// last entry.
std::vector<std::wstring> boxes;
int record_box(const MSGBOXPARAMSW &p)
{
    boxes.push_back(p.lpszText);
    // The hook answers at once, so a run that reports an error does not wait for a user.
    return IDOK;
}

std::wstring scratch(const std::wstring &tag)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id keeps test programs running at the same time apart; within one program the
    // tag has to be unique, or two tests would share a folder. GetTempPathW ends its result with a
    // backslash, so none is added here.
    std::wstring d = std::wstring(tmp) + L"zvarc_" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

std::string narrow(const std::wstring &w)
{
    char buf[1024];
    // The length is passed explicitly, so no terminator is converted and n is the exact byte
    // count. An empty path, or one needing more than 1024 bytes, makes the call return 0 and gives
    // an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), buf, sizeof buf, nullptr, nullptr);
    return std::string(buf, n);
}

void put_file(const std::wstring &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path.c_str(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool get_file(const std::wstring &path, std::vector<uint8_t> &bytes)
{
    std::ifstream f(path.c_str(), std::ios::binary);
    // On failure the caller's vector is left as it was. DamagedCompressedMembers relies on the
    // false result as its test for a missing file.
    if (!f)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A path in the source or build tree, through Wine's drive Z:.
std::wstring tree_path(const char *variable, const char *relative)
{
    // An unset variable counts as an empty string and leaves only the drive and the relative part,
    // so the failure shows up where the caller opens the file. Bytes go through unsigned char so
    // that those from 0x80 up are not sign-extended into wrong wide characters.
    const char *top = std::getenv(variable);
    std::wstring path = L"Z:";
    for (const char *p = top ? top : ""; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    for (const char *p = relative; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return path;
}

std::vector<archive_member> corpus()
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(28);
    std::vector<archive_member> m;
    auto add = [&](const char *name, size_t size, uint16_t attr) {
        archive_member a;
        a.name = name;
        a.data.resize(size);
        for (auto &b : a.data)
            b = uint8_t(rng());
        // The time is taken before the member is appended, so the first gets 1600000000, the
        // second 1600001000 and so on. Distinct values reveal a time applied to the wrong member.
        a.mtime = 1600000000u + uint32_t(m.size()) * 1000;
        a.attributes = attr;
        m.push_back(a);
    };
    // The sizes go round the 32736-byte buffer: nothing, one byte, just over one buffer (33000)
    // and more than nine of them (300000). The attributes are archive (0x20) alone or with
    // read-only (0x21), hidden (0x22) or system (0x24). ZvpackExeArchivesExtract picks members by
    // index, so keep the order.
    add("empty.txt", 0, 0x20);
    add("one.bin", 1, 0x20);
    add("random.bin", 300000, 0x20);
    // This name and the next differ in the case of their extension and in folder depth;
    // ListAndTestWriteNothing expects one pattern to select both, so "*" also has to run across
    // backslashes.
    add("sub\\deeper\\inner.ZVI", 5000, 0x21);
    add("sub\\edition.zvi", 77, 0x22);
    // The byte 0xE9 lies outside ASCII, so this name passes through the ANSI code page on its way
    // to the file system.
    add("caf\xe9.txt", 40000, 0x20);
    add("system.dat", 33000, 0x24);
    // Text that compresses, read from this test's own source tree.
    archive_member text;
    text.name = "sub\\reader.txt";
    EXPECT_TRUE(get_file(tree_path("ZV_SOURCE_DIR", "/setup/install/archive_reader.cpp"), text.data));
    EXPECT_GT(text.data.size(), 1000u);
    for (int k = 0; k < 6; ++k)
        text.data.insert(text.data.end(), text.data.begin(), text.data.begin() + long(text.data.size() / 2));
    text.mtime = 1234567890;
    m.push_back(text);
    // A program (the first 2 MB of this test's own) and a skin picture made
    // by the build: together with the rest, a corpus of about 2.7 MB.
    archive_member program;
    program.name = "bin\\program.exe";
    wchar_t self[MAX_PATH];
    EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    EXPECT_TRUE(get_file(self, program.data));
    EXPECT_GT(program.data.size(), size_t(2) << 20);
    // The minimum matters when the check above fails: that check does not stop the test, and a
    // plain resize would pad a smaller program with zeros.
    program.data.resize(std::min(program.data.size(), size_t(2) << 20));
    program.mtime = 1500000000;
    m.push_back(program);
    archive_member picture;
    picture.name = "skins\\background.bmp";
    EXPECT_TRUE(get_file(tree_path("ZV_BINARY_DIR", "/skins/Modern/port_bg.bmp"), picture.data));
    picture.mtime = 1500000001;
    m.push_back(picture);
    return m;
}

struct run_result {
    int code;
    archive_state state;
};

// Runs labour once and hands back its code together with the state it left, so that tests can read
// the counters. The list file and the totals stay the caller's. The patterns come by value because
// argv needs writable characters that live until labour returns.
run_result run(const std::wstring &archive, char command, const std::wstring &target,
               std::vector<std::string> patterns, std::FILE *list = nullptr, uint64_t *stats = nullptr)
{
    archive_io_win32 io;
    run_result r{};
    r.state.archive_command = command;
    r.state.archive_target_dir = target;
    r.state.archive_list_file = list;
    r.state.archive_stats = stats;
    // A copy of its own, since labour rewrites slashes in the path in place.
    std::string path = narrow(archive);
    std::vector<char *> argv = {const_cast<char *>("labour"), path.data()};
    for (auto &p : patterns)
        argv.push_back(p.data());
    // Two entries precede the patterns, so an empty pattern list gives a count of 2 and selects
    // nothing.
    r.code = labour(r.state, io, int(argv.size()), argv.data());
    return r;
}

std::wstring write_archive(const std::wstring &dir, const std::wstring &name, const std::vector<archive_member> &m,
                           size_t prefix = 0)
{
    std::string error;
    // The prefix puts filler bytes of 0x5A in front of the archive, which makes the reader search
    // for the start record instead of finding it at offset 0.
    std::vector<uint8_t> bytes = archive_write(m, std::vector<uint8_t>(prefix, 0x5A), error);
    EXPECT_FALSE(bytes.empty()) << error;
    std::wstring path = dir + L"\\" + name;
    put_file(path, bytes);
    return path;
}

class ArchiveReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before the first run, or an error would open a real message box.
        setup_box_show = record_box;
        boxes.clear();
    }
};

// Extracts the whole corpus for each method and prefix and compares contents, times, attributes
// and the list file. The same target is then extracted over twice more, first replacing the files
// and then with overwriting off, so the order of the three runs matters.
TEST_F(ArchiveReader, ExtractsEveryMemberWithTimesAndAttributes)
{
    // Stored, compressed, the smaller of the two; behind no prefix and 20 KB.
    for (int method : {0, 3, -1})
    for (size_t prefix : {size_t(0), size_t(20 * 1024)}) {
        // Adding 1 to the method turns -1, 0 and 3 into 0, 1 and 4, which keeps a minus sign out
        // of the folder name and gives each of the six combinations its own folder.
        std::wstring dir = scratch(L"x" + std::to_wstring(prefix) + L"m" + std::to_wstring(method + 1));
        auto members = corpus();
        for (auto &m : members)
            m.method = method;
        std::wstring archive = write_archive(dir, L"DATA.FOO", members, prefix);
        std::wstring target = dir + L"\\out";
        std::wstring list_path = dir + L"\\_INSTFIL.LST";
        std::FILE *list = _wfopen(list_path.c_str(), L"wb");
        // The reader opens the archive while another read-only handle is held.
        HANDLE held = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Without the extension: ".FOO" is appended.
        std::wstring no_ext = archive.substr(0, archive.size() - 4);
        run_result r = run(no_ext, 'x', target, {"*"}, list);
        CloseHandle(held);
        // Closing flushes the names still buffered; the list is read back further down.
        std::fclose(list);
        ASSERT_EQ(r.code, 0) << (boxes.empty() ? std::wstring() : boxes[0]).c_str();
        EXPECT_EQ(r.state.archive_matched, members.size());
        std::string listed;
        for (const auto &m : members) {
            std::wstring wname(m.name.size(), 0);
            // The wide name is sized by the byte count, which fits as long as the code page uses
            // one byte per character.
            MultiByteToWideChar(CP_ACP, 0, m.name.data(), int(m.name.size()), &wname[0], int(wname.size()));
            std::wstring path = target + L"\\" + wname;
            std::vector<uint8_t> got;
            ASSERT_TRUE(get_file(path, got)) << m.name;
            EXPECT_EQ(got, m.data) << m.name;
            struct _stat64 st;
            ASSERT_EQ(_wstat64(path.c_str(), &st), 0);
            EXPECT_EQ(uint32_t(st.st_mtime), m.mtime) << m.name;
            // The mask 0x27 keeps read-only, hidden, system and archive, the bits the corpus sets,
            // and ignores whatever else the file system reports.
            EXPECT_EQ(GetFileAttributesW(path.c_str()) & 0x27, m.attributes) << m.name;
            listed += m.name + "\n";
        }
        std::vector<uint8_t> list_bytes;
        get_file(list_path, list_bytes);
        // Names are expected in archive order, in their narrow form and each ended by a bare line
        // feed; the list was opened in binary mode, so no carriage return is put in.
        EXPECT_EQ(std::string(list_bytes.begin(), list_bytes.end()), listed);
        // Again over the read-only, hidden and system files: replaced.
        r = run(archive, 'x', target, {"*"});
        EXPECT_EQ(r.code, 0);
        // Not overwriting: every member skipped, none bad.
        archive_io_win32 io;
        // The state is built by hand because run offers no way to switch overwriting off.
        archive_state s;
        s.archive_command = 'x';
        s.archive_target_dir = target;
        s.archive_overwrite = false;
        std::string path = narrow(archive);
        char star[] = "*";
        char *argv[] = {const_cast<char *>("labour"), path.data(), star};
        EXPECT_EQ(labour(s, io, 3, argv), 0);
        EXPECT_EQ(s.archive_skipped, members.size());
    }
}

TEST_F(ArchiveReader, ListAndTestWriteNothing)
{
    std::wstring dir = scratch(L"v");
    auto members = corpus();
    std::wstring archive = write_archive(dir, L"DATA.FOO", members);
    // The totals start at 1 rather than 0, so the comparison below also proves that labour clears
    // them before it adds.
    uint64_t stats[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    run_result r = run(archive, 'v', dir + L"\\none", {"*"}, nullptr, stats);
    EXPECT_EQ(r.code, 0);
    uint64_t expect[8] = {};
    for (const auto &m : members)
        for (int i = 0; i < 8; ++i) {
            // Cluster sizes double from 512 to 65536 bytes and each member is rounded up to whole
            // clusters. With 512, a member of 33000 bytes counts as 65 clusters or 33280 bytes,
            // one of 1 byte as 512 and an empty one as 0.
            uint64_t c = uint64_t(512) << i;
            expect[i] += (m.data.size() + c - 1) / c * c;
        }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(stats[i], expect[i]) << i;
    // Both cases of the pattern select the two edition files.
    for (const char *p : {"*.ZVI", "*.zvi"}) {
        r = run(archive, 'v', L"", {p});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.state.archive_matched, 2u) << p;
    }
    // No pattern: nothing selected, success.
    r = run(archive, 'x', dir + L"\\none", {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.state.archive_matched, 0u);
    r = run(archive, 't', dir + L"\\none", {"*"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.state.archive_matched, members.size());
    // Checked after the list run, the extraction without patterns and the test run, so it covers
    // all three: none may create the target folder.
    EXPECT_EQ(GetFileAttributesW((dir + L"\\none").c_str()), INVALID_FILE_ATTRIBUTES);
    // One member alone.
    r = run(archive, 'x', dir + L"\\one", {"one.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.state.archive_matched, 1u);
    EXPECT_NE(GetFileAttributesW((dir + L"\\one\\one.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dir + L"\\one\\empty.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Recomputes a record's check after a test has changed its body, so that the reader gets past the
// check to the changed field. The length at offset 4 is little-endian and counts the body from
// offset 6 including the two check bytes at its end. For the start record it is 17: bytes 6 to 20
// are folded and the check lies at 21 and 22. The length must be at least 2 and the record must
// lie within the vector.
void refold(std::vector<uint8_t> &a, size_t record)
{
    size_t l = a[record + 4] | a[record + 5] << 8;
    uint16_t c = crc16_fold(&a[record + 6], l - 2);
    a[record + 6 + l - 2] = uint8_t(c);
    a[record + 6 + l - 1] = uint8_t(c >> 8);
}

TEST_F(ArchiveReader, DamagedArchives)
{
    std::wstring dir = scratch(L"d");
    std::vector<archive_member> two(2);
    two[0].name = "a.txt";
    two[0].data = {'h', 'e', 'l', 'l', 'o'};
    two[1].name = "b.txt";
    two[1].data = {'w', 'o', 'r', 'l', 'd', '!'};
    std::string error;
    const std::vector<uint8_t> good = archive_write(two, {}, error);
    // A record is a 6-byte head and its body. The start record takes 23 bytes, a local body 28
    // plus the name, a directory body 32 plus the name, and the end record 6. With 5-letter names
    // this puts the local records at 23 and 67 and the directory records at 112 and 155, in 204
    // bytes altogether. The next line stops the test if the writer's layout changes, as the edits
    // below would then hit the wrong bytes.
    const size_t local0 = 23, local1 = local0 + 6 + 33 + 5, dir0 = local1 + 6 + 33 + 6, dir1 = dir0 + 6 + 37;
    ASSERT_EQ(good.size(), dir1 + 6 + 37 + 6);
    using edit = void (*)(std::vector<uint8_t> &);
    struct damage {
        const char *what;
        edit change;
        int code;
        unsigned long bad;
    };
    // The edits are plain function pointers, so their lambdas cannot capture; static variables can
    // be used without a capture.
    static size_t l0 = local0, l1 = local1, d0 = dir0;
    const damage cases[] = {
        {"intact", [](std::vector<uint8_t> &) {}, 0, 0},
        {"under 26 bytes", [](std::vector<uint8_t> &a) { a.resize(25); }, 3, 0},
        {"no start signature", [](std::vector<uint8_t> &a) { a[2] = 0; }, 3, 0},
        {"bad start check", [](std::vector<uint8_t> &a) { a[21] ^= 1; }, 3, 0},
        {"start type 2", [](std::vector<uint8_t> &a) { a[6] = 2; refold(a, 0); }, 4, 0},
        {"start items past the body", [](std::vector<uint8_t> &a) { a[17] = 9; refold(a, 0); }, 3, 0},
        {"bad directory id", [](std::vector<uint8_t> &a) { a[d0 + 2] = 9; }, 3, 0},
        {"bad directory check", [](std::vector<uint8_t> &a) { a[d0 + 20] ^= 1; }, 3, 0},
        {"directory cut", [](std::vector<uint8_t> &a) { a.resize(d0 + 20); }, 3, 0},
        {"directory past the end", [](std::vector<uint8_t> &a) { a[12] = 0xF0; refold(a, 0); }, 3, 0},
        {"directory name past the body", [](std::vector<uint8_t> &a) { a[d0 + 6 + 28] = 200; refold(a, d0); }, 3, 0},
        {"directory name length field inside the fixed fields",
         [](std::vector<uint8_t> &a) { a[d0 + 7] = 20; refold(a, d0); }, 3, 0},
        {"flipped data byte", [](std::vector<uint8_t> &a) { a[l0 + 6 + 33] ^= 1; }, 10, 1},
        {"local size off by one", [](std::vector<uint8_t> &a) { a[l0 + 6 + 10] += 1; refold(a, l0); }, 10, 1},
        {"both sizes off by one", [](std::vector<uint8_t> &a) {
             // Both sizes are raised in both records and the checks renewed, so the records agree
             // with each other and a 5-byte member claims 6. Only the check of the member's data
             // can notice it.
             a[l0 + 6 + 10] += 1; a[l0 + 6 + 14] += 1; refold(a, l0);
             a[d0 + 6 + 14] += 1; a[d0 + 6 + 18] += 1; refold(a, d0); }, 10, 1},
        {"method 1", [](std::vector<uint8_t> &a) { a[d0 + 6 + 27] = 1; refold(a, d0); }, 10, 1},
        {"method 2", [](std::vector<uint8_t> &a) { a[d0 + 6 + 27] = 2; refold(a, d0); }, 10, 1},
        {"method 4", [](std::vector<uint8_t> &a) { a[d0 + 6 + 27] = 4; refold(a, d0); }, 10, 1},
        {"bad local signature", [](std::vector<uint8_t> &a) { a[l1 + 3] = 9; }, 10, 1},
        {"bad local type", [](std::vector<uint8_t> &a) { a[l1 + 6] = 2; refold(a, l1); }, 10, 1},
        {"bad local check", [](std::vector<uint8_t> &a) { a[l1 + 6 + 2] ^= 1; }, 10, 1},
        {"lh2long", [](std::vector<uint8_t> &a) { a[l1 + 4] = 0xFF; a[l1 + 5] = 0xFF; }, 10, 1},
        {"records differ", [](std::vector<uint8_t> &a) { a[l1 + 6 + 23] = 3; refold(a, l1); }, 10, 1},
    };
    (void)l1;
    for (const auto &c : cases) {
        // Each case changes a fresh copy, so the damage does not add up.
        std::vector<uint8_t> a = good;
        c.change(a);
        std::wstring path = dir + L"\\DAMAGED.FOO";
        put_file(path, a);
        std::wstring target = dir + L"\\t";
        boxes.clear();
        run_result r = run(path, 'x', target, {"*"});
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.state.archive_bad_count, c.bad) << c.what;
        // These codes concern the archive as a whole, and the run has to stop before the target
        // folder is created.
        if (c.code == 3 || c.code == 4) {
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
        }
        if (c.code == 10) {
            // Stops the test when no box was shown, because back() on an empty vector is
            // undefined.
            ASSERT_FALSE(boxes.empty()) << c.what;
            EXPECT_EQ(boxes.back(), L"1 bad file detected\n") << c.what;
        }
        // Nothing of a failing member is left, not even its temporary file.
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW((target + L"\\~zvx*").c_str(), &fd);
        EXPECT_EQ(f, INVALID_HANDLE_VALUE) << c.what;
        if (f != INVALID_HANDLE_VALUE)
            FindClose(f);
        // The undamaged member of a case may have been extracted. Both files have to go, since
        // RemoveDirectoryW removes only an empty folder and the next case expects to start without
        // a target.
        for (const char *n : {"\\a.txt", "\\b.txt"})
            DeleteFileW((target + std::wstring(n, n + std::strlen(n))).c_str());
        RemoveDirectoryW(target.c_str());
    }
    // Two bad members: "files".
    {
        std::vector<uint8_t> a = good;
        // The first data byte of each member. Data lies behind the record and outside its 16-bit
        // check, so the records stay valid and each member fails on its own CRC-32.
        a[local0 + 6 + 33] ^= 1;
        a[local1 + 6 + 33] ^= 1;
        std::wstring path = dir + L"\\TWO.FOO";
        put_file(path, a);
        boxes.clear();
        EXPECT_EQ(run(path, 't', L"", {"*"}).code, 10);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), L"2 bad files detected\n");
    }
    // A path that does not fit into 260 characters is bad, not cut.
    {
        std::vector<archive_member> longname(1);
        // The 200-letter name is valid as a single component; together with the 70-letter folder
        // and the separators it comes to 272 characters even before the scratch path.
        longname[0].name = std::string(200, 'n');
        longname[0].data = {'x'};
        std::wstring path = write_archive(dir, L"LONG.FOO", longname);
        std::wstring target = dir + L"\\" + std::wstring(70, L'd');
        run_result r = run(path, 'x', target, {"*"});
        EXPECT_EQ(r.code, 10);
        EXPECT_EQ(r.state.archive_bad_count, 1u);
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // Missing archive: 2.
    EXPECT_EQ(run(dir + L"\\MISSING.FOO", 'x', dir + L"\\t", {"*"}).code, 2);
    // A local header that runs past the end of the file: 9.
    {
        std::vector<uint8_t> a = good;
        // 32000 is stored as the bytes 0x00 and 0x7D. Such a header would still fit the 32736-byte
        // buffer but runs past the end of this 204-byte file. The "lh2long" case claims 65535,
        // more than the buffer holds, and expects a bad member instead.
        a[local1 + 4] = 32000 & 0xFF;
        a[local1 + 5] = 32000 >> 8;
        std::wstring path = dir + L"\\CUT.FOO";
        put_file(path, a);
        EXPECT_EQ(run(path, 'x', dir + L"\\t9", {"*"}).code, 9);
    }
    // 4097 directory records: 127.
    {
        std::vector<archive_member> many(1);
        many[0].name = "m";
        std::vector<uint8_t> a = archive_write(many, {}, error);
        // The directory starts behind the start record (23 bytes) and one local record (6 + 29) of
        // a member without data.
        size_t d = 23 + 6 + 29;
        std::vector<uint8_t> rec(a.begin() + long(d), a.begin() + long(d + 6 + 33));
        std::vector<uint8_t> out(a.begin(), a.begin() + long(d));
        for (int i = 0; i < 4097; ++i) {
            std::vector<uint8_t> r = rec;
            // The distance from this directory record back to the single local record at offset
            // 23. It grows by 39 with each copy, 35 for the first and 74 for the second, so that
            // all of them point to the same member.
            uint32_t back = uint32_t(out.size() - 23);
            for (int k = 0; k < 4; ++k)
                r[8 + k] = uint8_t(back >> (8 * k));
            refold(r, 0);
            out.insert(out.end(), r.begin(), r.end());
        }
        // The last 6 bytes of the original are its end record, which has to close the longer
        // directory too.
        out.insert(out.end(), a.end() - 6, a.end());
        std::wstring path = dir + L"\\MANY.FOO";
        put_file(path, out);
        // One record more than archive_max_members allows.
        EXPECT_EQ(run(path, 'v', L"", {"*"}).code, 127);
    }
}

// The second implementation's compressed streams: random bytes whose literal
// tree is halved and rebuilt, text, a first match from the ring's end with a
// distance that wraps, an escaped count, 0 and 1 bytes.
TEST_F(ArchiveReader, ReadsTheModelsStreams)
{
    std::wstring dir = scratch(L"m");
    std::wstring archive = dir + L"\\MODEL.FOO";
    ASSERT_TRUE(CopyFileW(tree_path("ZV_SOURCE_DIR", "/setup/install/testdata/model.FOO").c_str(), archive.c_str(), FALSE));
    run_result r = run(archive, 'x', dir + L"\\out", {"*"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.state.archive_matched, 5u);
    std::vector<uint8_t> text, source;
    ASSERT_TRUE(get_file(dir + L"\\out\\text\\source.txt", text));
    // The text is compared with the encoder source as it stands in the tree, so an edit to that
    // source makes this test fail until model.FOO is made anew.
    ASSERT_TRUE(get_file(tree_path("ZV_SOURCE_DIR", "/tools/zvpack/archive_encoder.cpp"), source));
    EXPECT_EQ(text, source);
}

// zvpack.exe packs a folder (stored and compressed); the reader gives it back.
TEST_F(ArchiveReader, ZvpackExeArchivesExtract)
{
    std::wstring dir = scratch(L"z");
    std::wstring in = dir + L"\\in";
    CreateDirectoryW(in.c_str(), nullptr);
    CreateDirectoryW((in + L"\\folder").c_str(), nullptr);
    auto members = corpus();
    // The contents are taken from the corpus by position: the 300000 random bytes, the picture at
    // its end and the single byte. The empty file and the accented name go through the packer as
    // well.
    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files = {
        {L"plain.bin", members[2].data}, {L"folder\\text.txt", members.back().data}, {L"empty", {}},
        {L"caf\u00e9.txt", members[1].data}};
    for (auto &f : files)
        put_file(in + L"\\" + f.first, f.second);
    for (const wchar_t *method : {L"0", L"3", L"best"}) {
        std::wstring archive = dir + L"\\Z" + method + L".FOO";
        std::wstring cmd = L"\"" + tree_path("ZV_BINARY_DIR", "/tools/zvpack/zvpack.exe") + L"\" -M " + method +
                           L" \"" + archive + L"\" \"" + in + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write to its command line, so it gets the string's own buffer and not
        // a constant.
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, INFINITE);
        // Starts as a failure, so that an exit code that cannot be read does not pass for success.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        ASSERT_EQ(code, 0u) << method;
        std::wstring out = dir + L"\\out" + method;
        run_result r = run(archive, 'x', out, {"*"});
        EXPECT_EQ(r.code, 0) << method;
        // Only the four files count; the subfolder is no member of its own.
        EXPECT_EQ(r.state.archive_matched, files.size());
        for (auto &f : files) {
            std::vector<uint8_t> got;
            EXPECT_TRUE(get_file(out + L"\\" + f.first, got));
            EXPECT_EQ(got, f.second);
        }
    }
}

// Compressed members damaged in their data: bad, and nothing is left of them.
TEST_F(ArchiveReader, DamagedCompressedMembers)
{
    std::wstring dir = scratch(L"c");
    std::vector<archive_member> one(1);
    one[0].name = "t.txt";
    for (int i = 0; i < 20000; ++i)
        one[0].data.push_back(uint8_t("the quick brown fox "[i % 20] + (i / 997) % 3));
    one[0].method = 3;
    std::string error;
    const std::vector<uint8_t> good = archive_write(one, {}, error);
    const size_t local = 23, data = local + 6 + 28 + 5;
    const size_t csize = good[local + 6 + 14] | good[local + 6 + 15] << 8;
    // Makes sure that the member really was compressed, as the damage below is meant for the
    // decoder.
    ASSERT_LT(csize, one[0].data.size());
    const size_t dirrec = data + csize;
    // Writes the compressed size into both records and renews their checks, so that only the
    // stream is at fault. The data stays where it is and dirrec stays valid; the reader is merely
    // told to stop earlier.
    auto set_csize = [&](std::vector<uint8_t> &a, size_t v) {
        a[local + 6 + 14] = uint8_t(v);
        a[local + 6 + 15] = uint8_t(v >> 8);
        a[dirrec + 6 + 18] = uint8_t(v);
        a[dirrec + 6 + 19] = uint8_t(v >> 8);
        refold(a, local);
        refold(a, dirrec);
    };
    struct variant {
        const char *what;
        size_t flip; // data byte to flip, or npos
        long csize_change;
    } cases[] = {
        {"intact", std::string::npos, 0},
        {"a flipped byte early", 3, 0},
        {"a flipped byte later", csize * 3 / 4, 0},
        {"the stream cut to half", std::string::npos, -long(csize / 2)},
        {"the stream cut by one byte", std::string::npos, -1},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> a = good;
        if (c.flip != std::string::npos)
            a[data + c.flip] ^= 0x5A;
        if (c.csize_change)
            set_csize(a, size_t(long(csize) + c.csize_change));
        std::wstring path = dir + L"\\C.FOO";
        put_file(path, a);
        std::wstring target = dir + L"\\out";
        // The intact case leaves its file behind, which would otherwise look like the output of a
        // damaged one.
        DeleteFileW((target + L"\\t.txt").c_str());
        run_result r = run(path, 'x', target, {"*"});
        bool intact = c.flip == std::string::npos && !c.csize_change;
        EXPECT_EQ(r.code, intact ? 0 : 10) << c.what;
        std::vector<uint8_t> got;
        EXPECT_EQ(get_file(target + L"\\t.txt", got), intact) << c.what;
        if (intact) {
            EXPECT_EQ(got, one[0].data);
        }
    }
}

TEST_F(ArchiveReader, BadMemberNamesLandNowhere)
{
    std::wstring dir = scratch(L"n");
    const char *names[] = {"..\\x", "a\\..\\..\\x", "a/../../x", "\\x", "\\\\srv\\s\\x", "C:x", "a:b", "CON",
                           "aux.txt", "com1\\x", "x.", "x ", "a\\.\\b", "a\\\\b"};
    for (const char *n : names) {
        // The writer refuses them, so the archive is put together by hand
        // from a good one with the name patched in.
        std::vector<archive_member> one(1);
        one[0].name = std::string(std::strlen(n), 'q');
        one[0].data = {'x'};
        std::string error;
        std::vector<uint8_t> a = archive_write(one, {}, error);
        ASSERT_FALSE(a.empty()) << error;
        size_t l = 23, d = l + 6 + 28 + one[0].name.size() + 1;
        std::memcpy(&a[l + 6 + 26], n, std::strlen(n));
        refold(a, l);
        // Both records get the name; if only one did, the member could fail because the records
        // differ and not because of its name.
        std::memcpy(&a[d + 6 + 30], n, std::strlen(n));
        refold(a, d);
        std::wstring path = dir + L"\\NAMES.FOO";
        put_file(path, a);
        // Two levels below the scratch folder, so that a name climbing out with ".." would still
        // land where the checks below look.
        std::wstring target = dir + L"\\deep\\t";
        CreateDirectoryW((dir + L"\\deep").c_str(), nullptr);
        // Testing has to refuse the name as well, although it writes no file.
        for (char command : {'x', 't'}) {
            run_result r = run(path, command, target, {"*"});
            EXPECT_EQ(r.code, 10) << n << " " << command;
            EXPECT_EQ(r.state.archive_bad_count, 1u) << n;
        }
        EXPECT_EQ(GetFileAttributesW((dir + L"\\x").c_str()), INVALID_FILE_ATTRIBUTES) << n;
        EXPECT_EQ(GetFileAttributesW((dir + L"\\deep\\x").c_str()), INVALID_FILE_ATTRIBUTES) << n;
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << n;
    }
}

TEST_F(ArchiveReader, ABufferThatCannotBeHadEndsTheProgram)
{
    struct program_ended {
        int code;
    };
    // The exit hook throws instead of ending the process, which brings control and the exit code
    // back to the test.
    archive_abend_exit = [](int code) { throw program_ended{code}; };
    std::wstring dir = scratch(L"oom");
    std::wstring path = write_archive(dir, L"OOM.FOO", corpus());
    int code = -1;
    // Set only after the archive is written, so that the refusal hits the reader and not the
    // preparation.
    refuse_buffers = true;
    try {
        run(path, 't', L"", {"*"});
    } catch (const program_ended &e) {
        code = e.code;
    }
    // Allocation and the exit hook are restored before the checks, so that neither these nor later
    // tests run with them changed.
    refuse_buffers = false;
    archive_abend_exit = std::exit;
    EXPECT_EQ(code, 126);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"failed to allocate 32736 bytes\n");
}

TEST(ArchiveCrc, CheckValues)
{
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    // The fold is the exclusive or of the two halves of the CRC-32 above: 0xCBF4 ^ 0x3926 =
    // 0xF2D2.
    EXPECT_EQ(crc16_fold("123456789", 9), 0xF2D2u);
    EXPECT_EQ(crc32_of("", 0), 0u);
}

TEST(ArchiveWildMatch, Cases)
{
    // Pattern, name and expected result. "a?c" against "ac" gives 3 because "?" uses up the "c"
    // and the name ends before the pattern does. A range may be given backwards ("[c-a]"), a
    // backslash makes the next character literal, and one at the very end is a bad pattern.
    struct c {
        const char *p, *n;
        int r;
    } cases[] = {
        {"*", "abc", 1},         {"*.ZVI", "a.zvi", 1},  {"a?c", "abc", 1},    {"a?c", "ac", 3},
        {"abc", "abcd", 2},      {"[a-c]x", "Bx", 1},    {"[c-a]x", "bx", 1},  {"[!a]x", "ax", 4},
        {"[]x", "x", 6},         {"[ab", "a", 6},        {"a\\*", "a*", 1},    {"a\\", "a", 6},
        {"abc", "abd", 5},       {"a*", "a", 1},         {"*b*", "xxbyy", 1},  {"", "", 1},
    };
    for (const auto &k : cases)
        EXPECT_EQ(wild_match(k.p, k.n), k.r) << k.p << " " << k.n;
}

} // namespace
