// The tray icon with Wine's own tray ("Wine System Tray" of explorer): icons
// by name from resources and files, the shell calls of showing, switching and
// removing, text limits, the icon coming back after "TaskbarCreated" (which
// Wine never broadcasts: the test posts it), real clicks on the icon, the
// balloon on the screen and its clearing on the main thread, and the id
// that is no address.
#include "lib/tray_icon.h"

#include "lib/aw_trap.h"
#include "lib/strings.h"
#include "lib/wnd_test_support.h"
#include "testtools/wintool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "testtools/test_clock.h"
#include "testtools/test_thread.h"
#include <string>
#include <tuple>

using namespace wnd_test;

#ifndef _WIN64
static_assert(sizeof(aw_notify_icon_w) == 952);
#endif

namespace {

struct shell_call {
    DWORD message;
    aw_notify_icon_w data;
    DWORD thread;
};
test_mutex calls_lock;
std::vector<shell_call> calls;

BOOL recording_notify(DWORD message, aw_notify_icon_w *data)
{
    {
        std::lock_guard<test_mutex> g(calls_lock);
        calls.push_back({message, *data, GetCurrentThreadId()});
    }
    return aw_Shell_NotifyIcon(message, data);
}

std::vector<shell_call> taken_calls()
{
    std::lock_guard<test_mutex> g(calls_lock);
    auto c = calls;
    calls.clear();
    return c;
}

// Whether the shell knows the icon: NIM_MODIFY without changes fails for an
// icon it does not have.
bool shell_has(HWND window, UINT id)
{
    NOTIFYICONDATAW n = {};
    n.cbSize = sizeof n;
    n.hWnd = window;
    n.uID = id;
    return Shell_NotifyIconW(NIM_MODIFY, &n) != 0;
}

struct test_tray : tray_icon {
    std::vector<std::tuple<int, UINT, UINT>> clicks; // (0 left, 1 right, 2 other), id, message
    void on_left_down(UINT id, UINT msg) override { clicks.push_back({0, id, msg}); }
    void on_right(UINT id, UINT msg) override { clicks.push_back({1, id, msg}); }
    void on_other_click(UINT id, UINT msg) override { clicks.push_back({2, id, msg}); }
};

struct counting_hook : wnd_child {
    unsigned calls = 0;
    LRESULT on_message(UINT, WPARAM, LPARAM, bool &) override
    {
        ++calls;
        return 0;
    }
};

// The centre colour of an icon drawn on white.
COLORREF icon_colour(HICON icon)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 32, 32);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT r = {0, 0, 32, 32};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    COLORREF c = GetPixel(dc, 16, 16);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return c;
}

// Which of the test icons' colours it is: 'r', 'g', 'b', 'y' or '?'.
char colour_name(COLORREF c)
{
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (r > 200 && g > 150 && b < 80)
        return 'y';
    if (r > 150 && g < 80 && b < 80)
        return 'r';
    if (g > 100 && r < 80 && b < 80)
        return 'g';
    if (b > 150 && r < 80 && g < 80)
        return 'b';
    return '?';
}

std::string colours(const std::vector<HICON> &icons)
{
    std::string s;
    for (HICON i : icons)
        s += i ? colour_name(icon_colour(i)) : '-';
    return s;
}

wt_window tray_window()
{
    wt_filter f;
    f.title = L"Wine System Tray";
    f.visible_only = true;
    return wt_wait(f, 3000);
}

struct tray_fixture : ::testing::Test {
    recording_window owner;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    void SetUp() override
    {
        taken_calls();
        tray_shell_notify = recording_notify;
        ASSERT_TRUE(owner.create(0, nullptr, nullptr, nullptr, L"tray owner", WS_OVERLAPPED, 0, nullptr, nullptr,
                                 instance));
    }
    void TearDown() override
    {
        owner.destroy();
        tray_shell_notify = aw_Shell_NotifyIcon;
    }
};

} // namespace

TEST_F(tray_fixture, icons_load_by_name_base_from_resources_and_files)
{
    test_tray three, one, four;
    ASSERT_TRUE(three.create(instance, &owner, L"three", L"TRAY", 3, false));
    EXPECT_EQ(colours(three.icons()), "rgb");
    ASSERT_TRUE(one.create(instance, &owner, L"one", L"TRAY", 1, false));
    EXPECT_EQ(colours(one.icons()), "y");
    // TRAY3 is missing: false, the others stay usable.
    EXPECT_FALSE(four.create(instance, &owner, L"four", L"TRAY", 4, false));
    EXPECT_EQ(colours(four.icons()), "rgb-");
    // Shared: the same handle each time.
    EXPECT_EQ(tray_icon::load_icon(instance, L"TRAY1", false), three.icons()[1]);

    // From files: the base is a path.
    const char *src = getenv("ZV_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::wstring dir = L"Z:" + str_widen(src) + L"/lib/testdata/tray/";
    for (auto &c : dir)
        if (c == L'/')
            c = L'\\';
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = std::wstring(temp) + L"zv_tray_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CopyFileW((dir + L"blue.ico").c_str(), (base + L"0").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((dir + L"yellow.ico").c_str(), (base + L"1").c_str(), FALSE));
    test_tray files;
    EXPECT_TRUE(files.create(instance, &owner, nullptr, base.c_str(), 2, true));
    EXPECT_EQ(colours(files.icons()), "by");
    DeleteFileW((base + L"0").c_str());
    DeleteFileW((base + L"1").c_str());

    // No icons asked for, or no name base: nothing to fail.
    test_tray none;
    EXPECT_TRUE(none.create(instance, &owner, nullptr, nullptr, 2, false));
    EXPECT_EQ(colours(none.icons()), "--");
}

TEST_F(tray_fixture, shared_icons_outlive_the_tray_icon)
{
    HICON red;
    {
        test_tray t;
        ASSERT_TRUE(t.create(instance, &owner, L"shared", L"TRAY", 3, false));
        red = t.icons()[0];
        t.set_icon(0);
    }
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(red, &info)) << "the icon was destroyed";
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(colour_name(icon_colour(red)), 'r');
    EXPECT_EQ(tray_icon::load_icon(instance, L"TRAY0", false), red);
}

TEST_F(tray_fixture, showing_switching_and_removing_in_the_shell)
{
    test_tray t;
    std::wstring tip(200, L't');
    ASSERT_TRUE(t.create(instance, &owner, tip.c_str(), L"TRAY", 2, false));
    EXPECT_EQ(t.current(), -1);
    EXPECT_TRUE(taken_calls().empty()) << "create shows nothing";
    EXPECT_NE(taskbar_created_msg, 0u);
    EXPECT_EQ(t.callback_message(), owner.message_id("taskbar_icon" + std::to_string(t.id())));
    EXPECT_GE(t.callback_message(), UINT(wnd_msg_first_private));

    t.set_icon(-1);
    EXPECT_TRUE(taken_calls().empty());
    t.set_icon(0);
    auto c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_ADD));
    EXPECT_EQ(c[0].data.cbSize, sizeof(aw_notify_icon_w));
    EXPECT_EQ(c[0].data.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(c[0].data.hWnd, owner.hwnd());
    EXPECT_EQ(c[0].data.uID, t.id());
    EXPECT_EQ(c[0].data.uCallbackMessage, t.callback_message());
    EXPECT_EQ(c[0].data.hIcon, t.icons()[0]);
    EXPECT_EQ(std::wstring(c[0].data.szTip), std::wstring(127, L't'));
    EXPECT_TRUE(shell_has(owner.hwnd(), t.id()));
    EXPECT_NE(tray_window().hwnd, nullptr) << "the tray shows";

    t.set_icon(0);
    EXPECT_TRUE(taken_calls().empty());
    t.set_icon(1);
    c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_MODIFY));
    EXPECT_EQ(c[0].data.hIcon, t.icons()[1]);
    t.set_icon(2); // no such icon
    t.set_icon(-2);
    EXPECT_TRUE(taken_calls().empty());
    EXPECT_EQ(t.current(), 1);
    t.set_icon(-1);
    c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_DELETE));
    EXPECT_FALSE(shell_has(owner.hwnd(), t.id()));

    // The destructor removes a shown icon.
    UINT id;
    {
        test_tray d;
        ASSERT_TRUE(d.create(instance, &owner, nullptr, L"TRAY", 1, false));
        id = d.id();
        EXPECT_NE(id, t.id());
        d.set_icon(0);
        EXPECT_TRUE(shell_has(owner.hwnd(), id));
        taken_calls();
    }
    c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_DELETE));
    EXPECT_FALSE(shell_has(owner.hwnd(), id));
}

TEST_F(tray_fixture, the_icon_comes_back_when_the_taskbar_is_created_again)
{
    test_tray t;
    counting_hook other;
    ASSERT_TRUE(t.create(instance, &owner, L"back again", L"TRAY", 2, false));
    owner.add_child(&other, taskbar_created_msg);

    // Not shown: nothing to add.
    PostMessageW(owner.hwnd(), taskbar_created_msg, 0, 0);
    pump(50);
    EXPECT_TRUE(taken_calls().empty());
    EXPECT_EQ(other.calls, 1u);

    t.set_icon(1);
    // The shell lost its icons (Explorer restarted) and says so.
    NOTIFYICONDATAW n = {};
    n.cbSize = sizeof n;
    n.hWnd = owner.hwnd();
    n.uID = t.id();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
    ASSERT_FALSE(shell_has(owner.hwnd(), t.id()));
    taken_calls();
    PostMessageW(owner.hwnd(), taskbar_created_msg, 0, 0);
    pump(50);
    auto c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_ADD));
    EXPECT_EQ(c[0].data.hIcon, t.icons()[1]);
    EXPECT_EQ(std::wstring(c[0].data.szTip), L"back again");
    EXPECT_EQ(c[0].data.uCallbackMessage, t.callback_message());
    EXPECT_TRUE(shell_has(owner.hwnd(), t.id()));
    EXPECT_EQ(t.current(), 1);
    // Others and the window see the message too.
    EXPECT_EQ(other.calls, 2u);
    EXPECT_EQ(owner.count(taskbar_created_msg), 2u);
    t.set_icon(-1);
}

TEST_F(tray_fixture, clicks_on_the_icon_reach_the_derived_object)
{
    test_tray t;
    ASSERT_TRUE(t.create(instance, &owner, L"click me", L"TRAY", 1, false));
    t.set_icon(0);
    wt_window tray = tray_window();
    ASSERT_NE(tray.hwnd, nullptr);
    POINT p = {10, 10}; // the first icon
    ClientToScreen(tray.hwnd, &p);
    mouse_to(p.x, p.y);
    // The second click must come within the double-click time, which a loaded
    // machine can use up between two clicks: a long one for this test (not
    // saved). The time is compared when the shell's window takes the click
    // from its queue, not when it is made, so it is put back only once every
    // click has arrived.
    const UINT double_click_ms = GetDoubleClickTime();
    SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, 60000, nullptr, 0);
    struct restore {
        UINT ms;
        ~restore() { SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, ms, nullptr, 0); }
    } put_back{double_click_ms};
    click(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    pump(100);
    click(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    pump(100);
    click(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
    pump(100);
    click(MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP);
    ASSERT_TRUE(pump_until([&] { return t.clicks.size() >= 4; }, 60000)) << t.clicks.size();
    mouse_to(700, 700);
    pump(50);
    // Left down, then the second click as a double click, right, middle.
    std::vector<std::tuple<int, UINT, UINT>> want = {{0, t.id(), WM_LBUTTONDOWN},
                                                     {2, t.id(), WM_LBUTTONDBLCLK},
                                                     {1, t.id(), WM_RBUTTONDOWN},
                                                     {2, t.id(), WM_MBUTTONDOWN}};
    EXPECT_EQ(t.clicks, want);
    // The icon's messages stay with it.
    EXPECT_EQ(owner.count(t.callback_message()), 0u);

    // A notice for another icon is taken but ignored.
    t.clicks.clear();
    SendMessageW(owner.hwnd(), t.callback_message(), t.id() + 1000, WM_LBUTTONDOWN);
    EXPECT_TRUE(t.clicks.empty());
    EXPECT_EQ(owner.count(t.callback_message()), 0u);
    t.set_icon(-1);
}

TEST_F(tray_fixture, balloon_shows_and_is_cleared_on_the_main_thread)
{
    test_tray t;
    ASSERT_TRUE(t.create(instance, &owner, L"balloon", L"TRAY", 1, false));
    // No icon, no balloon.
    t.balloon(L"title", L"text", 100);
    EXPECT_TRUE(taken_calls().empty());

    t.set_icon(0);
    taken_calls();
    std::wstring long_text(300, L'x'), long_title(100, L'T');
    t.balloon(long_title.c_str(), long_text.c_str(), 200);
    auto c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, DWORD(NIM_MODIFY));
    EXPECT_EQ(c[0].data.uFlags, UINT(NIF_INFO));
    EXPECT_EQ(c[0].data.dwInfoFlags, DWORD(NIIF_INFO));
    EXPECT_EQ(c[0].data.uTimeout, 200u);
    EXPECT_EQ(std::wstring(c[0].data.szInfo), std::wstring(254, L'x'));
    EXPECT_EQ(std::wstring(c[0].data.szInfoTitle), std::wstring(62, L'T'));

    // The shell draws it: a tooltip window of the tray's process.
    wt_window tray = tray_window();
    ASSERT_NE(tray.hwnd, nullptr);
    wt_filter f;
    f.class_name = L"tooltips_class32";
    f.pid = tray.pid;
    f.visible_only = true;
    wt_window shown = wt_wait(f, 8000);
    ASSERT_NE(shown.hwnd, nullptr) << "no balloon on the screen";
    RECT r;
    GetWindowRect(shown.hwnd, &r);
    EXPECT_GT(r.right - r.left, 20);
    // Drawn: the balloon holds more than one colour (frame, icon, text).
    std::vector<COLORREF> seen;
    for (int y = r.top + 2; y < r.bottom - 2; y += 3)
        for (int x = r.left + 2; x < r.right - 2; x += 3) {
            COLORREF px = wt_screen_pixel(x, y);
            if (std::find(seen.begin(), seen.end(), px) == seen.end())
                seen.push_back(px);
        }
    EXPECT_GE(seen.size(), 2u);

    // Wine does not report the balloon: the notice is posted here. Time-out
    // plus 1000 ms later the clear request comes back to the window, and the
    // shell is called from this thread.
    const double posted = counter_ms();
    PostMessageW(owner.hwnd(), t.callback_message(), t.id(), NIN_BALLOONSHOW);
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard<test_mutex> g(calls_lock);
        return !calls.empty();
    }, 3000));
    EXPECT_GE(counter_ms() - posted, 1100.0);
    c = taken_calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].thread, GetCurrentThreadId());
    EXPECT_EQ(c[0].data.uFlags, UINT(NIF_INFO));
    EXPECT_EQ(c[0].data.szInfo[0], L'\0');
    EXPECT_EQ(c[0].data.szInfoTitle[0], L'\0');
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(shown.hwnd); }, 3000)) << "the balloon stayed";

    // A balloon the user clicked away needs no clearing.
    t.balloon(L"again", L"clicked", 100);
    taken_calls();
    PostMessageW(owner.hwnd(), t.callback_message(), t.id(), NIN_BALLOONSHOW);
    PostMessageW(owner.hwnd(), t.callback_message(), t.id(), NIN_BALLOONUSERCLICK);
    pump(1500);
    EXPECT_TRUE(taken_calls().empty());
    t.set_icon(-1);
}

TEST_F(tray_fixture, the_id_is_a_number_of_its_own)
{
    // An object above 4 GB: its id and callback message do not come from
    // its address, and notices find it.
    high_object<test_tray> t;
    ASSERT_NE(t.object, nullptr);
#ifdef _WIN64
    EXPECT_GT(uintptr_t(t.object), uintptr_t(0xFFFFFFFFu));
#endif
    ASSERT_TRUE(t->create(instance, &owner, L"high", L"TRAY", 1, false));
    EXPECT_LT(t->id(), 0x10000u);
    EXPECT_EQ(tray_icon::from_id(t->id()), t.object);
    SendMessageW(owner.hwnd(), t->callback_message(), t->id(), WM_CONTEXTMENU);
    ASSERT_EQ(t->clicks.size(), 1u);
    EXPECT_EQ(t->clicks[0], std::make_tuple(1, t->id(), UINT(WM_CONTEXTMENU)));
    t->set_icon(0);
    EXPECT_TRUE(shell_has(owner.hwnd(), t->id()));
    t->set_icon(-1);
}

TEST_F(tray_fixture, narrow_side_reaches_the_shell)
{
    aw_side_scope narrow(false, true);
    recording_window w;
    ASSERT_TRUE(w.create(0, nullptr, nullptr, nullptr, L"narrow tray", WS_OVERLAPPED, 0, nullptr, nullptr, instance));
    test_tray t;
    ASSERT_TRUE(t.create(instance, &w, L"narrow", L"TRAY", 2, false));
    EXPECT_EQ(colours(t.icons()), "rg");
    t.set_icon(0);
    EXPECT_TRUE(shell_has(w.hwnd(), t.id()));
    t.set_icon(-1);
    EXPECT_FALSE(shell_has(w.hwnd(), t.id()));
    w.destroy();
}
