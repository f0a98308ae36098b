/*
 * Stops, starts, configures and removes an installed driver, as a service on NT and through
 * SYSTEM.INI, WIN.INI and a monitor program on Windows 9x. Removal runs stop_service first,
 * repeating it while the user asks for another try, and then hands over to nt_deinstall or
 * deinstall_9x. The record carries the stopped state between calls, so a driver already stopped is
 * not stopped again. What cannot be finished while the system runs is collected in one
 * process-wide restart flag. The numeric results of configuring are turned into messages by
 * conf_error_text.
 */
#include "setup/install/driver_control.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/shell_helpers.h"
#include "lib/strings.h"
#include "setup/install/file_ops.h"
#include "setup/install/installation_probe.h"
#include "setup/install/nt_service.h"
#include "setup/install/running_program.h"
#include "setup/install/setup_box.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/disk_flush.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/driver_params.h"
#include "setup/wizard/ml_format.h"
#include "setup/wizard/ml_text.h"

#include <windows.h>

#include <vector>

namespace {

// Only ever set here, never cleared: one step that needs a restart is enough for the whole run.
bool reboot_flag = false;

bool file_exists(const std::wstring &path) { return aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring lower(std::wstring text)
{
    aw_CharLowerBuff(text.data(), static_cast<DWORD>(text.size()));
    return text;
}


std::wstring system_error_text(DWORD code)
{
    // The size passed is one less than the buffer, so the last byte stays zero. The trailing line
    // break is stripped below because the text is placed inside a message; a code without a system
    // text, say 9999, becomes "error 9999".
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text - 1,
                   nullptr);
    std::wstring out = str_widen(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r'))
        out.pop_back();
    return out.empty() ? L"error " + std::to_wstring(code) : out;
}



} // namespace

std::wstring composed_parameters(const installed_driver &record)
{
    driver_params params;
    params.msn = record.msn;
    params.switches = record.switches;
    params.com_list = record.ports;
    params.start_mode = record.start_mode;
    return param_compose(params);
}

void set_reboot_needed() { reboot_flag = true; }
bool reboot_is_needed() { return reboot_flag; }

// Returns 0 when the driver is stopped, now or earlier, 1 when its window did not give way, -2
// when a step failed, and -1 on NT for a type without names. After 1 the record is not marked, so
// the caller can simply call again.
int stop_service(installed_driver &record)
{
    if (record.stopped) {
        log_printf(1, "stop_service: service already stopped\n");
        return 0;
    }
    // A failure is noted rather than returned, so that the remaining steps are still tried.
    bool failed = false;
    if (os_info.is_nt) {
        nt_driver_names names{};
        if (driver_type_names_nt(record.type, names) != 2) {
            log_printf(1, "stop_service: internal error\n");
            return -1;
        }
        const int closed = close_main_window_by_title(names.display, record.generation == 3 ? close_by_wm_close
                                                                                             : close_request);
        if (closed == -2)
            failed = true;
        else if (closed == 1) {
            // Returns before the service is touched: it keeps running while its window is still
            // open.
            log_printf(1, "stop_service: unable to stop\n");
            return 1;
        } else if (closed == 0)
            Sleep(250);
        if (stop_service_by_name(names.service) == -2)
            failed = true;
    } else {
        // Looked up before closing, since afterwards nothing would tell whether there was a window
        // to wait for.
        const bool window = FindWindowA("ZORVMON!", nullptr) != nullptr;
        int closed;
        if (record.generation == 3) {
            // A static VxD only goes with a restart.
            if (file_exists(record.directory + L"zorvdw.exe") || file_exists(record.directory + L"vzorv.vxd"))
                failed = true;
            closed = close_main_window_by_class(L"ZORVMON!", close_by_wm_close);
        } else {
            closed = close_main_window_by_class(L"ZORVMON!", close_request);
            if (closed == 1) {
                log_printf(1, "stop_service: unable to stop\n");
                return 1;
            }
        }
        if (closed == -2)
            failed = true;
        else if (window)
            Sleep(250);
    }
    // Marked only after full success; after a failure a later call goes through all the steps
    // again.
    if (!failed)
        record.stopped = true;
    const int result = failed ? -2 : 0;
    log_printf(1, "stop_service: return %d\n", result);
    return result;
}

// On NT the demon is started even if the service failed, and either failure gives -1. On Windows
// 9x the outcome of the start goes to the log only.
int start_driver(installed_driver &record)
{
    flush_all_disks(nullptr);
    if (os_info.is_nt) {
        nt_driver_names names{};
        if (driver_type_names_nt(record.type, names) != 2)
            return -1;
        const int service = start_service_by_name(names.service);
        const int demon = start_demon(record.directory, names.demon);
        return service < 0 || demon < 0 ? -1 : 0;
    }
    const std::wstring program = record.directory + L"zorvdw.exe";
    if (!start_program(program, SW_SHOWNORMAL))
        log_printf(1, "Unable to start driver '%S', err=%u\n", program.c_str(), static_cast<unsigned>(GetLastError()));
    else
        log_printf(1, "Driver '%S' started\n", program.c_str());
    return 0;
}

void remove_vxd_from_system_ini(const std::wstring &vxd)
{
    // Three nulls make Windows 9x write out and drop its cached copy of the file, so the section
    // read next is the current one.
    aw_WritePrivateProfileString(nullptr, nullptr, nullptr, L"SYSTEM.INI");
    std::vector<wchar_t> section(32001);
    const DWORD length = aw_GetPrivateProfileSection(L"386Enh", section.data(), 32000, L"SYSTEM.INI");
    std::vector<wchar_t> kept;
    bool dropped = false;
    const std::wstring name = lower(vxd);
    // The section is a run of zero-terminated lines closed by an empty one. Each step skips the
    // line and its zero: after "device=a.vxd" (12 characters) i is 13.
    for (DWORD i = 0; i < length && section[i];) {
        const std::wstring line = section.data() + i;
        i += static_cast<DWORD>(line.size()) + 1;
        const std::wstring low = lower(line);
        // Both parts are searched anywhere in the lowered line, so for "vzorv.vxd" an entry with a
        // directory, such as "device=C:\X\VZORV.VXD", is dropped too.
        if (low.find(name) != std::wstring::npos && low.find(L"device=") != std::wstring::npos) {
            log_printf(1, "Deleted VxD '%S' from SYSTEM.INI\n", vxd.c_str());
            dropped = true;
            continue;
        }
        kept.insert(kept.end(), line.begin(), line.end());
        kept.push_back(0);
    }
    // The second zero in a row ends the list for WritePrivateProfileSection.
    kept.push_back(0);
    // The write replaces the whole section, so it is left out when no line was dropped.
    if (dropped)
        aw_WritePrivateProfileSection(L"386Enh", kept.data(), L"SYSTEM.INI");
    else
        log_printf(1, "VxD '%S' not found in SYSTEM.INI\n", vxd.c_str());
}

// A positive result is success, 0 or less an error; conf_error_text has the text for each. On
// Windows 9x generation 3 gives 1 once its parameters are in SYSTEM.INI, other generations give 2.
int configure_driver(installed_driver &record, const std::wstring &base_name)
{
    log_printf(1, "About to configure type %d v%d in '%S'\n", record.type, record.generation, record.directory.c_str());
    const std::wstring params = composed_parameters(record);
    log_printf(1, "New parameters = '%S'\n", params.c_str());
    int result;
    if (os_info.is_nt) {
        nt_driver_names names{};
        result = driver_type_names_nt(record.type, names) != 2
                     ? -3
                     : nt_write_start_and_params(names.service, params, static_cast<DWORD>(record.start_mode),
                                                 record.generation);
    } else if (record.generation == 3) {
        result = aw_WritePrivateProfileString(base_name.c_str(), L"param", params.c_str(), L"SYSTEM.INI") ? 1 : 0;
    } else {
        driver_files_9x files{};
        // For these generations a VxD entry in SYSTEM.INI is removed, not written. A type without
        // file names skips only this step.
        if (driver_type_files_9x(record.type, files) == 2)
            remove_vxd_from_system_ini(files.vxd);
        result = 2;
    }
    // Generations other than 3 also keep their parameters in ZORV.INI beside the driver. It is
    // written only after the step above succeeded, and a failure here replaces that success.
    if (record.generation != 3 && result > 0 &&
        !ini_write_string(L"Zorv", L"param", params.c_str(), record.directory + L"ZORV.INI"))
        result = os_info.is_nt ? -3 : 0;
    log_printf(1, "Configuration %ssuccessful (%d)\n", result <= 0 ? "not " : "", result);
    return result;
}

// For -3 the text comes from the thread's last error at the time of the call, so no other Win32
// call should come between the failure and this one.
std::wstring conf_error_text(int code, const std::wstring &ok2, const std::wstring &ok1)
{
    switch (code) {
    case 2:
        return ok2;
    case 1:
        return ok1;
    case 0:
        return ml_get_text_a(os_info.is_nt ? "conf_no_capi32" : "conf_no_capi16");
    case -1:
        return ml_get_text_a("conf_no_comport");
    case -2:
        return ml_get_text_a("conf_wrong_os");
    case -3:
        return ml_text_checked("conf_syserror", {system_error_text(GetLastError())});
    default:
        return ml_text_checked("conf_some_error", {static_cast<long long>(code)});
    }
}

void show_conf_error(int code, const std::wstring &ok2, const std::wstring &ok1)
{
    const std::wstring text = conf_error_text(code, ok2, ok1);
    // Codes 1 and 2 are shown as information; 0, -1 and -2 go to log_error_box; -3 and codes
    // outside the known range, such as -4, go to MyBoxF. There the text is passed as an argument,
    // so a percent sign in it is not read as a format.
    if (code == 1 || code == 2)
        log_info_box(text, nullptr);
    else if (code == -3 || code < -3 || code > 2)
        MyBoxF(MB_ICONERROR | MB_OK, L"%s", text.c_str());
    else
        log_error_box(text, nullptr);
}

// Restores whichever of the two files is missing from the other. When both exist neither is
// touched, even if they differ.
void ensure_comm_drv_backup()
{
    const std::wstring dir = system_dir_slash();
    const std::wstring comm = dir + L"comm.drv", xomm = dir + L"xomm.drv";
    const bool has_comm = file_exists(comm), has_xomm = file_exists(xomm);
    if (!has_comm && has_xomm)
        aw_CopyFile(xomm.c_str(), comm.c_str(), FALSE);
    else if (has_comm && !has_xomm)
        aw_CopyFile(comm.c_str(), xomm.c_str(), FALSE);
    else if (!has_comm && !has_xomm)
        log_printf(1, "Neither %S nor %S found!\n", comm.c_str(), xomm.c_str());
}

// Returns -3 for a type without file names, before anything is changed, 1 for generation 3 and 2
// for the others. The caller takes 1 as a need to restart.
int deinstall_9x(installed_driver &record, const std::wstring &base_name)
{
    log_printf(1, "About to deinstall type %d v%d driver in '%S'\n", record.type, record.generation,
               record.directory.c_str());
    driver_files_9x files{};
    if (driver_type_files_9x(record.type, files) != 2)
        return -3;
    // Comes first because the [boot] entry may be set back to comm.drv below, and that file must
    // then exist.
    ensure_comm_drv_backup();
    wchar_t comm[MAX_PATH] = {};
    aw_GetPrivateProfileString(L"boot", L"comm.drv", L"", comm, MAX_PATH, L"SYSTEM.INI");
    remove_vxd_from_system_ini(files.vxd);
    int result;
    const std::wstring base = base_name.empty() ? std::wstring(files.base) : base_name;
    if (record.generation == 3) {
        // The boot entry is put back only while it still names this driver; an entry that belongs
        // to another one is left alone.
        if (lower(comm).find(lower(base)) != std::wstring::npos) {
            wchar_t old[MAX_PATH] = {};
            aw_GetPrivateProfileString(base.c_str(), L"oldcomm", L"", old, MAX_PATH, L"SYSTEM.INI");
            std::wstring back = old;
            // A saved "C:\WINDOWS\SYSTEM\xomm.drv" or an empty value becomes "comm.drv"; any other
            // saved driver is put back as it was.
            if (back.empty() || lower(back).find(L"xomm.drv") != std::wstring::npos)
                back = L"comm.drv";
            aw_WritePrivateProfileString(L"boot", L"comm.drv", back.c_str(), L"SYSTEM.INI");
        }
        // A null key deletes the whole section, so this must follow the reading of oldcomm from
        // it.
        aw_WritePrivateProfileString(base.c_str(), nullptr, nullptr, L"SYSTEM.INI");
        close_main_window_by_class(L"NDIS_CLS", close_by_wm_close);
        result = 1;
    } else {
        delete_file_hard(system_dir_slash() + files.vxd, true);
        result = 2;
    }
    const std::string demon = str_narrow(std::wstring(files.demon) + L".exe");
    if (winini_run_remove(demon.c_str()))
        log_printf(1, "Removed '%s' from WIN.INI\n", demon.c_str());
    log_printf(1, "Deinstallation successful (%d).\n", result);
    return result;
}

// Yes in the box tries the stop again, No goes on and asks for a restart, Cancel returns -5 before
// anything is deinstalled. A silent run counts as No. before_box may be null and is called before
// each box.
int remove_driver_services(installed_driver &record, bool keep, bool silent, const std::wstring &base_name,
                           void (*before_box)())
{
    for (;;) {
        const int stopped = stop_service(record);
        if (stopped == 1) {
            if (!silent && before_box)
                before_box();
            const int answer = silent ? IDNO
                                      : MyBoxF(MB_ICONQUESTION | MB_YESNOCANCEL, L"%s",
                                               ml_get_text_a("inst_closeports").c_str());
            if (answer == IDYES)
                continue;
            if (answer == IDCANCEL)
                return -5;
            set_reboot_needed();
        } else if (stopped == -2) {
            set_reboot_needed();
        }
        break;
    }
    int result;
    if (os_info.is_nt) {
        // The service has been stopped by now but stays registered. Only the NT branch looks at
        // keep.
        if (keep) {
            log_printf(1, "Not deinstalling NT service, because this is an update install\n");
            return 2;
        }
        bool reboot = false;
        result = nt_deinstall(record.type, record.generation, record.directory, reboot);
    } else {
        result = deinstall_9x(record, base_name);
    }
    if (result == 1)
        set_reboot_needed();
    return result;
}
