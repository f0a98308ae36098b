// The install engine's file, registry, check and message utilities, read
// back from the files, the registry and the setup log they write.
#include "setup/install/file_ops.h"
#include "setup/install/install_checks.h"
#include "setup/install/install_state.h"
#include "setup/install/reg_utils.h"
#include "setup/install/setup_box.h"
#include "setup/install/setup_errors.h"
#include "setup/lib/aw_setup_trap.h"
#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"
#include "lib/os_info.h"
#include "lib/text_file.h"
#include "testtools/test_thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using file_testing::get_bytes;
using file_testing::put_bytes;

// Converts character by character without a code page, so only ASCII text comes through unchanged.
std::string narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

// A scratch directory with the setup log in it.
struct work_dir {
    // Ends with a backslash, so operator/ only has to append the name.
    std::wstring dir;
    explicit work_dir(const wchar_t *tag)
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps test runs that overlap apart, and the tag does the same for the
        // tests of one run.
        dir = std::wstring(tmp) + L"zvinst_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        wipe(dir);
        CreateDirectoryW(dir.c_str(), nullptr);
        setup_log_init(dir);
    }
    ~work_dir()
    {
        setup_log_init(L"");
        wipe(dir);
    }
    // Works depth first, since RemoveDirectoryW takes only empty directories. A directory that
    // does not exist gives no search handle and falls through to a RemoveDirectoryW that fails
    // without effect, so the constructor can call this on a first run.
    static void wipe(const std::wstring &d)
    {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((d + L"*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = f.cFileName;
                if (n == L"." || n == L"..")
                    continue;
                // DeleteFileW refuses a read-only file, and the install_dir_writable test leaves
                // one behind. The branch below still uses the attributes the search delivered, so
                // this reset does not hide a directory.
                SetFileAttributesW((d + n).c_str(), FILE_ATTRIBUTE_NORMAL);
                if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    wipe(d + n + L"\\");
                else
                    DeleteFileW((d + n).c_str());
            } while (FindNextFileW(h, &f));
            // An open search handle can keep the directory in use, so it is closed before the
            // removal.
            FindClose(h);
        }
        RemoveDirectoryW(d.c_str());
    }
    std::wstring operator/(const std::wstring &name) const { return dir + name; }
    // Cuts out the time in front of each message, twelve digits, colons or dots and then a colon
    // and a blank, as in "14:02:33.517: ". What is left is the same in each run, which lets tests
    // compare the whole log.
    std::string log() const
    {
        std::string text = get_bytes(dir + L"ZVSETUP.TXT");
        return std::regex_replace(text, std::regex("[0-9:.]{12}: "), "");
    }
};

// True for directories as well as files.
bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

FILETIME write_time(const std::wstring &path)
{
    FILETIME ft{};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    GetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ft;
}

TEST(file_ops, copies_and_moves)
{
    work_dir w(L"copy");
    put_bytes(w / L"src.txt", "source bytes");
    // An odd second: the copy gets it at two-second resolution.
    SYSTEMTIME st{2020, 3, 0, 14, 12, 30, 17, 0};
    FILETIME local, ft;
    SystemTimeToFileTime(&st, &local);
    // The wanted clock time is local, while SetFileTime takes UTC.
    LocalFileTimeToFileTime(&local, &ft);
    HANDLE h = CreateFileW((w / L"src.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    put_bytes(w / L"old.txt", "old");

    text_file list;
    ASSERT_TRUE(list.open(w / L"_INSTFIL.LST", _O_RDWR | _O_CREAT | _O_TRUNC));
    // The shared state now points at a local object, so the pointer has to be cleared again before
    // the test ends.
    setup_state.file_list = &list;
    setup_state.install_dir = w.dir;

    // A result of 1 means done, 0 not done. The first row names one file twice, differing only in
    // case, and must leave its bytes alone. An existing target is 0 without flags, 1 but untouched
    // with copy_exists_is_done, and replaced only with copy_overwrite. Only the last row has
    // copy_record, so it alone adds a name to the list.
    struct row {
        std::wstring target, source;
        unsigned flags;
        int result;
        std::string target_bytes;
    } rows[] = {
        {w / L"SRC.TXT", w / L"src.txt", 0, 1, "source bytes"},
        {w / L"copy.txt", w / L"missing.txt", 0, 0, "<missing>"},
        {w / L"old.txt", w / L"src.txt", 0, 0, "old"},
        {w / L"old.txt", w / L"src.txt", copy_exists_is_done, 1, "old"},
        {w / L"old.txt", w / L"src.txt", copy_overwrite, 1, "source bytes"},
        {w / L"copy.txt", w / L"src.txt", copy_record, 1, "source bytes"},
    };
    // The order of the rows matters: old.txt must still hold "old" when the fourth row runs, and
    // the copy.txt of the last row is what the time check and the move below work on.
    for (const row &r : rows) {
        EXPECT_EQ(copy_file_logged(r.target, r.source, r.flags), r.result) << narrow(r.target);
        EXPECT_EQ(get_bytes(r.target), r.target_bytes) << narrow(r.target);
    }
    FILETIME copied = write_time(w / L"copy.txt");
    FileTimeToLocalFileTime(&copied, &local);
    SYSTEMTIME got;
    FileTimeToSystemTime(&local, &got);
    // Second 17 has become 16, the even second below it, so both sides are 43200 + 1800 + 16 =
    // 45016. The day is checked too, since a wrong time zone step could move the time across
    // midnight.
    EXPECT_EQ(got.wHour * 3600 + got.wMinute * 60 + got.wSecond, 12 * 3600 + 30 * 60 + 16);
    EXPECT_EQ(got.wDay, 14);

    EXPECT_EQ(copy_file_logged(w / L"moved.txt", w / L"copy.txt", copy_move | copy_record), 1);
    EXPECT_FALSE(exists(w / L"copy.txt"));
    list.close();
    setup_state.file_list = nullptr;
    // Both targets lie directly in install_dir and are listed without its path. The move adds its
    // new name and does not take back the line of copy.txt, although that file is gone.
    EXPECT_EQ(get_bytes(w / L"_INSTFIL.LST"), "copy.txt\nmoved.txt\n");
    std::string log = w.log();
    EXPECT_NE(log.find("Copied '" + narrow(w / L"src.txt") + "' to '" + narrow(w / L"copy.txt") + "', 12 bytes\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Moved '" + narrow(w / L"copy.txt") + "' to '" + narrow(w / L"moved.txt") + "', 12 bytes\r\n"),
              std::string::npos);

    CreateDirectoryW((w / L"sub").c_str(), nullptr);
    // Neither new nor deeper exists yet, so the call has to create the whole chain.
    EXPECT_TRUE(copy_files_wild(w / L"new\\deeper", w / L"*.txt", 0));
    // src, old and moved, and the setup log.
    EXPECT_EQ(count_files(w / L"new\\deeper\\*.txt", false), 4u);
    // The five are src.txt, old.txt, moved.txt, the setup log and _INSTFIL.LST. With true the
    // directories sub and new count as well, which makes 7; the four files in new\deeper are not
    // added, so the count does not go down into directories.
    EXPECT_EQ(count_files(w / L"*", false), 5u);
    EXPECT_EQ(count_files(w / L"*", true), 7u);
}

// A source whose reads fail (a failing disk; here the Linux side's memory
// file of this process, read at its unmapped address 0) is no copy: the
// target is removed, and a move reports the failure.
TEST(file_ops, a_read_that_fails_is_no_copy)
{
    const std::wstring unreadable = L"Z:\\proc\\self\\mem";
    // Drive Z: is the Linux root under Wine. Where there is no such drive the test is skipped, not
    // failed.
    if (!exists(unreadable))
        GTEST_SKIP() << "no file whose reads fail";
    work_dir w(L"readfail");
    for (unsigned flags : {0u, unsigned(copy_move)}) {
        EXPECT_EQ(copy_file_logged(w / L"dst.bin", unreadable, flags), 0) << flags;
        EXPECT_FALSE(exists(w / L"dst.bin")) << flags;
    }
    const std::string log = w.log();
    // Comparing the whole log shows that each of the two calls wrote just its error line and no
    // "Copied" or "Moved" line.
    EXPECT_EQ(log, "Error reading file '" + narrow(unreadable) + "'\r\nError reading file '" + narrow(unreadable) +
                       "'\r\n");
}

// DeleteFileW as the delete ladder finds it, counted; it fails as the file
// is held.
int wide_delete_calls;
BOOL WINAPI counted_delete_w(LPCWSTR)
{
    ++wide_delete_calls;
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

// Runs wineboot -r: the prefix's pending renames and WININIT.INI are done.
void simulated_restart()
{
    // CreateProcessW may write into its command line, so it gets a modifiable string and not a
    // literal.
    std::wstring cmd = L"wineboot.exe -r";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails at its own
    // check that the held file is gone.
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The caller looks at the files straight afterwards, so the renames must be finished by then.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(file_ops, delete_ladder_up_to_the_next_start)
{
    work_dir w(L"del");
    bool nt = os_info.is_nt != 0;
    wchar_t windir[MAX_PATH];
    GetWindowsDirectoryW(windir, MAX_PATH);
    std::wstring wininit = std::wstring(windir) + L"\\WININIT.INI";
    // A WININIT.INI left by something else would mix its lines with those checked below.
    DeleteFileW(wininit.c_str());
    // Gives Windows 9x an entry that was there before, to show that the ladder adds its own behind
    // it.
    if (!nt)
        put_bytes(wininit, "[Rename]\r\nNUL=C:\\zv_earlier_line.tmp\r\n");

    put_bytes(w / L"plain.txt", "x");
    put_bytes(w / L"held.txt", "x");
    put_bytes(w / L"self.exe", "x");
    // -1 stands for a file that is not there, and 1 covers a file deleted at once as well as one
    // put off to program exit or the next start. The missing file must not leave a log line
    // either, as the full comparison below shows.
    EXPECT_EQ(delete_file_hard(w / L"missing.txt", true), -1);
    EXPECT_EQ(delete_file_hard(w / L"plain.txt", true), 1);
    EXPECT_FALSE(exists(w / L"plain.txt"));

    // Held as by a running program: no write or delete sharing.
    HANDLE held = CreateFileW((w / L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    HANDLE self = CreateFileW((w / L"self.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // In capitals on purpose: the running program has to be recognised whatever the case of its
    // path.
    setup_state.setup_program = w / L"SELF.EXE";
    EXPECT_EQ(delete_file_hard(w / L"self.exe", true), 1);
    // The second call gives 1 again but must not log again; the expected log has the "program
    // exit" line only once.
    EXPECT_EQ(delete_file_hard(w / L"self.exe", true), 1);
    EXPECT_TRUE(setup_state.delete_self_on_exit);
    // Other tests share this state, and a set flag or path would change what later deletes do.
    setup_state.setup_program.clear();
    setup_state.delete_self_on_exit = false;
    {
        // The wide delete is a try of NT's alone: Windows 9x only stubs it.
        aw_side_scope side(aw_use_wide != 0);
        aw_setup_wide.DeleteFileW = counted_delete_w;
        wide_delete_calls = 0;
        EXPECT_EQ(delete_file_hard(w / L"held.txt", false), 1);
        // On NT the wide entry is tried once and fails, on Windows 9x it is not called at all. The
        // 1 above therefore comes from the delete planned for the next start.
        EXPECT_EQ(wide_delete_calls, nt ? 1 : 0);
    }
    std::string log = w.log();
    std::string held_name = narrow(w / L"held.txt");
    EXPECT_EQ(log, "File '" + narrow(w / L"plain.txt") + "' deleted.\r\nFile '" + narrow(w / L"self.exe") +
                       "' is deleted on program exit.\r\nFile '" + held_name +
                       "' will be deleted on next Windows start " + (nt ? "(MoveFileEx)" : "(WININIT.INI)") + "\r\n");
    // Both entries have the key NUL. The profile functions would replace the first by the second,
    // so finding both, in this order, shows that the line was added as text.
    if (!nt) {
        std::string ini = get_bytes(wininit);
        size_t earlier = ini.find("NUL=C:\\zv_earlier_line.tmp"), ours = ini.find("NUL=" + held_name);
        EXPECT_NE(earlier, std::string::npos) << ini;
        EXPECT_NE(ours, std::string::npos) << ini;
        EXPECT_LT(earlier, ours);
    }
    // The handles have to go before the restart, or held.txt could still not be deleted. That it
    // exists after the close shows that the delete was only planned so far.
    CloseHandle(held);
    CloseHandle(self);
    EXPECT_TRUE(exists(w / L"held.txt"));
    simulated_restart();
    EXPECT_FALSE(exists(w / L"held.txt"));
    DeleteFileW(wininit.c_str());
    DeleteFileW((std::wstring(windir) + L"\\wininit.bak").c_str());
}

TEST(file_ops, listed_files_stay_inside_their_directory)
{
    work_dir w(L"list");
    std::wstring inner = w / L"inner\\";
    CreateDirectoryW(inner.c_str(), nullptr);
    put_bytes(inner + L"a.txt", "a");
    put_bytes(w / L"outside.txt", "o");
    put_bytes(w / L"absolute.txt", "b");
    // The two outside.txt names both end up one level above inner, the second only after passing
    // through sub, and are refused. .\a.txt names a file that is already deleted and must do no
    // harm. An absolute name is taken as it stands and deleted, even though it lies outside inner.
    // The true has the emptied directory removed too.
    delete_listed_files(inner, true, {L"a.txt", L"..\\outside.txt", L"sub\\..\\..\\outside.txt", L".\\a.txt",
                                      w / L"absolute.txt"});
    EXPECT_FALSE(exists(inner + L"a.txt"));
    EXPECT_TRUE(exists(w / L"outside.txt"));
    EXPECT_FALSE(exists(w / L"absolute.txt"));
    EXPECT_FALSE(exists(inner));
    EXPECT_NE(w.log().find("Refusing to delete '..\\outside.txt'"), std::string::npos);

    // Covers trailing dots, which are cut off, a line of 300 characters, which is skipped, and
    // more names than the limit allows.
    put_bytes(w / L"files.lst", "one.dll...\r\n" + std::string(300, 'x') + "\r\ntwo.exe\r\nthree\r\nfour\r\n");
    std::vector<std::wstring> names{L"zero"};
    // The limit of 4 counts the names already in the vector: zero, one.dll, two.exe and three fill
    // it, and four is dropped.
    EXPECT_TRUE(read_file_list(w / L"files.lst", names, 4));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"zero", L"one.dll", L"two.exe", L"three"}));
    EXPECT_FALSE(read_file_list(w / L"none.lst", names, 9));
}

TEST(file_ops, directories_sizes_and_clusters)
{
    work_dir w(L"dirs");
    // Doubled and trailing backslashes must not count as directories with an empty name.
    EXPECT_EQ(make_dir_chain(w / L"a\\\\b\\c\\"), 0);
    EXPECT_TRUE(is_directory(w / L"a\\b\\c"));
    EXPECT_TRUE(is_directory(L"C:\\"));
    EXPECT_FALSE(is_directory(w / L"a\\b\\c\\none"));
    put_bytes(w / L"blocker", "x");
    // A plain file where the chain needs a directory ends it with -1.
    EXPECT_EQ(make_dir_chain(w / L"blocker\\sub"), -1);
    put_bytes(w / L"sized", std::string(1000, 's'));
    EXPECT_EQ(file_size_seek(w / L"sized"), 1000u);
    EXPECT_EQ(file_size_seek(w / L"none"), 0u);
    EXPECT_TRUE(change_dir(w / L"a\\"));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    EXPECT_EQ(std::wstring(cwd) + L"\\", w / L"a\\");
    // Windows does not remove a directory that is the current one of a process, so the test steps
    // out before w is wiped.
    SetCurrentDirectoryW(L"C:\\");

    // totals[i] adds up the space on a disk with clusters of 512 << i bytes, from 512 to 65536. An
    // empty file takes nothing and one byte takes a whole cluster. 1025 bytes take 3 * 512 = 1536,
    // or 2 * 1024 = 2048, or one cluster of any larger size, which are the second terms of the
    // expected sums.
    uint64_t totals[8] = {};
    add_cluster_sizes(totals, 0);
    add_cluster_sizes(totals, 1);
    add_cluster_sizes(totals, 1025);
    const uint64_t expect[8] = {512 + 1536, 1024 + 2048, 2048 + 2048, 4096 + 4096,
                                8192 + 8192, 16384 + 16384, 32768 + 32768, 65536 + 65536};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(totals[i], expect[i]) << i;
}

TEST(install_checks, install_dir_writable)
{
    work_dir w(L"writable");
    std::wstring dir = w / L"app\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    put_bytes(dir + L"one.dll", "1");
    EXPECT_TRUE(install_dir_writable(dir));

    // Held for a while: the check tries again until it is released.
    HANDLE held = CreateFileW((dir + L"one.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is closed only once the log shows that the check has met the locked file. A fixed
    // delay could release it too early, and the retry would not be tested. The thread uses held
    // and w by reference, so it is joined before either goes away.
    test_thread releaser([&] {
        while (w.log().find("Unable to open file") == std::string::npos)
            Sleep(1);
        CloseHandle(held);
    });
    EXPECT_TRUE(install_dir_writable(dir));
    releaser.join();
    EXPECT_NE(w.log().find("Overwritable is 1\r\n"), std::string::npos);

    SetFileAttributesW((dir + L"one.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(install_dir_writable(dir));
    EXPECT_NE(w.log().find("File " + narrow(dir) + "one.dll has bad attribute\r\n"), std::string::npos);
    EXPECT_NE(w.log().find("Overwritable is 0\r\n"), std::string::npos);
}

TEST(install_checks, inf_revision)
{
    work_dir w(L"inf");
    put_bytes(w / L"with.inf", "[Version]\r\n; $Revision$ \t1.23 beta\r\nSignature=x\r\n; $Revision$ 9\r\n");
    put_bytes(w / L"without.inf", "[Version]\r\nSignature=x\r\n");
    wchar_t buf[6];
    // The blank and the tab behind the marker are skipped. Of "1.23 beta" five characters fit in
    // front of the terminator, which gives "1.23 " with its blank. The later "$Revision$ 9" is not
    // used, as the first marker counts.
    read_inf_revision(w / L"with.inf", buf, 6);
    EXPECT_STREQ(buf, L"1.23 ");
    // The buffer still holds the text of the call before, so an empty result shows that it was
    // cleared.
    read_inf_revision(w / L"without.inf", buf, 6);
    EXPECT_STREQ(buf, L"");
    read_inf_revision(w / L"missing.inf", buf, 6);
    EXPECT_STREQ(buf, L"");
    std::string log = w.log();
    EXPECT_NE(log.find("read_inf_revision: file '" + narrow(w / L"with.inf") + "' has rev '1.23 '\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("read_inf_revision: open error on '" + narrow(w / L"missing.inf") + "'\r\n"),
              std::string::npos);
}

// A registry key of the test, removed again.
struct reg_fixture {
    HKEY root;
    std::wstring path;
    // Both ends delete the whole tree: a test starts without leftovers of a run that was cut
    // short, and what the key held earlier is not kept. It relies on reg_delete_tree accepting a
    // key that does not exist.
    reg_fixture(HKEY r, const std::wstring &p) : root(r), path(p) { reg_delete_tree(root, path); }
    ~reg_fixture() { reg_delete_tree(root, path); }
    // Writes exactly `size` bytes, so a test can also store text without a terminator or with half
    // a character. An empty `sub` means the key itself. If the key cannot be created, the ASSERT
    // returns before k is used.
    void set(const std::wstring &sub, const wchar_t *name, DWORD type, const void *data, DWORD size) const
    {
        HKEY k;
        std::wstring full = sub.empty() ? path : path + L"\\" + sub;
        ASSERT_EQ(RegCreateKeyExW(root, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        RegSetValueExW(k, name, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(k);
    }
};

TEST(reg_utils, writes_reads_and_trees)
{
    work_dir w(L"reg");
    reg_fixture f(HKEY_CURRENT_USER, L"Software\\ZvSetupTest");
    EXPECT_EQ(reg_write_string_logged(HKEY_CURRENT_USER, f.path + L"\\A", L"Name", L"text"), 0);
    EXPECT_EQ(w.log(), "HKCU\\Software\\ZvSetupTest\\A:Name='text'\r\n");
    // Without its terminator, and an odd number of bytes.
    f.set(L"B\\C", L"Raw", REG_SZ, L"WINNT", 9);
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0, type = 0;
    ASSERT_TRUE(reg_read_alloc(HKEY_CURRENT_USER, f.path + L"\\B\\C", L"Raw", data, &size, &type));
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The nine stored bytes are W, I, N, N and the first half of T, with no terminator. This
    // constructor reads up to a zero character, so reg_read_alloc must have put zeros behind the
    // data.
    std::wstring text(reinterpret_cast<wchar_t *>(data.get()));
    EXPECT_EQ(text.substr(0, 4), L"WINN");
    // For a size of 9 this allows at most five characters, the four whole ones and the completed
    // half.
    EXPECT_LE(text.size() * 2, size_t(size) + 1);
    // The key B exists, as the parent of C, but has no such value.
    EXPECT_FALSE(reg_read_alloc(HKEY_CURRENT_USER, f.path + L"\\B", L"Raw", data));

    // Setting a value does not create its key: the same call succeeds once reg_create_key has run.
    EXPECT_FALSE(reg_set_string(HKEY_CURRENT_USER, f.path + L"\\None", L"v", L"x"));
    EXPECT_TRUE(reg_create_key(HKEY_CURRENT_USER, f.path + L"\\None"));
    EXPECT_TRUE(reg_set_string(HKEY_CURRENT_USER, f.path + L"\\None", L"v", L"x"));
    EXPECT_EQ(reg_delete_tree(HKEY_CURRENT_USER, f.path), 0);
    HKEY k;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, f.path.c_str(), 0, KEY_READ, &k), 0);
    // Deleting a tree that is already gone counts as success.
    EXPECT_EQ(reg_delete_tree(HKEY_CURRENT_USER, f.path), 0);
    EXPECT_STREQ(hkey_short_name(HKEY_LOCAL_MACHINE), "HKLM");
    EXPECT_STREQ(hkey_short_name(HKEY_CLASSES_ROOT), "??");
}

TEST(install_checks, registry_fixtures)
{
    work_dir w(L"regchk");
    {
        reg_fixture rvs(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\rvsport");
        reg_fixture vrvs(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\VxD\\VRVSPORT");
        const wchar_t adv[] = L"com3 COM12";
        // The names are separated by a blank and differ in case, and both must be found.
        rvs.set(L"", L"Advertised", REG_SZ, adv, sizeof adv);
        BYTE one = 1, two = 2;
        vrvs.set(L"Advertised\\COM4", L"Started", REG_BINARY, &one, 1);
        vrvs.set(L"Advertised\\COM5", L"Started", REG_BINARY, &two, 1);
        // Both registry layouts are present on either system, and each system must read only its
        // own: COM3 is 0 on Windows 9x, COM4 is 0 on NT. Port 1 guards against finding "COM1"
        // inside "COM12". COM5 has the value 2 in Started, which does not count as claimed.
        struct row {
            unsigned n;
            int nt, nine_x;
        } rows[] = {{3, 2, 0}, {12, 2, 0}, {1, 0, 0}, {4, 0, 1}, {5, 0, 0}};
        for (const row &r : rows)
            EXPECT_EQ(foreign_port_hog(r.n), os_info.is_nt ? r.nt : r.nine_x) << r.n;
    }
    {
        reg_fixture wan(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\NdisWanIp");
        reg_fixture netbt(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\NetBT\\Parameters\\Interfaces");
        // Without the IpConfig list there are no adapters to look at.
        EXPECT_EQ(netbt_wan_options(true), -1);
        // The \0 written at the end and the one of the literal form the double zero that closes a
        // REG_MULTI_SZ. The second entry lies outside Tcpip\Parameters\Interfaces and gets no
        // NetBT value, and the third tests that case is ignored.
        const wchar_t list[] = L"Tcpip\\Parameters\\Interfaces\\{A}\0other\\{B}\0TCPIP\\parameters\\interfaces\\{C}\0";
        wan.set(L"", L"IpConfig", REG_MULTI_SZ, list, sizeof list);
        DWORD off = 2, on = 0;
        netbt.set(L"Tcpip_{A}", L"NetbiosOptions", REG_DWORD, &off, 4);
        netbt.set(L"Tcpip_{C}", L"NetbiosOptions", REG_DWORD, &on, 4);
        // {A} has NetBIOS off with 2, but the 0 of {C} is not off, so the check gives 0. The call
        // without check then turns it off, and the last check confirms that from the registry.
        EXPECT_EQ(netbt_wan_options(true), 0);
        EXPECT_EQ(netbt_wan_options(false), 1);
        EXPECT_EQ(netbt_wan_options(true), 1);
    }
    {
        reg_fixture app(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\hypertrm.exe");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring dir = self;
        dir.resize(dir.rfind(L'\\') + 1);
        // The quotes around the first path must be taken off before the file is opened. Version
        // 2.0 sorts below "3.0" and 5.1 does not. The test program itself and a missing file are
        // both expected to give false, each with its own log line.
        struct row {
            std::wstring path;
            bool older;
            std::string line;
        } rows[] = {
            {L"\"" + dir + L"zv_fake_hypertrm_v2.exe\"", true, "FileVersion=2.0, ProductVersion=2.0.0"},
            {dir + L"zv_fake_hypertrm_v5.exe", false, "FileVersion=5.1, ProductVersion=5.1.0"},
            {self, false, ")=-5"},
            {dir + L"none.exe", false, "No HyperTrm.Exe at"},
        };
        for (const row &r : rows) {
            // Registry sizes are in bytes and include the terminator, hence one more character,
            // times two.
            app.set(L"", L"", REG_SZ, r.path.c_str(), DWORD((r.path.size() + 1) * 2));
            EXPECT_EQ(hyperterm_check(), r.older) << narrow(r.path);
            EXPECT_NE(w.log().find(r.line), std::string::npos) << w.log();
        }
    }
}

TEST(install_checks, program_files_dir)
{
    const wchar_t *key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k), 0);
    wchar_t saved[MAX_PATH] = {};
    DWORD size = sizeof saved;
    // Keeps the machine's own value and its size for the end. The checks below are EXPECTs because
    // a failed ASSERT would return before the value and the language are put back.
    bool had = RegQueryValueExW(k, L"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE *>(saved), &size) == 0;
    const wchar_t mine[] = L"D:\\Apps";
    RegSetValueExW(k, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(mine), sizeof mine);
    EXPECT_EQ(program_files_dir(), L"D:\\Apps\\");
    // Without the value the folder name has to come from the system language.
    RegDeleteValueW(k, L"ProgramFilesDir");
    uint32_t lang = os_info.lang_id;
    os_info.lang_id = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    EXPECT_EQ(program_files_dir(), L"C:\\Programme\\");
    os_info.lang_id = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    EXPECT_EQ(program_files_dir(), L"C:\\Program Files\\");
    os_info.lang_id = lang;
    if (had)
        RegSetValueExW(k, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(saved), size);
    RegCloseKey(k);
}

// The names against mingw-w64's setupapi.h, read from the build machine.
TEST(setup_errors, setupapi_names_match_the_header)
{
    std::ifstream header("Z:\\usr\\share\\mingw-w64\\include\\setupapi.h");
    ASSERT_TRUE(header.good());
    // Captures the name and the low part of those codes only that are built from the application
    // and the error severity bits.
    std::regex define("#define (ERROR_\\w+)\\s+\\(APPLICATION_ERROR_MASK\\|ERROR_SEVERITY_ERROR\\|(0x[0-9A-Fa-f]+|[0-9]+)\\)");
    std::string line;
    int named = 0, unnamed = 0;
    while (std::getline(header, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, define))
            continue;
        // Base 0 accepts the hexadecimal and the decimal numbers of the header alike.
        DWORD low = DWORD(std::stoul(m[2].str(), nullptr, 0));
        // The ranges that have names hold 4 + 4 + 51 + 1 = 60 codes, which is the count expected
        // at the end.
        bool in_range = low <= 3 || (low >= 0x100 && low <= 0x103) || (low >= 0x200 && low <= 0x232) || low == 0x1000;
        const char *name = setupapi_error_text(0xE0000000u | low);
        if (in_range) {
            // An ASSERT, since the comparison below would read through a null name.
            ASSERT_NE(name, nullptr) << m[1];
            EXPECT_EQ(m[1].str(), name);
            ++named;
        } else {
            EXPECT_EQ(name, nullptr) << m[1];
            ++unnamed;
        }
    }
    EXPECT_EQ(named, 60);
    EXPECT_GT(unnamed, 0);
    // A plain 2 has no name although 0xE0000002 has one: the upper bits must be there. The other
    // code lies just above the last range.
    EXPECT_EQ(setupapi_error_text(2), nullptr);
    EXPECT_EQ(setupapi_error_text(0xE0000235), nullptr);

    work_dir w(L"err");
    // The log shows the code as a signed number too: 0xe0000203 is 3758096899, less 4294967296
    // makes -536870397.
    format_system_error(L"SetupDiCallClassInstaller", 0xE0000203);
    format_system_error_a("CreateFile", ERROR_FILE_NOT_FOUND);
    std::string log = w.log();
    EXPECT_NE(log.find("System function failure:\r\nFunction name: SetupDiCallClassInstaller\r\n"
                       "Error number: -536870397 (0xe0000203)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Setup API Error Description: ERROR_NO_DRIVER_SELECTED\r\n"), std::string::npos);
    // Stops before the description itself, whose wording depends on the system's language.
    EXPECT_NE(log.find("Function name: CreateFile\r\nError number: 2 (0x2)\r\nError Description: "), std::string::npos);
}

std::vector<MSGBOXPARAMSW> boxes;
std::vector<std::wstring> box_texts;
int record_box(const MSGBOXPARAMSW &p)
{
    boxes.push_back(p);
    // lpszText is only a pointer, so the text is copied while the call still runs.
    box_texts.push_back(p.lpszText);
    return IDYES;
}

TEST(setup_box, my_box_formats_logs_and_picks_the_icon)
{
    work_dir w(L"box");
    auto saved = setup_box_show;
    setup_box_show = record_box;
    // Far longer than a usual message, to show that neither the box nor its log line is bound to a
    // short buffer.
    std::wstring big(5000, L'w');
    EXPECT_EQ(MyBoxF(MB_YESNO | MB_ICONQUESTION, L"%s|%S|%d", big.c_str(), "narrow", 42), IDYES);
    // IDYES comes back even for an OK box, since MyBoxF passes on what the replaced function
    // returns.
    EXPECT_EQ(MyBoxF(MB_OK | MB_ICONINFORMATION, L"50%% & more"), IDYES);
    setup_box_show = saved;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(box_texts[0], big + L"|narrow|42");
    EXPECT_EQ(boxes[0].dwStyle, UINT(MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL));
    EXPECT_EQ(std::wstring(boxes[0].lpszCaption), L"Zorv - Setup");
    EXPECT_EQ(box_texts[1], L"50% & more");
    // A question keeps its system icon, while the information icon is exchanged for the program's
    // own, resource 126.
    EXPECT_EQ(boxes[1].dwStyle, UINT(MB_OK | MB_USERICON | MB_SYSTEMMODAL));
    EXPECT_EQ(boxes[1].lpszIcon, MAKEINTRESOURCEW(126));
    std::string log = w.log();
    EXPECT_EQ(log.substr(0, 100), std::string(100, 'w'));
    EXPECT_NE(log.find("50% & more\r\n"), std::string::npos);

    // A CR goes in front of each LF without a look at what precedes it, so "\r\n" turns into
    // "\r\r\n".
    EXPECT_EQ(str_lf_to_crlf(L"a\nb\r\n"), L"a\r\nb\r\r\n");
    EXPECT_STREQ(escape_ampersands(L"Tom & Jerry && co"), L"Tom && Jerry &&&& co");
}

} // namespace
