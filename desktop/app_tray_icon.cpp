#include "desktop/app_tray_icon.h"

#include "desktop/desktop_events.h"
#include "desktop/monitor_window.h"
#include "desktop/skin_window.h"
#include "desktop/skin_window_list.h"
#include "desktop/tray_menu.h"
#include "lib/aw.h"
#include "lib/timer_service.h"

namespace {

app_tray_icon the_icon;
wnd *icon_owner = nullptr;
UINT msg_tray_menu = 0; // the main window's private "zv_tray_click"
bool click_pending = false;

// Argument 0: no second click came; 1: the menu is due. Only posts.
void tray_click_tick(void *, uintptr_t argument)
{
    if (icon_owner && icon_owner->hwnd())
        aw_PostMessage(icon_owner->hwnd(), msg_tray_menu, WPARAM(argument), 0);
}

void cancel_click()
{
    timer_remove(&program_timer_service, tray_click_tick, nullptr);
    click_pending = false;
}

// On the main thread: the tick's work.
class tray_click_hook : public wnd_child {
public:
    LRESULT on_message(UINT, WPARAM wparam, LPARAM, bool &handled) override
    {
        handled = true;
        // A right or a double click that came between the tick and this
        // message cancelled the wait: the tick's work goes with it.
        if (!click_pending)
            return 0;
        if (wparam == 0) {
            show_skin_windows(UINT32_MAX, true, false);
            timer_add(&program_timer_service, tray_click_tick, 150, nullptr, 1, timer_one_shot);
        } else {
            click_pending = false;
            if (icon_owner)
                icon_owner->on_message(WM_RBUTTONDOWN, 0, 0);
        }
        return 0;
    }
};
tray_click_hook click_hook;

} // namespace

app_tray_icon *program_tray_icon = &the_icon;
int32_t tray_icon_setting = -1;

void app_tray_icon::on_left_down(UINT id, UINT mouse_msg)
{
    if (click_pending) {
        on_other_click(id, mouse_msg);
        return;
    }
    if (all_skin_windows_shown()) {
        show_skin_windows(UINT32_MAX, true, false);
        return;
    }
    click_pending = true;
    timer_add(&program_timer_service, tray_click_tick, 1000, nullptr, 0, timer_one_shot);
}

void app_tray_icon::on_right(UINT, UINT)
{
    cancel_click();
    if (icon_owner)
        icon_owner->on_message(WM_RBUTTONDOWN, 0, 0);
}

void app_tray_icon::on_other_click(UINT, UINT)
{
    cancel_click();
    show_skin_windows(UINT32_MAX, !all_skin_windows_shown(), false);
}

void tray_icon_show(int32_t on)
{
    if (on == tray_icon_setting)
        return;
    the_icon.set_icon(on ? 0 : -1);
    if (on)
        tray_anim_shown_idle(); // the next port tick brings a call's frame back
    tray_icon_setting = on;
    skin_no_tray = on == 0;
}

void app_tray_create(wnd *main)
{
    icon_owner = main;
    if (!main)
        return;
    msg_tray_menu = main->message_id("zv_tray_click");
    main->add_child(&click_hook, msg_tray_menu);
    const std::wstring tip = std::wstring(L"Zorv/Win v5.24   DSL/ISDN, ") + maker_address;
    the_icon.create(main->instance(), main, tip.c_str(), L"IDR_ANI", 5, false);
}

void tray_icon_remove()
{
    cancel_click();
    tray_icon_show(0);
}
