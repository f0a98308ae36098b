// The desktop's handlers of the port core's events (see desktop/desktop_events.h).
#include "desktop/desktop_events.h"

#include "desktop/app_tray_icon.h"
#include "desktop/main_window.h"
#include "desktop/monitor_window.h"
#include "desktop/startup.h"
#include "lib/clock_layer.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/profile.h"
#include "lib/strings.h"
#include "lib/timer_service.h"
#include "lib/wnd.h"
#include "modem/calib_worker.h"
#include "modem/param_switches.h"
#include "modem/port_events.h"
#include "modem/port_queries.h"
#include "modem/port.h"
#include "modem/port_table.h"

#include <atomic>
#include <cstring>

const char yar_account_name[] = "dslcheck@yarnet.de";

pppoe_event_env pppoe_env = {query_port_value, query_port_record, [](int mode) { calib_start(mode); }};

namespace {

// The frame message: wParam the frame. Only the last posted frame is
// remembered, so a tick posts only a change; a frame that reached the icon
// while it was removed is lost, so showing the icon again starts over from
// the frame it shows then.
UINT msg_tray_frame = 0;
HWND frame_window = nullptr;
std::atomic<int> posted_frame{-1};

struct frame_hook : wnd_child {
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM, bool &handled) override
    {
        if (msg != msg_tray_frame)
            return 0;
        handled = true;
        // Only while the icon is shown: a removed icon stays removed.
        if (program_tray_icon && program_tray_icon->current() >= 0)
            program_tray_icon->set_icon(int(wparam));
        return 0;
    }
} the_frame_hook;

void start_sntp(void *, uintptr_t)
{
    if (main_window.hwnd() && msg_sntp_start)
        PostMessageA(main_window.hwnd(), msg_sntp_start, 0, 0);
}

void start_calibration(void *, uintptr_t mode) { pppoe_env.calib_start(int(mode)); }

} // namespace

void desktop_events_install()
{
    port_event_hooks hooks;
    // show_skin_windows only posts to the main window: safe under win_mutex.
    // A port's opening and release are events, not the user's requests:
    // each window follows them as its "autohide" says, and a window hides
    // after its delay, still showing the port's values meanwhile (the end of
    // the call too).
    hooks.port_opened = [](uint32_t index, bool monitor) {
        if (monitor)
            show_skin_windows(index, true, true);
    };
    hooks.port_closed = [](uint32_t index) { show_skin_windows(index, false, true); };
    // capi_unload_post only posts to the main window.
    hooks.capi_reload = [] { capi_unload_post(); };
    hooks.status_word = tray_anim_update;
    hooks.pppoe_connected = pppoe_connected_event;
    hooks.net_clock_set = sntp_save_last;
    port_events_set(hooks);
}

void desktop_events_bind(wnd *main)
{
    if (!main || msg_tray_frame)
        return;
    msg_tray_frame = main->message_id("zv_tray_frame");
    main->add_child(&the_frame_hook, msg_tray_frame);
    frame_window = main->hwnd();
}

bool sntp_schedule_check()
{
    if (!param_cfg.set_clock || param_cfg.no_sntp)
        return false;
    int32_t interval = profile_get_int(zorv_ini, L"Zorv", L"TimeSyncInterval", 64800) / 60;
    int32_t last = profile_get_int(zorv_ini, L"Zorv", L"LastTimeSync", 0);
    int32_t now = clock_minutes_since_1601();
    int32_t next = int32_t(int64_t(last) + interval);
    dbg_printf("sntp: next=%d, now=%d, next-now=%d\n", next, now, int32_t(int64_t(next) - now));
    if (next >= now)
        return false;
    // A start already pending keeps its timer (same callback and context).
    timer_add(&program_timer_service, start_sntp, 3000, nullptr, 0, timer_one_shot);
    return true;
}

void sntp_save_last()
{
    int32_t now = clock_minutes_since_1601();
    profile_set_int(zorv_ini, L"Zorv", L"LastTimeSync", now);
    dbg_printf("sntp: saving last time=%d\n", now);
}

int first_online_port()
{
    // The monitor's state of each port (value 1), read without the lock: a
    // value may be one tick old.
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port_table[i] && port_table[i]->online_state != 0)
            return int(i);
    return -1;
}

void pppoe_connected_event()
{
    int p = first_online_port();
    uint32_t index = p < 0 ? 0xFFFFFFFF : uint32_t(p);
    uint32_t pppoe = 1, flags = 10, method = 8;
    char user[33] = {};
    std::wstring special = profile_get_text(zorv_ini, L"Zorv", L"NoCalibUser", str_widen(yar_account_name));
    bool calibrate = pppoe_env.calib_start && p >= 0 && pppoe_env.value(&pppoe, index) && pppoe != 0 && pppoe_env.value(&flags, index) &&
                     flags != 0 && pppoe_env.record(3, index, user, sizeof user - 1) &&
                     strcmp(user, str_narrow(special).c_str()) != 0 && pppoe_env.value(&method, index) &&
                     method != 2;
    if (calibrate)
        timer_add(&program_timer_service, start_calibration, 5000, nullptr, 7, timer_one_shot);
    else
        sntp_schedule_check();
    zorv_ini.set_value(L"Zorv", L"pppoe_connected", L"1");
}

int tray_anim_frame(uint32_t status_word)
{
    return (status_word & 4) ? int(status_word & 3) + 1 : 0;
}

void tray_anim_shown_idle()
{
    posted_frame.store(0);
}

void tray_anim_update(uint32_t status_word)
{
    int frame = tray_anim_frame(status_word);
    if (!frame_window || posted_frame.exchange(frame) == frame)
        return;
    PostMessageA(frame_window, msg_tray_frame, WPARAM(frame), 0);
}
