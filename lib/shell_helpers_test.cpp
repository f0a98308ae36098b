// The shell helpers: the run line of the prefix's real WIN.INI, the internet
// shortcut with a recorder standing in for the shell, the Internet Explorer
// version of the registry, and where system DLLs are loaded from.
#include "lib/shell_helpers.h"

#include "lib/aw_trap.h"
#include "lib/dll_version.h"
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring windows_dir()
{
    wchar_t buf[MAX_PATH] = {};
    GetWindowsDirectoryW(buf, MAX_PATH);
    return buf;
}

std::wstring exe_dir()
{
    wchar_t buf[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p = buf;
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::string read_file(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A directory of its own beside the program for the shortcut: the build
// tree's directory is shared by the runs in every Wine environment, and their
// process ids repeat, so a name counts as taken only when CreateDirectory
// made it here. The shortcut in it does not exist until the code under test
// writes it. Ends with a backslash; "" when none could be made.
std::wstring own_directory()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::wstring stem = exe_dir() + L"zv-test-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned i = 0; i < 100; ++i) {
        const std::wstring dir = stem + std::to_wstring(uint64_t(now.QuadPart) + i);
        if (CreateDirectoryW(dir.c_str(), nullptr))
            return dir + L"\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return L"";
}

bool write_file(const std::wstring &path, const std::string &bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

// The lines of a text, without their ends.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// WIN.INI of the prefix, saved and restored around each test. Wine keeps the
// [windows] section in the registry as Windows NT does (the rest of the file
// stays in the file), so the test reads the value through the profile
// functions and saves both. The win98 and winxp runs of this program share the
// prefix, so a named mutex keeps them out of each other's way.
class WinIniTest : public testing::Test {
protected:
    static constexpr const char *missing = "<none>";

    void SetUp() override
    {
        lock_ = CreateMutexW(nullptr, FALSE, L"zv-test-win.ini");
        ASSERT_TRUE(lock_);
        DWORD w = WaitForSingleObject(lock_, 30000);
        ASSERT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
        path_ = windows_dir() + L"\\win.ini";
        existed_ = GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
        saved_file_ = read_file(path_);
        saved_run_ = run_value();
        // Neighbours that must survive every edit.
        ASSERT_TRUE(WriteProfileStringA("windows", "zvkeep", "1 2 zorvdw.exe"));
        ASSERT_TRUE(WriteProfileStringA("zvtest", "other", "zorvdw.exe stays here"));
    }
    void TearDown() override
    {
        WriteProfileStringA("windows", "zvkeep", nullptr);
        WriteProfileStringA("windows", "run", saved_run_ == missing ? nullptr : saved_run_.c_str());
        WriteProfileStringA(nullptr, nullptr, nullptr);
        if (existed_)
            write_file(path_, saved_file_);
        else
            DeleteFileW(path_.c_str());
        if (lock_) {
            ReleaseMutex(lock_);
            CloseHandle(lock_);
        }
    }
    // The run value as the system gives it to any program.
    static std::string run_value()
    {
        std::string buf(1 << 16, '\0');
        DWORD n = GetProfileStringA("windows", "run", missing, &buf[0], DWORD(buf.size()));
        buf.resize(n);
        return buf;
    }
    // Everything else of WIN.INI that the test can see.
    std::string others()
    {
        char keep[64] = {}, other[64] = {};
        GetProfileStringA("windows", "zvkeep", missing, keep, sizeof keep);
        GetProfileStringA("zvtest", "other", missing, other, sizeof other);
        std::string file;
        for (const std::string &l : lines_of(read_file(path_)))
            if (_strnicmp(l.c_str(), "run=", 4) != 0)
                file += l + "\n";
        return std::string(keep) + "|" + other + "|" + file;
    }

    std::wstring path_;
    std::string saved_file_, saved_run_;
    bool existed_ = false;
    HANDLE lock_ = nullptr;
};

} // namespace

TEST_F(WinIniTest, RunLineLosesOnlyTheProgramsOwnWords)
{
    struct {
        const char *before;
        bool removed;
        const char *after;
    } cases[] = {
        {"a.exe c:\\zorv\\zorvdw.exe b.exe", true, "a.exe b.exe"},
        {"zorvdw.exe b.exe", true, "b.exe"},
        {"x zorvdw.exe", true, "x"},
        {"a.exe", false, "a.exe"},
        {"C:\\ZORV\\ZORVDW.EXE", true, ""},
        {"a.exe\t\tzorvdw.exe   b.exe  c:/zv/zorvdw.exe", true, "a.exe b.exe"},
        {"\"c:\\zorv\\zorvdw.exe\" b.exe", true, "b.exe"},
        {"a zorvdw.exe zorvdw.exe b", true, "a b"},
        // Words that merely contain the name are other programs' entries.
        {"myzorvdw.exe zorvdw.exe.bak c:\\zorvdw.exe\\tool.exe", false, "myzorvdw.exe zorvdw.exe.bak c:\\zorvdw.exe\\tool.exe"},
        {"myzorvdw.exe   c:\\zorv\\zorvdw.exe  zorvdw.exe.bak", true, "myzorvdw.exe zorvdw.exe.bak"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteProfileStringA("windows", "run", c.before));
        ASSERT_EQ(run_value(), c.before);
        std::string rest = others();
        EXPECT_EQ(winini_run_remove("zorvdw.exe"), c.removed) << c.before;
        EXPECT_EQ(run_value(), c.after) << c.before;
        EXPECT_EQ(others(), rest) << c.before;
    }
}

TEST_F(WinIniTest, LongRunLineKeepsEveryOtherEntryWhole)
{
    // Far beyond 512 bytes, with the program in the middle.
    std::string before, after;
    for (int i = 0; i < 60; i++) {
        char word[64];
        snprintf(word, sizeof word, "c:\\program\\vendor%02d\\tool%02d.exe", i, i);
        before += std::string(before.empty() ? "" : " ") + word;
        after += std::string(after.empty() ? "" : " ") + word;
        if (i == 30)
            before += " c:\\zorv\\zorvdw.exe";
    }
    ASSERT_GT(before.size(), 1500u);
    ASSERT_TRUE(WriteProfileStringA("windows", "run", before.c_str()));
    ASSERT_EQ(run_value(), before);
    EXPECT_TRUE(winini_run_remove("zorvdw.exe"));
    EXPECT_EQ(run_value(), after);
    // Nothing more to take out: false, nothing written.
    EXPECT_FALSE(winini_run_remove("zorvdw.exe"));
    EXPECT_EQ(run_value(), after);
}

TEST_F(WinIniTest, MissingOrEmptyRunLineIsLeftAlone)
{
    WriteProfileStringA("windows", "run", nullptr); // false when there is none
    ASSERT_EQ(run_value(), missing);
    std::string rest = others();
    EXPECT_FALSE(winini_run_remove("zorvdw.exe"));
    EXPECT_EQ(run_value(), missing);
    EXPECT_EQ(others(), rest);
    ASSERT_TRUE(WriteProfileStringA("windows", "run", ""));
    EXPECT_FALSE(winini_run_remove("zorvdw.exe"));
    EXPECT_EQ(run_value(), "");
    ASSERT_TRUE(WriteProfileStringA("windows", "run", "a.exe"));
    EXPECT_FALSE(winini_run_remove(""));
    EXPECT_FALSE(winini_run_remove(nullptr));
    EXPECT_EQ(run_value(), "a.exe");
}

// ---------------------------------------------------------------------------
// Internet shortcuts

namespace {

struct shell_call {
    HWND window;
    std::wstring operation, file, parameters, directory;
    int show;
    bool narrow;
};
std::vector<shell_call> shell_calls;
INT_PTR shell_answer = 42;

HINSTANCE WINAPI record_shell_w(HWND w, LPCWSTR op, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show)
{
    shell_calls.push_back({w, op ? op : L"<null>", file ? file : L"<null>", params ? params : L"<null>",
                           dir ? dir : L"<null>", show, false});
    return reinterpret_cast<HINSTANCE>(shell_answer);
}

std::wstring widen_or_null(LPCSTR s) { return s ? str_widen(s) : L"<null>"; }

HINSTANCE WINAPI record_shell_a(HWND w, LPCSTR op, LPCSTR file, LPCSTR params, LPCSTR dir, INT show)
{
    shell_calls.push_back({w, widen_or_null(op), widen_or_null(file), widen_or_null(params), widen_or_null(dir),
                           show, true});
    return reinterpret_cast<HINSTANCE>(shell_answer);
}

// The shell stands in as a recorder on both sides (Wine would start a browser).
class ShellOpenUrlTest : public testing::Test {
protected:
    void SetUp() override
    {
        side_ = new aw_side_scope(aw_use_wide != 0);
        narrow_ = aw_narrow_late;
        aw_wide.ShellExecuteW = record_shell_w;
        aw_narrow_late.ShellExecuteA = record_shell_a;
        shell_calls.clear();
        shell_answer = 42;
        dir_ = own_directory();
        ASSERT_FALSE(dir_.empty()) << "no directory of its own beside the program";
        path_ = dir_ + L"shortcut.url";
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            DeleteFileW(path_.c_str());
            RemoveDirectoryW(dir_.c_str());
        }
        aw_narrow_late = narrow_;
        delete side_;
    }
    aw_side_scope *side_ = nullptr;
    aw_narrow_late_entries narrow_{};
    std::wstring dir_;
    std::wstring path_;
};

} // namespace

TEST_F(ShellOpenUrlTest, WritesTheShortcutAndOpensItWithTheShell)
{
    struct {
        const wchar_t *address;
        const wchar_t *url;
    } cases[] = {
        {L"www.zorv.de/support", L"http://www.zorv.de/support"},
        {L"HTTP://Example.com/A", L"HTTP://Example.com/A"},
        {L"https://example.com/p?q=1", L"https://example.com/p?q=1"},
        {L"ftp://files.example/", L"ftp://files.example/"},
        {L"mailto:info@example.com", L"mailto:info@example.com"},
        {L"localhost:8080/status", L"http://localhost:8080/status"},
        {L"c:\\zorv\\report.htm", L"http://c:\\zorv\\report.htm"},
        {L"  www.x.de\t", L"http://www.x.de"},
        // No line of the caller's text may become a line of the file.
        {L"www.x.de\r\n[Shell]\r\nCommand=evil\x1b\x7f\x85", L"http://www.x.de[Shell]Command=evil"},
        {L"www.m\u00fcller.de", L"http://www.m\u00fcller.de"},
    };
    for (const auto &c : cases) {
        shell_calls.clear();
        EXPECT_TRUE(shell_open_url(c.address, path_)) << str_narrow(c.address);
        EXPECT_EQ(read_file(path_), "[InternetShortcut]\r\nURL=" + str_narrow(c.url) + "\r\n");
        ASSERT_EQ(shell_calls.size(), 1u);
        const shell_call &s = shell_calls[0];
        EXPECT_EQ(s.window, GetDesktopWindow());
        EXPECT_EQ(s.operation, L"open");
        EXPECT_EQ(s.file, path_);
        EXPECT_EQ(s.parameters, L"");
        EXPECT_EQ(s.directory, L"");
        EXPECT_EQ(s.show, SW_SHOWNORMAL);
        EXPECT_EQ(s.narrow, !aw_use_wide);
    }
}

TEST_F(ShellOpenUrlTest, NarrowSideCallsOnlyTheNarrowShell)
{
    aw_side_scope narrow(false, true);
    aw_narrow_late.ShellExecuteA = record_shell_a;
    EXPECT_TRUE(shell_open_url(L"www.zorv.de", path_));
    ASSERT_EQ(shell_calls.size(), 1u);
    EXPECT_TRUE(shell_calls[0].narrow);
    EXPECT_EQ(shell_calls[0].file, path_);
    EXPECT_EQ(read_file(path_), "[InternetShortcut]\r\nURL=http://www.zorv.de\r\n");
}

TEST_F(ShellOpenUrlTest, FailuresAreReported)
{
    shell_answer = SE_ERR_NOASSOC; // 31
    EXPECT_FALSE(shell_open_url(L"www.zorv.de", path_));
    EXPECT_EQ(shell_calls.size(), 1u);
    shell_answer = 33;
    EXPECT_TRUE(shell_open_url(L"www.zorv.de", path_));

    // Nothing to open, or no file: the shell is not asked.
    shell_calls.clear();
    EXPECT_FALSE(shell_open_url(L"", path_));
    EXPECT_FALSE(shell_open_url(L"\r\n\t ", path_));
    EXPECT_FALSE(shell_open_url(L"www.zorv.de", dir_ + L"no-such-dir\\x.url"));
    EXPECT_TRUE(shell_calls.empty());

    // An existing longer shortcut is emptied first.
    ASSERT_TRUE(write_file(path_, std::string(5000, 'x')));
    EXPECT_TRUE(shell_open_url(L"a.example", path_));
    EXPECT_EQ(read_file(path_), "[InternetShortcut]\r\nURL=http://a.example\r\n");
}

TEST(UrlScheme, OnlyARealSchemeStandsAlone)
{
    struct {
        const wchar_t *address;
        bool scheme;
    } cases[] = {
        {L"http://x", true},   {L"https://x", true},    {L"HTTPS://x", true}, {L"ftp://x", true},
        {L"mailto:a@b", true}, {L"svn+ssh://x", true},  {L"www.x.de", false}, {L"x.de:80/a", false},
        {L"localhost:8080", false}, {L"c:\\x", false},  {L":x", false},       {L"1http://x", false},
        {L"", false},          {L"news:", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url_has_scheme(c.address), c.scheme) << str_narrow(c.address);
}

// ---------------------------------------------------------------------------
// Versions

TEST(ShellVersions, InternetExplorerVersionComesFromTheRegistry)
{
    HKEY key = nullptr;
    unsigned want = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) == 0) {
        wchar_t text[64] = {};
        DWORD size = sizeof text - 2;
        if (RegQueryValueExW(key, L"Version", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size) == 0)
            want = str_version_to_u32(text);
        RegCloseKey(key);
    }
    ASSERT_GT(want, 0u) << "Wine's registry names an Internet Explorer version";
    EXPECT_EQ(ie_version(), want);
    EXPECT_EQ(ie_version(), want);
}

TEST(ShellVersions, SystemDllsComeFromTheSystemDirectory)
{
    // A DLL with DllGetVersion lies beside the program only: asked for by its
    // bare name it is looked for in the system directory, and not found.
    std::wstring beside = exe_dir() + L"zv_fake_version.dll";
    ASSERT_NE(GetFileAttributesW(beside.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dll_version("zv_fake_version.dll"), 0u);
    // By its full path it is the DLL's own answer.
    EXPECT_EQ(dll_version(str_narrow(beside).c_str()), 1234u);
    EXPECT_GE(dll_version("shell32.dll"), 400u);
}
