// The program's tray icon: the setting adds the icon once and removes it
// (every skin window then follows automatic requests), and the clicks reach
// the main window's handler, through the shell notices the icon hooks.
#include "desktop/app_tray_icon.h"
#include "desktop/skin_window.h"
#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<DWORD> notices;
BOOL recording_notify(DWORD message, aw_notify_icon_w *)
{
    notices.push_back(message);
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
        EXPECT_EQ(skin_no_tray, s.no_tray) << "trayicon " << s.on;
    }

    // A right click opens the menu at once; a double click (no windows: all
    // shown) hides, and neither starts the click wait.
    UINT cb = program_tray_icon->callback_message();
    main.on_message(cb, program_tray_icon->id(), WM_RBUTTONDOWN);
    EXPECT_EQ(main.menus, 1);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDBLCLK);
    main.on_message(cb, program_tray_icon->id(), WM_LBUTTONDOWN);
    EXPECT_EQ(main.menus, 1);

    tray_icon_remove();
    EXPECT_TRUE(skin_no_tray);
    main.destroy();
    tray_shell_notify = aw_Shell_NotifyIcon;
}
