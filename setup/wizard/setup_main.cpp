// setup.exe: the entry. Reads the command line, finds its own and the
// Windows directories, starts the setup log, chooses the language of the
// texts, refuses unsupported systems and a second instance, keeps the hidden
// window that receives a running zorvwin's detect reply, runs the wizard,
// and at exit deletes itself when asked to and reboots.
//
// Single-threaded but for the progress page's own thread, which touches
// nothing of this file.
#include "lib/aw.h"
#include "lib/ml.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "setup/devreg/reg16_requests.h"
#include "setup/install/driver_control.h"
#include "setup/install/file_ops.h"
#include "setup/install/install_checks.h"
#include "setup/install/install_state.h"
#include "setup/install/nt_service.h"
#include "setup/install/running_program.h"
#include "setup/wizard/install_flow.h"
#include "setup/wizard/language_select.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/menu_page.h"
#include "setup/wizard/progress_window.h"
#include "setup/wizard/reboot_system.h"
#include "setup/wizard/setup_cmdline.h"
#include "setup/wizard/tip_dialog.h"
#include "setup/wizard/tip_of_day.h"
#include "setup/wizard/wizard.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const wchar_t window_class[] = L"ZorvInst32Class";

setup_options opt;
std::wstring args;
std::wstring setup_exe_path, setup_exe_name, setup_dir;
std::wstring windows_dir, system_dir, temp_dir, system_root_dir;
std::wstring setupml_path, oemml_path, setup_ini_path;
std::wstring driver_file_name;
bool reboot_due = false;
HWND setup_window = nullptr;
edition_choice edition;

std::wstring with_slash(std::wstring path)
{
    path_add_slash(path);
    return path;
}

bool file_exists(const std::wstring &path) { return aw_access(path.c_str(), 0) == 0; }

LRESULT CALLBACK setup_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The class is registered wide on NT: the default procedure must read
    // the creation title in the class's own character set.
    if (message != WM_COPYDATA)
        return aw_DefWindowProc(window, message, wparam, lparam);
    detect_reply_take(wparam, lparam);
    return 1;
}

// What %WINDIR% stands for, in the log only: a support reader compares it
// with the Windows directory the system reports.
void log_windir_expansion()
{
    const wchar_t name[] = L"%WINDIR%";
    wchar_t value[MAX_PATH] = {};
    const DWORD n = aw_ExpandEnvironmentStrings(name, value, MAX_PATH);
    if (n == 0 || n > MAX_PATH)
        log_wprintf(1, L"Error resolving %s\n", name);
    else if (wcscmp(value, name) == 0)
        log_wprintf(1, L"%s not in environment\n", name);
    else
        log_wprintf(1, L"%s='%s'\n", name, value);
}

// The usage box: the lines and nothing else.
void show_usage() { log_info_box_a(setup_usage_text()); }

int log_start_banner(bool log)
{
    if (log) {
        log_printf(0, "\n\n");
        SYSTEMTIME now;
        GetLocalTime(&now);
        log_printf(1, "-*- START %S %s, Build %s.  Today is %02u.%02u.%u -*-\n", setup_exe_name.c_str(), "5.24", "2740",
                   now.wDay, now.wMonth, now.wYear);
    }
    if (!os_info.valid) {
        log_error_box_a("Unsupported operation system version");
        return 1;
    }
    if (log)
        log_wprintf_lines(L"Running on %s\n", os_info.description);
    if (!os_info.is_9x && !os_info.is_nt) {
        log_error_box_a("Platform unknown.\nInstallation aborted.");
        return 1;
    }
    if (os_info.is_nt && os_info.version < 400) {
        log_error_box_a("At least Windows NT 4.00 required.\nSetup cannot continue.");
        return 1;
    }
    return 0;
}

bool check_install_os()
{
    const unsigned long win = ini_read_number(L"InstallOS", L"Win", 1, setup_ini_path);
    const unsigned long nt = ini_read_number(L"InstallOS", L"NT", 1, setup_ini_path);
    if (os_info.is_nt && nt == 0) {
        log_error_box_a("This version does not support Windows NT/2000/XP");
        return false;
    }
    if (os_info.is_9x && win == 0) {
        log_error_box_a("This version does not support Windows 95/98/Me");
        return false;
    }
    return true;
}

int select_language_of_run(bool interactive)
{
    return select_language(opt, language_files{setupml_path, oemml_path, setup_dir + L"ZORV.INI"}, interactive);
}

// The kill-file run: the old setup goes, then its folder when empty.
void delete_file_now_or_at_boot(const std::wstring &path)
{
    if (path.empty())
        return;
    if (file_exists(path)) {
        if (os_info.is_nt) {
            aw_MoveFileEx(setup_exe_path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            log_wprintf(1, L"File '%s' will be deleted on next Windows start (MoveFileEx)\n", setup_exe_path.c_str());
        } else {
            wininit_delete(setup_exe_path);
            log_wprintf(1, L"File '%s' will be deleted on next Windows start (WININIT.INI)\n", setup_exe_path.c_str());
        }
        for (int i = 0; i < 50; ++i) {
            if (aw_DeleteFile(path.c_str())) {
                log_wprintf(1, L"File '%s' deleted\n", path.c_str());
                break;
            }
            Sleep(100); // the old process may still be ending
        }
    }
    std::wstring dir = path;
    path_cut_to_dir(dir);
    path_remove_slash(dir);
    aw_RemoveDirectory(dir.c_str());
}

void setup_exit_handler()
{
    static bool ran = false;
    if (ran)
        return;
    ran = true;
    progress_end();
    package_archive_close();
    // A registration program that could not go when its request ended.
    reg16_delete_program();
    // A driver stopped for an install that did not replace it runs again,
    // unless Windows restarts anyway.
    if (!reboot_due)
        wizard_restart_stopped_driver();
    nt_scm_close();
    if (setup_state.delete_self_on_exit) {
        log_wprintf(1, L"Trying to delete '%s'\n", setup_exe_path.c_str());
        const std::wstring copy = temp_dir + L"$ZVSETUP.EXE";
        if (copy_file_logged(copy, setup_exe_path, copy_overwrite)) {
            // Both paths quoted and the program named apart from its
            // arguments, so blanks in them cannot start another program.
            std::wstring line = L"\"" + copy + L"\"" + (reboot_due ? L" -dothereboot" : L"") + L" -killfile:\"" +
                                setup_exe_path + L"\"";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (aw_CreateProcess(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, temp_dir.c_str(), &si,
                                 &pi)) {
                reboot_due = false;
                CloseHandle(pi.hProcess);
                CloseHandle(pi.hThread);
            } else {
                log_printf(1, "CreateProcess failed, err=%u\n", static_cast<unsigned>(GetLastError()));
                aw_DeleteFile(copy.c_str());
            }
        }
    }
    if (reboot_due)
        reboot_system();
}

int choose_from_menu(const std::vector<int> &editions, void *)
{
    menu_page page;
    page.title = ml_get_text_a("dlg_title");
    page.subtitle = ml_get_text_a("type_choice");
    page.advert = std::wstring(L"Zorv DSL/ISDN\n\n") + setup_maker_web;
    int by_choice[8] = {};
    for (size_t i = 0; i < editions.size() && i < 7; ++i) {
        const int n = menu_choice_places[i];
        page.choices[n - 1] = edition_lookup(editions[i]).caption;
        by_choice[n - 1] = editions[i];
    }
    if (page.run(GetDesktopWindow()) < 0 || page.chosen < 1 || !by_choice[page.chosen - 1])
        return -1;
    return by_choice[page.chosen - 1];
}

bool marker_exists(const std::wstring &name, void *) { return file_exists(setup_dir + name); }

wizard_context wizard;

bool choose_edition_state()
{
    edition_dirs dirs{with_slash(program_files_dir()), windows_dir, os_info.is_nt != 0};
    edition = edition_choose(opt.unpacked, opt.type_given, opt.type, setup_dir, dirs,
                             edition_probe{marker_exists, choose_from_menu, nullptr});
    if (!edition.ok)
        return false;
    log_wprintf_lines(L"%s", edition.log.c_str());
    wizard.edition = edition;
    return true;
}

void run_wizard()
{
    wizard.opt = &opt;
    wizard.command_line = args;
    wizard.setup_dir = setup_dir;
    wizard.windows_dir = windows_dir;
    wizard.temp_dir = temp_dir;
    wizard.driver_file_name = driver_file_name;
    wizard.setup_exe_name = setup_exe_name;
    wizard.nt = os_info.is_nt != 0;
    wizard.select_language = select_language_of_run;
    wizard.choose_edition = choose_edition_state;
    const wizard_result result = wizard_run(wizard);
    if (result.reboot_due)
        reboot_due = true;
}

// The package beside setup, setup itself included (it goes at exit).
void delete_package_files()
{
    for (const std::wstring &path : {setup_exe_path, setupml_path, oemml_path, edition.archive_path, setup_ini_path})
        if (!path.empty())
            delete_file_hard(path, true);
    if (!opt.unpacked)
        return;
    static const wchar_t *const files[] = {L"ZORVNT.SYS", L"ZORVDNT.EXE", L"ZORVDW.EXE", L"VZORV.VXD",
                                           L"MDMZORV.INF", L"ZORVPORT.INF", L"DELZORV.BAT", L"INSZORV.BAT",
                                           L"INSDSL.BAT", L"ORDER.URL", L"WWW_ZORV.URL"};
    for (const wchar_t *name : files)
        delete_file_hard(setup_dir + name, true);
    for (const wchar_t *folder : {L"Default", L"Modern", L"css", L"images", L"techinfo"}) {
        const std::wstring dir = setup_dir + folder;
        delete_all_files(dir, true);
        aw_RemoveDirectory(dir.c_str());
    }
}

bool get_dir(UINT (*query)(LPWSTR, UINT), std::wstring &out, const char *error)
{
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = query(buffer, 259);
    if (n == 0 || n > 259) {
        log_error_box_a(error);
        return false;
    }
    out = with_slash(buffer);
    return true;
}

UINT temp_path_query(LPWSTR buffer, UINT size) { return aw_GetTempPath(size, buffer); }

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // 1. The switches.
    args = cmdline_skip_program(str_widen(GetCommandLineA()));
    opt = setup_parse_cmdline(args);
    if (opt.usage) {
        show_usage();
        return 0;
    }
    setup_normalise_options(opt);
    progress_silent = opt.silent;

    // 2. The Windows directory and the log.
    if (!get_dir(aw_GetWindowsDirectory, windows_dir, "Error on GetWindowsDirectory\n"))
        return 0;
    setup_log_init(windows_dir);
    if (!opt.killfile_given && !opt.tipoftheday && !opt.load_given &&
        (opt.mode == setup_mode_none || opt.mode == setup_mode_install))
        log_rotate();

    // 3. The program's own path.
    wchar_t module[MAX_PATH] = {};
    const DWORD n = aw_GetModuleFileName(nullptr, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        log_error_box_a("Error on GetModuleFileName\n");
        return 0;
    }
    setup_exe_path = module;
    const size_t slash = setup_exe_path.rfind(L'\\');
    setup_dir = slash == std::wstring::npos ? L".\\" : setup_exe_path.substr(0, slash + 1);
    setup_exe_name = slash == std::wstring::npos ? setup_exe_path : setup_exe_path.substr(slash + 1);
    setupml_path = setup_dir + L"SETUPML.TXT";
    oemml_path = setup_dir + L"OEMML.TXT";
    setup_state.setup_dir = setup_dir;
    setup_state.setup_program = setup_exe_path;
    setup_state.windows_dir = windows_dir;

    // 4. A tip of the day and nothing else.
    if (opt.tipoftheday) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        if (select_language_of_run(false) >= 0)
            tip_of_the_day(ml_program(), opt.tip, opt.type_given, static_cast<int>(opt.type), setup_exe_name,
                           tip_dialog);
        return 0;
    }

    // 5. The banner.
    const int banner = log_start_banner(!opt.killfile_given);
    if (os_info.is_2000_or_later)
        opt.noport = true;
    log_wprintf(1, L"Parameters='%s'\n", args.c_str());
    driver_file_name = os_info.is_nt ? L"ZORVNT.SYS" : L"ZORVDW.EXE";

    // 6. The kill-file run.
    if (opt.killfile_given) {
        reboot_due = opt.dothereboot;
        delete_file_now_or_at_boot(opt.killfile);
        if (reboot_due)
            reboot_system();
        return 0;
    }
    reboot_due = opt.dothereboot;

    // 7.-10. The exit actions and the directories.
    std::atexit(setup_exit_handler);
    reg16_use_embedded();
    log_wprintf(1, L"ExePath='%s'\n", setup_exe_path.c_str());
    log_wprintf(1, L"WindowsDir='%s'\n", windows_dir.c_str());
    if (!get_dir(aw_GetSystemDirectory, system_dir, "Error on GetSystemDirectory\n"))
        return 0;
    setup_state.system_dir = system_dir;
    log_windir_expansion();
    log_wprintf(1, L"WindowsSystemDir='%s'\n", system_dir.c_str());
    if (!get_dir(temp_path_query, temp_dir, "Error on GetTempPath\n"))
        return 0;
    log_wprintf(1, L"TempDir='%s'\n", temp_dir.c_str());
    if (os_info.is_nt) {
        wchar_t root[MAX_PATH] = {};
        const DWORD got = aw_ExpandEnvironmentStrings(L"%systemroot%", root, MAX_PATH);
        if (got == 0 || got > MAX_PATH) {
            log_printf(1, "Error on ExpandEnvironmentStrings; continuing.\n");
            system_root_dir = system_dir + L"..";
        } else {
            system_root_dir = root;
        }
        system_root_dir = with_slash(system_root_dir);
    } else {
        system_root_dir = windows_dir;
    }
    log_wprintf(1, L"SystemRootDir='%s'\n", system_root_dir.c_str());

    // 11. One setup at a time.
    if (!opt.load_given && aw_FindWindow(window_class, nullptr))
        return 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // 13. The hidden window.
    WNDCLASSW wc{};
    // No double clicks: the window is never shown and takes no input.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE;
    static_assert((CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE) == 0x203);
    wc.lpfnWndProc = setup_wnd_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = window_class;
    if (!aw_RegisterClass(&wc))
        return 0;
    setup_window = aw_CreateWindow(window_class, L"Zorv - Setup", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | 8, -600,
                                   -600, 350, 295, nullptr, nullptr, instance, nullptr);
    if (!setup_window)
        return 0;
    tip_dialog_owner = setup_window;
    detect_reply_window_set(setup_window);

    // 14.-18. The platform, the package's platforms, the wizard.
    setup_ini_path = setup_dir + L"ZVSETUP.INI";
    if (banner == 0 && check_install_os()) {
        // The package's communications driver replaces comm.drv in SYSTEM.INI
        // on old installations: its copy xomm.drv is what a removal puts back.
        if (os_info.is_9x)
            ensure_comm_drv_backup();
        run_wizard();
        log_printf(1, "Installer main loop finished.\n");
        package_archive_close();
        if (opt.killinstfiles)
            delete_package_files();
        if (!program_at_exit.empty()) {
            log_printf(1, "Starting '%S'...\n", program_at_exit.c_str());
            if (!start_program(program_at_exit, SW_SHOWNORMAL))
                log_printf(1, "WinExec(%S) failed, error=%u\n", program_at_exit.c_str(),
                           unsigned(GetLastError()));
        }
    }

    // 19.
    detect_reply_window_set(nullptr);
    DestroyWindow(setup_window);
    aw_UnregisterClass(window_class, instance);
    // The icon and the arrow come from LoadIcon and LoadCursor: shared
    // handles that the system frees with the program.
    return 0;
}
