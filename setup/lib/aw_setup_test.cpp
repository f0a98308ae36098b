// setup's ANSI/wide wrappers on both sides: the narrow side with the wide
// entry points trapped (as Windows 9x fails them) and a text that code page
// 1252 cannot hold, and the wide side; restore points through the System
// Restore stand-in, access rights through a recorder, disk flushes.
#include "setup/lib/aw_setup.h"
#include "setup/lib/aw_setup_trap.h"
#include "setup/lib/disk_flush.h"
#include "setup/lib/file_access.h"
#include "setup/lib/restore_point.h"

#include "lib/file_test_support.h"
#include "lib/os_info.h"
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <share.h>
#include <sys/utime.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using file_testing::get_bytes;
using file_testing::put_bytes;

// Cyrillic Zhe: no place for it in code page 1252.
const std::wstring foreign = L"\x0416";

// GetTempPathW ends the path with a backslash, so callers append a file name directly.
std::wstring temp_dir()
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    return tmp;
}

// What the system's ANSI code page makes of a text (1252 here: "?").
std::wstring through_code_page(const std::wstring &text) { return str_widen_string(str_narrow(text)); }

// The parameter picks the side: true for wide, false for narrow. Each TEST_P below runs once with
// either value, and the second argument of its aw_side_scope turns the traps on for the narrow run
// only.
struct side : testing::TestWithParam<bool> {
    bool wide() const { return GetParam(); }
};

TEST_P(side, profile_strings_and_sections)
{
    RecordProperty("ansi_code_page", int(GetACP()));
    if (!wide())
        printf("ANSI code page %u\n", GetACP());
    aw_side_scope scope(wide(), !wide());
    file_testing::scratch f(L"awini");
    put_bytes(f.name, "[s]\r\nkey=0123456789\r\nk2=v\r\n[t]\r\nlong1=x\r\nlong2=y\r\n");
    // Room for four characters and the NUL, so the ten digits stored under "key" come back as
    // "0123" with a count of 4, the size less one.
    wchar_t buf[5];
    EXPECT_EQ(aw_GetPrivateProfileString(L"s", L"key", L"", buf, 5, f.name.c_str()), 4u);
    EXPECT_STREQ(buf, L"0123");
    // A list of key names that does not fit: two closing NULs.
    wchar_t names[5] = {1, 1, 1, 1, 1};
    // A null key asks for the names "key" and "k2". Five characters hold "key" and two NULs, so
    // the count is 3, the size less two. The array starts out filled with ones to show that the
    // call itself wrote both NULs.
    EXPECT_EQ(aw_GetPrivateProfileString(L"s", nullptr, L"", names, 5, f.name.c_str()), 3u);
    EXPECT_EQ(names[3], 0);
    EXPECT_EQ(names[4], 0);
    EXPECT_EQ(aw_GetPrivateProfileString(L"s", L"none", L"def", buf, 5, f.name.c_str()), 3u);
    EXPECT_STREQ(buf, L"def");

    EXPECT_TRUE(aw_WritePrivateProfileString(L"s", L"new", (L"a" + foreign).c_str(), f.name.c_str()));
    wchar_t got[16];
    aw_GetPrivateProfileString(L"s", L"new", L"", got, 16, f.name.c_str());
    // (Wine keeps an ANSI file ANSI, also for the wide writer.)
    if (!wide()) {
        EXPECT_EQ(std::wstring(got), L"a" + through_code_page(foreign));
    }

    // The section text is a list of NUL-ended entries closed by one more NUL; the literal's own
    // terminator supplies that last one.
    EXPECT_TRUE(aw_WritePrivateProfileSection(L"u", L"x=1\0y=2\0", f.name.c_str()));
    wchar_t section[32] = {};
    DWORD n = aw_GetPrivateProfileSection(L"u", section, 32, f.name.c_str());
    // Two entries of three characters, each with its NUL, make 8; the closing NUL is not counted.
    // Both strings are built with a length because they hold NULs inside.
    EXPECT_EQ(std::wstring(section, n), std::wstring(L"x=1\0y=2\0", 8));

    // A section above 16383 characters: the narrow side reads 32767 bytes.
    std::string big = "[big]\r\n";
    // Counting from 10000 keeps the numbers at five digits, so each entry is "key10000=v" plus its
    // NUL, 11 characters, and the whole section is 44000.
    for (int i = 0; i < 4000; ++i)
        big += "key" + std::to_string(10000 + i) + "=v\r\n";
    put_bytes(f.name, big);
    std::vector<wchar_t> all(60000);
    n = aw_GetPrivateProfileSection(L"big", all.data(), DWORD(all.size()), f.name.c_str());
    if (wide()) {
        EXPECT_EQ(n, 4000u * 11);
    } else {
        EXPECT_LE(n, 32767u);
    }
    EXPECT_GT(n, 16383u);

    // win.ini through the plain profile functions. Other test programs of
    // the prefix compare the whole file: the named lock they take keeps this
    // section out of their view.
    HANDLE win_ini_lock = CreateMutexW(nullptr, FALSE, L"zv-test-win.ini");
    ASSERT_TRUE(win_ini_lock);
    DWORD w = WaitForSingleObject(win_ini_lock, 30000);
    // WAIT_ABANDONED hands over the mutex as well: its last owner ended without releasing it.
    ASSERT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
    EXPECT_TRUE(aw_WriteProfileString(L"ZvSetupTest", L"k", L"v1"));
    EXPECT_EQ(aw_GetProfileString(L"ZvSetupTest", L"k", L"", buf, 5), 2u);
    EXPECT_STREQ(buf, L"v1");
    // A null key deletes the whole section. This has to happen before the lock is released, or
    // another program could see the section in win.ini.
    aw_WriteProfileString(L"ZvSetupTest", nullptr, nullptr);
    ReleaseMutex(win_ini_lock);
    CloseHandle(win_ini_lock);
}

TEST_P(side, files_directories_and_the_environment)
{
    aw_side_scope scope(wide(), !wide());
    // The process id and the side's letter keep parallel runs and the two sides out of each
    // other's directory.
    std::wstring base = temp_dir() + L"zvaw_" + std::to_wstring(GetCurrentProcessId()) + (wide() ? L"w" : L"n");
    ASSERT_TRUE(aw_CreateDirectory(base.c_str(), nullptr));
    EXPECT_EQ(aw_GetFileAttributes(base.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    put_bytes(base + L"\\a.txt", "a");
    EXPECT_TRUE(aw_MoveFile((base + L"\\a.txt").c_str(), (base + L"\\b.txt").c_str()));
    EXPECT_TRUE(aw_MoveFileEx((base + L"\\b.txt").c_str(), (base + L"\\c.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    FILE *f = aw_fsopen((base + L"\\c.txt").c_str(), L"rb", _SH_DENYWR);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'a');
    // Closed before the time stamp is set: _SH_DENYWR shuts out writers, and changing the times
    // needs write access to the file.
    fclose(f);
    struct _utimbuf times{1000000000, 1000000000};
    EXPECT_EQ(aw_utime((base + L"\\c.txt").c_str(), &times), 0);
    EXPECT_TRUE(aw_DeleteFile((base + L"\\c.txt").c_str()));
    EXPECT_EQ(aw_mkdir((base + L"\\d").c_str()), 0);
    EXPECT_EQ(aw_chdir((base + L"\\d").c_str()), 0);
    wchar_t cwd[MAX_PATH];
    ASSERT_NE(aw_getdcwd(0, cwd, MAX_PATH), nullptr);
    EXPECT_EQ(_wcsicmp(cwd, (base + L"\\d").c_str()), 0);
    // With a null buffer the function allocates one itself, at least as long as asked. The path is
    // longer than 4 characters, so the allocation has to grow to fit; the caller releases it with
    // free.
    wchar_t *alloc = aw_getdcwd(0, nullptr, 4);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(_wcsicmp(alloc, cwd), 0);
    free(alloc);
    // Windows does not remove a directory that is some process's current one, so the test steps
    // out of it first.
    aw_chdir(L"C:\\");
    EXPECT_EQ(aw_rmdir((base + L"\\d").c_str()), 0);

    // A name the code page cannot hold: the narrow side really calls the
    // narrow function, which gets "?" and refuses it (not error 120).
    SetLastError(0);
    BOOL made = aw_CreateDirectory((base + L"\\" + foreign).c_str(), nullptr);
    if (wide()) {
        EXPECT_TRUE(made);
        EXPECT_TRUE(aw_RemoveDirectory((base + L"\\" + foreign).c_str()));
    } else {
        EXPECT_FALSE(made);
        // The last error was cleared before the call, so a stale value from an earlier one cannot
        // decide this check.
        EXPECT_NE(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    }
    EXPECT_TRUE(aw_RemoveDirectory(base.c_str()));

    EXPECT_EQ(aw_GetDriveType(L"C:\\"), UINT(DRIVE_FIXED));
    wchar_t windir[MAX_PATH];
    UINT wn = aw_GetWindowsDirectory(windir, MAX_PATH);
    EXPECT_EQ(wn, wcslen(windir));
    EXPECT_EQ(_wcsicmp(windir, L"C:\\windows"), 0);
    SetEnvironmentVariableW(L"ZV_AW_TEST", L"value");
    wchar_t env[16];
    EXPECT_EQ(aw_GetEnvironmentVariable(L"ZV_AW_TEST", env, 16), 5u);
    EXPECT_STREQ(env, L"value");
    // Too small a buffer gives the size needed with the NUL, 5 + 1 = 6, while the successful call
    // above gives the length without it, 5.
    EXPECT_EQ(aw_GetEnvironmentVariable(L"ZV_AW_TEST", env, 3), 6u);
    wchar_t expanded[32];
    // This function counts the NUL even on success: "<value>" has 7 characters, so 8.
    EXPECT_EQ(aw_ExpandEnvironmentStrings(L"<%ZV_AW_TEST%>", expanded, 32), 8u);
    EXPECT_STREQ(expanded, L"<value>");

    wchar_t msg[128];
    // FORMAT_MESSAGE_IGNORE_INSERTS keeps "%1" as plain text; without it the call would look for
    // an argument, and none is passed.
    DWORD mn = aw_FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, L"text %1", 0, 0, msg,
                                128, nullptr);
    EXPECT_EQ(std::wstring(msg, mn), L"text %1");
    wchar_t *allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a pointer
    // that receives the text, hence the cast. The text is released with LocalFree.
    mn = aw_FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                          nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t *>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(wcslen(allocated), mn);
    EXPECT_GT(mn, 5u);
    LocalFree(allocated);
}

TEST_P(side, disk_free_space_and_its_fallback)
{
    aw_side_scope scope(wide(), !wide());
    ULARGE_INTEGER free_caller, total, total_free;
    ASSERT_TRUE(aw_GetDiskFreeSpaceEx(L"C:\\", &free_caller, &total, &total_free));
    EXPECT_GT(total.QuadPart, 0u);
    // All three results are optional, so the wrapper has to take null for each of them.
    EXPECT_TRUE(aw_GetDiskFreeSpaceEx(L"C:\\", nullptr, nullptr, nullptr));
    if (wide())
        return;
    // Hiding the narrow Ex function sends the wrapper down its fallback, GetDiskFreeSpaceA.
    aw_hide_disk_free_space_ex_a = true;
    ULARGE_INTEGER f2, t2, tf2;
    BOOL ok = aw_GetDiskFreeSpaceEx(L"C:\\", &f2, &t2, &tf2);
    // Reset before the ASSERT, which leaves the test on failure and would otherwise keep the
    // function hidden for later tests.
    aw_hide_disk_free_space_ex_a = false;
    ASSERT_TRUE(ok);
    // GetDiskFreeSpaceA reports at most 2 GB on Windows 9x; Wine gives the
    // same sizes as the Ex form for a disk below that, else a clamped one.
    if (total.QuadPart < 0x80000000u || !os_info.is_9x) {
        EXPECT_EQ(t2.QuadPart, total.QuadPart);
        EXPECT_EQ(f2.QuadPart, tf2.QuadPart);
    } else {
        // Measured: Wine's narrow query under the 9x settings clamps a large
        // disk to just below 2 GB, as Windows 95 does.
        EXPECT_GT(t2.QuadPart, 0x7F000000u);
        // The accepted band runs from 16 MB below 2 GB up to 2 GB itself.
        EXPECT_LE(t2.QuadPart, 0x80000000u);
        EXPECT_LE(f2.QuadPart, t2.QuadPart);
    }
}

LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Counts only fonts that arrive with a face name, so a LOGFONTW whose name was left empty adds
// nothing. The parameter carries the address of the counter, and returning 1 continues the
// enumeration.
int CALLBACK count_font(const LOGFONTW *lf, const TEXTMETRICW *, DWORD, LPARAM param)
{
    if (lf->lfFaceName[0])
        ++*reinterpret_cast<int *>(param);
    return 1;
}

TEST_P(side, windows_fonts_messages_and_list_views)
{
    aw_side_scope scope(wide(), !wide());
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    // Each side registers a class name of its own, so a class left behind by an aborted run of one
    // cannot make the other's registration fail.
    std::wstring cls = wide() ? L"ZvAwTestW" : L"ZvAwTestA";
    wc.lpszClassName = cls.c_str();
    ASSERT_NE(aw_RegisterClass(&wc), 0);
    HWND w = aw_CreateWindow(cls.c_str(), L"title", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(aw_SetWindowText(w, (L"t" + foreign).c_str()));
    wchar_t text[8];
    std::wstring expect = L"t" + (wide() ? foreign : through_code_page(foreign));
    // The narrow count is the A function's (Wine's may count a lost
    // character twice, as Windows allows).
    int count = aw_GetWindowText(w, text, 8);
    EXPECT_GE(count, 2);
    EXPECT_EQ(std::wstring(text), expect);
    // A size of 2 leaves room for one character and the NUL, so the text is cut before the foreign
    // character.
    count = aw_GetWindowText(w, text, 2);
    if (wide()) {
        EXPECT_EQ(count, 1);
    }
    EXPECT_STREQ(text, L"t");
    EXPECT_GE(aw_SendMessage(w, WM_GETTEXTLENGTH, 0, 0), 2);

    EXPECT_TRUE(aw_PostThreadMessage(GetCurrentThreadId(), WM_APP + 5, 7, 9));
    MSG msg;
    // The filter lets through just the message posted above and leaves the window's own messages
    // in the queue.
    ASSERT_TRUE(aw_GetMessage(&msg, nullptr, WM_APP + 5, WM_APP + 5));
    EXPECT_EQ(msg.wParam, 7u);
    // A thread message has no window, so dispatching it reaches no window procedure; only the call
    // itself is exercised.
    aw_DispatchMessage(&msg);

    HFONT font = aw_CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    // The size passed and returned is that of the side's own structure, although the buffer is a
    // LOGFONTW on both sides.
    EXPECT_EQ(aw_GetObject(font, wide() ? sizeof(LOGFONTW) : sizeof(LOGFONTA), &lf), wide() ? int(sizeof(LOGFONTW)) : int(sizeof(LOGFONTA)));
    EXPECT_EQ(lf.lfHeight, -12);
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT draws nothing and widens the empty rectangle to the text, so a positive right
    // edge shows that the text was measured.
    EXPECT_GT(aw_DrawText(dc, L"Hello", -1, &r, DT_CALCRECT), 0);
    EXPECT_GT(r.right, 0);
    // An empty face name with DEFAULT_CHARSET enumerates the fonts of every character set.
    LOGFONTW want{};
    want.lfCharSet = DEFAULT_CHARSET;
    int fonts = 0;
    aw_EnumFontFamiliesEx(dc, &want, count_font, reinterpret_cast<LPARAM>(&fonts), 0);
    EXPECT_GT(fonts, 0);
    // A font still selected into a device context must not be deleted, so the old object goes back
    // first.
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    DeleteObject(font);

    // Registers the list view class; creating the control below would fail without it.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    HWND list = aw_CreateWindow(WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, w, nullptr, wc.hInstance,
                                nullptr);
    ASSERT_NE(list, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 50;
    wchar_t col_text[] = L"Column";
    col.pszText = col_text;
    EXPECT_EQ(aw_ListView_InsertColumn(list, 0, &col), 0);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    wchar_t item_text[] = L"Item";
    item.pszText = item_text;
    item.lParam = 77;
    EXPECT_EQ(aw_ListView_InsertItem(list, &item), 0);
    wchar_t back[4];
    // Four characters hold "Ite" and the NUL, so the item's text comes back cut.
    aw_ListView_GetItemText(list, 0, 0, back, 4);
    EXPECT_STREQ(back, L"Ite");
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = L"Item";
    // A start of -1 searches from the first item, and the result is the index found, here 0.
    EXPECT_EQ(aw_ListView_FindItem(list, -1, &find), 0);
    LVCOLUMNW got{};
    got.mask = LVCF_TEXT | LVCF_WIDTH;
    wchar_t got_text[16];
    // On reading, pszText and cchTextMax describe the caller's buffer and must be set before the
    // call.
    got.pszText = got_text;
    got.cchTextMax = 16;
    EXPECT_TRUE(aw_ListView_GetColumn(list, 0, &got));
    EXPECT_STREQ(got_text, L"Column");
    EXPECT_EQ(got.cx, 50);
    // Destroying the parent takes the list view with it. The class can be unregistered only once
    // no window of it is left.
    DestroyWindow(w);
    UnregisterClassW(cls.c_str(), wc.hInstance);

    // The shell allocates the item list, and the caller frees it with CoTaskMemFree.
    LPITEMIDLIST windows = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_WINDOWS, &windows), S_OK);
    wchar_t path[MAX_PATH];
    EXPECT_TRUE(aw_SHGetPathFromIDList(windows, path));
    EXPECT_EQ(_wcsicmp(path, L"C:\\windows"), 0);
    CoTaskMemFree(windows);
}

// lstrcmpi answers by sign; on the narrow side a character the code page
// lacks compares as its replacement. Lowering keeps the count and leaves what
// the code page cannot hold.
TEST_P(side, case_folding_compare_and_lower)
{
    aw_side_scope scope(wide(), !wide());
    // The umlaut pair exists in code page 1252, so both sides are expected to give the same sign
    // for each row.
    struct {
        const wchar_t *a, *b;
        int sign;
    } rows[] = {
        {L"C:\\Zorv\\", L"c:\\zORV\\", 0}, {L"C:\\Zorv", L"C:\\Zorw", -1}, {L"\x00c4rger", L"\x00e4RGER", 0},
        {L"b", L"A", 1},                   {L"", L"", 0},
    };
    for (const auto &r : rows) {
        const int got = aw_lstrcmpi(r.a, r.b);
        // Only the sign is promised, so the result is reduced to -1, 0 or 1 before it is compared.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << str_narrow(r.a) << " / " << str_narrow(r.b);
    }
    std::wstring text = L"DEVICE=C:\\ZORV\\ZORV.VXD \x00c4" + foreign;
    // The text is lowered in place, by count and not up to a NUL.
    EXPECT_EQ(aw_CharLowerBuff(text.data(), DWORD(text.size())), DWORD(text.size()));
    EXPECT_EQ(text, L"device=c:\\zorv\\zorv.vxd \x00e4" + (wide() ? std::wstring(L"\x0436") : foreign));
}

INSTANTIATE_TEST_SUITE_P(aw, side, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "wide" : "narrow"; });

// ---------------------------------------------------------------------------
// Restore points through the stand-in (sim/srclient).

struct sr_log {
    std::wstring path = temp_dir() + L"zvsr_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    sr_log()
    {
        DeleteFileW(path.c_str());
        SetEnvironmentVariableW(L"ZV_SRCLIENT_LOG", path.c_str());
    }
    ~sr_log()
    {
        SetEnvironmentVariableW(L"ZV_SRCLIENT_LOG", nullptr);
        DeleteFileW(path.c_str());
    }
    std::string text() const
    {
        std::string t = get_bytes(path);
        return t == "<missing>" ? "" : t;
    }
};

// Collects what the code under test logs. It is shared by several tests and only appended to, so
// each clears it before use.
std::string captured;
// Has the shape of a setup_log_fn; the leading number is ignored, and a message is cut at 511
// characters.
int capture(int, const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    captured += buf;
    return 0;
}

TEST(restore_point, begun_and_ended_only_on_xp)
{
    // Only the value "winxp" makes the test expect restore points; an unset variable counts as
    // another system.
    bool xp = std::string(getenv("ZV_WINVER") ? getenv("ZV_WINVER") : "") == "winxp";
    sr_log sr;
    captured.clear();
    {
        restore_point rp;
        restore_point_begin(rp, L"Zorv ISDN & DSL Driver 5.24", capture, APPLICATION_INSTALL);
        EXPECT_EQ(rp.started, xp);
        restore_point_end(rp);
        EXPECT_FALSE(rp.started);
        // This type starts no point even on XP, and the expected log below has no line for it.
        restore_point_begin(rp, L"Zorv", capture, 5);
        EXPECT_FALSE(rp.started);
        restore_point_begin(rp, L"Zorv", capture, MODIFY_SETTINGS);
        // Cancelling reports whether there was a started point: off XP nothing was begun, so the
        // answer is FALSE.
        EXPECT_EQ(restore_point_cancel(rp), xp ? TRUE : FALSE);
        restore_point_begin(rp, std::wstring(100, L'p'), nullptr, APPLICATION_UNINSTALL);
        // Destroyed while started: cancelled.
    }
    if (!xp) {
        EXPECT_EQ(sr.text(), "");
        EXPECT_EQ(captured, "");
        return;
    }
    // The description is cut to 64 characters: 8 for "Removed " and 56 of the 100 letters.
    std::string desc = "Removed " + std::string(56, 'p');
    // After the letter for the wide form come the event (100 begins, 101 ends), the point's type,
    // the sequence number and the description. A begin sends number 0, and its end repeats the
    // number it was given, 101 to 103 here. A cancelled point ends with type 13 in place of its
    // own.
    EXPECT_EQ(sr.text(), "W 100 0 0 Installed Zorv ISDN & DSL Driver 5.24\n"
                         "W 101 0 101 Installed Zorv ISDN & DSL Driver 5.24\n"
                         "W 100 12 0 Configured Zorv\n"
                         "W 101 13 102 Configured Zorv\n"
                         "W 100 1 0 " + desc + "\n"
                         "W 101 13 103 " + desc + "\n");
    EXPECT_EQ(captured, "Restore point 'Installed Zorv ISDN & DSL Driver 5.24' started\n"
                        "Restore point 'Installed Zorv ISDN & DSL Driver 5.24' ended\n"
                        "Restore point 'Configured Zorv' started\n"
                        "Restore point 'Configured Zorv' cancelled\n");
}

TEST(restore_point, failures_and_the_missing_dll)
{
    if (std::string(getenv("ZV_WINVER") ? getenv("ZV_WINVER") : "") != "winxp")
        GTEST_SKIP() << "restore points only on XP";
    sr_log sr;
    SetEnvironmentVariableW(L"ZV_SRCLIENT_FAIL", L"1");
    restore_point rp;
    captured.clear();
    restore_point_begin(rp, L"Zorv", capture, DEVICE_DRIVER_INSTALL);
    SetEnvironmentVariableW(L"ZV_SRCLIENT_FAIL", nullptr);
    EXPECT_FALSE(rp.started);
    EXPECT_EQ(captured, "");
    restore_point_end(rp);
    EXPECT_EQ(sr.text(), "W 100 10 0 Installed Zorv\n");

    // Both sides through a DLL that is not there.
    for (bool wide : {true, false}) {
        aw_side_scope scope(wide, !wide);
        aw_srclient_name = L"zv_no_such_srclient.dll";
        aw_SRSetRestorePoint_unbind();
        RESTOREPOINTINFOW point{};
        STATEMGRSTATUS status{};
        EXPECT_FALSE(aw_SRSetRestorePoint(&point, &status));
        // The wrapper fills in the status itself here, since there is no DLL to do it.
        EXPECT_EQ(status.nStatus, DWORD(ERROR_MOD_NOT_FOUND));
        aw_srclient_name = L"SRCLIENT.DLL";
        aw_SRSetRestorePoint_unbind();
    }
    // The narrow form of the stand-in gets the description cut to 64.
    {
        aw_side_scope scope(false, true);
        RESTOREPOINTINFOW point{};
        point.dwEventType = BEGIN_SYSTEM_CHANGE;
        // 80 letters fit the wide structure but not the narrow one, where 63 and the NUL remain.
        std::wstring d(80, L'd');
        wcscpy(point.szDescription, d.c_str());
        STATEMGRSTATUS status{};
        EXPECT_TRUE(aw_SRSetRestorePoint(&point, &status));
        aw_SRSetRestorePoint_unbind();
    }
    // Searched for, not compared whole, because the log still holds the line of the failed begin.
    // The leading "A" marks the narrow form.
    EXPECT_NE(sr.text().find("A 100 0 0 " + std::string(63, 'd') + "\n"), std::string::npos) << sr.text();
}

// ---------------------------------------------------------------------------
// Access rights through a recorder over the three security calls.

struct acl_call {
    // What the fakes below saw: the fields of the entry, the trustee as SID text and the number of
    // times a list was set.
    DWORD rights = 0, mode = 0, inheritance = 0;
    std::string trustee;
    int sets = 0;
};
acl_call seen;

// Hands back no existing list and a dummy descriptor. The descriptor comes from LocalAlloc because
// grant_file_access releases it with LocalFree.
DWORD WINAPI fake_get(HANDLE, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID *, PSID *, PACL *dacl, PACL *,
                      PSECURITY_DESCRIPTOR *sd)
{
    EXPECT_EQ(type, SE_FILE_OBJECT);
    EXPECT_EQ(info, SECURITY_INFORMATION(DACL_SECURITY_INFORMATION));
    *dacl = nullptr;
    *sd = LocalAlloc(LMEM_FIXED, 16);
    return ERROR_SUCCESS;
}

// Records the entry and returns a dummy block as the new list, again from LocalAlloc for the
// caller's LocalFree. The block is no real access list, so nothing may read it as one.
DWORD WINAPI fake_set_entries(ULONG count, PEXPLICIT_ACCESS_W ea, PACL, PACL *out)
{
    EXPECT_EQ(count, 1u);
    seen.rights = ea->grfAccessPermissions;
    seen.mode = ea->grfAccessMode;
    seen.inheritance = ea->grfInheritance;
    char *sid = nullptr;
    // The SID is kept as text because grant_users_access frees it before the test looks at the
    // record.
    if (ea->Trustee.TrusteeForm == TRUSTEE_IS_SID && ConvertSidToStringSidA(ea->Trustee.ptstrName, &sid)) {
        seen.trustee = sid;
        LocalFree(sid);
    }
    *out = static_cast<PACL>(LocalAlloc(LMEM_FIXED, 16));
    return ERROR_SUCCESS;
}

// Counts the call and checks that the list made by fake_set_entries arrived; its contents are not
// looked at.
DWORD WINAPI fake_set(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL dacl, PACL)
{
    EXPECT_NE(dacl, nullptr);
    ++seen.sets;
    return ERROR_SUCCESS;
}

TEST(file_access, users_get_the_asked_rights)
{
    aw_side_scope nt(true);
    file_testing::scratch f(L"acl");
    put_bytes(f.name, "x");
    file_access_calls saved = file_access_api;
    // With all three slots filled, bind_all looks nothing up and the fakes stay in place.
    file_access_api = {fake_get, fake_set_entries, fake_set};
    seen = {};
    EXPECT_TRUE(grant_users_access(f.name, 278, SET_ACCESS, true));
    EXPECT_EQ(seen.rights, 278u);
    EXPECT_EQ(seen.mode, DWORD(SET_ACCESS));
    EXPECT_EQ(seen.inheritance, DWORD(SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_EQ(seen.trustee, "S-1-5-32-545");
    EXPECT_EQ(seen.sets, 1);
    seen = {};
    EXPECT_TRUE(grant_users_access(f.name, 278, SET_ACCESS, false));
    EXPECT_EQ(seen.inheritance, DWORD(NO_INHERITANCE));
    // The missing file fails to open, so this returns before any of the three calls.
    EXPECT_FALSE(grant_users_access(f.name + L".missing", 278, SET_ACCESS, true));
    // The saved table must be back before the last check, which is meant to reach the system's
    // functions.
    file_access_api = saved;
    // The real calls succeed on the real file.
    EXPECT_TRUE(grant_users_access(f.name, 278, SET_ACCESS, true));
}

// Windows 9x has no access lists: nothing is asked of its security stubs.
TEST(file_access, windows_9x_asks_nothing)
{
    aw_side_scope nine_x(false);
    file_testing::scratch f(L"acl9x");
    put_bytes(f.name, "x");
    file_access_calls saved = file_access_api;
    file_access_api = {fake_get, fake_set_entries, fake_set};
    seen = {};
    // grant_file_access refuses on the narrow side before it touches the table, so the recorder
    // stays at its zeros.
    EXPECT_FALSE(grant_users_access(f.name, 278, SET_ACCESS, true));
    EXPECT_EQ(seen.rights, 0u);
    EXPECT_EQ(seen.sets, 0);
    file_access_api = saved;
}

TEST(disk_flush, flushes_the_volumes_that_open)
{
    captured.clear();
    flush_all_disks(capture);
    // Compares the 19 characters up to and including "C: "; letters of further volumes may follow.
    EXPECT_EQ(captured.compare(0, 19, "Flushing disks: C: "), 0) << captured;
    EXPECT_EQ(captured.back(), '\n');
    EXPECT_EQ(captured.find("Z:"), std::string::npos);
    captured.clear();
    // Without a log the function still has to run, and it writes nothing.
    flush_all_disks(nullptr);
    EXPECT_EQ(captured, "");
}

} // namespace
