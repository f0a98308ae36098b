// The ANSI/wide layer: every wrapper family round-trips on the wide side, on
// the narrow side, and on the narrow side with every wide entry point trapped
// (failing with 120 as on Windows 9x), which proves that the narrow side calls
// only narrow functions.
#include "lib/aw.h"
#include "lib/aw_trap.h"
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

// The first value runs with the scope arguments (true, false), the second with (false, false) and
// the third with (false, true). The fourth pairing, wide with traps, is expected to fail, so it is
// no value here and the AwTraps test covers it.
enum class side { wide, narrow, narrow_trapped };

// The result becomes part of a test name, so it has to be unique and made of letters, digits and
// underscores. The default branch answers for narrow_trapped: a new enumerator without its own
// case would get that name as well, and GoogleTest rejects duplicate names.
const char *side_name(side s)
{
    switch (s) {
    case side::wide:
        return "wide";
    case side::narrow:
        return "narrow";
    default:
        return "narrow_trapped";
    }
}

// Joins the tag and the process identifier: "aw-w" in process 1234 gives "aw-w-1234". Processes
// running side by side are kept apart this way, but two calls with the same tag in one process
// return the same text.
std::wstring unique_suffix(const wchar_t *tag)
{
    return std::wstring(tag) + L"-" + std::to_wstring(GetCurrentProcessId());
}

// GetTempPathW ends its answer with a backslash, so the leaf follows directly. A leaf built by
// unique_suffix already holds the process identifier and ends up with it twice, as in
// "aw-w-1234-1234". The result of CreateDirectoryW is not looked at, so a folder that already
// exists is simply used again. The system is called directly, which keeps the helper working while
// the layer's wide entry points are trapped.
std::wstring temp_dir_for(const std::wstring &leaf)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The runs under each Windows version share the prefix's temporary
    // folder and run side by side: each process has folders of its own.
    std::wstring dir = std::wstring(tmp) + leaf + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Deletes depth first, because RemoveDirectoryW only removes an empty folder. Each level of the
// recursion has its own find data and search handle. Failures are not reported to the caller.
void remove_tree(const std::wstring &dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            // Without this test the recursion would enter the folder itself again, or climb into
            // its parent and delete that.
            if (n == L"." || n == L"..")
                continue;
            std::wstring p = dir + L"\\" + n;
            // DeleteFileW refuses a read-only file, so the attributes are reset first. The
            // directory test below uses the attributes from the search record, which this call
            // does not change.
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(p);
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle keeps the folder open, so it has to be closed before the folder can go
        // away.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

std::wstring system_dir()
{
    wchar_t b[MAX_PATH];
    GetSystemDirectoryW(b, MAX_PATH);
    return b;
}

std::wstring cmd_exe() { return system_dir() + L"\\cmd.exe"; }

// Returns the exit code and leaves the handle to the caller. The wait is checked with EXPECT
// because the ASSERT macros need a function returning void. If the process is still running after
// 20 seconds, the code read is STILL_ACTIVE (259); if the code cannot be read at all, 0xFFFF
// stays. Neither matches a value the tests expect.
DWORD wait_exit(HANDLE process)
{
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    DWORD code = 0xFFFF;
    GetExitCodeProcess(process, &code);
    return code;
}

// Registry data read back past the layer, as the system stores it.
std::vector<BYTE> raw_value(HKEY key, const wchar_t *name, DWORD *type)
{
    // The first query has no buffer and yields only the size and type, the second fetches the
    // data. A missing value gives an empty vector, so callers compare the size before they touch
    // the bytes.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    data.resize(size);
    return data;
}

// Runs each of its tests once per side. SetUp selects the side before the test body starts and
// TearDown gives the scope up again, so a body calls the aw_ functions without choosing a side.
// Preparation and cross-checks in the bodies mostly call the system's W functions directly, so
// that an error in the layer cannot hide behind itself.
class AwSides : public testing::TestWithParam<side> {
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<aw_side_scope>(GetParam() == side::wide, GetParam() == side::narrow_trapped);
        // The letter w, a or t keeps the three runs within one process apart, and the process
        // identifier keeps processes apart. In process 1234 the trapped run gets "aw-t-1234".
        // Registry keys, folders and window classes are named from this.
        tag_ = unique_suffix((L"aw-" + std::wstring(GetParam() == side::wide ? L"w" : GetParam() == side::narrow ? L"a" : L"t")).c_str());
    }
    void TearDown() override { scope_.reset(); }

    std::unique_ptr<aw_side_scope> scope_;
    std::wstring tag_;
};

// The generator turns the parameter into the end of the test name, as in
// Sides/AwSides.RegistryRoundTrip/narrow_trapped, which can be used to filter for one side.
INSTANTIATE_TEST_SUITE_P(Sides, AwSides, testing::Values(side::wide, side::narrow, side::narrow_trapped),
                         [](const testing::TestParamInfo<side> &i) { return std::string(side_name(i.param)); });

// ---------------------------------------------------------------------------
// Registry

TEST_P(AwSides, RegistryRoundTrip)
{
    std::wstring path = L"Software\\ZorvTest\\" + tag_;
    HKEY key = nullptr;
    DWORD disp = 0;
    wchar_t cls[] = L"zvclass";
    ASSERT_EQ(aw_RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, cls, 0, KEY_ALL_ACCESS, nullptr, &key, &disp), 0);
    // A key left over from an earlier run would be opened instead of created, and its contents
    // would upset the exact counts of values and sub-keys further down.
    EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));

    // Strings of each type come back with their terminators and wide sizes.
    const wchar_t sz[] = L"abc";
    // The literal holds eight characters with its written nulls, and the compiler adds a ninth.
    // That last null is the empty string that ends a REG_MULTI_SZ list, so sizeof gives the full
    // 18 bytes.
    const wchar_t multi[] = L"one\0two\0";
    const wchar_t expand[] = L"%TEMP%\\zv";
    ASSERT_EQ(aw_RegSetValueEx(key, L"sz", 0, REG_SZ, reinterpret_cast<const BYTE *>(sz), sizeof sz), 0);
    ASSERT_EQ(aw_RegSetValueEx(key, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(multi), sizeof multi), 0);
    ASSERT_EQ(aw_RegSetValueEx(key, L"expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(expand), sizeof expand), 0);
    DWORD dw = 0x12345678;
    ASSERT_EQ(aw_RegSetValueEx(key, L"dw", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dw), 4), 0);
    // Zeros, 0xFF and an odd length of 5 would all suffer if the narrow side treated binary data
    // as text. The empty name used below addresses the key's default value.
    const BYTE bin[] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(aw_RegSetValueEx(key, L"", 0, REG_BINARY, bin, sizeof bin), 0);

    // Sizes are in bytes and include the terminators, as the registry counts them, so one memcmp
    // per row serves strings, numbers and binary data alike.
    struct expect {
        const wchar_t *name;
        DWORD type;
        const void *data;
        DWORD size;
    } cases[] = {
        {L"sz", REG_SZ, sz, sizeof sz},
        {L"multi", REG_MULTI_SZ, multi, sizeof multi},
        {L"expand", REG_EXPAND_SZ, expand, sizeof expand},
        {L"dw", REG_DWORD, &dw, 4},
        {L"", REG_BINARY, bin, sizeof bin},
    };
    for (const expect &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        // As the system stores it: the same bytes whichever side wrote them.
        DWORD raw_type = 0;
        std::vector<BYTE> raw = raw_value(key, c.name, &raw_type);
        EXPECT_EQ(raw_type, c.type);
        ASSERT_EQ(raw.size(), c.size);
        EXPECT_EQ(memcmp(raw.data(), c.data, c.size), 0);
        // Through the layer.
        BYTE buf[512];
        // The filler shows writes past the end of the data. For "sz" the data takes bytes 0 to 7,
        // and byte 8 must still be 0xCC afterwards.
        memset(buf, 0xCC, sizeof buf);
        DWORD type = 0, size = sizeof buf;
        ASSERT_EQ(aw_RegQueryValueEx(key, c.name, nullptr, &type, buf, &size), 0);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.size);
        EXPECT_EQ(memcmp(buf, c.data, c.size), 0);
        EXPECT_EQ(buf[c.size], 0xCC);
        // A size query gives the wide size.
        size = 0;
        EXPECT_EQ(aw_RegQueryValueEx(key, c.name, nullptr, nullptr, nullptr, &size), 0);
        EXPECT_EQ(size, c.size);
    }

    // Too small a buffer: 234 and the needed size.
    BYTE small[4];
    // Four bytes are just enough for "abc" with its terminator in narrow form, but the wide form
    // needs 8. A narrow side that handed the caller's size straight to the system would succeed
    // here, so this checks that the limit is applied to the wide size.
    DWORD size = sizeof small;
    EXPECT_EQ(aw_RegQueryValueEx(key, L"sz", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, DWORD(sizeof sz));

    // Sub-keys: enumeration, key information and the class.
    HKEY sub = nullptr;
    for (const wchar_t *n : {L"first", L"second"}) {
        ASSERT_EQ(aw_RegCreateKeyEx(key, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), 0);
        RegCloseKey(sub);
    }
    wchar_t cls_out[32];
    DWORD cls_chars = 32, sub_keys = 0, max_sub = 0, values = 0, max_value_name = 0, max_value = 0;
    ASSERT_EQ(aw_RegQueryInfoKey(key, cls_out, &cls_chars, nullptr, &sub_keys, &max_sub, nullptr, &values,
                                 &max_value_name, &max_value, nullptr, nullptr),
              0);
    EXPECT_STREQ(cls_out, L"zvclass");
    // The class length comes back without its terminator, although 32 went in as the room for the
    // whole buffer. The later counts follow from what was created above: "second" is the longest
    // sub-key name with 6 characters, and five values were set, the default one included.
    EXPECT_EQ(cls_chars, 7u);
    EXPECT_EQ(sub_keys, 2u);
    EXPECT_EQ(max_sub, 6u);
    EXPECT_EQ(values, 5u);
    EXPECT_GE(max_value_name, 6u);
    // The longest data is the REG_EXPAND_SZ string: 9 characters and a terminator, 20 bytes. Only
    // a lower bound is asked for, so a side may report more than that.
    EXPECT_GE(max_value, DWORD(sizeof expand)); // a bound for the wide data

    // The names are gathered in a set because the order of enumeration is not part of what is
    // tested.
    std::set<std::wstring> names;
    for (DWORD i = 0; i < 2; ++i) {
        wchar_t name[16];
        DWORD chars = 16;
        ASSERT_EQ(aw_RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(chars, wcslen(name));
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"first", L"second"}));
    wchar_t name[16];
    DWORD chars = 16;
    EXPECT_EQ(aw_RegEnumKeyEx(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A name that fits exactly with its terminator, and one place too few.
    HKEY exact = nullptr;
    ASSERT_EQ(aw_RegOpenKeyEx(key, L"second", 0, KEY_READ, &exact), 0);
    RegCloseKey(exact);
    // Either index may hold "second", so both are tried, and a length of 6 picks it out ("first"
    // gives 5). Seven places hold the name and its terminator exactly; six places must give
    // ERROR_MORE_DATA rather than a cut name.
    for (DWORD i = 0; i < 2; ++i) {
        wchar_t n6[7];
        wmemset(n6, L'#', 7);
        chars = 7;
        if (aw_RegEnumKeyEx(key, i, n6, &chars, nullptr, nullptr, nullptr, nullptr) == 0 && chars == 6) {
            EXPECT_STREQ(n6, L"second");
            wchar_t n5[6];
            DWORD five = 6;
            EXPECT_EQ(aw_RegEnumKeyEx(key, i, n5, &five, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
        }
    }

    // Deleting.
    EXPECT_EQ(aw_RegDeleteValue(key, L"sz"), 0);
    // The earlier failed query left 8 in size, while the buffer has only 4 bytes. The size is both
    // input and output, so it has to be set again before every call.
    size = sizeof small;
    EXPECT_EQ(aw_RegQueryValueEx(key, L"sz", nullptr, nullptr, small, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(aw_RegDeleteValue(key, L"sz"), ERROR_FILE_NOT_FOUND);
    // RegDeleteKey does not remove a key that still has sub-keys, so both children go before their
    // parent.
    EXPECT_EQ(aw_RegDeleteKey(key, L"first"), 0);
    EXPECT_EQ(aw_RegDeleteKey(key, L"second"), 0);
    EXPECT_EQ(aw_RegOpenKeyEx(key, L"first", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(aw_RegDeleteKey(HKEY_CURRENT_USER, path.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Files, directories and the run-time library's file functions

TEST_P(AwSides, FilesRoundTrip)
{
    std::wstring dir = temp_dir_for(tag_);
    std::wstring a = dir + L"\\a.txt", b = dir + L"\\b.txt", c = dir + L"\\c.txt";

    HANDLE h = aw_CreateFile(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "data", 4, &n, nullptr);
    CloseHandle(h);
    h = aw_CreateFile(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The buffer starts zeroed and only 4 of its 8 bytes are filled, which leaves the terminator
    // that EXPECT_STREQ needs.
    char got[8] = {};
    ReadFile(h, got, sizeof got, &n, nullptr);
    CloseHandle(h);
    EXPECT_STREQ(got, "data");
    EXPECT_EQ(aw_CreateFile((dir + L"\\none.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // The error is read straight after the failing call. On the narrow side this also means that
    // whatever the layer does after the system call must leave the last error intact.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // Attributes.
    DWORD attr = aw_GetFileAttributes(a.c_str());
    ASSERT_NE(attr, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attr & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(aw_GetFileAttributes(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(aw_SetFileAttributes(a.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(aw_GetFileAttributes(a.c_str()) & FILE_ATTRIBUTE_READONLY);
    // The attribute has to be cleared before the copy below: CopyFile carries attributes over, and
    // a read-only copy could not be deleted by aw_remove later.
    ASSERT_TRUE(aw_SetFileAttributes(a.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(aw_GetFileAttributes((dir + L"\\none.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // Copy, then search.
    ASSERT_TRUE(aw_CopyFile(a.c_str(), b.c_str(), TRUE));
    // TRUE means fail if the target exists, so the same call that has just worked must now be
    // refused.
    EXPECT_FALSE(aw_CopyFile(a.c_str(), b.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    WIN32_FIND_DATAW fd;
    // Filling the record with 0xCC exposes fields that the layer leaves unset: nFileSizeHigh, for
    // one, would then not be 0.
    memset(&fd, 0xCC, sizeof fd);
    HANDLE f = aw_FindFirstFile((dir + L"\\*.txt").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::set<std::wstring> found;
    do {
        EXPECT_EQ(fd.nFileSizeLow, 4u);
        EXPECT_EQ(fd.nFileSizeHigh, 0u);
        EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_NE(fd.ftLastWriteTime.dwLowDateTime | fd.ftLastWriteTime.dwHighDateTime, 0u);
        found.insert(fd.cFileName);
    } while (aw_FindNextFile(f, &fd));
    // The loop ends with a failed aw_FindNextFile, whose error must be read before FindClose can
    // replace it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    FindClose(f);
    EXPECT_EQ(found, (std::set<std::wstring>{L"a.txt", L"b.txt"}));

    // Directories.
    wchar_t old_dir[MAX_PATH];
    // The current directory belongs to the whole process. It is restored below, since a folder
    // that is still current cannot be removed by remove_tree and later tests would start from the
    // wrong place.
    GetCurrentDirectoryW(MAX_PATH, old_dir);
    ASSERT_TRUE(aw_SetCurrentDirectory(dir.c_str()));
    wchar_t cur[MAX_PATH];
    DWORD len = aw_GetCurrentDirectory(MAX_PATH, cur);
    // On success the length leaves out the terminator; when the buffer is too small, the result
    // counts it. Hence dir.size() here and dir.size() + 1 for the buffer of one character.
    EXPECT_EQ(len, dir.size());
    EXPECT_EQ(_wcsicmp(cur, dir.c_str()), 0);
    EXPECT_EQ(aw_GetCurrentDirectory(1, cur), dir.size() + 1); // the size needed
    wchar_t full[MAX_PATH];
    wchar_t *part = nullptr;
    len = aw_GetFullPathName(L"a.txt", MAX_PATH, full, &part);
    // "\a.txt" adds 6 characters to the folder's length. The call with room for only 4 asks for
    // one more, 7, because the needed size includes the terminator.
    EXPECT_EQ(len, dir.size() + 6);
    EXPECT_EQ(_wcsicmp(full, a.c_str()), 0);
    // The file part is a pointer into the caller's own buffer. The narrow side cannot pass on the
    // pointer the system gives it, which points into narrow text, and has to find the matching
    // place in the wide result.
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, L"a.txt");
    EXPECT_EQ(aw_GetFullPathName(L"a.txt", 4, full, &part), dir.size() + 7);
    SetCurrentDirectoryW(old_dir);

    wchar_t want[MAX_PATH], have[MAX_PATH];
    GetTempPathW(MAX_PATH, want);
    EXPECT_EQ(aw_GetTempPath(MAX_PATH, have), wcslen(want));
    EXPECT_STREQ(have, want);
    GetSystemDirectoryW(want, MAX_PATH);
    EXPECT_EQ(aw_GetSystemDirectory(have, MAX_PATH), wcslen(want));
    EXPECT_STREQ(have, want);

    // The run-time library's file functions.
    EXPECT_EQ(aw_access(a.c_str(), 0), 0);
    EXPECT_EQ(aw_rename(b.c_str(), c.c_str()), 0);
    EXPECT_EQ(aw_access(b.c_str(), 0), -1);
    EXPECT_EQ(aw_remove(c.c_str()), 0);
    EXPECT_EQ(aw_access(c.c_str(), 0), -1);
    std::wstring d = dir + L"\\d.txt";
    // The permission argument counts only when the file is created. Without _S_IWRITE the file
    // would be made read-only.
    int fh = aw_sopen(d.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fh, 0);
    EXPECT_EQ(_write(fh, "xyz", 3), 3);
    _close(fh);
    fh = aw_sopen(d.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_GE(fh, 0);
    EXPECT_EQ(_read(fh, got, sizeof got), 3);
    _close(fh);
    EXPECT_EQ(aw_sopen((dir + L"\\none.txt").c_str(), _O_RDONLY, _SH_DENYNO, 0), -1);

    remove_tree(dir);
}

// ---------------------------------------------------------------------------
// Modules and the version record

TEST_P(AwSides, ModulesAndVersion)
{
    wchar_t want[MAX_PATH], have[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, want, MAX_PATH);
    EXPECT_EQ(aw_GetModuleFileName(nullptr, have, MAX_PATH), n);
    EXPECT_STREQ(have, want);
    // Cut to a buffer of 10: 10 is returned; the narrow side gives 9
    // characters and a terminator (the wide side is the system's answer).
    wchar_t ten[12];
    wmemset(ten, L'#', 12);
    EXPECT_EQ(aw_GetModuleFileName(nullptr, ten, 10), 10u);
    // Nine characters are compared because the tenth differs between the sides: it may be a
    // character of the path or a terminator. The array has 12 places while the call is told of 10,
    // so place 10 must keep its filler.
    EXPECT_EQ(std::wstring(ten, 9), std::wstring(want, 9));
    if (GetParam() != side::wide) {
        EXPECT_EQ(ten[9], 0);
    }
    EXPECT_EQ(ten[10], L'#');

    EXPECT_EQ(aw_GetModuleHandle(L"kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(aw_GetModuleHandle(nullptr), GetModuleHandleW(nullptr));
    HMODULE m = aw_LoadLibrary(L"kernel32.dll");
    EXPECT_EQ(m, GetModuleHandleW(L"kernel32.dll"));
    // LoadLibrary adds a reference even when the module is already loaded. This gives back that
    // reference, not the module.
    FreeLibrary(m);

    OSVERSIONINFOEXW want_vi{}, have_vi{};
    want_vi.dwOSVersionInfoSize = sizeof want_vi;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&want_vi)));
    // Both record lengths are valid input, and the layer has to go by the size field to know how
    // much it may fill. Clearing the record on each pass keeps the values of the first pass from
    // satisfying the checks of the second.
    for (DWORD size : {DWORD(sizeof(OSVERSIONINFOW)), DWORD(sizeof(OSVERSIONINFOEXW))}) {
        memset(&have_vi, 0, sizeof have_vi);
        have_vi.dwOSVersionInfoSize = size;
        ASSERT_TRUE(aw_GetVersionEx(reinterpret_cast<OSVERSIONINFOW *>(&have_vi)));
        EXPECT_EQ(have_vi.dwMajorVersion, want_vi.dwMajorVersion);
        EXPECT_EQ(have_vi.dwMinorVersion, want_vi.dwMinorVersion);
        EXPECT_EQ(have_vi.dwBuildNumber, want_vi.dwBuildNumber);
        EXPECT_EQ(have_vi.dwPlatformId, want_vi.dwPlatformId);
        EXPECT_STREQ(have_vi.szCSDVersion, want_vi.szCSDVersion);
        if (size == sizeof(OSVERSIONINFOEXW)) {
            EXPECT_EQ(have_vi.wServicePackMajor, want_vi.wServicePackMajor);
            EXPECT_EQ(have_vi.wProductType, want_vi.wProductType);
        }
    }
    memset(&have_vi, 0, sizeof have_vi);
    // The narrow record is 148 bytes and the wide one 276. A narrow side that passed the caller's
    // size on unchecked would find 148 valid and succeed, so it has to be measured against the
    // wide layouts. On the wide side only the failure is checked, as the error code is the
    // system's own.
    have_vi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    SetLastError(0);
    EXPECT_FALSE(aw_GetVersionEx(reinterpret_cast<OSVERSIONINFOW *>(&have_vi)));
    if (GetParam() != side::wide) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
}

// ---------------------------------------------------------------------------
// Window classes, windows, window values and messages

LRESULT CALLBACK test_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return aw_DefWindowProc(w, m, wp, lp); }

// The layer is used to create, find, change and remove the windows. Messages that arrive during
// creation also pass through it, because test_window_proc hands everything to aw_DefWindowProc. No
// window has WS_VISIBLE, so nothing appears on the screen.
TEST_P(AwSides, WindowsRoundTrip)
{
    std::wstring cls = L"ZvAwTest-" + tag_;
    std::wstring title = L"Zv window " + tag_;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW;
    wc.lpfnWndProc = test_window_proc;
    // These extra bytes are what index 0 refers to in the calls to aw_SetWindowLong and
    // aw_GetWindowLong below. Without them that index would be out of range.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = inst;
    wc.lpszMenuName = MAKEINTRESOURCEW(5); // an identifier passes unchanged
    wc.lpszClassName = cls.c_str();
    ATOM atom = aw_RegisterClassEx(&wc);
    ASSERT_NE(atom, 0);

    HWND w = aw_CreateWindowEx(0, cls.c_str(), title.c_str(), WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, inst,
                               nullptr);
    ASSERT_NE(w, nullptr);
    wchar_t text[64];
    GetWindowTextW(w, text, 64);
    EXPECT_EQ(title, text);
    // By the atom as class name, too.
    HWND w2 = aw_CreateWindowEx(0, MAKEINTRESOURCEW(atom), L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, inst,
                                nullptr);
    ASSERT_NE(w2, nullptr);

    EXPECT_EQ(aw_FindWindow(cls.c_str(), title.c_str()), w);
    EXPECT_EQ(aw_FindWindow(MAKEINTRESOURCEW(atom), title.c_str()), w);
    // An empty name is "", not "any name".
    EXPECT_EQ(aw_FindWindow(cls.c_str(), L""), w2);
    DestroyWindow(w2);
    EXPECT_EQ(aw_FindWindow(cls.c_str(), L""), nullptr);
    EXPECT_EQ(aw_FindWindow(cls.c_str(), nullptr), w);

    int marker = 0;
    // A pointer is stored to show that the full width survives; on 64-bit Windows a value cut to a
    // LONG would come back changed.
    aw_SetWindowLong(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(aw_GetWindowLong(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    // Setting returns the previous value, which is 0 because the extra bytes of a new window are
    // zeroed.
    EXPECT_EQ(aw_SetWindowLong(w, 0, 1234), 0);
    EXPECT_EQ(aw_GetWindowLong(w, 0), 1234);
    EXPECT_EQ(aw_GetClassLong(w, GCL_STYLE), ULONG_PTR(CS_HREDRAW));
    EXPECT_EQ(aw_SetClassLong(w, GCL_STYLE, CS_VREDRAW), ULONG_PTR(CS_HREDRAW));
    EXPECT_EQ(aw_GetClassLong(w, GCL_STYLE), ULONG_PTR(CS_VREDRAW));
    EXPECT_EQ(aw_DefWindowProc(w, WM_GETTEXTLENGTH, 0, 0), LRESULT(title.size()));

    ASSERT_TRUE(aw_PostMessage(w, WM_APP + 1, 7, 9));
    MSG msg;
    // The filter admits one message number only, so other messages waiting for the window cannot
    // be taken by mistake. The window was created on this thread, so its messages are in this
    // thread's queue.
    ASSERT_TRUE(PeekMessageW(&msg, w, WM_APP + 1, WM_APP + 1, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM(7));
    EXPECT_EQ(msg.lParam, LPARAM(9));

    // A class cannot be unregistered while one of its windows exists. The second attempt fails
    // because the class is gone by then.
    DestroyWindow(w);
    EXPECT_TRUE(aw_UnregisterClass(cls.c_str(), inst));
    EXPECT_FALSE(aw_UnregisterClass(cls.c_str(), inst));
}

TEST_P(AwSides, LoadImageByIdentifierAndByFile)
{
    // With LR_SHARED the system owns the icon, so it is not destroyed here. The bitmap below is
    // loaded without that flag and must be deleted.
    HANDLE icon = aw_LoadImage(nullptr, MAKEINTRESOURCEW(32516), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
    EXPECT_NE(icon, nullptr);

    // A 2 x 1 bitmap file.
    std::wstring dir = temp_dir_for(tag_);
    std::wstring bmp = dir + L"\\zv.bmp";
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    // Two pixels of 3 bytes make 6, and each row of a bitmap is padded to a multiple of 4, hence 8
    // bytes. They follow the headers of 14 and 40 bytes, so bfOffBits is 54 and bfSize is 62.
    BYTE pixels[8] = {0, 0, 255, 255, 0, 0, 0, 0};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + sizeof pixels;
    ih.biSize = sizeof ih;
    ih.biWidth = 2;
    ih.biHeight = 1;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    HANDLE h = CreateFileW(bmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, &fh, sizeof fh, &n, nullptr);
    WriteFile(h, &ih, sizeof ih, &n, nullptr);
    WriteFile(h, pixels, sizeof pixels, &n, nullptr);
    // The file was opened with a share mode of 0, so aw_LoadImage could not open it before this
    // handle is closed.
    CloseHandle(h);
    HANDLE image = aw_LoadImage(nullptr, bmp.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(image, nullptr);
    BITMAP bm{};
    GetObjectW(image, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 2);
    EXPECT_EQ(bm.bmHeight, 1);
    DeleteObject(image);
    remove_tree(dir);
}

// ---------------------------------------------------------------------------
// Message box

TEST_P(AwSides, MessageBoxShowsTextAndCaption)
{
    std::wstring caption = L"zv box " + tag_;
    std::atomic<bool> done{false};
    std::wstring seen_text;
    // The message box blocks the calling thread until someone answers it, so a second thread looks
    // for it by caption and presses OK. It tries 400 times, 25 ms apart, and gives up after about
    // 10 seconds.
    test_thread answer([&] {
        for (int i = 0; i < 400 && !done; ++i) {
            HWND box = FindWindowW(L"#32770", caption.c_str());
            if (box) {
                wchar_t t[128] = {};
                GetDlgItemTextW(box, 0xFFFF, t, 128);
                // The text is stored before the box is dismissed, and the main thread reads it
                // only after join, so the string needs no lock.
                seen_text = t;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(25);
        }
    });
    MSGBOXPARAMSW p{};
    p.cbSize = sizeof p;
    p.lpszText = L"Hello box";
    p.lpszCaption = caption.c_str();
    p.dwStyle = MB_OK;
    int r = aw_MessageBoxIndirect(&p);
    // If the box never opened, this flag ends the polling at its next turn instead of after the
    // full 10 seconds.
    done = true;
    answer.join();
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(seen_text, L"Hello box");

    // A wrong record size has to be refused before any box is shown: the answering thread has
    // already ended, and a box would now wait for a person.
    p.cbSize = sizeof p - 1;
    SetLastError(0);
    EXPECT_EQ(aw_MessageBoxIndirect(&p), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_ARGUMENTS));
}

// ---------------------------------------------------------------------------
// Processes and the shell

TEST_P(AwSides, ProcessesRoundTrip)
{
    std::wstring dir = temp_dir_for(tag_);
    CloseHandle(CreateFileW((dir + L"\\here.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    // The environment block is wide; the child must see its value, and the
    // current directory must be the one given.
    std::wstring cmdline = L"\"" + cmd_exe() + L"\" /c if exist here.txt exit %ZVCODE%";
    // CreateProcessW may write into the command line, so it gets a modifiable, terminated copy
    // rather than the string itself.
    std::vector<wchar_t> cmd(cmdline.begin(), cmdline.end());
    cmd.push_back(0);
    // An environment block ends with an empty string. The written null ends the second entry and
    // the compiler's own null ends the block, so a conversion must not stop at the first null it
    // meets.
    const wchar_t env[] = L"ZVCODE=5\0ZVOTHER=x\0";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.lpTitle = const_cast<wchar_t *>(L"zv child");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(aw_CreateProcess(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                 const_cast<wchar_t *>(env), dir.c_str(), &si, &pi));
    EXPECT_EQ(wait_exit(pi.hProcess), 5u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    std::wstring app = cmd_exe();
    // This spells "x /c exit 9". The program is given separately in app, so the first word only
    // fills the place of the program name and no program called x is looked for. The null
    // environment and directory are inherited from this process.
    std::vector<wchar_t> cmd2 = {L'x', L' ', L'/', L'c', L' ', L'e', L'x', L'i', L't', L' ', L'9', 0};
    ASSERT_TRUE(aw_CreateProcess(app.c_str(), cmd2.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(wait_exit(pi.hProcess), 9u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // WinExec reports success with a value above 31, and ShellExecute below with one above 32.
    // Neither hands out a process handle, so there is no exit code to check.
    EXPECT_GT(aw_WinExec((L"\"" + cmd_exe() + L"\" /c exit 0").c_str(), SW_HIDE), 31u);
    EXPECT_EQ(aw_WinExec(nullptr, SW_HIDE), 3u);

    HINSTANCE r = aw_ShellExecute(nullptr, L"open", cmd_exe().c_str(), L"/c exit 0", dir.c_str(), SW_HIDE);
    EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);

    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // The first flag makes the call return a process handle, which the test then has to close. The
    // second keeps the shell from showing an error box that would hold up the run.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"open";
    std::wstring file = cmd_exe();
    sei.lpFile = file.c_str();
    sei.lpParameters = L"/c exit 4";
    sei.lpDirectory = dir.c_str();
    sei.nShow = SW_HIDE;
    ASSERT_TRUE(aw_ShellExecuteEx(&sei));
    // hInstApp and hProcess are outputs in the caller's wide record. When the narrow side works
    // with a record of its own, it has to copy both back.
    EXPECT_GT(reinterpret_cast<INT_PTR>(sei.hInstApp), 32);
    ASSERT_NE(sei.hProcess, nullptr);
    EXPECT_EQ(wait_exit(sei.hProcess), 4u);
    CloseHandle(sei.hProcess);
    remove_tree(dir);
}

TEST_P(AwSides, SoundCallsReachTheSystem)
{
    EXPECT_TRUE(aw_PlaySound(nullptr, nullptr, 0)); // stops any sound
    // SND_NODEFAULT stops the system from playing its default sound in place of the missing file,
    // which would count as success. SND_SYNC makes the call wait for the outcome.
    EXPECT_FALSE(aw_PlaySound(L"C:\\zv-no-such-sound.wav", nullptr, SND_FILENAME | SND_NODEFAULT | SND_SYNC));
}

TEST_P(AwSides, TrayIconAddAndDelete)
{
    std::wstring cls = L"ZvAwTray-" + tag_;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = test_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    ASSERT_NE(aw_RegisterClassEx(&wc), 0);
    HWND w = aw_CreateWindowEx(0, cls.c_str(), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                               nullptr);
    ASSERT_NE(w, nullptr);
    aw_notify_icon_w rec{};
    rec.cbSize = sizeof rec;
    rec.hWnd = w;
    rec.uID = 1;
    rec.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    rec.uCallbackMessage = WM_APP + 5;
    rec.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
    wcscpy(rec.szTip, L"zv tip");
    EXPECT_TRUE(aw_Shell_NotifyIcon(NIM_ADD, &rec));
    // The window handle and uID identify the icon, so changing the tip and sending the same record
    // again updates it. It is deleted before its window is destroyed.
    wcscpy(rec.szTip, L"zv tip 2");
    EXPECT_TRUE(aw_Shell_NotifyIcon(NIM_MODIFY, &rec));
    EXPECT_TRUE(aw_Shell_NotifyIcon(NIM_DELETE, &rec));
    DestroyWindow(w);
    aw_UnregisterClass(cls.c_str(), wc.hInstance);
}

// ---------------------------------------------------------------------------
// The wide side goes through the table: with traps it fails as Windows 9x does.

TEST(AwTraps, TrappedWideSideFailsWith120)
{
    // The pairing of wide and trapped shows that the traps really are in the path: if the wide
    // side bypassed the table, these calls would succeed and the trapped narrow runs would prove
    // nothing.
    aw_side_scope scope(true, true);
    std::wstring name = temp_dir_for(unique_suffix(L"aw-trap")) + L"\\x.txt";
    SetLastError(0);
    EXPECT_EQ(aw_CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(aw_GetFileAttributes(name.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(aw_access(name.c_str(), 0), -1);
    HKEY k;
    // Registry functions return their error as the result, so the trap's code is checked there and
    // not through GetLastError.
    EXPECT_EQ(aw_RegOpenKeyEx(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &k), ERROR_CALL_NOT_IMPLEMENTED);
    wchar_t buf[MAX_PATH];
    EXPECT_EQ(aw_GetModuleFileName(nullptr, buf, MAX_PATH), 0u);
    EXPECT_EQ(aw_WinExec(L"cmd /c exit 0", SW_HIDE), 0u);
    EXPECT_EQ(aw_ShellExecute(nullptr, L"open", L"cmd.exe", nullptr, nullptr, SW_HIDE), nullptr);
    // "\x.txt" is 6 characters long, so cutting them off leaves the folder. It is empty, because
    // the file could not be created.
    RemoveDirectoryW(name.substr(0, name.size() - 6).c_str());
}

// ---------------------------------------------------------------------------
// Text that the ANSI code page cannot hold: "?" through the narrow side,
// intact through the wide side.

// The first of a few characters that the ANSI code page can hold neither
// exactly nor by a look-alike (code page 1252 writes U+03A9 as "O").
wchar_t unholdable_character()
{
    // The candidates are tried in order until one narrows to "?". On code page 1252 the first
    // becomes "O" and is passed over, so U+0416 is taken. The result is 0 if none fits the
    // purpose, for instance when the ANSI code page is UTF-8.
    for (wchar_t c : {L'\x3A9', L'\x416', L'\x4E2D', L'\x263A'}) {
        wchar_t w[2] = {c, 0};
        if (str_narrow_cstr(w) == "?")
            return c;
    }
    return 0;
}

// Sets no side itself: each test opens an aw_side_scope within its loop, so both sides meet the
// same file or key. A failed ASSERT in SetUp makes GoogleTest skip the test body, which therefore
// never runs with c_ at 0.
class AwOmega : public testing::Test {
protected:
    void SetUp() override
    {
        c_ = unholdable_character();
        ASSERT_NE(c_, 0) << "the ANSI code page " << GetACP() << " holds every test character";
    }
    // The text with '#' replaced by the character.
    std::wstring t(const wchar_t *text) const
    {
        std::wstring s = text;
        for (wchar_t &ch : s)
            if (ch == L'#')
                ch = c_;
        return s;
    }
    wchar_t c_ = 0;
};

TEST_F(AwOmega, FileNames)
{
    std::wstring dir = temp_dir_for(unique_suffix(L"aw-omega"));
    std::wstring omega = dir + t(L"\\zv#.txt");
    // Created directly through the system, so the name on disk holds the real character whichever
    // side is tested afterwards.
    HANDLE h = CreateFileW(omega.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    for (bool wide : {true, false}) {
        aw_side_scope scope(wide);
        WIN32_FIND_DATAW fd;
        // The pattern is plain ASCII, so both sides find the file; only the name that comes back
        // differs.
        HANDLE f = aw_FindFirstFile((dir + L"\\zv*.txt").c_str(), &fd);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        FindClose(f);
        EXPECT_STREQ(fd.cFileName, (wide ? t(L"zv#.txt") : std::wstring(L"zv?.txt")).c_str());
        h = aw_CreateFile(omega.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The narrow side asks for "zv?.txt". A question mark is a wildcard and cannot be part of
        // a file name, so the open fails and nothing else is opened by accident.
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, wide);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_EQ(aw_access(omega.c_str(), 0), wide ? 0 : -1);
    }
    remove_tree(dir);
}

TEST_F(AwOmega, RegistryValues)
{
    std::wstring path = L"Software\\ZorvTest\\" + unique_suffix(L"aw-omega");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const std::wstring text = t(L"x#y");
    // Bytes, terminator included: "x#y" gives (3 + 1) * 2 = 8. The size is the same for "x?y",
    // since one character is replaced by one question mark.
    const DWORD text_size = DWORD((text.size() + 1) * 2);
    ASSERT_EQ(RegSetValueExW(key, L"omega", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), text_size), 0);
    for (bool wide : {true, false}) {
        aw_side_scope scope(wide);
        wchar_t buf[16] = {};
        DWORD size = sizeof buf;
        ASSERT_EQ(aw_RegQueryValueEx(key, L"omega", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size), 0);
        EXPECT_STREQ(buf, (wide ? text : std::wstring(L"x?y")).c_str());
        // Written through the layer, read past it.
        ASSERT_EQ(aw_RegSetValueEx(key, t(L"v#").c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), text_size), 0);
        DWORD type;
        // The value name goes through the same conversion as the data, so the narrow side stores
        // it under "v?". The temporary string from t() lives until the end of the full call, so
        // its pointer may be passed here but not kept.
        std::vector<BYTE> raw = raw_value(key, wide ? t(L"v#").c_str() : L"v?", &type);
        ASSERT_EQ(raw.size(), text_size);
        EXPECT_STREQ(reinterpret_cast<const wchar_t *>(raw.data()), (wide ? text : std::wstring(L"x?y")).c_str());
        RegDeleteValueW(key, wide ? t(L"v#").c_str() : L"v?");
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// ---------------------------------------------------------------------------
// Narrow-side faults mended

TEST(AwNarrow, QueryValueNeverWritesPastTheCallersBuffer)
{
    std::wstring path = L"Software\\ZorvTest\\" + unique_suffix(L"aw-more");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const wchar_t text[] = L"abcdefgh"; // 9 narrow bytes, 18 wide
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text), 0);
    for (bool wide : {true, false}) {
        aw_side_scope scope(wide);
        BYTE buf[32];
        memset(buf, 0xCC, sizeof buf);
        // The value lies between the two sizes: 12 bytes have room for the 9 narrow ones, so the
        // narrow system call alone could succeed, but widening the result would take 18. Bytes 12
        // to 31 must keep their filler, while the needed size and the type are still reported.
        DWORD size = 12, type = 0;
        EXPECT_EQ(aw_RegQueryValueEx(key, L"v", nullptr, &type, buf, &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, DWORD(sizeof text));
        EXPECT_EQ(type, DWORD(REG_SZ));
        for (size_t i = 12; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], 0xCC) << "byte " << i;
        size = sizeof text; // exactly enough
        EXPECT_EQ(aw_RegQueryValueEx(key, L"v", nullptr, nullptr, buf, &size), 0);
        EXPECT_EQ(size, DWORD(sizeof text));
        EXPECT_EQ(memcmp(buf, text, sizeof text), 0);
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

TEST(AwNarrow, FileNamesLongerThan259BytesFail)
{
    aw_side_scope scope(false);
    std::wstring dir = temp_dir_for(unique_suffix(L"aw-long"));
    for (size_t total : {size_t(259), size_t(260), size_t(300)}) {
        SCOPED_TRACE(total);
        // Pads the name to the exact total. With a folder path of 40 characters and a total of
        // 259, the backslash and 218 letters are added.
        std::wstring name = dir + L"\\" + std::wstring(total - dir.size() - 1, L'n');
        ASSERT_EQ(name.size(), total);
        // 259 characters and a terminator just fill MAX_PATH, so that length must get past the
        // layer's check. Its lookup still fails, as no such file exists, but with a different
        // error; 0 marks this case.
        DWORD want = total <= 259 ? 0 : ERROR_FILENAME_EXCED_RANGE;
        SetLastError(0);
        EXPECT_EQ(aw_GetFileAttributes(name.c_str()), INVALID_FILE_ATTRIBUTES);
        if (want)
            EXPECT_EQ(GetLastError(), want);
        else
            EXPECT_NE(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
        if (!want)
            continue;
        EXPECT_EQ(aw_CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), want);
        EXPECT_FALSE(aw_SetFileAttributes(name.c_str(), FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(GetLastError(), want);
        WIN32_FIND_DATAW fd;
        EXPECT_EQ(aw_FindFirstFile(name.c_str(), &fd), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), want);
    }
    // Nothing was created under a cut name.
    WIN32_FIND_DATAW fd;
    // All the long names start with n, so the pattern would also match a shortened one, whatever
    // its length.
    HANDLE f = FindFirstFileW((dir + L"\\n*").c_str(), &fd);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE);
    if (f != INVALID_HANDLE_VALUE)
        FindClose(f);
    remove_tree(dir);
}

// ---------------------------------------------------------------------------
// Notify-icon records by shell version

struct notify_capture {
    // The members are static because the replaced functions have the signatures of the system's
    // and leave no place for a context pointer. Each call overwrites what the last one captured.
    static inline bool called;
    static inline bool was_null;
    static inline const void *pointer;
    static inline BYTE bytes[sizeof(aw_notify_icon_w)];
    static void take(const void *rec, DWORD size)
    {
        called = true;
        was_null = !rec;
        pointer = rec;
        // Clearing first matters for short records: fields beyond the size passed read as zero.
        // The narrow test relies on this to see that the GUID was left out.
        memset(bytes, 0, sizeof bytes);
        // The record may be a local of the layer and gone once the call returns, so its bytes are
        // copied now. The saved pointer serves for comparing addresses only.
        if (rec)
            memcpy(bytes, rec, std::min<size_t>(size, sizeof bytes));
    }
    static BOOL WINAPI wide(DWORD, PNOTIFYICONDATAW d)
    {
        take(d, d ? d->cbSize : 0);
        return TRUE;
    }
    static BOOL WINAPI narrow(DWORD, PNOTIFYICONDATAA d)
    {
        take(d, d ? d->cbSize : 0);
        return TRUE;
    }
};

// Replaces the shell's entry points in both tables with the functions of notify_capture, so no
// icon is really added and each test can look at the exact record the layer would send. restore_
// is built before SetUp changes the tables and destroyed after TearDown has put aw_narrow_late
// back.
class AwNotifyLayout : public testing::Test {
protected:
    void SetUp() override
    {
        saved_a_ = aw_narrow_late;
        aw_wide.Shell_NotifyIconW = notify_capture::wide;
        aw_narrow_late.Shell_NotifyIconA = notify_capture::narrow;
        memset(&rec_, 0, sizeof rec_);
        rec_.cbSize = sizeof rec_;
        // The handles are made-up numbers, which is fine because only the capture functions
        // receive them; the tests just check that they arrive unchanged.
        rec_.hWnd = reinterpret_cast<HWND>(0x1234);
        rec_.uID = 7;
        rec_.uFlags = NIF_TIP | NIF_INFO;
        rec_.uCallbackMessage = WM_APP;
        rec_.hIcon = reinterpret_cast<HICON>(0x5678);
        // A tip of 100 characters is too long for the first record layout and fits the later one.
        // The memset above supplies its terminator.
        for (int i = 0; i < 100; ++i)
            rec_.szTip[i] = wchar_t(L'a' + i % 26);
        wcscpy(rec_.szInfo, L"info text");
        rec_.uTimeout = 15000;
        wcscpy(rec_.szInfoTitle, L"title");
        rec_.dwInfoFlags = NIIF_INFO;
        rec_.guidItem = GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    }
    void TearDown() override { aw_narrow_late = saved_a_; }

    aw_side_scope restore_{true};
    aw_narrow_late_entries saved_a_;
    aw_notify_icon_w rec_;
};

TEST_F(AwNotifyLayout, WideSide)
{
    aw_use_wide = 1;
    // First generation: 152 bytes on 32-bit Windows, the tip cut to 63 characters.
    ASSERT_TRUE(aw_Shell_NotifyIcon_for(400, NIM_ADD, &rec_));
    auto *v1 = reinterpret_cast<const aw_notify_icon_v1_w *>(notify_capture::bytes);
    EXPECT_EQ(v1->cbSize, DWORD(sizeof(aw_notify_icon_v1_w)));
    EXPECT_EQ(v1->hWnd, rec_.hWnd);
    EXPECT_EQ(v1->uID, 7u);
    EXPECT_EQ(v1->hIcon, rec_.hIcon);
    EXPECT_EQ(std::wstring(v1->szTip), std::wstring(rec_.szTip, 63));
    // 63 % 26 is 11, so the letter here is "l". A null would mean that the tip had been cut in
    // place instead of in a copy.
    EXPECT_EQ(rec_.szTip[63], L'a' + 63 % 26); // the caller's record is left alone

    // Shell 5.x: everything but the GUID.
    ASSERT_TRUE(aw_Shell_NotifyIcon_for(500, NIM_MODIFY, &rec_));
    auto *v2 = reinterpret_cast<const aw_notify_icon_w *>(notify_capture::bytes);
    // The size ends where guidItem starts, which tells the shell that the record has no GUID. The
    // differing pointer checked below shows that the shorter size was set in a copy, leaving the
    // caller's cbSize alone.
    EXPECT_EQ(v2->cbSize, DWORD(offsetof(aw_notify_icon_w, guidItem)));
    EXPECT_STREQ(v2->szInfo, L"info text");
    EXPECT_EQ(v2->uTimeout, 15000u);
    EXPECT_NE(notify_capture::pointer, static_cast<const void *>(&rec_));

    // Newer shells (and 4.71/4.72): the caller's record untouched.
    for (unsigned v : {471u, 600u}) {
        ASSERT_TRUE(aw_Shell_NotifyIcon_for(v, NIM_MODIFY, &rec_));
        EXPECT_EQ(notify_capture::pointer, static_cast<const void *>(&rec_));
    }
    ASSERT_TRUE(aw_Shell_NotifyIcon_for(500, NIM_DELETE, nullptr));
    EXPECT_TRUE(notify_capture::was_null);
}

TEST_F(AwNotifyLayout, NarrowSide)
{
    aw_use_wide = 0;
    ASSERT_TRUE(aw_Shell_NotifyIcon_for(400, NIM_ADD, &rec_));
    auto *v1 = reinterpret_cast<const aw_notify_icon_v1_a *>(notify_capture::bytes);
    EXPECT_EQ(v1->cbSize, DWORD(sizeof(aw_notify_icon_v1_a)));
    EXPECT_EQ(v1->hWnd, rec_.hWnd);
    EXPECT_EQ(v1->uCallbackMessage, UINT(WM_APP));
    // 63 characters: the alphabet twice, which is 52, and then 11 more letters up to "k". The 64th
    // place holds the terminator.
    EXPECT_EQ(std::string(v1->szTip), std::string("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk"));

    for (unsigned v : {500u, 550u, 600u, 471u}) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(aw_Shell_NotifyIcon_for(v, NIM_MODIFY, &rec_));
        auto *a = reinterpret_cast<const aw_notify_icon_a *>(notify_capture::bytes);
        // 500 and 550 both divide to 5 and get the record without the GUID, while 600 gives 6 and
        // 471 gives 4, which get the full one. Unlike on the wide side, the layer has to build a
        // narrow record for every version.
        bool guid = v / 100 != 5;
        EXPECT_EQ(a->cbSize, DWORD(guid ? sizeof(aw_notify_icon_a) : offsetof(aw_notify_icon_a, guidItem)));
        EXPECT_EQ(a->uFlags, UINT(NIF_TIP | NIF_INFO));
        EXPECT_EQ(strlen(a->szTip), 100u);
        EXPECT_STREQ(a->szInfo, "info text");
        EXPECT_STREQ(a->szInfoTitle, "title");
        EXPECT_EQ(a->uTimeout, 15000u);
        EXPECT_EQ(a->dwInfoFlags, DWORD(NIIF_INFO));
        // For versions 5.x the captured bytes at this place are zeros and differ from the caller's
        // GUID, so the comparison has to come out false.
        EXPECT_EQ(memcmp(&a->guidItem, &rec_.guidItem, sizeof(GUID)) == 0, guid);
    }
    ASSERT_TRUE(aw_Shell_NotifyIcon_for(600, NIM_DELETE, nullptr));
    EXPECT_TRUE(notify_capture::was_null);
}

} // namespace
