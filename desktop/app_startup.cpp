// Desktop start-up and shutdown (see desktop/app_startup.h).
//
// Threads: the main thread only; the out-of-memory handler runs on the thread
// whose allocation failed.
#include "desktop/app_startup.h"

#include "capi/capi_trace.h"
#include "desktop/app_tray_icon.h"
#include "desktop/com_server.h"
#include "desktop/desktop_events.h"
#include "desktop/dial_checker.h"
#include "desktop/dial_warn.h"
#include "desktop/main_window.h"
#include "desktop/monitor_window.h"
#include "desktop/report.h"
#include "desktop/skin_menu.h"
#include "desktop/sntp.h"
#include "desktop/tapi_functions.h"
#include "desktop/tray_menu.h"
#include "lib/aw.h"
#include "lib/file.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/menu.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/os_info.h"
#include "lib/paths.h"
#include "lib/reg_key.h"
#include "lib/strings.h"
#include "lib/timer_service.h"
#include "lib/tray_icon.h"
#include "modem/call_timers.h"
#include "modem/dial_screen.h"
#include "modem/param_string.h"
#include "modem/program_state.h"

#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Brings the desktop side up in a fixed order and takes it down again. The start-up routine reads
// paths and settings from zorv_ini into globals that other modules use, creates the main window,
// and then hands that window to the tray icon, the menu, the reports, the time client and the
// desktop events, which attach themselves to it. A step that fails returns false at once, so the
// steps after it have not run. The out-of-memory handler stands apart from this sequence and ends
// the process.
std::wstring setup_path;
std::wstring setup_command;
std::wstring doc_path;
HANDLE dial_checker_handle = nullptr;
DWORD dial_checker_id = 0;
HICON tray_icon_main = nullptr, tray_icon_anim0 = nullptr;
// This initial value doubles as the default: app_startup passes it to profile_get_int for the key
// "hideasked".
int32_t hide_asked = 1;
char time_server[256];
uint32_t (*app_register_message)(const char *name) = [](const char *name) -> uint32_t {
    return RegisterWindowMessageA(name);
};

namespace {

void app_box(const wchar_t *text)
{
    msg_box_indirect(nullptr, text, msg_box_banner, MB_TASKMODAL | MB_ICONHAND);
}

// An empty text passes as all digits, so a caller that needs a number must test for emptiness
// itself, as setup_command_line does.
bool all_digits(const std::wstring &text)
{
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

// Part of the desktop start-up, after the tray menu: the dial-up checker
// thread, when the parameter string asks for it.
bool start_dial_checker()
{
    if (!param_cfg.ras_checker)
        return true;
    // Both conditions must hold, so a system outside the 9x line is refused whatever its build. On
    // 9x, build 950 gives the box and build 1111 goes on. The false travels through app_startup
    // and ends the start.
    if (!os_info.is_9x || os_info.build < 1111) {
        app_box(L"Unable to start RAS checker.\nYou need at least Windows 95B");
        return false;
    }
    // Cleared before the thread exists, so that it cannot begin with a 1 left by app_shutdown.
    dial_checker_stop = 0;
    dial_checker_handle = CreateThread(nullptr, 0, dial_checker_thread, nullptr, 0, &dial_checker_id);
    if (!dial_checker_handle) {
        app_box(L"Unable to create RAS checker thread");
        return false;
    }
    return true;
}

} // namespace

std::wstring setup_command_line(const std::wstring &path, const std::wstring &type)
{
    // The quotes keep a path with blanks together as one argument. For C:\My Zorv\SETUP.EXE and
    // type 12 the line is "C:\My Zorv\SETUP.EXE" -c -nobugs -type12; a type such as "1 -x" fails
    // the digit test and is left out.
    std::wstring line = L"\"" + path + L"\" -c -nobugs";
    // The type is an edition number; anything else would add words of its
    // own to the command line.
    if (!type.empty() && all_digits(type))
        line += L" -type" + type;
    return line;
}

void dsl_client_driver_check()
{
    std::wstring path;
    reg_key key;
    if (key.open(HKEY_LOCAL_MACHINE, L"Software\\Yarnet\\Yar\\CurrentVersion", KEY_READ)) {
        // 259 characters and the closing NUL fill MAX_PATH. A longer path counts as no path at
        // all, not as a shortened one.
        if (!key.get_string(L"AppPath", path) || path.size() > 259)
            path.clear();
        reg_key_close(key);
        std::wstring checked = profile_get_text(zorv_ini, L"Zorv", L"yarcheck", L"");
        if (checked.size() > 259)
            checked.resize(259);
        std::wstring dsl = path_with_backslash(path) + L"DSL";
        DWORD a = aw_GetFileAttributes(dsl.c_str());
        // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory test alone would also
        // accept a missing folder.
        if (checked != path && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
            std::wstring dir = path_with_backslash(dsl);
            if (file_exists(dir + L"bxlnod.sys") || file_exists(dir + L"bxlnod.vxd")) {
                std::wstring doc = home_file(ml_get_text(L"yartec").c_str());
                HINSTANCE r = aw_ShellExecute(nullptr, L"open", doc.c_str(), nullptr, L"", SW_SHOWNORMAL);
                // ShellExecute reports success with a value above 32. A failure is only logged,
                // and the path is still stored below.
                if (uintptr_t(r) <= 32)
                    dbg_printf("ShellExecute %ls failed: %d\n", doc.c_str(), int(uintptr_t(r)));
            }
        }
    }
    // Stored whether or not a driver was found, which is what limits the check to once per path.
    // Without the registry key an empty path is stored, so a client installed later, even in the
    // same folder, is looked at again.
    zorv_ini.set_value(L"Zorv", L"yarcheck", path);
}

bool app_startup()
{
    // Comes first because registering the class object needs COM on this thread; app_shutdown
    // closes OLE last for the same reason.
    OleInitialize(nullptr);
    com_server_start(program_instance);

    // The configuration program.
    setup_path = profile_get_text(zorv_ini, L"Setup", L"Path", L"");
    // A configured path that no longer leads to a file is replaced by the default program for this
    // run; the setting itself is not rewritten.
    if (setup_path.empty() || !file_exists(setup_path))
        setup_path = home_file(L"SETUP.EXE");
    std::wstring type = profile_get_text(zorv_ini, L"Setup", L"Type", L"");
    // The cut comes before the digit test: 1234567890 becomes 123456789 and is still passed on.
    if (type.size() > 9)
        type.resize(9);
    setup_command = setup_command_line(setup_path, type);

    doc_path = home_file(ml_get_text(L"zorv_htm").c_str());

    // Both icons must be loaded before the window is created, since create takes them.
    tray_icon_anim0 = tray_icon::load_icon(program_instance, L"IDR_ANI0", false);
    tray_icon_main = tray_icon::load_icon(program_instance, L"IDR_0MAIN", false);

    main_window.create(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_NOCLOSE, tray_icon_main, tray_icon_anim0,
                       nullptr, program_title, WS_OVERLAPPEDWINDOW, 0, nullptr, nullptr, program_instance,
                       main_window_class);
    main_window.hook_own_messages();

    msg_context = main_window.message_id("zv_context");
    msg_reload = main_window.message_id("zv_reload");
    msg_sntp_start = main_window.message_id("zv_sntp_start");
    // These names are registered with Windows, not taken from the window: each process that
    // registers the same text gets the same number, so the messages can pass between programs.
    msg_app_count = app_register_message("Zorv AppCnt");
    msg_show_windows = app_register_message("Zorv ShowWindows");
    msg_detect = app_register_message("Zorv DSLDetect");
    msg_ras_dial_event = app_register_message("RasDialEvent");
    // Zero means that the registration failed. Left at 0, the message would be the same as
    // WM_NULL, so a fixed number takes its place.
    if (!msg_ras_dial_event)
        msg_ras_dial_event = 0xCCCD;

    // Needs the finished window: the tray icon takes a private message number from it and adds a
    // child handler to it.
    app_tray_create(&main_window);

    // The tray icon's click wait runs on this timer service, so start-up does not go on without
    // its thread.
    if (!program_timer_service.thread_id())
        return false;
    skin_settings_load(zorv_ini, &main_window);
    tray_menu_hook(&main_window);
    report_start(&main_window);
    if (!start_dial_checker())
        return false;

    hide_asked = profile_get_int(zorv_ini, L"Zorv", L"hideasked", hide_asked);
    profile_get_string_buf(zorv_ini, L"Zorv", L"dialprefix", "", dial_prefix, sizeof dial_prefix);
    profile_get_string_buf(zorv_ini, L"Zorv", L"dialblock", "", dial_block_list, sizeof dial_block_list);
    profile_get_string_buf(zorv_ini, L"Zorv", L"dialwarn", "", dial_warn_list, sizeof dial_warn_list);
    dial_double_check = profile_get_int(zorv_ini, L"Zorv", L"doublecheck", 1);
    dialwarn_start_hook = dialwarn_start;
    idle_hangup_hook = ras_hangup_or_port;

    sntp_init(&main_window, &zorv_ini, sntp_notify);
    profile_get_string_buf(zorv_ini, L"Zorv", L"timeserver", "", time_server, sizeof time_server);
    sntp_set_server(time_server);
    desktop_events_bind(&main_window);

    srand(unsigned(time(nullptr)));

    std::wstring code;
    // Without an answer from TAPI the country code keeps the value it had.
    if (tapi_country_code(code))
        country_code = str_narrow(code);

    dsl_client_driver_check();
    return true;
}

void app_shutdown()
{
    // No client reaches the program any more, and none closes its window.
    com_server_stop();
    menu_destroy_all();
    monitor_destroy_all(monitor_count);
    sntp_shutdown();
    if (dial_checker_handle) {
        // The flag has to be set before the wait, which has no time limit and ends only when the
        // thread returns. Clearing the handle afterwards lets a second call skip this block.
        dial_checker_stop = 1;
        WaitForSingleObject(dial_checker_handle, INFINITE);
        CloseHandle(dial_checker_handle);
        dial_checker_handle = nullptr;
    }
    // Before the window goes: this also cancels the click timer, whose tick posts to that window.
    tray_icon_remove();
    main_window.destroy();
    OleUninitialize();
}

void out_of_memory_handler(size_t size)
{
    // The box, the log and the state save allocate too: an allocation that
    // fails in here ends the process at once, and another thread whose
    // allocation fails meanwhile waits for this one to end it.
    static volatile LONG owner = 0;
    LONG self = LONG(GetCurrentThreadId());
    // The exchange returns the previous owner. 0, which is never a thread id, makes this thread
    // the owner; its own id means a failure nested in this handler; another id means that a
    // different thread is already ending the process.
    LONG first = InterlockedCompareExchange(&owner, self, 0);
    if (first == self)
        ExitProcess(1);
    if (first)
        for (;;)
            Sleep(INFINITE);
    // Formatted on the stack, so this step needs no string allocation. The longest text, with
    // 4294967295, takes 26 characters and a NUL; a 64-bit size shows only its low 32 bits.
    char text[64];
    snprintf(text, sizeof text, "Out of memory: %u\n", unsigned(size));
    std::wstring wide = str_widen(text);
    msg_box(wide);
    dbg_printf("%ls", wide.c_str());
    state_save(true);
    ExitProcess(1);
}

void sntp_notify(const std::wstring &text)
{
    if (program_tray_icon)
        program_tray_icon->balloon(program_title, text.c_str(), 15000);
}
