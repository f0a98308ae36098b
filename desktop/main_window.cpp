// The hidden main window and its messages (see desktop/main_window.h).
//
// Threads: every message runs on the main thread. The open-port count is read
// atomically; the ports' call flags are read, and calls ended, through
// port_command (a short hold of win_mutex); CAPI is loaded, registered and
// released under win_mutex, like every CAPI sender.
#include "desktop/main_window.h"

#include "capi/capi_binding.h"
#include "desktop/com_server.h"
#include "lib/short_path.h"
#include "desktop/monitor_window.h"
#include "desktop/ras_connections.h"
#include "desktop/startup.h"
#include "desktop/tray_menu.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/hrtime.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/ras.h"
#include "lib/strings.h"
#include "modem/call_control.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <dbt.h>

#include <cstring>

UINT msg_context = 0;
UINT msg_reload = 0;
UINT msg_sntp_start = 0;
UINT msg_app_count = 0;
UINT msg_show_windows = 0;
UINT msg_detect = 0;
UINT msg_ras_dial_event = 0;
HRASCONN menu_dial_connection = nullptr;

main_window_object main_window;

namespace {

// The HTML application windows of the budget and the report.
void close_html_windows()
{
    for (const wchar_t *key : {L"budget_title", L"report_title"}) {
        std::wstring title = ml_get_text(key);
        if (HWND h = aw_FindWindow(L"HTML Application Host Window Class", title.c_str()))
            SendMessageA(h, WM_CLOSE, 0, 0);
    }
}

bool any_port_open()
{
    return open_port_count > 0;
}

LRESULT detect_answer(HWND self, HWND asker)
{
    detect_reply reply;
    detect_reply_build(reply);
    COPYDATASTRUCT cd{detect_data_id, sizeof reply, &reply};
    SendMessageA(asker, WM_COPYDATA, WPARAM(self), LPARAM(&cd));
    return 1;
}

LRESULT status_answer(WPARAM wparam, HWND asker)
{
    char buffer[status_reply_max] = {};
    size_t written = status_text_query(buffer, sizeof buffer);
    COPYDATASTRUCT cd{ULONG_PTR(wparam), DWORD(status_reply_size(written)), buffer};
    SendMessageA(asker, WM_COPYDATA, wparam, LPARAM(&cd));
    return LRESULT(cd.cbData);
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers

void detect_reply_build(detect_reply &reply)
{
    memset(&reply, 0, sizeof reply);
    GetModuleFileNameA(GetModuleHandleA(nullptr), reply.path, 255);
    path_long_name_a(reply.path, sizeof reply.path);
    reply.magic = detect_magic;
    memcpy(reply.version, program_version, strlen(program_version));
    reply.build = program_build;
    reply.size = sizeof reply;
}

size_t status_reply_size(size_t written)
{
    if (!written)
        return 0;
    return written + 2 < status_reply_max ? written + 2 : status_reply_max;
}

void ports_wait_idle()
{
    ras_hangup_wait();
    for (;;) {
        bool any = false;
        for (uint32_t i = 0; i < port_count; ++i) {
            bool busy = false;
            port_command(i, [](port *p, void *c) { *static_cast<bool *>(c) = p->call_active != 0; }, &busy);
            if (busy) {
                any = true;
                port_disconnect_index(i, 1, "PtCl");
            }
        }
        if (!any)
            return;
        // Outside the lock: the calls end on the threads that carry them.
        Sleep(250);
    }
}

void ras_hang_up(HRASCONN connection)
{
    typedef DWORD(WINAPI * hang_up_fn)(HRASCONN);
    auto f = reinterpret_cast<hang_up_fn>(reinterpret_cast<void *>(ras_proc(aw_use_wide ? "RasHangUpW" : "RasHangUpA")));
    if (f)
        f(connection);
}

std::wstring ras_failure_text(DWORD error)
{
    std::wstring suffix = error == 691 ? L" (" + ml_get_text(L"pwd_error") + L")" : L"";
    return str_format(L"%ls %d%ls\n%ls", ml_get_text(L"ras_error").c_str(), int(error), suffix.c_str(),
                      ml_get_text(L"check_dialup").c_str());
}

// ---------------------------------------------------------------------------
// The window

main_window_object::main_window_object()
{
    own_.window = this;
}

void main_window_object::hook_own_messages()
{
    add_child(&own_, WM_CLOSE);
    add_child(&own_, WM_ENDSESSION);
    // A monitor window may hear of the session's end before this window.
    wnd_session_end_hook = session_end;
}

void session_end()
{
    // Once, whichever window hears of it first.
    if (!wnd_session_end_hook)
        return;
    wnd_session_end_hook = nullptr;
    ports_wait_idle();
    driver_unload();
}

LRESULT main_window_object::own_messages::on_message(UINT msg, WPARAM wparam, LPARAM, bool &handled)
{
    handled = true;
    if (msg == WM_CLOSE) {
        close_html_windows();
        // A client holds the server: the program runs on, and nothing is
        // kept for later; only a new close ends it.
        if (!com_server_idle())
            return 1;
        ports_wait_idle();
        PostQuitMessage(0);
        return 0;
    }
    // WM_ENDSESSION: the session ends, and the program with it.
    if (wparam == 1) {
        session_end();
        PostQuitMessage(0);
    }
    return 0;
}

LRESULT main_window_object::default_proc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_POWER:
        hrtime_hibernation_check();
        break;
    case WM_RBUTTONDOWN:
        aw_PostMessage(hwnd(), msg_context, wparam, lparam);
        break;
    case WM_POWERBROADCAST:
        hrtime_hibernation_check();
        if (wparam == PBT_APMQUERYSUSPEND) {
            // CAPI's senders share one buffer: they run under the port lock.
            win_mutex_guard g;
            if (param_cfg.capi_release_on_suspend && capi_registered()) {
                API_RELEASE();
                // The release has ended the ISDN calls on the line: their
                // applications hear NO CARRIER now, not after the resume.
                capi_calls_end();
            }
            return 1;
        }
        if (wparam == PBT_APMRESUMECRITICAL || wparam == PBT_APMRESUMESUSPEND) {
            win_mutex_guard g;
            capi_load(0);
            if (param_cfg.monitor_level >= 3)
                API_REGISTER();
        }
        break;
    case WM_DEVICECHANGE:
        if (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) {
            dbg_printf(wparam == DBT_DEVICEARRIVAL ? "device arrival\n" : "device removal complete\n");
            win_mutex_guard g;
            capi_load(0);
            if (param_cfg.monitor_level >= 3 || any_port_open()) {
                if (!any_port_open())
                    API_RELEASE();
                API_REGISTER();
            }
            return 1;
        }
        if (wparam == DBT_DEVICEQUERYREMOVE) {
            dbg_printf("query device removal\n");
            win_mutex_guard g;
            if (!any_port_open())
                API_RELEASE();
            return 1;
        }
        break;
    case msg_status_query:
        return status_answer(wparam, HWND(lparam));
    case msg_vxd_service:
        // Dispatched here only by a loop other than the program's own (a
        // message box, a menu): the driver's request must not wait for it.
        driver_service_message(lparam);
        return 0;
    case msg_capi_reload:
        capi_reload_message();
        return 0;
    default:
        if (msg == msg_context && msg_context) {
            zorv_ini.flush();
            tray_menu_show(this);
            break;
        }
        if (msg == msg_reload && msg_reload) {
            monitor_destroy_all(uint32_t(wparam));
            monitor_create_all();
            break;
        }
        if ((msg == msg_app_count && msg_app_count) || msg == msg_close_fixed) {
            if (any_port_open())
                return 0;
            aw_PostMessage(hwnd(), WM_CLOSE, 0, 0);
            return 1;
        }
        if (msg == msg_show_windows && msg_show_windows) {
            show_skin_windows(uint32_t(lparam), wparam != 0, false);
            break;
        }
        if ((msg == msg_detect && msg_detect) || msg == msg_detect_fixed) {
            if (wparam == detect_wparam)
                return detect_answer(hwnd(), HWND(lparam));
            break;
        }
        if (msg == msg_ras_dial_event && msg_ras_dial_event) {
            if (lparam) {
                if (menu_dial_connection)
                    ras_hang_up(menu_dial_connection);
                menu_dial_connection = nullptr;
                MessageBoxW(nullptr, ras_failure_text(DWORD(lparam)).c_str(), program_title,
                            MB_SYSTEMMODAL | MB_ICONHAND);
            } else if (wparam == 0x2000 || wparam == 0x2001) {
                menu_dial_connection = nullptr;
            }
        }
        break;
    }
    return wnd::default_proc(msg, wparam, lparam);
}
