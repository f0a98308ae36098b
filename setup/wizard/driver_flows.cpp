/*
 * Carries out the removal and the reconfiguration of the installed driver by calling the service,
 * port, modem, registry and file modules in a fixed order. Both flows work on the global
 * `installed` record, open the progress window first and close it before they return. The driver
 * comes first: only a result above 0 lets the ports, modems and what hangs on them follow, and the
 * same number later picks the report text. The other functions start Windows' own installers for
 * dial-up networking or delete files, with the edition's delete mode deciding how much goes.
 */
#include "setup/wizard/driver_flows.h"

#include "setup/wizard/install_check_run.h"
#include "setup/wizard/skin_settings.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "setup/devreg/package_devices.h"
#include "setup/devreg/ras_nt4.h"
#include "setup/dialup/dun_entries.h"
#include "setup/dialup/ras_phonebook.h"
#include "setup/install/driver_control.h"
#include "setup/install/file_ops.h"
#include "setup/install/installation_probe.h"
#include "setup/install/nt_service.h"
#include "setup/install/reg_utils.h"
#include "setup/install/setup_box.h"
#include "setup/install/shell_links.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/disk_flush.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/restore_point.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/com_port_table.h"
#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_platform.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/ml_format.h"
#include "setup/wizard/ml_text.h"
#include "setup/wizard/progress_window.h"
#include "setup/wizard/tip_of_day.h"
#include "setup/wizard/wizard.h"

#include <windows.h>

#include <cwctype>

std::wstring installed_base_name;
std::vector<unsigned> installed_old_ports;

namespace {

// Lower-case fragments, not whole names: is_protected lowers the file name and searches it for
// each one. An entry with a capital letter would never match there.
const wchar_t *const protected_files[] = {L".zvi", L"profile", L"factory", L"global", L"rconfig", L"zorv.ini",
                                          L"global.ini"};

// In list mode these and package_files are added to the names read from _INSTFIL.LST, so they go
// even when the list omits them. They skip the is_protected test, so a settings file the user
// should keep must not be entered here.
const wchar_t *const always_deleted[] = {
    L"CTRACE",       L"CTRACE.TXT",   L"CTRACE_OLD.TXT", L"NDISLOG.TXT", L"CDTRACE.TXT", L"DTRACE.TXT",
    L"ONLINE.DAT",   L"$FEATURE.HTM", L"ZORVFEAT.HTM",   L"REPORT.HTM",  L"ZVSETUP.INI", L"ZORVTMP.URL",
    L"UPDATE.URL",   L"WHATSNEW.TXT", L"FILE_ID.WIN",    L"FILE_ID.NT",  L"FILE_ID.DIZ", L"0190.TXT",
    L"ZORV20.DRV",   L"ZORV.DRV",     L"ZORVFEAT.URL",   L"REPORT.HTA"};

const wchar_t *const package_files[] = {L"ZORVNT.SYS",   L"ZORVDNT.EXE",  L"ZORVDW.EXE",   L"VZORV.VXD",
                                        L"MDMZORV.INF",  L"ZORVPORT.INF", L"DELZORV.BAT",  L"INSZORV.BAT",
                                        L"INSDSL.BAT",   L"ORDER.URL",    L"WWW_ZORV.URL"};

// Tried after the listed files are gone, because Windows removes only an empty folder; one that
// still holds a file stays.
const wchar_t *const package_folders[] = {L"Default", L"Modern", L"css", L"images", L"techinfo"};

const wchar_t *const old_setup_files[] = {L"ZVWSETUP.DLL", L"ZVNSETUP.DLL", L"DELZORV.EXE",
                                          L"ZORVINST.EXE", L"ZVINST32.EXE", L"ZVSETUP.LOG"};

std::wstring ml(const char *key) { return ml_get_text_a(key); }

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

// A fragment may stand anywhere in the name: "MyProfiles.txt" becomes "myprofiles.txt", contains
// "profile" and is kept.
bool is_protected(const std::wstring &name)
{
    const std::wstring low = lower(name);
    for (const wchar_t *p : protected_files)
        if (low.find(p) != std::wstring::npos)
            return true;
    return false;
}

// Takes copies so that both can get the trailing backslash before the compare: "C:\Zorv" and
// "c:\zorv\" count as the same. The test is on text alone, so a short 8.3 name and its long form
// count as different folders.
bool same_dir(std::wstring a, std::wstring b)
{
    path_add_slash(a);
    path_add_slash(b);
    return aw_lstrcmpi(a.c_str(), b.c_str()) == 0;
}


void step(int percent, const char *key)
{
    const std::wstring text = ml(key);
    progress_set(percent, &text);
}

// The restore point is begun and ended before the flow changes anything, so it stands for the
// state before the removal or the new settings. The progress window must be open already, since
// step() writes to it. The type is passed on as given: 1 from deinstall_flow, 12 from
// configure_flow.
void restore_point_mark(DWORD type)
{
    step(0, "pr_restart_point");
    restore_point_begin(setup_restore_point, L"Zorv", nullptr, type);
    restore_point_end(setup_restore_point);
    flush_all_disks(nullptr);
}

// Ports and modems move on Windows 9x and 2000/XP; NT 4 has no port devices.
bool ports_registered() { return !os_info.is_nt || os_info.is_2000_or_later; }

const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

} // namespace

bool run_process_wait(const std::wstring &program, const std::wstring &arguments)
{
    // The quotes keep a program path with blanks together as one argument. The text has to be a
    // modifiable local, because CreateProcessW may write into the command line buffer.
    std::wstring command = L"\"" + program + L"\" " + arguments;
    log_printf(1, "Starting '%S'...\n", command.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Named as the application too: the program of that name beside setup
    // (or on the search path) is not the one meant.
    if (!aw_CreateProcess(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        log_printf(1, "CreateProcess(%S) failed, error=%u\n", command.c_str(), static_cast<unsigned>(GetLastError()));
        return false;
    }
    // There is no time limit, so the calling thread stands still until the program ends. The exit
    // code goes only to the log: true means started, not succeeded.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    log_printf(1, "Exit code = %u\n", static_cast<unsigned>(code));
    return true;
}

bool dial_up_adapter_present()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\PerfStats\\Enum\\Dial-Up Adapter", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<ras_entry> dial_entries_snapshot()
{
    std::vector<ras_entry> entries;
    if (DWORD rc = ras_phonebook_parse(entries, nullptr))
        log_printf(1, "Error %u getting RAS entries.\n", static_cast<unsigned>(rc));
    return entries;
}

bool install_dun_9x(const flow_context &ctx)
{
    if (!os_info.is_9x || !os_info.is_98_or_later || os_info.is_me_or_later)
        return true;
    log_printf(1, "Installing Win9x DUN:\n");
    run_process_wait(ctx.windows_dir + L"rundll.exe", L"rnasetup.dll,installoptionalcomponent rna");
    ras_install_reboot_due = true; // the dial-up set-up waits for the restart
    return true;
}

bool install_ras_nt()
{
    if (!os_info.is_nt || os_info.version >= 500 || IsRasInstalled())
        return true;
    log_printf(1, "Installing WinNT RAS:\n");
    run_process_wait(system_dir_slash() + L"rasphone.exe", L"");
    // Asked a second time because run_process_wait tells only whether rasphone.exe started. If the
    // user left it without installing, no restart is requested.
    if (IsRasInstalled()) {
        log_printf(1, "RAS seems to be installed now; a reboot is still needed, though.\n");
        set_reboot_needed();
    }
    return true;
}

std::vector<uint32_t> port_numbers(const std::vector<unsigned> &ports)
{
    return std::vector<uint32_t>(ports.begin(), ports.end());
}

// Works in three stages: the files chosen by the delete mode, a question about what is left, then
// the folder itself. The directory comes from `record` but the mode from current_record, so both
// must belong to the same installation. Names are appended straight to the directory, which must
// therefore end in a backslash.
void delete_inst_files(const flow_context &ctx, const installed_driver &record, bool keep)
{
    const std::wstring dir = record.directory;
    // No line end here: each branch below finishes this log line, one of them with the name of the
    // file list.
    log_printf(1, "delete_inst_files: kill_it=%d, dir='%S'", current_record.delete_mode, dir.c_str());
    if (dir.empty() || current_record.delete_mode == 0) {
        log_printf(0, "\n");
        return;
    }
    if (current_record.delete_mode != 2) {
        log_printf(0, "\n");
        if (keep) {
            std::vector<std::wstring> kept(std::begin(protected_files), std::end(protected_files));
            delete_files_except(dir, true, kept);
        } else {
            delete_all_files(dir, true);
        }
    } else {
        const std::wstring list = dir + L"_INSTFIL.LST";
        // Without the list this mode deletes nothing, not even the always_deleted names; the files
        // are left to the question further down.
        if (aw_GetFileAttributes(list.c_str()) == INVALID_FILE_ATTRIBUTES) {
            log_printf(0, "\n");
        } else {
            log_printf(0, ", '%S' existant\n", list.c_str());
            std::vector<std::wstring> names, chosen;
            // The whole list: a file named past any limit would stay behind.
            read_file_list(list, names, static_cast<size_t>(-1));
            for (const std::wstring &name : names)
                if (!keep || !is_protected(name))
                    chosen.push_back(name);
            chosen.insert(chosen.end(), std::begin(always_deleted), std::end(always_deleted));
            chosen.insert(chosen.end(), std::begin(package_files), std::end(package_files));
            // Editions count from 1, so edition_count itself is the last. The markers of all
            // editions go in, not just that of the current one.
            for (int e = 1; e <= edition_count; ++e)
                chosen.push_back(str_widen(edition_lookup(e).marker));
            // A silent removal asks nothing about the files left: the
            // settings the install made beside the listed files go with them
            // (the budgets of global.ini with ZORV.INI). An update keeps
            // them, silent or not: they move on to the new installation.
            if (!keep && ctx.opt && ctx.opt->silent) {
                chosen.push_back(L"ZORV.INI");
                chosen.push_back(L"global.ini");
            }
            delete_listed_files(dir, true, chosen);
            for (const wchar_t *folder : package_folders)
                aw_RemoveDirectory((dir + folder).c_str());
        }
    }
    // An update into the folder it came from skips the search, since that folder stays in use. In
    // the other cases what is found is collected, leaving out subfolders, setup's own file and,
    // with keep, the protected names.
    if (!(keep && same_dir(dir, ctx.install_dir))) {
        std::vector<std::wstring> left;
        WIN32_FIND_DATAW data;
        HANDLE find = aw_FindFirstFile((dir + L"*.*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                std::wstring name = data.cFileName;
                while (!name.empty() && name.back() == L'.')
                    name.pop_back();
                if (aw_lstrcmpi(name.c_str(), ctx.setup_program.c_str()) == 0 || (keep && is_protected(name)))
                    continue;
                left.push_back(name);
            } while (aw_FindNextFile(find, &data));
            FindClose(find);
        }
        // With 19 files left they are listed and the user is asked; with 20 nothing is asked and
        // they stay. A silent run never asks here. "No" is the default button, so a hasty Enter
        // deletes nothing.
        if (!left.empty() && left.size() < 20 && !(ctx.opt && ctx.opt->silent)) {
            std::wstring names;
            for (size_t i = 0; i < left.size() && i < 20; ++i)
                names += left[i] + L"\n";
            const std::wstring question = ml_text_checked("deinst_askfiles3", {dir}) + names + ml("deinst_askfiles2");
            progress_suspend();
            const int answer =
                MyBoxF(MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_DEFBUTTON2, L"%s", question.c_str());
            progress_resume();
            if (answer == IDYES)
                delete_listed_files(dir, true, left);
        }
    }
    // This fails without a message while anything is left in the folder, which is how a folder
    // with kept settings survives.
    std::wstring bare = dir;
    path_remove_slash(bare);
    aw_RemoveDirectory(bare.c_str());
}

void delete_setup_files(const flow_context &ctx)
{
    for (const wchar_t *name : old_setup_files)
        delete_file_hard(ctx.windows_dir + name, false);
}

// `installed` must describe the driver that was found, and ctx.opt must be set. The report is left
// untouched after a cancel and after a silent success.
int deinstall_flow(const flow_context &ctx, std::wstring &report)
{
    const std::wstring title = ml("dlg_title"), subtitle = ml("dlg_deinst_subtitle"),
                       advert = ml("dlg_dodeinst_advert"), first = ml("pr_unreg_drv");
    progress_begin(&title, &subtitle, &advert, &first);
    restore_point_mark(1);
    const bool silent = ctx.opt && ctx.opt->silent;
    // Asking about ports in use closes the window first: no box under it.
    int result = remove_driver_services(installed, false, silent, installed_base_name, progress_suspend);
    // Leaves before any port, modem or file is touched.
    if (result == -5) {
        progress_end();
        return 1;
    }
    progress_resume();
    progress_set(20, nullptr);
    // With a result of 0 or less the ports, modems, registry entry and files all stay, so a driver
    // that could not be removed does not lose the files it runs from.
    if (result > 0) {
        totd_delete_run_values();
        clear_install_check_run();
        const std::wstring group = ml("pr_rm_group");
        progress_push(20, 30, &group);
        remove_program_groups();
        progress_pop();
        step(40, "pr_rm_ports");
        // Needs port work allowed, a Windows with port devices and at least one recorded port. On
        // NT 4 ports_registered() is false, so recorded ports {1, 2} are passed over.
        const std::vector<uint32_t> ports = port_numbers(installed.ports);
        if (!ctx.opt->noport && ports_registered() && !ports.empty())
            unregister_package_ports(ports.data(), static_cast<int>(ports.size()));
        step(60, "pr_rm_modems");
        if (!ctx.opt->nomodem) {
            bool reboot = false;
            remove_all_package_modems(reboot);
            if (reboot)
                set_reboot_needed();
        }
        step(80, "pr_rm_inf");
        const std::wstring inf = ctx.windows_dir + L"INF\\";
        if (ports_registered()) {
            // A .PNF is the precompiled copy Windows makes of the .INF beside it, so the two are
            // deleted together.
            delete_file_hard(inf + L"ZORVPORT.PNF", false);
            delete_file_hard(inf + L"ZORVPORT.INF", false);
        }
        delete_file_hard(inf + L"MDMZORV.PNF", false);
        delete_file_hard(inf + L"MDMZORV.INF", false);
        // The null check matters: without a prefix the path would be the bare Uninstall key, and
        // deleting that tree would take the entries of every program with it.
        if (const char *prefix = driver_type_prefix(installed.type))
            reg_delete_tree(HKEY_LOCAL_MACHINE, uninstall_key + str_widen(prefix));
        step(90, "pr_rm_prod");
        delete_inst_files(ctx, installed, false);
        delete_setup_files(ctx);
        delete_file_hard(ctx.windows_dir + L"ZORV.INI", false);
    }
    progress_end();
    if (!(silent && result > 0))
        report = conf_error_text(result, ml("deinst_ok"), ml("deinst_ok"));
    return 0;
}

int configure_flow(const flow_context &ctx, std::wstring &report, bool restore_point)
{
    const std::wstring title = ml("dlg_title"), subtitle = ml("dlg_bgn_subtitle"), first = ml("conf_wait");
    progress_begin(&title, &subtitle, nullptr, &first);
    if (restore_point)
        restore_point_mark(12);
    // Must come first: it brings param_string in line with the options, and the ports and switches
    // stored in `installed` are taken from that string below.
    driver_options_write(wizard_options, driver_platform_here());
    installed.ports.clear();
    // Reads com_ports at 1 to 9. With the selected bit on entries 1 and 3 the list starts as {1,
    // 3}, before the parameter text is parsed for COM ports.
    for (unsigned com = 1; com <= 9; ++com)
        if (com_ports[com] & com_port_selected)
            installed.ports.push_back(com);
    // Parsed as a copy, so wizard_options.param_string stays as it is. The cut to the record's
    // length comes after the parsing.
    std::wstring words = wizard_options.param_string;
    param_parse_com_list(words, installed.ports);
    installed.switches = words.substr(0, driver_param_string_max);
    installed.msn = wizard_options.msn.substr(0, 31);
    progress_set(5, nullptr);
    int result = configure_driver(installed, installed_base_name);
    progress_set(10, nullptr);
    if (result > 0) {
        const std::vector<ras_entry> entries = dial_entries_snapshot();
        // ports_to_remove is read only after this compare of the ports as found with the new ones.
        // If it is empty, nothing is unregistered and `gone` stays empty.
        com_ports_diff(installed_old_ports, installed.ports);
        const std::vector<uint32_t> removed = port_numbers(ports_to_remove), now = port_numbers(installed.ports);
        bool reboot = false;
        if (!ctx.opt->noport && ports_registered() && !removed.empty())
            unregister_package_ports(removed.data(), static_cast<int>(removed.size()));
        progress_set(40, nullptr);
        // `gone` is filled by the removal and then handed to both the modem installation and
        // dun_adjust_entries, so the removal has to run before them.
        modem_queue gone, before, after, added;
        if (!ctx.opt->nomodem && !removed.empty())
            remove_package_modems(removed.data(), static_cast<int>(removed.size()), reboot, &gone);
        progress_set(60, nullptr);
        // The ports are refreshed before the modems are installed for the same list of ports.
        if (!ctx.opt->noport && ports_registered())
            refresh_package_ports(now.data(), static_cast<int>(now.size()));
        progress_set(80, nullptr);
        if (!ctx.opt->nomodem)
            install_package_modems(wizard_options.isdn_on, wizard_options.dsl_value != 0, now.data(),
                                   static_cast<int>(now.size()), reboot, gone, &before, &after, added);
        progress_set(95, nullptr);
        dun_adjust_entries(entries, before, after, gone, added);
        if (reboot)
            set_reboot_needed();
        // Empty skin choices (a new port's) get the edition's skin.
        skin_settings_inputs skins;
        skins.target_dir = installed.directory;
        path_add_slash(skins.target_dir);
        skins.settings = skins.target_dir + L"ZORV.INI";
        skins.skin_name = str_widen(current_record.skin_name ? current_record.skin_name : "");
        skins.ports = installed.ports;
        skin_settings_install(skins);
        // Replaced only now, because the compare above needed the old list. A further change in
        // the same run then starts from these ports.
        installed_old_ports = installed.ports;
    }
    bool restart_due = false;
    // A generation 3 driver outside NT is not stopped and started here; its new settings wait for
    // the restart of Windows.
    if (ctx.nt || installed.generation != 3) {
        for (;;) {
            // While ports are open (1) the user may close them and try again with Yes; No or
            // Cancel settles for a restart. -2 means a restart without asking. Any other value
            // ends the loop and the driver is started again.
            const int stopped = stop_service(installed);
            if (stopped == 1) {
                progress_suspend();
                const int answer = MyBoxF(MB_ICONQUESTION | MB_YESNOCANCEL, L"%s", ml("inst_closeports").c_str());
                progress_resume();
                if (answer == IDYES)
                    continue;
                restart_due = true;
            } else if (stopped == -2) {
                restart_due = true;
            }
            break;
        }
        if (!restart_due) {
            start_driver(installed);
            installed.stopped = false;
        } else {
            set_reboot_needed();
            // Result 2 is lowered to 1 when a restart is due, so that the report is chosen for 1;
            // errors and other results pass unchanged.
            if (result == 2)
                result = 1;
        }
    } else {
        set_reboot_needed();
        if (result == 2)
            result = 1;
    }
    progress_end();
    report = conf_error_text(result, ml("conf_ok_noboot"), ml("conf_ok_boot"));
    return 1;
}
