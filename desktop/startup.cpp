// The entry of zorvwin (see desktop/startup.h).
//
// Threads: the main thread runs all of this. It creates win_mutex, the
// driver's wake event and the driver thread together, after CAPI is loaded
// and before the message loop; it takes the mutex for the short holds of
// port_command and for CAPI's reload (the thread model of
// modem/program_state.h).
#include "desktop/startup.h"

#include "modem/call_log.h"
#include "capi/capi_binding.h"
#include "capi/capi_trace.h"
#include "desktop/app_startup.h"
#include "desktop/desktop_events.h"
#include "desktop/main_window.h"
#include "desktop/monitor_window.h"
#include "desktop/ras_connections.h"
#include "lib/aw.h"
#include "lib/device_io.h"
#include "lib/home_settings.h"
#include "lib/hrtime.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/net_mtu_fix.h"
#include "lib/os_info.h"
#include "lib/reg_key.h"
#include "lib/shell_helpers.h"
#include "lib/strings.h"
#include "lib/wnd.h"
#include "modem/at_info.h"
#include "modem/at_log.h"
#include "modem/budget_store.h"
#include "modem/call_control.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"
#include "modem/ether_call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const wchar_t *registry_key = L"Software\\Zorv\\ZorvWin";

bool unloaded = false;

// Today as day, month and year of the local time.
void today(int &day, int &month, int &year)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    day = t.wDay;
    month = t.wMonth;
    year = t.wYear;
}

// The start-up boxes: the program's stop box, one start-up error each.
void startup_error(unsigned &errors, const wchar_t *text)
{
    msg_box(text);
    ++errors;
}

void ml_error_box(const wchar_t *text)
{
    msg_box_indirect(nullptr, text, msg_box_banner, MB_TASKMODAL | MB_ICONHAND);
}

// "-s": posts "Zorv ShowWindows" to the running instance.
int show_windows(HWND running, const start_switches &s)
{
    if (!running)
        return 0;
    UINT msg = RegisterWindowMessageA("Zorv ShowWindows");
    aw_PostMessage(running, msg, 1, LPARAM(s.show_number));
    if (s.show_twice) {
        Sleep(5000);
        aw_PostMessage(running, msg, 0, LPARAM(s.show_number));
    }
    return 0;
}

// "-a": the PPPoE device detection into "NDISLOG.TXT".
int adapter_detect(const start_switches &s)
{
    ini_locate();
    std::wstring log = home_file(L"NDISLOG.TXT");
    at_log_set_file(log);
    aw_remove(log.c_str());
    vxd_handle = vxd_open(s.driver_name.c_str());
    if (!vxd_handle)
        return 1;
    bool found = pppoe_detect_cmd();
    dev_close_handle(vxd_handle);
    vxd_handle = nullptr;
    return found ? 2 : 3;
}

// The "-f" switch, right before the message loop: the driver is opened now and
// stays open, and every COM port is claimed at it.
void open_driver_now()
{
    vxd_keep_open = 1;
    vxd_handle = vxd_open(vxd_driver_name);
    if (!vxd_handle) {
        msg_box(L"Unable to load VxD");
        return;
    }
    for (uint32_t i = 0; i < port_count; ++i) {
        if (com_numbers[i] == com_aux)
            continue;
        char name[16];
        snprintf(name, sizeof name, "COM%u", unsigned(com_numbers[i] + 1));
        vxd_request r{vxd_req_claim, 0, uintptr_t(name), 0};
        vxd_ioctl(r);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Switches

start_switches parse_switches(const std::string &line)
{
    start_switches s;
    size_t at;
    if (line.find("-d") != std::string::npos) {
        s.kind = start_switches::close_running;
    } else if ((at = line.find("-s")) != std::string::npos) {
        s.kind = start_switches::show_windows;
        const char *p = line.c_str() + at + 2;
        if (*p == 'n') {
            s.show_twice = false;
            ++p;
        }
        s.show_number = *p ? int32_t(atoi(p)) : -1;
    } else if ((at = line.find("-a")) != std::string::npos) {
        s.kind = start_switches::adapter_detect;
        size_t from = at + 2, to = line.find_first_of(" \t", from);
        s.driver_name = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (s.driver_name.size() > 31)
            s.driver_name.resize(31);
        if (s.driver_name.empty())
            s.driver_name = vxd_driver_name;
    } else {
        s.open_driver_now = line.find("-f") != std::string::npos;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Start-up

bool platform_gate()
{
    if (os_info.is_9x)
        return true;
    msg_box(L"This program runs only on Win9x/Me platforms.\nPlease use 'Zorv NT/2k/XP'.");
    winini_run_remove("zorvdw.exe");
    return false;
}

bool ml_startup()
{
    std::wstring file = home_file(L"zorvml.txt");
    ml_file_info info;
    if (!ml_open(file, info)) {
        ml_error_box(L"Fatal error in multilingual support!");
        return false;
    }
    program_lang_id = uint32_t(profile_get_int(zorv_ini, L"Zorv", L"fulllangid", 1033));
    const ml_language_choice *choice = ml_pick_language(info, uint16_t(program_lang_id));
    if (!choice)
        return false;
    // A later definition in the chosen language replaces an earlier one.
    if (!ml_load_file(ml_program(), file, true, choice->first, choice->second.fallback)) {
        ml_error_box(L"Error loading language from multi language file!");
        return false;
    }
    // A language entry without a name keeps the table's placeholder.
    const std::wstring &name = choice->second.name;
    dbg_printf("Language=%ls, ID=%u, fallback ID=%u\n", name == ml_language().name ? L"" : name.c_str(),
               unsigned(choice->first), unsigned(choice->second.fallback));
    return true;
}

bool driver_startup()
{
    // (a) The banner.
    snprintf(program_banner, sizeof program_banner,
             "\nZorv/Win %s -- Windows 9x/Me Virtual COM Port for DSL & ISDN CAPI\n"
             "Virtual modems on ISDN and DSL lines\n"
             "Internal build #%s\n\n",
             "v5.24", program_build_text);

    // (b) The parameter string.
    std::string param = str_narrow(profile_get_text(zorv_ini, L"Zorv", L"param", L""));
    if (param.size() > param_max_len)
        param.resize(param_max_len);

    // (c) The budget settings "global.ini", opened now, and the AT log; the
    // old budget file, the help, profile, remote-configuration and call-log
    // files are named by their modules from the home directory.
    budget_document();
    at_log_set_file(home_file(L"NDISLOG.TXT"));

    // (d) Ports and switches, then the trace file.
    param_parse(param.c_str());
    trace_setup();

    // (e) The call log and, with a monitoring level, its buffer.
    call_log_start(home_file(L"LOGFILE.TXT"));

    // (f) The start-up lines.
    int day, month, year;
    today(day, month, year);
    dbg_printf("\n-------- STARTUP: %ls (%02d.%02d.%04d) --------\nParam='%s'\n", program_title, day, month,
               year, param.c_str());
    wchar_t description[501];
    str_copy_w(description, os_info.description, 501);
    dbg_printf("%ls\n", description);
    if (!settings_problem().empty())
        dbg_printf("%s\n", settings_problem().c_str());

    // (g) The buffer of the CAPI information texts.
    capi_info_buffer = static_cast<char *>(calloc(1, 80));
    if (!capi_info_buffer)
        out_of_memory_note();

    // (h) Registration values and the port records.
    if (!out_of_memory_count) {
        capi_reg.max_connections = port_count;
        capi_reg.msg_buffer_size = (port_count + 1) * 1024;
        capi_reg.max_b_blocks = param_cfg.b2_window;
        capi_reg.max_b_length = param_cfg.b2_frame_len;
        port_table_alloc();
    }

    // (i) The per-port configuration.
    if (out_of_memory_count) {
        state_save(true);
        return false;
    }
    port_defaults();
    port_kind_defaults();
    port_link_init();
    port_line_defaults();
    old_files_convert();
    sreg_limits_apply();

    // (j) The time base.
    int32_t style = profile_get_int(zorv_ini, L"Zorv", L"TimerStyle", 0);
    hrtime_init(uint32_t(style));
    hrtime_log();
    if (hrtime_mode() != hrtime_mode_tsc && style == 0)
        profile_set_int(zorv_ini, L"Zorv", L"TimerStyle", int32_t(hrtime_mode()));

    // (k) The PPP inspector's global state; the shaping delay constant is
    // set up by the traffic shaping itself.
    ppp_init(profile_get_int(zorv_ini, L"Zorv", L"HandleTSopt", 1) != 0);
    dbg_printf("Driver started successfully\n");
    return true;
}

bool hwnd_register(HWND window)
{
    reg_key key;
    if (!key.create(HKEY_LOCAL_MACHINE, registry_key, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE))
        return false;
    bool written = key.set_dword(L"HWnd", DWORD(uintptr_t(window)));
    return reg_key_close(key) && written;
}

int ipmtu_fix_adapter(HKEY class_key, const std::wstring &subkey)
{
    return net_mtu_fix_adapter(class_key, subkey, !is_win95);
}

bool ipmtu_fix() { return net_mtu_fix(!is_win95); }

bool pppoe_detect_cmd()
{
    HANDLE adapter = nullptr;
    // Without its record the detection has failed, and the log says so.
    if (port *scratch = static_cast<port *>(calloc(1, sizeof(port)))) {
        eth_diag_prepare(scratch);
        adapter = eth_discover(scratch);
        if (adapter) {
            vxd_request r{vxd_req_eth_close, uintptr_t(adapter), 0, 0};
            vxd_ioctl(r);
        }
        free(scratch);
    }
    at_log("PPPoE device detection %s\n", adapter ? "successful" : "failed");
    return adapter != nullptr;
}

// ---------------------------------------------------------------------------
// The message loop and its two private messages

void driver_service_message(LPARAM token)
{
    if (uint32_t(token) == interface_token) {
        if (vxd_wake_event)
            SetEvent(vxd_wake_event);
        return;
    }
    msg_box(L"Incompatible VxD found! Please reboot & re-install.");
    PostQuitMessage(0);
}

void capi_reload_message()
{
    dbg_printf("!CAPI unload\n");
    capi_unload(); // takes the port lock itself, and drops it to wait for the thread
    // The release ended the calls that CAPI still had: their ports learn it
    // (a DSL line does not run over CAPI and goes on). Loading and
    // registering send like every other sender: under the lock.
    win_mutex_guard g;
    capi_calls_end();
    if (param_cfg.monitor_level >= 3 || open_port_count > 0) {
        capi_load(0);
        API_REGISTER();
    }
}

void capi_unload_post()
{
    aw_PostMessage(main_window.hwnd(), msg_capi_reload, 0, 0);
}

void message_loop()
{
    MSG m;
    for (;;) {
        BOOL r = GetMessageA(&m, nullptr, 0, 0);
        if (r == 0 || r == -1)
            break;
        if (m.message == msg_vxd_service) {
            driver_service_message(m.lParam);
            continue;
        }
        if (m.message == msg_capi_reload) {
            capi_reload_message();
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// ---------------------------------------------------------------------------
// Shutdown

void driver_unload()
{
    if (unloaded)
        return;
    unloaded = true;
    // A session that ends from now on finds no port left to wait for.
    wnd_session_end_hook = nullptr;
    // The monitor windows' refresh reads the ports on the timer thread.
    monitor_refresh_end();
    capi_unload();
    // A DSL connect thread talks to the driver and takes win_mutex at its end.
    eth_connect_stop(5000);
    vxd_stop_thread();
    // No tick may run on a port, nor wait for the lock, once it is gone.
    timers_stop_wait();
    win_mutex_close();
    reg_delete_key(registry_key);
    app_shutdown();
    ppp_addr_list_free();
    bool waited = false;
    while (ras_hangup_count) {
        waited = true;
        Sleep(100);
    }
    if (waited)
        Sleep(100);
    int day, month, year;
    today(day, month, year);
    dbg_printf("-------- UNLOAD:  %ls (%02d.%02d.%04d) ---------\n", program_title, day, month, year);
    state_save(true);
}

// ---------------------------------------------------------------------------
// Entry points for the desktop and other threads

size_t status_text_query(char *buffer, size_t size)
{
    return status_text(status_query_port, buffer, size);
}

namespace {
struct disconnect_command {
    uint8_t cause;
    const char *tag;
};
void disconnect_locked(port *p, void *context)
{
    const auto *c = static_cast<const disconnect_command *>(context);
    if (!p->disc_cause)
        p->disc_cause = c->cause;
    disco(p, 0, c->tag);
}
} // namespace

bool port_disconnect_index(uint32_t index, uint8_t cause, const char *tag)
{
    disconnect_command c{cause, tag};
    return port_command(index, disconnect_locked, &c);
}

void port_disconnect_idle(uint32_t index, const char *tag)
{
    port_disconnect_index(index, 7, tag);
}

void tranx_clock_diff(int refresh, int32_t *difference, uint32_t *measured)
{
    if (refresh == 1)
        tranx_apply_clock(0);
    if (difference)
        *difference = net_clock_diff;
    if (measured)
        *measured = net_clock_known;
}

// ---------------------------------------------------------------------------
// WinMain

int zorvwin_main(HINSTANCE instance, char *command_line)
{
    program_instance = instance;
    if (!platform_gate())
        return 1;
    if (os_info.build < 1998)
        is_win95 = 1;
    HWND running = aw_FindWindow(main_window_class, nullptr);
    interface_token = vxd_interface_token(program_version);

    std::string line = command_line ? command_line : "";
    str_to_lower_a(line);
    start_switches s = parse_switches(line);
    switch (s.kind) {
    case start_switches::close_running:
        close_window_by_class(main_window_class, 3000);
        return 0;
    case start_switches::show_windows:
        return show_windows(running, s);
    case start_switches::adapter_detect:
        return adapter_detect(s);
    case start_switches::run:
        break;
    }
    if (running)
        return 1;

    ini_locate();
    if (!ml_startup())
        return 1;
    SetPriorityClass(GetCurrentProcess(), DWORD(profile_get_int(zorv_ini, L"Zorv", L"priority", 0x80)));

    desktop_events_install();
    driver_startup();
    if (!app_startup())
        return 1;
    com_port_count = 0;
    for (uint32_t i = 0; i < port_count; ++i)
        if (com_numbers[i] != com_aux)
            ++com_port_count;
    monitor_create_all();

    unsigned errors = 0;
    if (!hwnd_register(main_window.hwnd()))
        startup_error(errors, L"Unable to create registry key");
    // The port lock comes before CAPI: the receive thread that the load
    // starts runs the dispatcher under it, and its answers share the send
    // buffer with the registration's requests.
    win_mutex_create();
    capi_load(2500);
    if (param_cfg.monitor_level >= 3) {
        win_mutex_guard g;
        API_REGISTER();
    }
    if (out_of_memory_count)
        startup_error(errors, L"Out of memory");
    if (param_cfg.adapter_fix)
        ipmtu_fix();

    vxd_wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD thread_id = 0;
    vxd_thread_handle = CreateThread(nullptr, 0, vxd_thread, nullptr, 0, &thread_id);
    if (!win_mutex || !vxd_wake_event || !vxd_thread_handle)
        startup_error(errors, L"Unable to create win_mutex/event or thread");
    if (vxd_thread_handle)
        SetThreadPriority(vxd_thread_handle, THREAD_PRIORITY_TIME_CRITICAL);

    if (!errors) {
        if (s.open_driver_now)
            open_driver_now();
        log_startup_config(2, nullptr);
        state_save(true);
        message_loop();
    }
    driver_unload();
    return 0;
}
