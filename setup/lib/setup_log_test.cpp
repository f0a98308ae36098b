// The setup log read back from its file, its boxes through the box seam, and
// the path functions.
#include "setup/lib/setup_log.h"

#include "lib/aw_trap.h"
#include "lib/strings.h"
#include "lib/file_test_support.h"
#include "setup/lib/wide_import_trap.h"
#include "testtools/test_thread.h"
#include "testtools/wintool.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using file_testing::get_bytes;
using file_testing::put_bytes;

// A directory of its own standing in for the Windows directory.
struct log_dir {
    // Ends in a backslash, as log() and old() append the bare file names.
    std::wstring dir;
    log_dir()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps two test programs running at once out of each other's directory.
        dir = std::wstring(tmp) + L"zvlog_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        // Files left by a run that ended early would spoil the comparisons. If the directory is
        // still there, CreateDirectoryW fails and the test goes on with it.
        clear();
        setup_log_init(dir);
    }
    ~log_dir()
    {
        // RemoveDirectoryW removes only an empty directory, so the files go first.
        clear();
        RemoveDirectoryW(dir.c_str());
        // Turns logging off, so that nothing is written to the removed directory after the test.
        setup_log_init(L"");
    }
    void clear() const
    {
        DeleteFileW(log().c_str());
        DeleteFileW(old().c_str());
    }
    std::wstring log() const { return dir + L"ZVSETUP.TXT"; }
    std::wstring old() const { return dir + L"ZVSETUP_OLD.TXT"; }
};

const std::regex stamp_re("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: ");

// Replaces each stamp by "<t>", so that a whole log can be compared although the times differ, and
// the places of the stamps are checked as well.
std::string unstamped(const std::string &text) { return std::regex_replace(text, stamp_re, "<t>"); }

TEST(setup_log, entries_as_written)
{
    struct row {
        bool wide_side;
    } sides[] = {{false}, {true}};
    for (const row &side : sides) {
        // Declared before the log_dir and so destroyed after it: the directory is set up and
        // cleared on the same side as the calls under test.
        aw_side_scope scope(side.wide_side, !side.wide_side);
        log_dir d;
        // No stamp and no line end, so the next entry's stamp follows on the same line as
        // "first<t>second".
        EXPECT_EQ(log_printf(0, "first"), 5);
        log_printf(1, "second %d %S\n", 2, L"wide");
        log_wprintf(1, L"%s and %S, %d%%\n", L"wide", "narrow", 50);
        // The empty line in the middle must vanish. Both line texts end in '\n', which sets the
        // two line-start flags back to true for the second round; the flags outlive the log file.
        log_printf_lines("one\n\ntwo\n");
        log_wprintf_lines(L"%s\nfour\n", L"three");
        EXPECT_EQ(unstamped(get_bytes(d.log())),
                  "first<t>second 2 wide\r\n<t>wide and narrow, 50%\r\n<t>one\r\n<t>two\r\n<t>three\r\n<t>four\r\n");
    }
}

TEST(setup_log, long_entry_is_cut)
{
    log_dir d;
    std::string big(5000, 'x');
    log_printf(1, "%s", big.c_str());
    // The 14 characters of the stamp and 4081 of the 5000 'x'. There is no '\n' that text mode
    // could lengthen.
    EXPECT_EQ(get_bytes(d.log()).size(), 4095u);
}

TEST(setup_log, another_process_writes_between_calls)
{
    log_dir d;
    log_printf(1, "ours\n");
    // The other process can open the log for writing only because it is closed between two calls.
    // A space before ">>" would be echoed into the file.
    std::wstring cmd = L"cmd.exe /c echo theirs>>" + d.log();
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, hence the pointer into a string that can be
    // changed.
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    // Waits until "theirs" is in the file, which fixes the order of the three lines.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    log_printf(1, "ours again\n");
    EXPECT_EQ(unstamped(get_bytes(d.log())), "<t>ours\r\ntheirs\r\n<t>ours again\r\n");
}

TEST(setup_log, unopenable_log_turns_logging_off)
{
    log_dir d;
    log_printf(1, "before\n");
    // Shares the file for reading only, so each attempt to open it for writing fails while this
    // handle lives.
    HANDLE held = CreateFileW(d.log().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The lines call does not switch it off; the single-line call does.
    EXPECT_EQ(log_printf_lines("lost\n"), 0);
    EXPECT_NE(setup_log_path[0], 0);
    EXPECT_EQ(log_printf(1, "lost\n"), -1);
    EXPECT_EQ(setup_log_path[0], 0);
    CloseHandle(held);
    // The file could be opened again by now, but the path is empty: the result is 0 for logging
    // off, not -1 for a failed open.
    EXPECT_EQ(log_printf(1, "after\n"), 0);
    EXPECT_EQ(unstamped(get_bytes(d.log())), "<t>before\r\n");
}

TEST(setup_log, rotation_above_128_kilobytes)
{
    struct row {
        size_t size;
        // 0x20000 is 131072 bytes, the largest size that stays; one byte more is moved aside.
        bool rotated;
    } rows[] = {{0x20000, false}, {0x20001, true}};
    for (const row &r : rows) {
        log_dir d;
        // An older log already in place shows that the rotation replaces it, and that it is left
        // alone when nothing is moved.
        put_bytes(d.old(), "older");
        put_bytes(d.log(), std::string(r.size, 'a'));
        log_rotate();
        if (r.rotated) {
            EXPECT_EQ(get_bytes(d.old()).size(), r.size);
            std::wstring log = d.log(), old = d.old();
            // Copies each wide character into one char, which holds for a temporary path in ASCII.
            std::string expect = "<t>Logfile '" + std::string(log.begin(), log.end()) + "' has been moved to '" +
                                 std::string(old.begin(), old.end()) + "'.\r\n";
            EXPECT_EQ(unstamped(get_bytes(d.log())), expect);
        } else {
            EXPECT_EQ(get_bytes(d.log()).size(), r.size);
            EXPECT_EQ(get_bytes(d.old()), "older");
        }
    }
}

MSGBOXPARAMSW shown;
// The pointers in the parameters may point into strings that end with the call, such as the
// widened text of log_info_box_a. The texts are therefore copied, and checks should read these
// copies.
std::wstring shown_text, shown_caption;
// Takes the place of the real box and answers at once, so no window waits for a user.
int record_box(const MSGBOXPARAMSW &p)
{
    shown = p;
    shown_text = p.lpszText;
    shown_caption = p.lpszCaption;
    return IDOK;
}

TEST(setup_log, boxes_show_and_log_their_text_unchanged)
{
    log_dir d;
    auto saved = setup_box_show;
    setup_box_show = record_box;
    // The percent signs would ask for arguments that do not exist if the text were used as a
    // format anywhere on its way.
    log_error_box(L"100% done %s", nullptr);
    EXPECT_EQ(shown_text, L"100% done %s");
    EXPECT_EQ(shown_caption, L"Zorv - Setup");
    EXPECT_EQ(shown.dwStyle, UINT(MB_OK | MB_SYSTEMMODAL | MB_ICONERROR));
    log_info_box_a("info %d");
    EXPECT_EQ(shown_text, L"info %d");
    EXPECT_EQ(shown.dwStyle, UINT(MB_OK | MB_SYSTEMMODAL | MB_USERICON));
    EXPECT_EQ(shown.lpszIcon, MAKEINTRESOURCEW(126));
    // The icon must be in the test program itself, because setup_box passes the module of the
    // running program.
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(126)), nullptr);
    // Put back for the later tests; the one with real boxes needs the default.
    setup_box_show = saved;
    EXPECT_EQ(unstamped(get_bytes(d.log())), "<t>100% done %s\r\n<t>info %d\r\n");
}

// The trap answers as the 9x stubs do, and leaves alone what 9x implements.
TEST(setup_log, wide_import_trap_fails_as_9x)
{
    wide_import_trap imports;
    // Cleared first, so the error checked below can only come from the trapped call.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    HKEY key = nullptr;
    // Registry functions return their error code instead of leaving it to GetLastError.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(lstrlenW(L"four"), 4);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

// On Windows 9x the box's module, where MB_USERICON looks for icon 126, is
// the program's too.
TEST(setup_log, boxes_on_9x_carry_the_program_module)
{
    log_dir d;
    auto saved = setup_box_show;
    setup_box_show = record_box;
    // Emptied so that values recorded by an earlier test cannot satisfy the checks.
    shown = {};
    {
        // The narrow side and the trap end with this block. The checks, the reading of the log and
        // the cleanup in log_dir use wide calls that need the real imports.
        aw_side_scope scope(false, true);
        wide_import_trap imports;
        log_info_box_a("info");
    }
    setup_box_show = saved;
    EXPECT_EQ(shown.hInstance, GetModuleHandleA(nullptr));
    EXPECT_EQ(shown.lpszIcon, MAKEINTRESOURCEW(126));
    EXPECT_EQ(unstamped(get_bytes(d.log())), "<t>info\r\n");
}

// The real boxes, found, read and answered from outside as a user would.
TEST(setup_log, real_boxes_show_the_text_with_setup_title)
{
    log_dir d;
    struct row {
        bool error;
        const wchar_t *text;
    } rows[] = {{true, L"100% failed: %s %d"}, {false, L"Information \x0416 & more"}};
    for (const row &r : rows) {
        // The box blocks its thread until it is answered, so it is shown on a second thread while
        // this one finds it and presses OK.
        test_thread shower([&] {
            if (r.error)
                log_error_box(r.text, nullptr);
            else
                log_info_box(r.text, nullptr);
        });
        wt_filter f;
        f.pid = GetCurrentProcessId();
        f.title = L"Zorv - Setup";
        f.visible_only = true;
        wt_window box = wt_wait_box(f, 10000);
        ASSERT_NE(box.hwnd, nullptr);
        std::wstring shown = wt_box_text(box.hwnd);
        EXPECT_TRUE(wt_press(box.hwnd, L"OK"));
        // The line end is logged after the answer, on the other thread; without the join the log
        // could be read too early.
        shower.join();
        // The narrow side shows what the code page keeps of the text.
        std::wstring expect = aw_use_wide ? std::wstring(r.text) : str_widen_string(str_narrow(r.text));
        EXPECT_EQ(shown, expect);
    }
    // The log is narrow whichever side shows the box, so the second text is expected as the code
    // page keeps it.
    EXPECT_EQ(unstamped(get_bytes(d.log())), "<t>100% failed: %s %d\r\n<t>" + str_narrow(rows[1].text) + "\r\n");
}

TEST(setup_log, file_size_of_reads_files_others_hold)
{
    file_testing::scratch f(L"size");
    put_bytes(f.name, "12345");
    SetFileAttributesW(f.name.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(file_size_of(f.name), 5u);
    // The read-only attribute would make the open for writing below fail.
    SetFileAttributesW(f.name.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Held for writing and shared for reading only, as by a running program.
    HANDLE held = CreateFileW(f.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Works because file_size_of shares writing as well; an open sharing only reading would clash
    // with the writer's handle.
    EXPECT_EQ(file_size_of(f.name), 5u);
    CloseHandle(held);
    EXPECT_EQ(file_size_of(f.name + L".missing"), 0u);
}

TEST(setup_log, path_functions)
{
    struct row {
        // The input, then what path_cut_to_dir, path_add_slash and path_remove_slash make of it.
        const wchar_t *in, *cut, *added, *removed;
    } rows[] = {
        {L"C:\\dir\\file.txt", L"C:\\dir\\", L"C:\\dir\\file.txt\\", L"C:\\dir\\file.txt"},
        {L"C:\\dir\\", L"C:\\dir\\", L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\", L"C:\\", L"C:\\", L"C:\\"},
        {L"C:", L"C:", L"C:", L"C:"},
        {L"C:file", L"C:", L"C:file\\", L"C:file"},
        {L"file", L"", L"file\\", L"file"},
        {L"", L"", L"", L""},
        {L"\\\\server\\share\\", L"\\\\server\\share\\", L"\\\\server\\share\\", L"\\\\server\\share"},
    };
    for (const row &r : rows) {
        std::wstring cut = r.in, added = r.in, removed = r.in;
        path_cut_to_dir(cut);
        EXPECT_EQ(path_add_slash(added), wcslen(r.in));
        path_remove_slash(removed);
        EXPECT_EQ(cut, r.cut) << r.in;
        EXPECT_EQ(added, r.added) << r.in;
        EXPECT_EQ(removed, r.removed) << r.in;
        EXPECT_STREQ(path_slashed_copy(r.in), r.added);
    }
}

} // namespace
