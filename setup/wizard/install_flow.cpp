/*
 * Carries out the install that the wizard has decided on: install_flow removes the old driver,
 * unpacks the package, installs the new driver, adds links, ports, modems and settings, and starts
 * the driver. It returns 1 when finished, 2 when a restart must come first, 3 when the removal of
 * the old services answered -5, and 0 on failure. The helpers share the run's inputs through in_
 * and the global records of the old driver and the wizard's choices. Progress ranges nest, so a
 * range entered must be popped unless the window is closed.
 */
#include "setup/wizard/install_flow.h"

#include "lib/aw.h"
#include "lib/net_mtu_fix.h"
#include "lib/os_info.h"
#include "lib/reg_key.h"
#include "lib/shell_helpers.h"
#include "lib/short_path.h"
#include "lib/strings.h"
#include "lib/tcpip_check.h"
#include "lib/text_file.h"
#include "setup/devreg/device_registration.h"
#include "setup/devreg/package_devices.h"
#include "setup/dialup/dun_entries.h"
#include "setup/install/archive_io_win32.h"
#include "setup/install/driver_control.h"
#include "setup/install/file_ops.h"
#include "setup/install/install_checks.h"
#include "setup/install/install_state.h"
#include "setup/install/installation_probe.h"
#include "setup/install/nt_service.h"
#include "setup/install/pre_install.h"
#include "setup/install/reg_utils.h"
#include "setup/install/setup_box.h"
#include "setup/install/shell_links.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/disk_flush.h"
#include "setup/lib/file_access.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/option_switches.h"
#include "setup/lib/restore_point.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/com_port_table.h"
#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_platform.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/file_touch.h"
#include "setup/wizard/install_check_run.h"
#include "setup/wizard/ml_text.h"
#include "setup/wizard/progress_window.h"
#include "setup/wizard/skin_settings.h"
#include "setup/wizard/tip_of_day.h"
#include "setup/wizard/wizard.h"

#include <windows.h>
#include <objbase.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <share.h>

namespace {

// Set at the start of install_flow and used unchecked by opt() and install_dir(), so no helper
// that needs them may run earlier. It points at the caller's object and is not cleared afterwards.
const install_inputs *in_ = nullptr;

// Copied one by one when the package lies unpacked beside setup; otherwise the archive supplies
// the files.
const wchar_t *const package_files[] = {L"ZORVNT.SYS",  L"ZORVDNT.EXE",  L"ZORVDW.EXE",  L"VZORV.VXD",
                                        L"MDMZORV.INF", L"ZORVPORT.INF", L"DELZORV.BAT", L"INSZORV.BAT",
                                        L"INSDSL.BAT",  L"ORDER.URL",    L"WWW_ZORV.URL"};
const wchar_t *const package_folders[] = {L"Default", L"Modern", L"css", L"images", L"techinfo"};
// A driver type's prefix is appended. The old type's key is deleted with the old driver and the
// new type's key is written after the install.
const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring ml(const char *key) { return ml_get_text_a(key); }

const setup_options &opt() { return *in_->flow.opt; }
const std::wstring &install_dir() { return in_->flow.install_dir; }

// A folder of that name counts as existing too, since just the attributes are read.
bool exists(const std::wstring &path) { return aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }


// The percentage counts within the range entered last, not over the whole install.
void step(int percent, const char *key)
{
    const std::wstring text = ml(key);
    progress_set(percent, &text);
}

void enter(int from, int to, const char *key)
{
    const std::wstring text = ml(key);
    progress_push(from, to, &text);
}

// The text goes in as an argument, so a percent sign in a path or message is not read as a format.
void error_box(const std::wstring &text) { MyBoxF(MB_ICONERROR | MB_OK, L"%s", text.c_str()); }

// Ports and port devices: Windows 9x and 2000/XP; NT 4 has none.
bool ports_registered() { return !os_info.is_nt || os_info.is_2000_or_later; }


// Moves (with "unpacked": copies, so the package folder stays whole) a file
// of the install directory elsewhere.
bool move_out(const std::wstring &target, const std::wstring &source)
{
    // A result other than 1 counts as failure.
    return copy_file_logged(target, source, copy_overwrite | (opt().unpacked ? 0u : unsigned(copy_move))) == 1;
}

// Goes through all names before answering, so that the log shows each missing file and not just
// the first.
bool required_files(const std::vector<std::wstring> &names)
{
    bool ok = true;
    for (const std::wstring &name : names)
        if (!exists(install_dir() + name)) {
            log_printf(1, "File '%S' not found", (install_dir() + name).c_str());
            log_printf(0, "\n");
            ok = false;
        }
    if (!ok)
        log_printf(1, "Required files are missing; installation cannot continue\n");
    return ok;
}

// Moves the driver into the DRIVERS folder and creates its service; the demon stays in the install
// directory. The result is 2 when both steps worked and -3 otherwise.
int install_nt(installed_driver &record)
{
    nt_driver_names names{};
    if (driver_type_names_nt(record.type, names) != 2)
        return -3;
    log_printf(1, "About to install type %d v%d, service='%S', demon='%S'\n", record.type, record.generation,
               names.service, names.demon);
    const std::wstring driver = std::wstring(names.service) + L".sys";
    // Checked before the first move, so that a missing file leaves the system directory as it was.
    if (!required_files({driver, std::wstring(names.demon) + L".exe"}))
        return -3;
    int failures = 0;
    // The result is not needed: the folder normally exists already, and if it does not, the move
    // below fails and is counted.
    aw_CreateDirectory((system_dir_slash() + L"DRIVERS").c_str(), nullptr);
    if (!move_out(system_dir_slash() + L"DRIVERS\\" + driver, install_dir() + driver))
        ++failures;
    progress_set(20, nullptr);
    // The failures of the move and of the service add up, and a single one is enough for the -3
    // below.
    failures += create_driver_service(names.service, composed_parameters(record), install_dir(), names.demon,
                                      static_cast<DWORD>(record.start_mode), record.generation);
    if (failures == 0) {
        progress_set(50, nullptr);
        delete_service_values(names.service);
        log_printf(1, "Installation successful (%d)\n", 2);
        return 2;
    }
    log_printf(1, "Installation not successful (-3)\n");
    return -3;
}

// Gives 2 or -3 as install_nt does. The VxD goes to the system directory, while the demon stays in
// the install directory and is started through the "run" line of WIN.INI.
int install_9x(installed_driver &record)
{
    driver_files_9x files{};
    if (driver_type_files_9x(record.type, files) != 2)
        return -3;
    log_printf(1, "About to install type=%d v%d, section='%S'\n", record.type, record.generation, files.base);
    const std::wstring demon = std::wstring(files.demon) + L".exe";
    if (!required_files({demon, files.vxd}))
        return -3;
    if (!move_out(system_dir_slash() + files.vxd, install_dir() + files.vxd))
        return -3;
    // Switches of the old generation that this driver no longer takes, in
    // every form a switch word has ("-kt", "-kt2", "-kt=5").
    if (installed.found && installed.generation == 3)
        for (const wchar_t *old_switch : {L"-kl", L"-ki", L"-kv", L"-kp", L"-kr", L"-kt", L"-kn"})
            cmdline_has_switch(record.switches, old_switch, false);
    std::vector<wchar_t> run(1000);
    aw_GetProfileString(L"windows", L"run", L"", run.data(), 1000);
    const std::wstring long_name = install_dir() + demon;
    log_printf(1, "longname='%S'", long_name.c_str());
    char narrow[MAX_PATH * 2] = {}, short_name[MAX_PATH * 2] = {};
    // The last byte is held back and stays zero, so the text is terminated even when the
    // conversion runs out of room.
    WideCharToMultiByte(CP_ACP, 0, long_name.c_str(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    // The "run" line separates programs by blanks, so a long path such as C:\Program Files\Zorv
    // would be taken for two; the short form has no blank.
    path_short_name_a(narrow, short_name, sizeof short_name);
    const std::wstring shorter = str_widen(short_name);
    log_printf(0, "; shortname='%S'\n", shorter.c_str());
    std::wstring line = run.data();
    // Programs already on the line are kept and the demon goes behind them: "a.exe" becomes "a.exe
    // " plus the short name. An empty line gets no leading blank.
    if (!line.empty())
        line += L" ";
    line += shorter;
    aw_WriteProfileString(L"windows", L"run", line.c_str());
    return 2;
}

// Takes over the user's files, installs the driver for the platform, then writes ZORV.INI and puts
// the INF files in place. A result of zero or less from the driver ends it before the settings are
// written. A failed INF copy comes later and still turns the result into -3.
int install_new_driver(installed_driver &record)
{
    if (installed.found && !installed.directory.empty()) {
        // The user's files move first, while the old directory is still there.
        migrate_user_files(install_dir(), installed.directory);
        // Compared without regard to case, because an install over the old directory must not try
        // to remove it. RemoveDirectory takes empty directories only, so a directory that still
        // holds files remains.
        if (aw_lstrcmpi(installed.directory.c_str(), install_dir().c_str()) != 0) {
            std::wstring bare = installed.directory;
            path_remove_slash(bare);
            aw_RemoveDirectory(bare.c_str());
        }
    }
    progress_set(10, nullptr);
    int result = os_info.is_nt ? install_nt(record) : install_9x(record);
    if (result == 1)
        set_reboot_needed();
    progress_set(80, nullptr);
    if (result <= 0) {
        progress_suspend();
        show_conf_error(result, L"", L"");
        progress_resume();
        return result;
    }
    progress_set(85, nullptr);
    const std::wstring ini = install_dir() + L"ZORV.INI";
    const std::wstring params = composed_parameters(record);
    log_printf(1, "Parameters='%S'\n", params.c_str());
    std::vector<std::pair<std::wstring, std::wstring>> values{{L"Param", params}, {L"HomeDir", install_dir()}};
    if (record.type == 4 || record.type == 6)
        values.emplace_back(L"Description", L"Zorv for Quellnet");
    values.emplace_back(L"fulllangid", std::to_wstring(in_->language_id));
    ini_write_strings(L"Zorv", values, ini);
    log_printf(1, "Settings written to file '%S'\n", ini.c_str());
    progress_set(90, nullptr);
    const std::wstring inf_dir = in_->flow.windows_dir + L"INF\\";
    aw_CreateDirectory(inf_dir.c_str(), nullptr);
    for (const wchar_t *base : {L"ZORVPORT", L"MDMZORV"}) {
        if (std::wstring(base) == L"ZORVPORT" && !ports_registered())
            continue;
        const std::wstring inf = inf_dir + base + L".INF";
        if (!move_out(inf, install_dir() + base + L".INF")) {
            log_printf(1, "Error copying file %S to %S.\n", (install_dir() + base + L".INF").c_str(), inf.c_str());
            // The loop goes on with the other INF, but the -3 stays and makes install_flow undo
            // the install.
            result = -3;
            continue;
        }
        // Windows keeps a precompiled form of an INF beside it as a PNF file. The new file time
        // and the deleted PNF make it compile the INF just copied instead of using the old form.
        touch_file(inf);
        delete_file_hard(inf_dir + base + L".PNF", false);
    }
    return result;
}

// copy_record enters the file in the install list, by which a failed install deletes its files
// again.
void copy_recorded(const std::wstring &target, const std::wstring &source)
{
    copy_file_logged(target, source, copy_overwrite | copy_record);
}

// Puts setup itself beside the driver, because the program group's links, the uninstall entry and
// the Run value start it from the install directory. An in-place run copies nothing here, since it
// already works from that directory.
void copy_setup_files()
{
    if (pre_install.zvi_only)
        return;
    const std::wstring &from = in_->setup_dir;
    if (!opt().inplace) {
        copy_recorded(install_dir() + L"ZVSETUP.INI", from + L"ZVSETUP.INI");
        progress_set(20, nullptr);
        copy_recorded(install_dir() + in_->flow.setup_program, from + in_->flow.setup_program);
        if (os_info.is_nt)
            copy_recorded(install_dir() + L"SETUP32.EXE", from + in_->flow.setup_program);
    }
    if (opt().inplace)
        return;
    progress_set(40, nullptr);
    copy_recorded(install_dir() + L"WHATSNEW.TXT", from + L"WHATSNEW.TXT");
    progress_set(60, nullptr);
    // These three are optional, so an absent one is passed over without a failed copy.
    for (const wchar_t *name : {L"SETUPML.TXT", L"OEMML.TXT", L"INSTALL.BMP"})
        if (exists(from + name))
            copy_recorded(install_dir() + name, from + name);
    progress_set(80, nullptr);
    const std::wstring &archive = in_->archive_path;
    // Takes the name behind the last slash of either kind: "D:\pack\a.dat" gives "a.dat". An
    // archive path without a slash is used whole.
    const size_t slash = archive.find_last_of(L"\\/");
    const std::wstring name = pre_install.kill_zvi ? L"ZORVDATA.FOO"
                                                   : (slash == std::wstring::npos ? archive : archive.substr(slash + 1));
    if (!opt().unpacked && exists(archive))
        copy_recorded(install_dir() + name, archive);
}

// The web address of an internet shortcut of the install directory.
std::wstring shortcut_url(const wchar_t *name)
{
    std::vector<wchar_t> url(1024);
    // The result is empty when the file or its URL entry is missing; write_uninstall_entry relies
    // on that to leave out or replace an address. Longer addresses are cut at 1023 characters.
    aw_GetPrivateProfileString(L"InternetShortcut", L"URL", L"", url.data(), 1024, (install_dir() + name).c_str());
    return url.data();
}

std::wstring documentation_page()
{
    // The low ten bits of a Windows language id are the primary language and 7 is German: 0x0407
    // (Germany) and 0x0C07 (Austria) both give 7 and the first page, 0x0409 gives 9 and the
    // second.
    return (in_->language_id & 0x3FF) == 0x07 ? L"zvini.htm" : L"zvini_e.htm";
}

// Works from a table in which each link carries its own condition. Without the group no link is
// tried; a single link that fails is logged and the others are still made.
void create_program_group_links(bool hypertrm)
{
    std::wstring group;
    if (!create_program_group(group, program_group_name))
        return;
    path_add_slash(group);
    const std::wstring setup = install_dir() + in_->flow.setup_program;
    const int number = in_->link_edition;
    // Ties a link to its edition: mode "-d" with number 6 gives "-d -type6 -nobugs".
    auto args = [number](const wchar_t *mode) { return std::wstring(mode) + L" -type" + std::to_wstring(number) + L" -nobugs"; };
    struct link {
        const char *key;
        std::wstring target, arguments;
        bool wanted;
    };
    // Asks for NT 4 with Service Pack 3, Windows 95 after build 950, or a later Windows. On
    // Windows 9x the high word of the build repeats the version, hence the mask: 0x040003B6 gives
    // 950 and fails, 0x04000457 gives 1111 and passes.
    const bool block_ok = os_info.is_nt ? (os_info.version > 400 || os_info.service_pack >= 3)
                                        : (os_info.version > 400 || (os_info.build & 0xFFFF) > 950);
    const std::wstring doc = install_dir() + L"techinfo\\" + documentation_page();
    // The configuration, removal and dial-up links follow link_record, in step with the
    // link_edition in their arguments; number blocking follows current_record.
    const link links[] = {
        {"group_conf", setup, args(L"-c"), link_record.configure_allowed != 0},
        {"group_deinstall", setup, args(L"-d"), link_record.uninstall_entry != 0},
        {"group_doc", doc, L"", exists(doc)},
        {"group_wwwzorv", install_dir() + L"WWW_ZORV.URL", L"", true},
        {"group_hypertrm", install_dir() + L"hypertrm.url", L"", hypertrm},
        {"group_dun_dsl", setup, args(L"-dundsl"), link_record.dsl_mode != 0 && number != 6},
        {"group_dun_isdn", setup, args(L"-dunisdn"), link_record.isdn_mode != 0},
        {"group_num_block", setup, args(L"-numblock"), current_record.number_blocking != 0 && block_ok},
    };
    // Shell links are COM objects. A thread that was initialised before also gets a success code
    // and owes its own CoUninitialize, while after a failure there must be none.
    const bool com = SUCCEEDED(CoInitialize(nullptr));
    for (const link &l : links) {
        if (!l.wanted)
            continue;
        // The translated text becomes the file name as well, so it must not contain a character
        // that Windows forbids in names.
        const std::wstring name = ml(l.key), path = group + name + L".lnk";
        if (!create_shell_link(path, name, l.arguments, l.target, install_dir()))
            log_printf(1, "Cannot create link '%S'\n", path.c_str());
    }
    if (com)
        CoUninitialize();
}

// Writes what the Windows list of installed programs shows and starts. The commands run setup from
// the install directory and the addresses come from shortcut files there, so the files must be in
// place first. A driver type without a prefix gets no entry.
void write_uninstall_entry(const installed_driver &record)
{
    const char *prefix = driver_type_prefix(record.type);
    if (!prefix)
        return;
    const std::wstring key = uninstall_key + str_widen(prefix);
    const std::wstring quoted = L"\"" + install_dir() + in_->flow.setup_program + L"\"";
    const std::wstring type = L" -type" + std::to_wstring(in_->link_edition);
    const std::wstring web = shortcut_url(L"WWW_ZORV.URL");
    const std::wstring update = shortcut_url(L"UPDATE.URL");
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"DisplayName",
                            package_info.product + L" DSL/ISDN Driver " + package_info.version);
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"UninstallString", quoted + L" -d" + type);
    if (current_record.configure_allowed)
        reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"ModifyPath", quoted + L" -c" + type);
    // Without a web address all three values are left out, even if an update address exists;
    // without an update address the web address stands in for it.
    if (!web.empty()) {
        reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"HelpLink", web);
        reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"UrlInfoAbout", web);
        reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"UrlUpdateInfo", update.empty() ? web : update);
    }
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"Publisher", package_maker);
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"DisplayVersion", package_info.version);
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"Comments", L"DSL and ISDN Driver with Traffic Shaping");
    reg_write_string_logged(HKEY_LOCAL_MACHINE, key, L"Readme",
                            L"file://" + install_dir() + L"techinfo\\" + documentation_page());
}

// 0, or after a refresh of the old ports' modems 2 when a modem was
// removed and not put back, 1 when none was.
int install_ports_and_modems(const installed_driver &record, modem_queue &removed, modem_queue &before,
                             modem_queue &after)
{
    // Read after install_new_driver has put its INF in place, to be compared with the revision
    // noted before the install.
    wchar_t revision[16] = {};
    read_inf_revision(in_->flow.windows_dir + L"INF\\MDMZORV.INF", revision, 16);
    // Must come before ports_to_remove is read below.
    com_ports_diff(pre_install.old_port_list, record.ports);
    // Taken before a modem is touched, because dun_adjust_entries needs the dial-up entries as
    // they were along with the changes made since.
    const std::vector<ras_entry> entries = dial_entries_snapshot();
    const std::vector<uint32_t> gone = port_numbers(ports_to_remove), now = port_numbers(record.ports);
    const std::vector<uint32_t> old_ports(pre_install.old_port_list.begin(), pre_install.old_port_list.end());
    bool reboot = false, refreshed = false;
    step(5, "pr_rm_obs_ports");
    if (!opt().noport && ports_registered() && !gone.empty())
        unregister_package_ports(gone.data(), static_cast<int>(gone.size()));
    step(25, "pr_rm_obs_modems");
    if (!opt().nomodem) {
        if (!gone.empty())
            remove_package_modems(gone.data(), static_cast<int>(gone.size()), reboot, &removed);
        // Another modem INF than the one found before: the old ports'
        // modems are registered again from the new one.
        if (current_record.port_refresh && !old_ports.empty() && in_->inf_revision_before != revision) {
            log_printf(1, "Modem INF revision '%S' replaces '%S': refreshing the modems\n", revision,
                       in_->inf_revision_before.c_str());
            // Takes out the modems of all old ports, including those still in use. The queue goes
            // on to install_package_modems, which puts back what is still wanted.
            remove_package_modems(old_ports.data(), static_cast<int>(old_ports.size()), reboot, &removed);
            refreshed = true;
        }
    }
    Sleep(2000); // the class installers settle before the ports come back
    step(50, "pr_add_ports");
    // Covers all current ports, not just those that are new.
    if (!opt().noport && ports_registered())
        refresh_package_ports(now.data(), static_cast<int>(now.size()));
    step(75, "pr_add_modems");
    modem_queue added;
    if (!opt().nomodem) {
        // What is still in "removed" after this call counts as gone for good: it is logged below
        // and listed in the notes.
        install_package_modems(wizard_options.isdn_on, wizard_options.dsl_value != 0, now.data(),
                               static_cast<int>(now.size()), reboot, removed, &before, &after, added);
        if (in_->edition == 6)
            WriteRasFound();
    }
    step(90, "pr_dun_modems");
    // Comes after the modems are back, since it needs both the old and the new names to move the
    // entries over.
    dun_adjust_entries(entries, before, after, removed, added);
    if (reboot)
        set_reboot_needed();
    if (opt().installras) {
        step(95, "pr_inst_ras");
        install_ras_nt();
    }
    for (const modem_record &m : removed)
        log_printf(1, "Modem \"%S\" has been removed and not reinstalled.\n", m.description.c_str());
    if (!refreshed)
        return 0;
    return removed.empty() ? 1 : 2;
}

// The restart state and the RunOnce entry that resumes the install after a
// reboot, with this run's arguments: 2.
int arrange_resume()
{
    // The window is closed for good here, so install_flow returns right after this function.
    progress_end();
    icon_box(nullptr, ml("inst_reboot"), setup_title, MB_OK | MB_ICONINFORMATION);
    driver_options_write(wizard_options, driver_platform_here());
    const std::wstring &file = in_->restart_state;
    // The nine port bytes with their check byte: a damaged value reads as
    // no state rather than as other ports.
    const std::string ports(reinterpret_cast<const char *>(com_ports + 1), com_port_last);
    // One save of the whole state: a kill leaves the old state or the new one.
    std::vector<std::pair<std::wstring, std::wstring>> state;
    auto put = [&state](const wchar_t *key, const std::wstring &value) { state.emplace_back(key, value); };
    auto flag = [](bool on) { return std::wstring(on ? L"1" : L"0"); };
    // The resumed run gets this file through -load, so a choice that is not stored here does not
    // reach it that way.
    put(L"InstDir", install_dir());
    put(L"MSN", wizard_options.msn);
    put(L"Param", wizard_options.param_string);
    put(L"ComPorts", hex_with_check(ports));
    put(L"OldDir", installed.directory);
    put(L"ZviOnly", flag(pre_install.zvi_only));
    put(L"KillZvi", flag(pre_install.kill_zvi));
    put(L"SetupDunDSL", flag(pre_install.setup_dun_dsl));
    put(L"SetupDunISDN", flag(pre_install.setup_dun_isdn));
    put(L"KillInstFiles", flag(opt().killinstfiles));
    put(L"Type", std::to_wstring(pre_install.new_type));
    put(L"StartMode", std::to_wstring(pre_install.start_mode));
    put(L"NewInsttype", std::to_wstring(pre_install.link_edition_number));
    ini_write_strings(L"RunOnce", state, file);
    // Program and state file quoted: a blank in either path must neither run
    // another program nor cut the state file's name.
    const std::wstring command = L"\"" + in_->setup_dir + in_->flow.setup_program + L"\" " + in_->extra_args +
                                 L" -i -type" + std::to_wstring(in_->edition) +
                                 L" -noreboot -nobugs -load:\"" + file + L"\"";
    // Windows removes a RunOnce value before it runs the command, so the resume happens once. The
    // value belongs to the current user and waits for that user's next logon.
    reg_write_string_logged(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L"Zorv",
                            command);
    log_info_box(ml("inst_runonce"), nullptr);
    set_reboot_needed();
    return 2;
}

// Unpacks the package into the install directory: 0, or 1 after the error
// box.
int unpack(text_file &list)
{
    enter(20, 40, "foo_extract");
    const std::wstring list_path = install_dir() + L"_INSTFIL.LST";
    if (!opt().unpacked) {
        std::FILE *f = nullptr;
        if (!opt().inplace) {
            // Append mode keeps the names that an earlier install into the same directory has
            // listed.
            f = aw_fsopen(list_path.c_str(), L"ab", _SH_DENYNO);
            // A list that exists but does not open is deleted and begun anew. If that fails too, f
            // stays null and the archive is unpacked without a list.
            if (!f && exists(list_path)) {
                aw_DeleteFile(list_path.c_str());
                f = aw_fsopen(list_path.c_str(), L"ab", _SH_DENYNO);
            }
            // The list names itself, so that deleting by the list takes it away as well.
            if (f)
                std::fputs("_INSTFIL.LST\n", f);
        }
        // With zvi_only just the .ZVI files are unpacked, and those already present are not
        // overwritten.
        const int result = run_labour('x', in_->archive_path, pre_install.zvi_only ? "*.ZVI" : "*", nullptr,
                                      install_dir(), nullptr, nullptr, f, !pre_install.zvi_only);
        // Closed before the same file is opened again below, so that the names still buffered are
        // on disk when the next ones are appended.
        if (f)
            std::fclose(f);
        if (pre_install.new_type != 11)
            aw_DeleteFile((install_dir() + L"OEM.TXT").c_str());
        if (result != 0) {
            progress_end();
            error_box(ml("foo_badarc"));
            return 1;
        }
    }
    if (!opt().inplace && list.open(list_path, _O_RDWR | _O_CREAT)) {
        list.seek(0, SEEK_END);
        if (opt().unpacked)
            list.write_string(L"_INSTFIL.LST\n");
        // From here on the copies made with copy_record reach the list. The object belongs to
        // install_flow, so close_list must withdraw this pointer before the object goes.
        setup_state.file_list = &list;
        setup_state.install_dir = install_dir();
    }
    if (opt().unpacked && !opt().inplace) {
        const std::wstring &from = in_->setup_dir;
        if (!pre_install.zvi_only) {
            for (const wchar_t *name : package_files)
                copy_file_logged(install_dir() + name, from + name, copy_overwrite | copy_record);
            for (const wchar_t *folder : package_folders)
                copy_files_wild(install_dir() + folder + L"\\", from + folder + L"\\*.*", copy_overwrite | copy_record);
        }
        // As with the archive, a .ZVI file already present is kept when zvi_only is set.
        copy_files_wild(install_dir(), from + L"*.ZVI", copy_record | (pre_install.zvi_only ? 0u : unsigned(copy_overwrite)));
    }
    // Driver types other than 11 and 12 keep no .ZVI files; kill_zvi removes them for these two as
    // well.
    if (pre_install.kill_zvi || (pre_install.new_type != 11 && pre_install.new_type != 12)) {
        log_printf(1, "kill_zvi=%u, MyDet.type=%u\n", unsigned(pre_install.kill_zvi), unsigned(installed.type));
        if (count_files(install_dir() + L"*.ZVI", false))
            delete_files_wild(install_dir() + L"*.ZVI", 1);
    }
    progress_pop();
    return 0;
}

// The other PPPoE driver with event logging on for an adapter: it floods
// the event log with every packet.
bool raspppoe_logging()
{
    const std::wstring adapters = L"SYSTEM\\CurrentControlSet\\Services\\RMSPPPoE\\Parameters\\Adapters";
    reg_key key;
    if (!key.open(HKEY_LOCAL_MACHINE, adapters, KEY_READ))
        return false;
    bool logging = false;
    // Ends at the first error, which is normally the one that says there are no more subkeys.
    for (DWORD i = 0;; ++i) {
        wchar_t name[257];
        // Set anew in each round, because the call replaces it with the length of the name found.
        // Key names have at most 255 characters, so 257 leave room for the terminator.
        DWORD chars = 257;
        if (aw_RegEnumKeyEx(key.handle, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        reg_key adapter;
        DWORD value = 0;
        if (!adapter.open(key.handle, name, KEY_READ) || adapter.get_dword(L"EventLogging", value) != 0)
            continue;
        log_printf(1, "RASPPPoE found on %S, logging is %u\n", name, unsigned(value));
        // Values 2 and 3 have the bit, 1 does not. The loop goes on after a hit so that the log
        // shows the remaining adapters too.
        if (value & 2) // bit 1
            logging = true;
    }
    return logging;
}

// A modem of the other PPPoE client is installed.
bool poet_adapter_installed()
{
    MultiStringW mfgs, descriptions, ports;
    // A failed query counts as no such modem, so at worst the note is left out.
    if (GetInstalledModems(mfgs, descriptions, ports) != 0)
        return false;
    for (int i = 0; i < descriptions.getCount(); ++i) {
        const wchar_t *d = descriptions.getAt(i);
        if (d && (wide_string_compare(d, L"iVasion PoET Adapter #1") == 0 ||
                  wide_string_compare(d, L"iVasion PoET Adapter #2") == 0))
            return true;
    }
    return false;
}

// Collects the remarks on the finished install: renamed modems, removed modems, HyperTerminal,
// then the other PPPoE drivers. The text is empty when nothing applies, and each modem line is cut
// at 1023 characters.
std::wstring notes_text(bool old_hyperterm, const modem_queue &removed, const modem_queue &before,
                        const modem_queue &after)
{
    std::wstring notes;
    if (!after.empty()) {
        notes += ml("inst_mdmrename_list");
        // The two queues pair up by index. With two modems before and three after, the third line
        // has an empty old name instead of reading past the end.
        for (size_t i = 0; i < after.size(); ++i)
            notes += ml_text_checked("inst_mdmrename_entry",
                                     {i < before.size() ? before[i].description : L"", after[i].description,
                                      after[i].port})
                         .substr(0, 1023);
        notes += L"\n";
    }
    if (!removed.empty()) {
        notes += ml("inst_mdmremove_list");
        for (const modem_record &m : removed)
            notes += ml_text_checked("inst_mdmremove_entry", {m.description, m.port}).substr(0, 1023);
        notes += L"\n";
    }
    if (old_hyperterm)
        notes += ml("inst_hypertrm");
    if (os_info.is_nt && raspppoe_logging())
        notes += ml("inst_raspppoe");
    // Windows 2000 is tested before NT because is_nt holds there too; the other order would give
    // it the NT text.
    if (wizard_options.dsl_value != 0 && current_record.poet_warning && poet_adapter_installed())
        notes += ml("inst_winpoet1") + ml(os_info.is_2000_or_later ? "inst_winpoetall"
                                          : os_info.is_nt          ? "inst_winpoetnt"
                                                                   : "inst_winpoet95");
    return notes;
}

// TCP/IP tuning after the install: the 9x dial-up adapter's MTU, the
// receive window for the medium, NetBIOS off on WAN adapters.
// The checker writes a line in pieces: the stamp goes only before a line's
// first piece.
bool tcp_line_start = true;

// Handed to the checker as its output function. The pieces "MTU " and "1500\n" go out with levels
// 1 and 0, so they form one stamped line, and the next piece starts a new one.
int tcp_output(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // The result is the full length even when the text was cut at 1023 characters, as a caller
    // expects from printf.
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return n;
    log_printf(tcp_line_start ? 1 : 0, "%s", text);
    const size_t length = strlen(text);
    // An empty piece leaves the state alone; otherwise a newline as the last character decides.
    tcp_line_start = length == 0 ? tcp_line_start : text[length - 1] == '\n';
    return n;
}

void tcpip_tuning(std::wstring &notes)
{
    if (!wizard_options.tcpip_tuning)
        return;
    if (os_info.is_9x && net_mtu_fix(true)) {
        log_printf(1, "IPMTU setting changed to 1500.\n");
        if (current_record.mtu_message)
            notes += ml("inst_mtuchanged");
    }
    log_printf(1, "Checking TCP/IP settings in registry...\n");
    // An earlier report may have ended in the middle of a line, so the state is reset.
    tcp_line_start = true;
    tcpcheck check(tcp_output, tcpcheck_os_table());
    tcpcheck_report(check);
    uint32_t window = 0;
    // The window is an output and is used just when the call says that a change is due.
    if (tcpcheck_advise(check, "user supplied value", wizard_options.dsl_value != 0 ? 93000 : 16000, 200, window))
        tcpcheck_apply(check, window);
    else
        log_printf(1, "Everything was in order, no need to change settings\n");
    // The order of the conditions matters: the function is called on Windows 2000 or later only,
    // and the second time only if the first call gave 0.
    if (os_info.is_nt && os_info.is_2000_or_later && netbt_wan_options(true) == 0 && netbt_wan_options(false) == 1)
        log_printf(1, "NetBT disabled for WAN adapters.\n");
}

// Withdraws the shared pointer before closing, so that a later copy cannot write to a closed list.
// It is also called after an in-place run, which has opened no list.
void close_list(text_file &list)
{
    if (setup_state.file_list == &list)
        setup_state.file_list = nullptr;
    list.close();
}

} // namespace

// Set here for edition 22 after a complete install; otherwise it keeps the value it had.
std::wstring program_at_exit;
// A check run returns 1 just as a complete install does, so the caller needs this flag to tell
// them apart.
bool install_check_run_only = false;

// Runs the archive code inside setup as if called with an archive name and a member pattern; the
// command letter travels in the state instead of the arguments. Returns 0 on success. The two
// counters may be null and are filled even when the run failed.
int run_labour(char command, const std::wstring &archive, const char *pattern, uint64_t *stats,
               const std::wstring &target, unsigned long *matched, unsigned long *skipped, std::FILE *list_file,
               bool overwrite)
{
    archive_state state;
    state.archive_command = command;
    state.archive_stats = stats;
    state.archive_target_dir = target;
    state.archive_list_file = list_file;
    state.archive_overwrite = overwrite;
    archive_io_win32 io;
    // Own copies, because argv needs writable characters that last as long as the call. The
    // pattern must not be null.
    std::string path = str_narrow(archive), member = pattern;
    char program[] = "setup";
    char *argv[] = {program, path.data(), member.data(), nullptr};
    const int result = labour(state, io, 3, argv);
    if (matched)
        *matched = state.archive_matched;
    if (skipped)
        *skipped = state.archive_skipped;
    return result;
}

// The text in "notes" is set only by a complete install; the other exits leave it as the caller
// passed it.
int install_flow(const install_inputs &in, std::wstring &notes)
{
    in_ = &in;
    const flow_context &flow = in.flow;
    delete_file_hard(flow.windows_dir + L"ZVSETUP.LOG", false);
    // A check run that found neither a CAPI nor an installation only
    // prepares the next one.
    const bool late_check = (opt().checkisdn || opt().checkdsl) && pre_install.late_check;
    if (late_check)
        log_printf(1, "ISDN/DSL late checker selected.\n");
    const std::wstring title = ml("dlg_title"), subtitle = ml("dlg_bgn_subtitle"), advert = ml("dlg_inst_advert"),
                       first = ml("pr_go");
    progress_begin(&title, &subtitle, &advert, &first);
    step(0, "pr_restart_point");
    // Nothing happens between begin and end: the point marks the system before the first change
    // and does not span the install.
    restore_point_begin(setup_restore_point, L"Zorv", nullptr, 0);
    restore_point_end(setup_restore_point);
    flush_all_disks(nullptr);

    const bool keep = installed.found && installed.start_mode != 4;
    if (!pre_install.zvi_only && installed.found) {
        step(5, "pr_unreg_old_drv");
        // A box closes the window for as long as it is shown.
        const int removed =
            remove_driver_services(installed, keep, opt().silent, installed_base_name, progress_suspend);
        // The answer -5 ends the install without an error box from here. Other answers below 1 are
        // shown, and the install goes on.
        if (removed == -5) {
            progress_end();
            return 3;
        }
        if (removed < 1) {
            progress_suspend();
            show_conf_error(removed, L"", L"");
        }
        // Called on the good path too, since remove_driver_services was given progress_suspend and
        // may have hidden the window for a box of its own.
        progress_resume();
        // Looked up by the old type: if the new type has another prefix, the old entry would
        // otherwise stay beside the new one.
        if (const char *prefix = driver_type_prefix(installed.type))
            reg_delete_tree(HKEY_LOCAL_MACHINE, uninstall_key + str_widen(prefix));
        std::wstring old_dir = installed.directory, setup_dir = in.setup_dir;
        path_add_slash(old_dir);
        // With setup running from the old directory, deleting there would take away the files it
        // is about to install from. The added backslash makes "C:\Zorv" and "C:\Zorv\" compare as
        // equal.
        if (!opt().inplace && aw_lstrcmpi(old_dir.c_str(), setup_dir.c_str()) != 0) {
            step(10, "pr_del_files");
            delete_inst_files(flow, installed, true);
            delete_setup_files(flow);
        }
    }
    // Both are leftovers of an earlier run; whichever is still wanted is written again further
    // down.
    totd_delete_run_values();
    clear_install_check_run();
    // The three version tests together leave just the Windows 98 releases.
    if (os_info.is_9x && os_info.is_98_or_later && !os_info.is_me_or_later && !dial_up_adapter_present()) {
        step(15, "pr_inst_dun");
        install_dun_9x(flow);
    }

    std::wstring bare = install_dir();
    path_remove_slash(bare);
    if (!is_directory(bare) && make_dir_chain(bare) != 0) {
        // Fetched before the window is closed, because later calls may change errno.
        const std::wstring reason = str_widen(strerror(errno));
        progress_end();
        error_box(ml_text_checked("dir_create_error", {bare, reason}));
        return 0;
    }
    if (!change_dir(install_dir())) {
        progress_end();
        error_box(ml_text_checked("dir_cd_error", {bare, 0}));
        return 0;
    }

    // An NT driver that is still loaded cannot be replaced before the
    // restart: the install goes on after it. On Windows 9x the new files go
    // in now and the restart loads them (the driver is then not started).
    if (flow.nt && !pre_install.zvi_only && !late_check) {
        bool reboot = false;
        if (test_open(pre_install.new_type, keep, reboot) == 0 || reboot)
            set_reboot_needed();
        // Without the test for "resumed" a driver that is still loaded after the restart would ask
        // for another one, again and again.
        if (reboot_is_needed() && !pre_install.resumed)
            return arrange_resume();
    }

    // Once unpack has succeeded, setup_state may point at this object, so each return from there
    // on calls close_list first.
    text_file list;
    if (unpack(list) != 0)
        return 0;

    const std::wstring drv = ml("pr_inst_new_drv");
    progress_push(40, 95, &drv);
    // Built up apart from "installed", because the steps below still need the old driver's
    // generation and directory.
    installed_driver record;
    record.found = true;
    record.directory = install_dir();
    record.description = package_info.product;
    record.version = package_info.version;
    record.generation = 4;
    record.type = pre_install.new_type;
    record.start_mode = pre_install.start_mode;
    driver_options_write(wizard_options, driver_platform_here());
    // The index is the port number and the ports come out ascending: COM3 and COM5 selected give
    // 3, 5.
    for (unsigned com = 1; com <= 9; ++com)
        if (com_ports[com] & com_port_selected)
            record.ports.push_back(com);
    // A copy, so that the wizard's own parameter string is not altered by the parsing.
    std::wstring words = wizard_options.param_string;
    param_parse_com_list(words, record.ports);
    // Longer switches, like a longer MSN below, are cut and not refused.
    record.switches = words.substr(0, 512);
    record.msn = wizard_options.msn.substr(0, 31);
    log_printf(1, "Parameters='%S'\n", record.switches.c_str());

    // No driver is installed on this path: setup and the package are put in place and the run at
    // the next start does the rest.
    if (late_check) {
        // The progress window stays for the caller.
        copy_setup_files();
        // The false stands for ISDN not checked yet, which puts -checkisdn on the command line.
        set_install_check_run(install_dir(), flow.setup_program, opt(), false);
        install_check_run_only = true;
        close_list(list);
        return 1;
    }

    enter(5, 20, "pr_reg_drv");
    // With zvi_only the driver is left alone and the step counts as a success.
    const int installed_result = pre_install.zvi_only ? 2 : install_new_driver(record);
    progress_pop();
    if (installed_result < 1) {
        step(95, "pr_clean_up");
        // Closed before it is read below, so that all names are on disk and the list file itself
        // can be deleted.
        close_list(list);
        std::wstring setup_dir = in.setup_dir;
        path_remove_slash(setup_dir);
        // Setup steps out of the install directory first, since Windows cannot remove a process's
        // current directory. If that fails, or if the package came unpacked, no file is deleted.
        if (!opt().unpacked && change_dir(setup_dir)) {
            std::vector<std::wstring> names;
            // The whole list: every unpacked file goes again.
            read_file_list(install_dir() + L"_INSTFIL.LST", names, static_cast<size_t>(-1));
            delete_listed_files(install_dir(), false, names);
        }
        progress_end();
        return 0;
    }

    enter(20, 30, "pr_cpy_files");
    copy_setup_files();
    // Decides both the extra link in the program group and the remark in the notes.
    const bool old_hyperterm = current_record.check_terminal && hyperterm_check();
    progress_pop();

    enter(40, 50, "pr_cr_group");
    create_program_group_links(old_hyperterm);
    if (current_record.uninstall_entry)
        write_uninstall_entry(record);
    progress_pop();

    modem_queue removed, before, after;
    enter(50, 90, "pr_add_pm");
    install_ports_and_modems(record, removed, before, after);
    progress_pop();

    const std::wstring ini = install_dir() + L"ZORV.INI";
    skin_settings_inputs skins;
    skins.settings = ini;
    skins.target_dir = install_dir();
    // The old directory is still known here because "installed" has not been replaced yet.
    if (installed.found && !installed.directory.empty()) {
        skins.old_dir = installed.directory;
        path_add_slash(skins.old_dir);
    }
    skins.skin_name = str_widen(current_record.skin_name ? current_record.skin_name : "");
    for (unsigned com : record.ports)
        skins.ports.push_back(com);
    skins.during_install = true;
    skins.german = (in.language_id & 0x3FF) == 0x07;
    skin_settings_install(skins);

    ini_write_strings(L"Setup", {{L"Path", install_dir() + flow.setup_program}, {L"Type", std::to_wstring(in.edition)}},
                      ini);
    // Ordinary users may change the settings (write, append, extended
    // attributes, attributes), never the file's owner, access list or
    // existence: the driver reads its parameter string from this file.
    const DWORD users_write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
    // Stops the build if the sum of the rights changes: 2 + 4 + 16 + 256 = 278.
    static_assert(users_write == 278);
    grant_users_access(ini, users_write, SET_ACCESS, true);
    const std::wstring global = install_dir() + L"global.ini";
    // Rights can be set on an existing file only, so an empty one is created; one with contents is
    // left as it is.
    if (!exists(global)) {
        if (std::FILE *g = aw_fsopen(global.c_str(), L"ab", _SH_DENYNO))
            std::fclose(g);
    }
    grant_users_access(global, users_write, SET_ACCESS, true);
    if (in.edition == 6)
        skin_reset(ini);

    // False just on Windows 9x over an old driver of generation 3, which stays loaded until the
    // restart.
    const bool start_now = flow.nt || !installed.found || installed.generation != 3;
    if (!reboot_is_needed() && start_now) {
        step(90, "pr_start_drv");
        Sleep(500); // the new files settle before the driver reads them
        start_driver(record);
    } else {
        // Also reached when start_now alone was false, and then nothing has asked for the restart
        // yet.
        set_reboot_needed();
    }
    progress_pop();

    step(95, "pr_chk_sw");
    // Must come before the tuning: this assigns the text, whereas tcpip_tuning appends its MTU
    // remark to it.
    notes = notes_text(old_hyperterm, removed, before, after);
    tcpip_tuning(notes);
    if (current_record.totd_run)
        totd_set_run_value(install_dir(), 1, flow.setup_program, in.link_edition);
    delete_file_hard(flow.windows_dir + L"ZORV.INI", false);
    progress_end();
    if (in.edition == 22)
        program_at_exit = in.setup_dir + L"Installer.exe";
    close_list(list);
    // The last step, since from here on the record describes the new driver.
    installed = record;
    return 1;
}
