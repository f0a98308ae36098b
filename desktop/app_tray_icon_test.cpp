// The program's tray icon: the setting adds the icon once and removes it
// (every skin window then follows automatic requests), and the clicks reach
// the main window's handler, through the shell notices the icon hooks.
#include "desktop/app_tray_icon.h"
#include "desktop/skin_services_win.h"
#include "desktop/skin_window.h"
#include "desktop/skin_window_list.h"
#include "desktop/tray_menu.h"
#include "lib/timer_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<DWORD> notices;
std::wstring added_tip;
BOOL recording_notify(DWORD message, aw_notify_icon_w *data)
{
    notices.push_back(message);
    if (message == NIM_ADD && data)
        added_tip = data->szTip;
    return TRUE;
}

class main_recorder : public wnd {
public:
    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        if (msg == WM_RBUTTONDOWN)
            ++menus;
        return wnd::default_proc(msg, wparam, lparam);
    }
    int menus = 0;
};

} // namespace

TEST(app_tray_icon, setting_adds_once_removes_and_clicks_reach_the_main_window)
{
    tray_shell_notify = recording_notify;
    main_recorder main;
    ASSERT_TRUE(main.create(0, nullptr, nullptr, nullptr, L"main", WS_OVERLAPPED, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr)));
    app_tray_create(&main);
    notices.clear();

    struct step {
        int32_t on;
        std::vector<DWORD> want;
        bool no_tray;
    } steps[] = {
        {1, {NIM_ADD}, false}, {1, {}, false}, {0, {NIM_DELETE}, true}, {0, {}, true}, {1, {NIM_ADD}, false},
    };
    for (const step &s : steps) {
        notices.clear();
        tray_icon_show(s.on);
        EXPECT_EQ(notices, s.want) << "trayicon " << s.on;
        if (!s.want.empty() && s.want[0] == NIM_ADD) {
            EXPECT_EQ(added_tip, L"Zorv/Win v5.24   DSL/ISDN, http://www.zorv.example/") << "the tip";
        }
        EXPECT_EQ(skin_no_tray, s.no_tray) << "trayicon " << s.on;
    }

    // A right click opens the menu at once; a double click (no windows: all
    // shown) hides, and neither starts the click wait.
    UINT cb = program_tray_icon->callback_message();
    main.on_message(cb, program_tray_icon->id(), WM_RBUTTONDOWN);
    EXPECT_EQ(main.menus, 1);
    size_t timers = program_timer_service.size();
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDBLCLK);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
    EXPECT_EQ(main.menus, 1);
    EXPECT_EQ(program_timer_service.size(), timers) << "a click with all shown starts no timer";

    // With a window hidden a click waits for a second one; a right click
    // cancels the wait and opens the menu, a second click is a double click.
    win_skin_services services;
    skin_window hidden(services);
    skin_windows.push_back(&hidden);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
    EXPECT_EQ(program_timer_service.size(), timers + 1) << "a click waits for a second one";
    main.on_message(cb, program_tray_icon->id(), WM_RBUTTONDOWN);
    EXPECT_EQ(program_timer_service.size(), timers) << "a right click cancels the wait";
    EXPECT_EQ(main.menus, 2);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
    EXPECT_EQ(program_timer_service.size(), timers) << "the second click ends the wait";
    EXPECT_EQ(main.menus, 2);

    // A tick that had posted its work just before a right or a double click
    // cancelled the wait brings neither the windows nor a second menu.
    const UINT tick_msg = main.message_id("zv_tray_click");
    for (UINT cancel : {UINT(WM_RBUTTONDOWN), UINT(WM_LBUTTONDBLCLK)}) {
        const int menus = main.menus;
        main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
        main.on_message(cb, program_tray_icon->id(), cancel);
        main.on_message(tick_msg, 0, 0);
        EXPECT_EQ(program_timer_service.size(), timers) << "no menu due after the cancel " << cancel;
        main.on_message(tick_msg, 1, 0);
        EXPECT_EQ(main.menus, menus + (cancel == WM_RBUTTONDOWN ? 1 : 0)) << "the cancel " << cancel;
    }
    skin_windows.clear();

    tray_icon_remove();
    EXPECT_TRUE(skin_no_tray);
    main.destroy();
    tray_shell_notify = aw_Shell_NotifyIcon;
}

// zorvwin.exe carries the icon's frames and the main icon (the test is told
// where the program is).
TEST(app_tray_icon, program_has_the_icon_frames)
{
    const char *unix_path = getenv("ZV_ZORVWIN_EXE");
    if (!unix_path)
        GTEST_SKIP() << "ZV_ZORVWIN_EXE not set";
    std::wstring path = L"Z:";
    for (const char *p = unix_path; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(*p);
    HMODULE program = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(program) << "cannot open " << unix_path;
    for (const wchar_t *name : {L"IDR_ANI0", L"IDR_ANI1", L"IDR_ANI2", L"IDR_ANI3", L"IDR_ANI4", L"IDR_0MAIN"}) {
        HICON icon = tray_icon::load_icon(program, name, false);
        EXPECT_TRUE(icon) << "icon " << std::string(name, name + wcslen(name));
        ICONINFO info{};
        if (icon && GetIconInfo(icon, &info)) {
            BITMAP bm{};
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            EXPECT_GE(bm.bmWidth, 16);
            if (info.hbmColor)
                DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }
    // The main icon is the last frame: the same images, not a copy.
    auto group = [program](const wchar_t *name) {
        HRSRC found = FindResourceW(program, name, MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
        HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
        const char *bytes = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
        return bytes ? std::string(bytes, SizeofResource(program, found)) : std::string();
    };
    EXPECT_FALSE(group(L"IDR_ANI4").empty());
    EXPECT_EQ(group(L"IDR_0MAIN"), group(L"IDR_ANI4"));
    EXPECT_NE(group(L"IDR_ANI3"), group(L"IDR_ANI4"));
    FreeLibrary(program);
}
