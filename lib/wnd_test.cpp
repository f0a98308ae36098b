// The library window under Wine's real windows: shared anonymous classes and
// their unregistration, hooks and private messages, closing, the session and
// power answers, showing from another thread, dragging, mouse leave and the
// tooltip with the real mouse, the object in a pointer-wide slot, the narrow
// side, and another process: the end of the session and close_window_by_class.
#include "lib/wnd.h"

#include "lib/aw_trap.h"
#include "lib/strings.h"
#include "lib/wnd_test_support.h"
#include "testtools/wintool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include "testtools/test_clock.h"
#include "testtools/test_thread.h"

using namespace wnd_test;

namespace {

HINSTANCE self_instance() { return GetModuleHandleW(nullptr); }

std::wstring class_of(HWND h)
{
    wchar_t name[256] = L"";
    GetClassNameW(h, name, 256);
    return name;
}

bool class_registered(const std::wstring &name)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    return GetClassInfoExW(self_instance(), name.c_str(), &wc) != 0;
}

HBRUSH brush(COLORREF c)
{
    return CreateSolidBrush(c);
}

constexpr COLORREF red = RGB(255, 0, 0);

// The brush of the windows that the screen checks look for. The class owns
// it: the system deletes it when the class is unregistered.
HBRUSH red_brush()
{
    return brush(red);
}

bool is_red(COLORREF c) { return c == red; }

// A hook that records and optionally handles.
struct hook : wnd_child {
    std::vector<UINT> *order = nullptr;
    UINT tag = 0;
    bool handle = false;
    LRESULT result = 0;
    unsigned calls = 0;
    LRESULT on_message(UINT, WPARAM, LPARAM, bool &handled) override
    {
        ++calls;
        if (order)
            order->push_back(tag);
        handled = handle;
        return result;
    }
};

bool create_plain(wnd &w, UINT class_style, HBRUSH b, const wchar_t *class_name = nullptr, wnd *parent = nullptr,
                  DWORD style = WS_POPUP)
{
    return w.create(class_style, nullptr, nullptr, b, L"plain", style, 0, parent, nullptr, self_instance(),
                    class_name);
}

} // namespace

TEST(wnd_class, windows_alike_share_one_anonymous_class_until_the_last_goes)
{
    HBRUSH b = brush(RGB(1, 2, 3));
    HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wnd a, c, d, e;
    auto bw = std::make_unique<wnd>();
    ASSERT_TRUE(a.create(CS_DBLCLKS, icon, icon, b, L"a", WS_POPUP, 0, nullptr, nullptr, self_instance()));
    ASSERT_TRUE(bw->create(CS_DBLCLKS, icon, icon, b, L"b", WS_POPUP, 0, nullptr, nullptr, self_instance()));
    std::wstring shared = class_of(a.hwnd());
    EXPECT_EQ(shared.rfind(L"Zorv CLS", 0), 0u) << shared;
    EXPECT_EQ(class_of(bw->hwnd()), shared);
    // Another class style, and a named class with the same values.
    ASSERT_TRUE(c.create(CS_DBLCLKS | CS_HREDRAW, icon, icon, b, L"c", WS_POPUP, 0, nullptr, nullptr, self_instance()));
    EXPECT_NE(class_of(c.hwnd()), shared);
    ASSERT_TRUE(d.create(CS_DBLCLKS, icon, icon, b, L"d", WS_POPUP, 0, nullptr, nullptr, self_instance(),
                         L"wnd test named"));
    EXPECT_EQ(class_of(d.hwnd()), L"wnd test named");
    // A later anonymous request never joins the named class.
    ASSERT_TRUE(e.create(CS_DBLCLKS, icon, icon, b, L"e", WS_POPUP, 0, nullptr, nullptr, self_instance()));
    EXPECT_EQ(class_of(e.hwnd()), shared);
    e.destroy();

    a.destroy();
    EXPECT_EQ(a.hwnd(), nullptr);
    EXPECT_TRUE(class_registered(shared)) << "b still uses it";
    bw.reset(); // the destructor destroys the window
    EXPECT_FALSE(class_registered(shared));
    d.destroy();
    EXPECT_FALSE(class_registered(L"wnd test named"));
    // A name that is registered already fails the window.
    ASSERT_TRUE(d.create(0, nullptr, nullptr, nullptr, L"d", WS_POPUP, 0, nullptr, nullptr, self_instance(),
                         L"wnd test named"));
    wnd twin;
    EXPECT_FALSE(twin.create(0, nullptr, nullptr, nullptr, L"twin", WS_POPUP, 0, nullptr, nullptr, self_instance(),
                             L"wnd test named"));
    EXPECT_EQ(twin.hwnd(), nullptr);
}

TEST(wnd_class, anonymous_names_are_not_given_twice)
{
    // After the first of two windows went, the number of windows equals the
    // number in the second one's class name: a new class must not take it.
    HBRUSH b1 = brush(RGB(10, 0, 0)), b2 = brush(RGB(20, 0, 0)), b3 = brush(RGB(30, 0, 0));
    wnd w1, w2, w3, w4;
    ASSERT_TRUE(create_plain(w1, 0, b1));
    ASSERT_TRUE(create_plain(w2, 0, b2));
    w1.destroy();
    ASSERT_TRUE(create_plain(w3, 0, b3));
    ASSERT_TRUE(create_plain(w4, 0, b1));
    EXPECT_NE(class_of(w3.hwnd()), class_of(w2.hwnd()));
    EXPECT_NE(class_of(w4.hwnd()), class_of(w2.hwnd()));
    EXPECT_NE(class_of(w4.hwnd()), class_of(w3.hwnd()));
    w2.destroy();
    w3.destroy();
    w4.destroy();
}

TEST(wnd_messages, private_numbers_and_hooks)
{
    recording_window w;
    EXPECT_EQ(w.message_id("zv_context"), 0x802u);
    EXPECT_EQ(w.message_id("zv_reload"), 0x803u);
    EXPECT_EQ(w.message_id("zv_context"), 0x802u);
    ASSERT_TRUE(create_plain(w, 0, nullptr));

    // Hooks in the order they were added; the first that handles ends it.
    std::vector<UINT> order;
    hook first, second, third;
    first.order = second.order = third.order = &order;
    first.tag = 1;
    second.tag = 2;
    third.tag = 3;
    second.handle = true;
    second.result = 77;
    w.add_child(&first, WM_COMMAND);
    w.add_child(&second, WM_COMMAND);
    w.add_child(&third, WM_COMMAND);
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_COMMAND, 5, 0), 77);
    EXPECT_EQ(order, (std::vector<UINT>{1, 2}));
    EXPECT_EQ(w.count(WM_COMMAND), 0u);
    EXPECT_EQ(second.owner(), &w);

    // Without a handling hook the message goes on to default_proc.
    w.remove_child(&second);
    EXPECT_EQ(second.owner(), nullptr);
    order.clear();
    SendMessageW(w.hwnd(), WM_COMMAND, 5, 0);
    EXPECT_EQ(order, (std::vector<UINT>{1, 3}));
    EXPECT_EQ(w.count(WM_COMMAND), 1u);

    // A private message posted from elsewhere reaches the window.
    UINT reload = w.message_id("zv_reload");
    PostMessageW(w.hwnd(), reload, 0, 0);
    pump(20);
    EXPECT_EQ(w.count(reload), 1u);

    // A hook destroyed first unhooks itself; destroy() unhooks the rest.
    {
        hook scoped;
        w.add_child(&scoped, WM_COMMAND);
    }
    order.clear();
    SendMessageW(w.hwnd(), WM_COMMAND, 5, 0);
    EXPECT_EQ(order, (std::vector<UINT>{1, 3}));
    w.destroy();
    EXPECT_EQ(first.owner(), nullptr);
    EXPECT_EQ(third.owner(), nullptr);
}

TEST(wnd_messages, close_goes_to_the_parent_or_ends_the_loop)
{
    recording_window parent, child;
    ASSERT_TRUE(create_plain(parent, 0, nullptr));
    ASSERT_TRUE(create_plain(child, 0, nullptr, nullptr, &parent, WS_CHILD));
    EXPECT_EQ(SendMessageW(child.hwnd(), WM_CLOSE, 1, 2), 0);
    EXPECT_EQ(child.count(WM_CLOSE), 0u);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, parent.hwnd(), WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(m.lParam, 2);
    child.destroy();

    // The top-level window ends the loop and then gets DefWindowProc, which
    // destroys it; the object lets go of the window and its class.
    ASSERT_TRUE(PeekMessageW(&m, parent.hwnd(), WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_EQ(parent.count(WM_CLOSE), 1u);
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(parent.hwnd(), nullptr);

    recording_window top;
    ASSERT_TRUE(create_plain(top, 0, nullptr));
    std::wstring cls = class_of(top.hwnd());
    HWND h = top.hwnd();
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_EQ(top.count(WM_CLOSE), 1u);
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(top.hwnd(), nullptr);
    ASSERT_TRUE(create_plain(top, CS_HREDRAW, nullptr)); // collects the orphaned class
    EXPECT_FALSE(class_registered(cls));
}

TEST(wnd_messages, session_and_power_answers)
{
    recording_window w;
    ASSERT_TRUE(create_plain(w, 0, nullptr));
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_POWER, PWR_SUSPENDREQUEST, 0), PWR_OK);
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_POWER, PWR_SUSPENDRESUME, 0), 0);
    EXPECT_EQ(w.count(WM_POWER), 0u);
    SendMessageW(w.hwnd(), WM_POWER, PWR_CRITICALRESUME, 0);
    EXPECT_EQ(w.count(WM_POWER), 1u);
    // The session goes on: nothing runs, the window sees the message.
    SendMessageW(w.hwnd(), WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(w.count(WM_ENDSESSION), 1u);
}

TEST(wnd_show, show_and_hide_from_another_thread)
{
    HBRUSH b = red_brush();
    recording_window w;
    ASSERT_TRUE(w.create(0, nullptr, nullptr, b, L"async", WS_POPUP, WS_EX_TOOLWINDOW, nullptr, nullptr,
                         self_instance()));
    w.move_to(600, 500);
    w.set_size(60, 40);
    EXPECT_EQ(w.rect().left, 600);
    EXPECT_EQ(w.rect().bottom, 540);
    skin_window_set_topmost(&w, true);
    SetWindowPos(w.hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(is_red(wt_screen_pixel(630, 520)));

    test_thread([&] { w.show_async(SW_SHOWNOACTIVATE, false); }).join();
    EXPECT_TRUE(w.visible());
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(w.hwnd()) && is_red(wt_screen_pixel(630, 520)); }, 2000));
    // The remembered topmost choice came back with the show.
    EXPECT_TRUE(GetWindowLongW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT r;
    GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 600);
    EXPECT_EQ(r.right - r.left, 60);

    test_thread([&] { w.show_async(0, false); }).join();
    EXPECT_FALSE(w.visible());
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(w.hwnd()) && !is_red(wt_screen_pixel(630, 520)); }, 2000));
    w.destroy();
}

TEST(wnd_mouse, dragging_moves_the_window_with_the_cursor)
{
    HBRUSH b = red_brush();
    recording_window w;
    w.drag_on_down = true;
    ASSERT_TRUE(w.create_shown(b, 300, 300, 80, 60));
    ASSERT_TRUE(is_red(wt_screen_pixel(340, 330)));

    // A click with 3 pixels of movement is no drag.
    mouse_to(320, 320);
    mouse_button(MOUSEEVENTF_LEFTDOWN);
    EXPECT_EQ(w.drag_state(), 1);
    mouse_to(323, 317);
    mouse_button(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(w.drag_state(), 0);
    RECT r;
    GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 300);

    // 4 pixels start the drag; the point under the cursor stays under it.
    mouse_to(320, 320);
    mouse_button(MOUSEEVENTF_LEFTDOWN);
    mouse_to(324, 320);
    EXPECT_EQ(w.drag_state(), 2);
    mouse_to(360, 345);
    mouse_to(380, 350);
    mouse_button(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(w.drag_state(), 0);
    pump(50);
    GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 360);
    EXPECT_EQ(r.top, 330);
    EXPECT_EQ(w.rect().left, 360);
    EXPECT_EQ(w.rect().top, 330);
    // On the screen: red at the new place, no longer at the old corner.
    EXPECT_TRUE(is_red(wt_screen_pixel(430, 385)));
    EXPECT_FALSE(is_red(wt_screen_pixel(305, 305)));
    // The button calls reached the object: down, up, down, up.
    std::vector<int> buttons;
    for (auto &c : w.mouse)
        if (c.kind != wnd_mouse_move)
            buttons.push_back(c.kind);
    EXPECT_EQ(buttons, (std::vector<int>{1, 0, 1, 0}));
    w.destroy();
}

TEST(wnd_mouse, leaving_the_window_is_reported_each_time)
{
    HBRUSH b = red_brush();
    recording_window w;
    ASSERT_TRUE(w.create_shown(b, 300, 300, 80, 60));
    mouse_to(700, 700);
    w.mouse.clear();
    for (int round = 0; round < 2; ++round) {
        mouse_to(320, 320);
        mouse_to(325, 322);
        ASSERT_FALSE(w.left());
        mouse_to(700, 700);
        EXPECT_TRUE(pump_until([&] { return w.left(); }, 1000)) << "round " << round;
        w.mouse.clear();
    }
    w.destroy();
}

TEST(wnd_tooltip, shows_over_the_window_and_pops_when_the_mouse_moves_away)
{
    HBRUSH b = red_brush();
    recording_window w;
    w.tip_on_move = true;
    ASSERT_TRUE(w.create_shown(b, 300, 300, 120, 80));
    mouse_to(700, 700);
    w.tooltip(L"Tip title", L"Tip text");
    HWND tip = w.tooltip_window();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(GetWindowLongW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // Over the window the tip shows after its delay.
    mouse_to(330, 330);
    mouse_to(331, 330);
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(tip); }, 4000));
    auto popups = w.popup_calls();
    ASSERT_FALSE(popups.empty());
    EXPECT_TRUE(popups[0].first);
    // The tip shows the buffer's text.
    if (aw_use_wide) {
        wchar_t text[64] = L"";
        TTTOOLINFOW ti = {};
        ti.cbSize = UINT(offsetof(TTTOOLINFOW, lParam));
        ti.hwnd = w.hwnd();
        ti.uId = UINT_PTR(w.hwnd());
        ti.lpszText = text;
        SendMessageW(tip, TTM_GETTEXTW, 64, LPARAM(&ti));
        EXPECT_STREQ(text, L"Tip text");
    } else {
        char text[64] = "";
        TTTOOLINFOA ti = {};
        ti.cbSize = UINT(offsetof(TTTOOLINFOA, lParam));
        ti.hwnd = w.hwnd();
        ti.uId = UINT_PTR(w.hwnd());
        ti.lpszText = text;
        SendMessageA(tip, TTM_GETTEXTA, 64, LPARAM(&ti));
        EXPECT_STREQ(text, "Tip text");
    }

    // The first move after the show is the reference: 10 pixels sideways
    // keep the tip, 11 pop it.
    mouse_to(333, 330);
    mouse_to(343, 330);
    pump(100);
    EXPECT_TRUE(IsWindowVisible(tip));
    mouse_to(344, 330);
    ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(tip); }, 1000));
    const double popped = counter_ms();
    // 500 ms after it popped the window hears of it, from the timer thread.
    ASSERT_TRUE(pump_until([&] { return w.popup_calls().size() >= 2; }, 2000));
    EXPECT_GE(counter_ms() - popped, 400.0);
    popups = w.popup_calls();
    EXPECT_FALSE(popups[1].first);
    EXPECT_NE(popups[1].second, GetCurrentThreadId());

    // Out and in again: the tip comes back, and one pixel down pops it.
    mouse_to(700, 700);
    pump(100);
    mouse_to(330, 340);
    mouse_to(331, 340);
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(tip); }, 4000));
    mouse_to(332, 340);
    pump(100);
    EXPECT_TRUE(IsWindowVisible(tip));
    mouse_to(332, 341);
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(tip); }, 1000));

    // Disabled, the tip does not show.
    mouse_to(700, 700);
    pump(600);
    size_t before = w.popup_calls().size();
    w.tip_on_move = false;
    mouse_to(330, 330);
    mouse_to(331, 331);
    pump(1500);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(w.popup_calls().size(), before);
    mouse_to(700, 700);
    w.destroy();
    EXPECT_FALSE(IsWindow(tip));
}

TEST(wnd_object, lives_in_a_pointer_wide_slot)
{
    high_object<recording_window> w;
    ASSERT_NE(w.object, nullptr);
#ifdef _WIN64
    EXPECT_GT(uintptr_t(w.object), uintptr_t(0xFFFFFFFFu)) << "the test needs an object above 4 GB";
#endif
    ASSERT_TRUE(create_plain(*w, 0, nullptr));
    UINT id = w->message_id("high");
    SendMessageW(w->hwnd(), id, 0, 0);
    EXPECT_EQ(w->count(id), 1u);
    EXPECT_EQ(GetWindowLongPtrW(w->hwnd(), 0), LONG_PTR(w.object));
    w->destroy();
}

TEST(wnd_object, narrow_side_uses_no_wide_entry_point)
{
    aw_side_scope narrow(false, true);
    recording_window w;
    HBRUSH b = red_brush();
    ASSERT_TRUE(w.create_shown(b, 300, 300, 80, 60));
    char name[64] = "";
    GetClassNameA(w.hwnd(), name, 64);
    EXPECT_EQ(std::string(name).rfind("Zorv CLS", 0), 0u) << name;
    EXPECT_FALSE(IsWindowUnicode(w.hwnd()));
    UINT id = w.message_id("narrow");
    SendMessageA(w.hwnd(), id, 0, 0);
    EXPECT_EQ(w.count(id), 1u);
    w.tooltip(L"title", L"text");
    EXPECT_NE(w.tooltip_window(), nullptr);
    std::wstring cls = str_widen(name);
    w.destroy();
    EXPECT_FALSE(class_registered(cls));
}

// ---------------------------------------------------------------------------
// Another process

namespace {

std::wstring peer_path()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"wnd_test_peer.exe";
}

std::wstring temp_log(const wchar_t *name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring p = std::wstring(dir) + name + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(p.c_str());
    return p;
}

std::vector<std::string> read_lines(const std::wstring &path)
{
    std::vector<std::string> lines;
    FILE *f = _wfopen(path.c_str(), L"r");
    if (!f)
        return lines;
    char buf[256];
    while (fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
    }
    fclose(f);
    return lines;
}

struct peer {
    PROCESS_INFORMATION pi = {};
    HWND window = nullptr;
    bool start(const wchar_t *mode, const std::wstring &log)
    {
        std::wstring cmd = L"\"" + peer_path() + L"\" " + mode + L" \"" + log + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        wt_filter f;
        f.class_name = L"wnd_test_peer";
        f.pid = pi.dwProcessId;
        window = wt_wait(f, 10000).hwnd;
        return window != nullptr;
    }
    // The exit code once it ended within the time, else -1.
    long wait(unsigned ms)
    {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return long(code);
    }
    ~peer()
    {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(pi.hProcess, 9);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

size_t count_of(const std::vector<std::string> &lines, const std::string &line)
{
    size_t n = 0;
    for (auto &l : lines)
        n += l == line;
    return n;
}

} // namespace

TEST(wnd_process, end_of_session_runs_the_exit_clean_up_once_and_goes_no_further)
{
    std::wstring log = temp_log(L"wnd_session");
    peer p;
    ASSERT_TRUE(p.start(L"session", log));
    DWORD_PTR r = 99;
    ASSERT_TRUE(SendMessageTimeoutW(p.window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &r));
    EXPECT_EQ(r, 0u);
    ASSERT_TRUE(SendMessageTimeoutW(p.window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &r));
    ASSERT_TRUE(SendMessageTimeoutW(p.window, WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, 5000, &r));
    auto lines = read_lines(log);
    EXPECT_EQ(count_of(lines, "exit function"), 1u);
    EXPECT_EQ(count_of(lines, "static destructor"), 1u);
    EXPECT_EQ(count_of(lines, "default_proc WM_ENDSESSION 1"), 0u);
    EXPECT_EQ(count_of(lines, "default_proc WM_ENDSESSION 0"), 1u);

    // The process goes on until it is closed; the clean-up does not run again.
    // The closing ends as soon as the window has gone (the bound only tells
    // that from a closing that used up its whole time).
    double start = counter_ms();
    close_window_by_class(L"wnd_test_peer", 120000);
    EXPECT_LT(counter_ms() - start, 60000.0);
    EXPECT_EQ(p.wait(5000), 0);
    lines = read_lines(log);
    EXPECT_EQ(count_of(lines, "loop ended"), 1u);
    EXPECT_EQ(count_of(lines, "exit function"), 1u);
    EXPECT_EQ(count_of(lines, "static destructor"), 1u);
    DeleteFileW(log.c_str());
}

TEST(wnd_process, close_window_by_class_keeps_to_its_budget)
{
    // Nothing to close: back without waiting out its time.
    double start = counter_ms();
    close_window_by_class(L"wnd_test_peer", 120000);
    EXPECT_LT(counter_ms() - start, 60000.0);

    // A window that will not close: one WM_CLOSE per 100 ms, until the time is up.
    std::wstring log = temp_log(L"wnd_stubborn");
    peer p;
    ASSERT_TRUE(p.start(L"stubborn", log));
    start = counter_ms();
    close_window_by_class(L"wnd_test_peer", 2000);
    const double took = counter_ms() - start;
    EXPECT_GE(took, 1950.0);
    EXPECT_EQ(p.wait(0), -1) << "still running";
    PostMessageW(p.window, WM_APP, 0, 0);
    EXPECT_EQ(p.wait(60000), 0);
    auto lines = read_lines(log);
    ASSERT_FALSE(lines.empty());
    unsigned closes = 0;
    for (auto &l : lines)
        if (l.rfind("closes ", 0) == 0)
            closes = unsigned(std::stoul(l.substr(7)));
    // It keeps closing, at most once per 100 ms of its time (a loaded machine
    // sends fewer, never more).
    EXPECT_GE(closes, 2u);
    EXPECT_LE(closes, 20u);
    DeleteFileW(log.c_str());
}
