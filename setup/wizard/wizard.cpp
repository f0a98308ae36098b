#include "setup/wizard/wizard.h"

#include "lib/aw.h"
#include "lib/strings.h"
#include "setup/dialup/block_page.h"
#include "setup/dialup/dun_entries.h"
#include "setup/dialup/dun_page.h"
#include "setup/dialup/dun_proposals.h"
#include "setup/dialup/number_block.h"
#include "setup/install/archive_io_win32.h"
#include "setup/install/archive_reader.h"
#include "setup/install/capi_probe.h"
#include "setup/install/file_ops.h"
#include "setup/install/install_checks.h"
#include "setup/install/installation_probe.h"
#include "setup/install/nt_service.h"
#include "setup/install/pre_install.h"
#include "setup/install/setup_box.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_text.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/option_switches.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_test_layer.h"
#include "setup/wizard/com_port_table.h"
#include "setup/wizard/com_probe_system.h"
#include "setup/wizard/driver_flows.h"
#include "setup/wizard/driver_platform.h"
#include "setup/wizard/install_flow.h"
#include "setup/wizard/progress_window.h"
#include "setup/install/driver_control.h"
#include "setup/wizard/installed_driver.h"
#include "setup/wizard/menu_page.h"
#include "setup/wizard/ml_format.h"
#include "setup/wizard/ml_text.h"
#include "setup/wizard/wizard_pages.h"

#include <windows.h>

#include <cerrno>
#include <share.h>
#include <cstring>
#include <memory>

edition_record current_record;
edition_record link_record;
driver_options wizard_options;
package_texts package_info;

namespace {

wizard_context *ctx;
int language_id = 0;
int package_zvi_count = 0;
std::wstring installed_dir_default; // the stopped installation's directory
std::wstring inf_revision_before; // the modem INF's revision before the install
installed_driver restart_record;    // started again when setup ends without installing
int previous_state = 0;
int end_state = -1;
bool from_menu = false, changed = false, work_done = false, reboot_needed = false;
std::wstring install_dir;      // with trailing backslash
bool dir_chosen = false;       // the directory is chosen once per run
int next_dir_source = 0;       // the directory's next candidate (a dir_source)
int dir_offset = 0;
bool advert_answer = false;
uint64_t cluster_totals[8] = {};
std::wstring licence_text;
FILE *package_archive = nullptr; // open from the package test to the end

std::wstring ml(const char *key) { return ml_get_text_a(key); }

bool ml_missing(const std::wstring &text) { return text.rfind(L"*** ml:", 0) == 0; }

std::wstring page_title()
{
    std::wstring title = ml("dlg_title");
    return ml_missing(title) ? setup_title : title;
}

std::wstring ml_text_with(const char *key, const std::vector<ml_value> &values)
{
    return ml_text_checked(key, values);
}

void error_box_ml(const char *key, const std::vector<ml_value> &values = {})
{
    MyBoxF(MB_ICONERROR | MB_OK, L"%s", ml_text_with(key, values).c_str());
}

void info_box_ml(const char *key) { log_info_box(ml(key), nullptr); }

void frame(wiz_page &page, const char *advert, const char *back, const char *cancel, const char *ok,
           const char *subtitle)
{
    page.title = page_title();
    page.advert = advert ? ml(advert) : L"";
    page.back_caption = back ? ml(back) : L"";
    page.cancel_caption = cancel ? ml(cancel) : L"";
    page.ok_caption = ok ? ml(ok) : L"";
    page.subtitle = subtitle ? ml(subtitle) : L"";
}

HWND desktop() { return GetDesktopWindow(); }

std::wstring without_slash(std::wstring path)
{
    path_remove_slash(path);
    return path;
}

std::wstring with_slash(std::wstring path)
{
    path_add_slash(path);
    return path;
}

bool exists(const std::wstring &path) { return aw_access(path.c_str(), 0) == 0; }

// ---------------------------------------------------------------------------
// The package


std::wstring version_string(const std::vector<BYTE> &block, WORD lang, WORD cp, const char *name)
{
    char query[96];
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", lang, cp, name);
    char *value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(const_cast<BYTE *>(block.data()), query, reinterpret_cast<void **>(&value), &size) || !value)
        return {};
    return str_widen_string(std::string(value, strnlen(value, size)));
}

// The driver file's version block: product name, version and build.
bool read_version(const std::wstring &path)
{
    log_wprintf(1, L"Driver to install '%s'", path.c_str());
    if (!log_file_version(path))
        return false;
    std::string file = str_narrow(path);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data()))
        return false;
    WORD *translation = nullptr;
    UINT length = 0;
    WORD lang = 0x0409, cp = 1252;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) &&
        translation && length >= 4) {
        lang = translation[0];
        cp = translation[1];
    }
    package_info.product = version_string(block, lang, cp, "ProductName");
    package_info.version = version_string(block, lang, cp, "ProductVersion");
    const std::wstring file_version = version_string(block, lang, cp, "FileVersion");
    const size_t dot = file_version.rfind(L'.');
    package_info.build = dot == std::wstring::npos ? file_version : file_version.substr(dot + 1);
    log_wprintf_lines(L"Product '%s', version '%s', build '%s'\n", package_info.product.c_str(),
                      package_info.version.c_str(), package_info.build.c_str());
    return !package_info.product.empty() || !package_info.version.empty();
}

// One member of the package into the temporary directory: kind 0 the
// licence, 1 the notes (their text then goes into licence_text), 4 the
// driver file. 0 done, 1 an error, 2 the member is missing.
int unpack_package_member(int kind, bool reflow)
{
    const std::wstring member = kind == 0 ? L"LICENSE.TXT" : kind == 1 ? L"OEM.TXT" : ctx->driver_file_name;
    log_wprintf(1, L"Unpacking license. File = [%s], Type = %d, Format = %s\n",
                ctx->opt->unpacked ? L"NULL" : ctx->edition.archive_path.c_str(), kind, reflow ? L"true" : L"false");
    const std::wstring target = ctx->temp_dir + member;
    if (ctx->opt->unpacked) {
        log_wprintf(1, L"Calling MyCopyFile, File = [%s], Src = [%s].\n", member.c_str(), ctx->setup_dir.c_str());
        if (!copy_file_logged(target, ctx->setup_dir + member, copy_overwrite))
            return 2;
    } else {
        unsigned long matched = 0, skipped = 0;
        const std::string name = str_narrow(member);
        log_printf(1, "Calling labour, nargc = %d, nargv[2] = [%s]\n", 3, name.c_str());
        const int result = run_labour('x', ctx->edition.archive_path, name.c_str(), nullptr, ctx->temp_dir, &matched,
                                      &skipped);
        log_printf(1, "labour returned %d.\n", result);
        if (kind == 0 && matched != 1 && result == 0)
            return 2;
        if (result != 0 || skipped || matched < 1) {
            log_wprintf(1, L"Problems unpacking %s: ret=%d, skipped=%d, cnt=%d\n", member.c_str(), result,
                        static_cast<int>(skipped), static_cast<int>(matched));
            return 1;
        }
    }
    if (kind == 4)
        return 0;
    log_wprintf(1, L"Opening [%s].\n", target.c_str());
    FILE *f = aw_fsopen(target.c_str(), L"rb", _SH_DENYNO);
    if (!f) {
        log_wprintf(1, L"Cannot open file '%s'\n", target.c_str());
        return 1;
    }
    // The whole file: its length first, so that a read that comes short of
    // it is told from the end of the file.
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    const bool sized = length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    // Whatever text an earlier fill left goes here (the page gives up its
    // own when it closes).
    log_printf(1, "Freeing LicBuf.\n");
    licence_text.clear();
    std::string bytes(sized ? static_cast<size_t>(length) : 0, '\0');
    log_printf(1, "Allocating LicBuf (%d words).\n", static_cast<int>(bytes.size() + 1));
    const bool complete = sized && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    aw_DeleteFile(target.c_str());
    if (!complete) {
        log_wprintf(1, L"Error reading %s\n", target.c_str());
        return 1;
    }
    for (unsigned char c : bytes)
        licence_text += wchar_t(c);
    if (reflow) {
        log_printf(1, "Formatting licence.\n");
        licence_text = licence_reflow(licence_text);
    }
    log_printf(1, "Unpacking licence finished.\n");
    return 0;
}

// The driver file to install must be readable and carry its version
// texts, which become the package texts.
bool driver_file_check()
{
    if (ctx->opt->unpacked)
        return read_version(ctx->setup_dir + ctx->driver_file_name);
    const std::wstring temp = ctx->temp_dir + ctx->driver_file_name;
    const bool ok = unpack_package_member(4, false) == 0 && read_version(temp);
    aw_DeleteFile(temp.c_str());
    return ok;
}

std::wstring errno_text() { return str_widen(strerror(errno)); }

bool open_package()
{
    if (ctx->opt->unpacked) {
        if (!driver_file_check()) {
            errno = ENOENT;
            error_box_ml("foo_nodriver", {ctx->setup_dir + ctx->driver_file_name, errno_text()});
            return false;
        }
    } else {
        const std::wstring &archive = ctx->edition.archive_path;
        package_archive_close();
        package_archive = aw_fsopen(archive.c_str(), L"rb", _SH_DENYNO);
        if (!package_archive) {
            error_box_ml("foo_openerror", {archive, errno_text()});
            return false;
        }
        unsigned long zvi = 0;
        bool good = run_labour('v', archive, "*", cluster_totals, L"", nullptr, nullptr) == 0 &&
                    run_labour('v', archive, "*.ZVI", nullptr, L"", &zvi, nullptr) == 0;
        if (good)
            log_printf(1, "The archive contains %d ZVI file%s\n", static_cast<int>(zvi), zvi == 1 ? "" : "s");
        package_zvi_count = static_cast<int>(zvi);
        for (const std::wstring &name : {ctx->setup_dir + L"SETUPML.TXT", ctx->setup_dir + L"OEMML.TXT", archive,
                                         ctx->setup_dir + L"WHATSNEW.TXT", ctx->setup_dir + ctx->setup_exe_name})
            add_cluster_sizes(cluster_totals, file_size_of(name));
        for (uint64_t size : {1200, 0x4000, 1000, 2800, 1024, 1024, 1000, 2000, 8000})
            add_cluster_sizes(cluster_totals, size);
        if (!good || !driver_file_check()) {
            package_archive_close();
            error_box_ml("foo_testbad");
            return false;
        }
    }
    if (current_record.driver_type == 12 && package_info.product.find(L" (Yar)") == std::wstring::npos)
        current_record.driver_type = 11;
    return true;
}

// ---------------------------------------------------------------------------
// The pre-install decision

bool capi_for_switches(std::wstring &switches)
{
    capi_detect_switches which;
    which.no_dll = ctx->opt->nocapidll;
    which.no_kernel_mode = ctx->opt->nokernelmodecapi;
    which.nt = ctx->nt;
    return capi_detect_param(which, ctx->opt->noisdn, ctx->opt->nocapicheck, switches);
}

bool find_for_pre_install(installed_driver &record) { return find_installation(record, installed_base_name); }

// The rights, then the decision on top of which installation the install
// goes, with which ports and switches.
int state_1002()
{
    if (!check_rights_and_scm(*ctx->opt, ctx->nt))
        return -1;
    com_probe_from_system();
    pre_install_system.find_installed = find_for_pre_install;
    pre_install_system.capi_detect = capi_for_switches;
    pre_install_inputs in;
    in.options = ctx->opt;
    in.edition = &current_record;
    in.zvi_count = package_zvi_count;
    in.nt = ctx->nt;
    in.platform = driver_platform_here();
    const int result = pre_install_check(in, installed, wizard_options);
    if (result != pre_install_resume)
        pre_install.link_edition_number = ctx->edition.edition;
    else if (pre_install.link_edition_number != ctx->edition.edition)
        link_record = edition_builtin(edition_lookup(pre_install.link_edition_number).record);
    reboot_needed = false;
    installed_old_ports = pre_install.old_port_list;
    switch (result) {
    case pre_install_go_on:
        return 103;
    case pre_install_resume:
        if (pre_install.kill_inst_files)
            ctx->opt->killinstfiles = true;
        install_dir = pre_install.install_dir;
        dir_chosen = true;
        return 605;
    case pre_install_no_rights:
        return end_state;
    default:
        return -1;
    }
}

// A running installed driver is stopped before the pages; its directory
// becomes the default one.
int state_104()
{
    if (!installed.found)
        return 600;
    for (;;) {
        const int stopped = stop_service(installed);
        if (stopped == 1) {
            const int answer = MyBoxF(MB_ICONQUESTION | MB_YESNOCANCEL, L"%s", ml("inst_closeports").c_str());
            if (answer == IDYES)
                continue;
            if (answer == IDCANCEL)
                return -1;
            reboot_needed = true;
        } else if (stopped == -2) {
            reboot_needed = true;
        } else if (stopped == 0) {
            installed_dir_default = installed.directory;
            if (ctx->nt || installed.generation == 4)
                restart_record = installed;
        }
        return 600;
    }
}

// Loads the installed configuration; the error box when there is none.
// Looks for an installation.
bool find_installed_driver()
{
    return find_installation(installed, installed_base_name);
}

flow_context flow()
{
    flow_context f;
    f.opt = ctx->opt;
    f.nt = ctx->nt;
    f.windows_dir = with_slash(ctx->windows_dir);
    f.setup_program = ctx->setup_exe_name;
    f.install_dir = install_dir;
    return f;
}

// The installation for a configuration (after_install false) or the last
// page of an install: its ports offered and chosen (one above COM9 joins its
// switches), on a configuration the CAPI now present, its options read.
int conf_load_installed(bool after_install)
{
    if (!after_install)
        reboot_needed = false;
    if (!find_installed_driver()) {
        if (ctx->opt->silent)
            log_printf(1, "No Zorv found to configure\n");
        else
            error_box_ml("conf_nozorv");
        return 0;
    }
    com_probe_from_system();
    com_port_status(installed.ports, ctx->opt->nocomcheck);
    for (unsigned com : installed.ports) {
        if (com >= 1 && com <= com_port_last)
            com_ports[com] = com_port_offered | com_port_selected;
        else if (installed.switches.size() < 504)
            installed.switches += L" COM" + std::to_wstring(com);
    }
    if (!after_install)
        capi_for_switches(installed.switches);
    driver_params record;
    record.msn = installed.msn;
    record.switches = installed.switches;
    record.com_list = installed.ports;
    record.start_mode = installed.start_mode;
    driver_options_read(wizard_options, record, driver_platform_here());
    installed_old_ports = installed.ports;
    return 1;
}

// ---------------------------------------------------------------------------
// The pages

// The free kilobytes of the path's drive; false when the drive cannot be
// asked. A test may stand in for the drive (the test layer).
bool free_space_kb(const std::wstring &path, uint64_t &kb)
{
    if (const setup_test_hooks *layer = setup_test_layer(); layer && layer->disk_free_kb &&
                                                            layer->disk_free_kb(path.c_str(), &kb))
        return true;
    ULARGE_INTEGER free_bytes{}, total{}, total_free{};
    if (!aw_GetDiskFreeSpaceEx(path.c_str(), &free_bytes, &total, &total_free))
        return false;
    kb = free_bytes.QuadPart / 1024;
    return true;
}

// Why the drive of the directory cannot take the package (the text of the
// box), empty when it can. A directory not made yet is asked for by its
// nearest part that answers.
std::wstring free_space_refusal(const std::wstring &dir)
{
    const uint64_t needed = (cluster_totals[3] + 1023) / 1024; // the 4096-byte cluster total
    std::wstring probe = dir;
    for (;;) {
        uint64_t free_kb = 0;
        if (free_space_kb(with_slash(probe), free_kb)) {
            if (free_kb < needed)
                return ml_text_with("dir_notnuffree", {probe, static_cast<unsigned long>(needed),
                                                       static_cast<unsigned long>(free_kb)});
            log_wprintf(1, L"FreeSpace(%s): %u kb free, %u kb needed\n", probe.c_str(), unsigned(free_kb),
                        unsigned(needed));
            return {};
        }
        const size_t cut = probe.find_last_of(L"\\:", probe.size() > 1 ? probe.size() - 2 : 0);
        if (cut == std::wstring::npos || cut < 2)
            return ml_text_with("dir_baddir", {});
        probe = probe.substr(0, cut + 1);
    }
}

// Why the directory cannot take the install (the text of the box), empty
// when it can: it names a file, its drive is too full, or a file in it
// cannot be overwritten.
std::wstring dir_refusal(const std::wstring &dir)
{
    const bool exists_now = exists(dir);
    if (exists_now && !is_directory(dir))
        return ml_text_with("dir_badname", {});
    std::wstring text = free_space_refusal(dir);
    if (text.empty() && exists_now && !install_dir_writable(with_slash(dir)))
        text = ml_text_with("dir_nooverwrite", {});
    return text;
}

std::wstring default_dir_numbered()
{
    std::wstring dir = without_slash(ctx->edition.default_dir);
    log_wprintf(1, L"late_dir='%s', InstDirNoSlash='%s'\n", L"", dir.c_str());
    if (!current_record.numbered_dir || !is_directory(dir) || count_files(with_slash(dir) + L"*.*", true) == 0)
        return dir;
    for (int n = 1; n <= 99; ++n) {
        const std::wstring numbered = dir + std::to_wstring(n + dir_offset);
        if (!is_directory(numbered) || count_files(with_slash(numbered) + L"*.*", true) == 0) {
            dir_offset += n;
            return numbered;
        }
    }
    return dir;
}

// The candidates of the install directory, in the order they are tried,
// each once a run: with "inplace" the setup directory alone; else the
// "path" text, the directory of the installation stopped before the pages,
// the edition's default directory.
enum dir_source { dir_from_path, dir_from_installed, dir_from_default, dir_from_none };

struct dir_candidate {
    std::wstring dir; // as given (the setup directory with its backslash)
    bool from_path = false;
};

bool next_dir_candidate(dir_candidate &c)
{
    if (ctx->opt->inplace) {
        if (next_dir_source == dir_from_none)
            return false;
        next_dir_source = dir_from_none;
        c = {ctx->setup_dir, false};
        return true;
    }
    while (next_dir_source != dir_from_none) {
        switch (next_dir_source++) {
        case dir_from_path:
            if (ctx->opt->path_given) {
                c = {ctx->opt->path, true};
                return true;
            }
            break;
        case dir_from_installed:
            if (!installed_dir_default.empty()) {
                c = {without_slash(installed_dir_default), false};
                return true;
            }
            break;
        default:
            c = {default_dir_numbered(), false};
            return true;
        }
    }
    return false;
}

enum class dir_choice { accepted, refused, none_left };

// The next candidate whose files can all be overwritten; refused: every one
// left was refused, c holds the last of them. An install in place takes the
// setup directory as it is: the running setup itself lies there, and a
// running program never opens for writing.
dir_choice choose_dir(dir_candidate &c)
{
    dir_choice result = dir_choice::none_left;
    dir_candidate next;
    while (next_dir_candidate(next)) {
        c = next;
        if (ctx->opt->inplace || install_dir_writable(with_slash(c.dir)))
            return dir_choice::accepted;
        log_wprintf(1, L"Install directory '%s' refused.\n", c.dir.c_str());
        result = dir_choice::refused;
    }
    return result;
}

// A run without the directory page has no directory left: the reason comes
// once, and the install ends.
int no_dir_left(const std::wstring &reason)
{
    MyBoxF(MB_ICONERROR | MB_OK, L"%s", reason.c_str());
    log_printf(1, "No install directory is left to try; installation aborted.\n");
    return -1;
}

int state_600()
{
    std::wstring text = ml("inst_toinstall") + L"\n\n" + package_info.product + L" " + package_info.version + L"\n\n";
    if (installed.found && installed.type >= 0 && installed.type < 32 &&
        (current_record.update_types & (1u << installed.type))) {
        text += L"\n" + ml("dll_found") + installed.description + L" " + installed.version + L"\n(" +
                ml("dll_founddir") + L" " + escape_ampersands(installed.directory) + L")\n";
        if (!installed.directory.empty()) {
            // The modem INF's revision before the install: an update that
            // brings another one registers the ports again.
            wchar_t revision[16] = {};
            read_inf_revision(with_slash(ctx->windows_dir) + L"INF\\MDMZORV.INF", revision, 16);
            inf_revision_before = revision;
        }
        text += ml("dll_replace");
    }
    const bool silent = ctx->opt->silent;
    std::wstring dir;
    bool show = !ctx->opt->inplace && !silent;
    if (!dir_chosen) {
        dir_chosen = true;
        dir_candidate c;
        const dir_choice choice = choose_dir(c);
        // Without the page nothing could bring another directory.
        if (choice != dir_choice::accepted && !show)
            return no_dir_left(ml_text_with("dir_nooverwrite", {}));
        dir = c.dir;
        // A "path" text taken as given skips the page the first time round.
        if (choice == dir_choice::accepted && c.from_path)
            show = false;
    } else {
        dir = without_slash(install_dir);
    }
    if (show) {
        dir_page page;
        frame(page, "dlg_bgn_advert", nullptr, "dlg_btn_cancel", installed.found ? "dlg_bgn_update" : "dlg_bgn_inst",
              "dlg_bgn_subtitle");
        page.change_caption = ml("dlg_btn_change");
        page.dir_label = ml("dlg_bgn_dir_txt");
        page.browser_title = ml("dlg_bgn_dir_sel_title");
        page.chooser_ok = ml("dlg_btn_ok");
        page.chooser_cancel = ml("dlg_btn_cancel");
        page.description = text;
        page.directory = dir;
        if (page.run(desktop()) != wiz_next)
            return -1;
        dir = page.directory.substr(0, 260);
    }
    for (;;) {
        install_dir = with_slash(dir);
        log_wprintf(1, L"Entered InstDir: %s\n", dir.c_str());
        if (ctx->opt->inplace)
            return 601;
        const std::wstring refusal = dir_refusal(dir);
        if (refusal.empty())
            return 601;
        if (!silent) {
            // The page comes again with the directory to change.
            MyBoxF(MB_ICONERROR | MB_OK, L"%s", refusal.c_str());
            return 600;
        }
        // A silent run shows no page: the next candidate is tried.
        log_wprintf(1, L"Install directory '%s' refused: %s\n", dir.c_str(), refusal.c_str());
        dir_candidate c;
        const dir_choice choice = choose_dir(c);
        if (choice != dir_choice::accepted)
            return no_dir_left(choice == dir_choice::refused ? ml_text_with("dir_nooverwrite", {}) : refusal);
        dir = c.dir;
    }
}

// Whether a page state shows its page; a state that does not passes on in
// the direction of travel.
bool notes_instead_of_licence() { return current_record.show_notes && !(installed.found && installed.type == 2); }
bool licence_page_shown() { return !(notes_instead_of_licence() && ctx->opt->nolicense); }
bool medium_page_shown() { return from_menu || current_record.dsl_mode == 2 || current_record.isdn_mode == 2; }
bool com_page_shown() { return from_menu || current_record.com_preselect != 0; }
bool advert_page_shown() { return current_record.advert_key != nullptr; }
bool features_page_shown() { return from_menu || current_record.show_features; }

// After the directory has been chosen once, its page shows again unless the
// install runs silent or in place.
bool install_back_walk_shows_a_page()
{
    return features_page_shown() || advert_page_shown() || com_page_shown() || medium_page_shown() ||
           licence_page_shown() || (!ctx->opt->silent && !ctx->opt->inplace);
}

int state_601()
{
    const bool notes = notes_instead_of_licence();
    if (!licence_page_shown())
        return previous_state == 602 ? 600 : 602;
    if (unpack_package_member(notes ? 1 : 0, true) != 0) {
        error_box_ml("lic_bad");
        return -1;
    }
    licence_page page;
    frame(page, "dlg_lic_advert", "dlg_btn_back", "dlg_btn_decline", "dlg_btn_accept", nullptr);
    page.text = licence_text;
    if (!notes) {
        page.agree_text = ml("dlg_lic_agree_txt");
        page.agree_box = ml("dlg_lic_agree_box");
    }
    const int result = page.run(desktop());
    licence_text.clear();
    if (result == wiz_next) {
        log_printf(1, "License accepted\n");
        return 602;
    }
    return result == wiz_back ? 600 : -1;
}

int media_on() { return (wizard_options.isdn_on ? 1 : 0) + (wizard_options.dsl_value ? 1 : 0); }

void log_media()
{
    log_printf(1, "DSL support set to %d\n", wizard_options.dsl_value ? 1 : 0);
    log_printf(1, "ISDN support set to %d\n", wizard_options.isdn_on ? 1 : 0);
    log_wprintf(1, L"MSN set to [%s]\n", wizard_options.msn.substr(0, 256).c_str());
}

int state_602()
{
    // An edition that always uses DSL has it on for an installation found
    // without it (a configuration of an older one).
    if (installed.found && wizard_options.dsl_value == 0 && current_record.dsl_mode == 1)
        wizard_options.dsl_value = 1;
    if (!medium_page_shown()) {
        wizard_options.tcpip_tuning = current_record.tuning_mode != 0;
        log_media();
        return previous_state == 603 ? 601 : 603;
    }
    medium_page page;
    frame(page, "dlg_med_advert", from_menu ? nullptr : "dlg_btn_back", "dlg_btn_cancel", "dlg_btn_next",
          "dlg_med_subtitle");
    page.isdn_caption = ml("dlg_med_isdn_box");
    page.dsl_caption = ml("dlg_med_dsl_box");
    page.area_label = ml("dlg_med_areacode_txt");
    page.msn_label = ml("dlg_med_msn_txt");
    if (current_record.tuning_mode == 2)
        page.tuning_caption = ml("dlg_med_netbt_txt");
    page.msn = wizard_options.msn;
    page.area_code = wizard_options.area_code;
    page.dsl_on = wizard_options.dsl_value != 0;
    page.dsl_editable = current_record.dsl_mode == 2;
    page.isdn_on = wizard_options.isdn_on;
    page.isdn_editable = current_record.isdn_mode == 2;
    page.tuning_on = wizard_options.tcpip_tuning;
    const int result = page.run(desktop());
    if (result == wiz_cancel || result == wiz_failed)
        return -1;
    wizard_options.msn = page.msn.substr(0, driver_msn_max);
    wizard_options.area_code = page.area_code.substr(0, driver_area_code_max);
    wizard_options.dsl_value = page.dsl_on ? (wizard_options.dsl_value ? wizard_options.dsl_value : 1) : 0;
    wizard_options.isdn_on = page.isdn_on;
    if (!page.tuning_caption.empty())
        wizard_options.tcpip_tuning = page.tuning_on;
    changed = true;
    log_media();
    if (current_record.com_min < media_on())
        com_ports_preselect(media_on(), current_record.com_preference);
    if (from_menu)
        return 606;
    return result == wiz_back ? 601 : 603;
}

int state_603()
{
    if (!com_page_shown())
        return previous_state == 608 ? 602 : 608;
    com_page page;
    frame(page, "dlg_com_advert", from_menu ? nullptr : "dlg_btn_back", "dlg_btn_cancel", "dlg_btn_next",
          "dlg_com_subtitle");
    page.explanation = ml("dlg_com_txt");
    std::wstring prefix = ml("dlg_com_prefix");
    if (prefix.size() >= 29 || ml_missing(prefix))
        prefix = L"COM";
    for (unsigned n = 1; n <= 9; ++n) {
        page.entries[n - 1] = prefix + std::to_wstring(n) + foreign_port_label(n);
        page.enabled[n - 1] = (com_ports[n] & com_port_offered) != 0;
        page.checked[n - 1] = (com_ports[n] & com_port_selected) != 0;
    }
    const int result = page.run(desktop());
    if (result == wiz_cancel || result == wiz_failed)
        return -1;
    bool teles = false, rvs = false;
    for (size_t i = 0; i < foreign_ports.size() && i < 9; ++i) {
        const foreign_port &f = foreign_ports[i];
        if (f.com < 1 || f.com > 9 || !page.checked[f.com - 1])
            continue;
        teles |= f.kind == 0;
        rvs |= f.kind == 1;
    }
    if (teles)
        info_box_ml("com_teles");
    if (rvs)
        info_box_ml(ctx->nt ? "com_rvscomnt" : "com_rvscom95");
    for (unsigned n = 1; n <= 9; ++n)
        com_ports[n] = static_cast<unsigned char>(page.checked[n - 1] ? com_ports[n] | com_port_selected
                                                                      : com_ports[n] & ~com_port_selected);
    changed = true;
    if (from_menu)
        return 606;
    return result == wiz_back ? 602 : 608;
}

int state_608()
{
    if (!advert_page_shown())
        return previous_state == 604 ? 603 : 604;
    finish_page page;
    frame(page, "dlg_oem_advert", "dlg_btn_back", "dlg_btn_cancel", "dlg_btn_next", "dlg_oem_subtitle");
    page.report = ml(current_record.advert_key);
    page.options[0] = ml("dlg_oem_quest");
    page.checked[0] = advert_answer;
    const int result = page.run(desktop());
    if (result == wiz_cancel || result == wiz_failed)
        return -1;
    if (result == wiz_back)
        return 603;
    advert_answer = page.checked[0];
    // Yes: the program group and the uninstall entry are the standard
    // edition's; a later no gives the edition its own back.
    pre_install.link_edition_number = advert_answer ? 1 : ctx->edition.edition;
    link_record = edition_builtin(advert_answer ? 0 : ctx->edition.record);
    return 604;
}

int state_604()
{
    if (!features_page_shown())
        return previous_state == 605 ? 608 : 605;
    features_page page;
    frame(page, "dlg_fea_advert", from_menu ? nullptr : "dlg_btn_back", "dlg_btn_cancel", "dlg_btn_next",
          "dlg_fea_subtitle");
    page.param_label = ml("dlg_fea_param");
    static const char *const keys[5][2] = {{"fs_chktrafficshp", "fs_doctrafficshp"},
                                           {"fs_chkfirewall", "fs_docfirewall"},
                                           {"fs_chktimesync", "fs_doctimesync"},
                                           {"fs_chkcallmon", "fs_doccallmon"},
                                           {"fs_chkdyncapi", "fs_docdyncapi"}};
    for (int i = 0; i < (ctx->nt ? 5 : 4); ++i) {
        page.captions[i] = ml(keys[i][0]);
        page.descriptions[i] = ml(keys[i][1]);
    }
    page.nt = ctx->nt;
    driver_options &o = wizard_options;
    page.checked[0] = o.shaping_level != 0;
    page.checked[1] = o.firewall_level != 0;
    page.checked[2] = o.time_sync;
    page.checked[3] = o.call_monitor;
    page.checked[4] = o.dynamic_capi;
    const bool locked = (current_record.advert_key && !advert_answer) || !current_record.show_features;
    page.enabled[0] = page.enabled[1] = page.enabled[2] = !locked;
    page.enabled[3] = !locked && o.isdn_on;
    page.enabled[4] = !locked && ctx->nt && o.isdn_on && !o.call_monitor;
    page.param_string = o.param_string;
    const int result = page.run(desktop());
    if (result == wiz_cancel || result == wiz_failed)
        return -1;
    changed = true;
    o.param_string = page.param_string.substr(0, driver_param_string_max);
    o.shaping_level = !page.checked[0] ? 0 : o.shaping_level ? o.shaping_level : 3;
    o.firewall_level = !page.checked[1] ? 0 : o.firewall_level ? o.firewall_level : 1;
    o.time_sync = page.checked[2];
    o.call_monitor = page.checked[3];
    o.dynamic_capi = page.checked[4];
    if (from_menu)
        return 606;
    return result == wiz_back ? 608 : 605;
}

int state_605()
{
    std::wstring ports;
    int count = 0;
    auto add = [&](unsigned com) {
        // A blank before each port, a line break before every tenth.
        ports += (count + 1) % 10 == 0 ? L"\n   " : L" ";
        ports += L"COM" + std::to_wstring(com);
        ++count;
    };
    for (unsigned com = 1; com <= com_port_last; ++com)
        if (com_ports[com] & com_port_selected)
            add(com);
    driver_options copy = wizard_options;
    driver_options_write(copy, driver_platform_here());
    std::wstring words = copy.param_string;
    std::vector<unsigned> param_ports;
    param_parse_com_list(words, param_ports);
    for (unsigned com : param_ports)
        add(com);
    if (count == 0) {
        info_box_ml("com_need1");
        // Without a page on the way back (a silent install of an edition
        // that shows neither COM nor features page) nothing could change
        // the ports: the install ends here instead of asking for ever.
        if (!install_back_walk_shows_a_page()) {
            log_printf(1, "No COM port to install on; installation aborted.\n");
            return -1;
        }
        return 604;
    }
    if (!current_record.start_page)
        return 120;
    notes_page page;
    frame(page, "dlg_start_advert", "dlg_btn_back", "dlg_btn_cancel", "dlg_bgn_inst", "dlg_start_subtitle");
    const bool dsl = wizard_options.dsl_value != 0, isdn = wizard_options.isdn_on;
    page.text = ml_text_with("install_ask", {escape_ampersands(install_dir), dsl ? ml("inst_dsl_on") : L"",
                                             isdn ? ml("inst_msn") : L"", isdn ? wizard_options.msn : L"", ports,
                                             wizard_options.param_string})
                    .substr(0, 1000);
    const int result = page.run(desktop());
    if (result == wiz_next)
        return 120;
    return result == wiz_back ? 604 : -1;
}

int run_install_flow(std::wstring &notes)
{
    install_inputs in;
    in.flow = flow();
    in.setup_dir = with_slash(ctx->setup_dir);
    in.archive_path = ctx->edition.archive_path;
    // The run after a restart goes on with the options of this one
    // ("unpacked", "silent", "nomodem" ...).
    in.extra_args = ctx->command_line;
    in.restart_state = with_slash(ctx->setup_dir) + L"ZVSETUP.INI";
    in.edition = ctx->edition.edition;
    in.link_edition = pre_install.link_edition_number;
    in.language_id = language_id;
    in.inf_revision_before = inf_revision_before;
    return install_flow(in, notes);
}

// Number blocking needs the dial-up functions of Windows 95 OSR2 or NT 4
// SP3 and later.
bool number_blocking_offered()
{
    return current_record.number_blocking &&
           (setup_os().is_win95_osr2_or_later() || setup_os().is_nt4_sp3_or_later());
}

// The number-blocking page on the mode and flag of the parameter string
// ("-x117=", "-k9"): true when anything changed, the lists, prefix and
// double check in zorv.ini included, so that the driver is configured again
// and a running zorvwin reads them (a changed mode and flag the options
// then carry).
bool number_block_page()
{
    std::wstring words = wizard_options.param_string;
    bool on = cmdline_has_switch(words, L"-k9", true) || wizard_options.number_block_on;
    long mode = wizard_options.number_block_mode;
    cmdline_switch_number(words, L"-x117=", mode, mode, true);
    const long old_mode = mode;
    const bool old_on = on;
    bool values_changed = false;
    number_block_setup(mode, on, values_changed, installed.directory);
    if (mode == old_mode && on == old_on)
        return values_changed;
    // The string shows the new switches at once (the features page edits
    // it); writing the options later keeps them.
    if (on)
        words += words.empty() ? L"-k9" : L" -k9";
    if (mode > 0)
        words += (words.empty() ? L"-x117=" : L" -x117=") + std::to_wstring(mode);
    wizard_options.param_string = words;
    wizard_options.number_block_mode = mode;
    wizard_options.number_block_on = on;
    return true;
}

// The firewall-off condition of the dial-up set-up: "-x89=" is 0 or missing
// in the parameter string.
bool firewall_off(const std::wstring &params)
{
    long level = 0;
    cmdline_option_int(params, L"-x89=", level, 0);
    return level == 0;
}

// What the end page's options ask for: the dial-up set-ups (now, or after
// the reboot that a remote-access install needs) and number blocking.
void end_page_setups(const finish_page &page, bool ras_ok, bool ras_installed)
{
    if (ctx->opt->testmode) {
        // Nothing was installed: there is no package modem to set up for.
        log_printf(1, "Test mode - no dial-up or number-blocking set-up.\n");
        return;
    }
    if (ras_ok) {
        const bool dsl = wizard_options.dsl_value != 0 && !page.options[0].empty() && page.checked[0];
        const bool isdn = wizard_options.isdn_on && !page.options[1].empty() && page.checked[1];
        const bool off = firewall_off(wizard_options.param_string);
        if (ras_installed || (setup_os().is_nt4() && (reboot_needed || reboot_is_needed()))) {
            log_printf(1, "adsl_on = %d, isdn_on = %d, setup_dun_dsl = %d, setup_dun_isdn = %d\n",
                       wizard_options.dsl_value != 0, wizard_options.isdn_on, dsl, isdn);
            const bool lock = (current_record.dun_flags & 0x1F) != 0;
            dun_set_runonce(install_dir + ctx->setup_exe_name, dsl, true, off, lock, isdn, !dsl, off, lock);
        } else {
            if (dsl)
                setup_dun(false, true, off, current_record.dun_flags, nullptr);
            if (isdn)
                setup_dun(true, !dsl, off, 0, nullptr);
        }
    }
    // Number blocking needs no remote access: it is set up whenever chosen.
    if (!page.options[2].empty() && page.checked[2]) {
        std::wstring saved;
        if (number_block_page())
            configure_flow(flow(), saved, false);
    }
}

int state_120()
{
    std::wstring report;
    int result;
    if (ctx->opt->testmode) {
        report = L"Test mode - no installation performed\n\nTest text here....\n\n\n";
        result = 1;
    } else {
        result = run_install_flow(report);
        progress_end(); // a check run's early end leaves it open
        if (result != 3)
            restart_record.found = false; // replaced (or removed) by the install
    }
    work_done = true;
    if (result == 0) {
        error_box_ml("general_error", {std::wstring(setup_log_path)});
        return -1;
    }
    if (result == 2) {
        // The run after the restart installs from the package beside setup:
        // it stays until then, and that run deletes it when its restart
        // state says so.
        ctx->opt->killinstfiles = false;
        return -10;
    }
    if (result == 3)
        return end_state;
    if (current_record.end_page != 0 || !report.empty()) {
        // What the flow had to say, before the finishing words: with it the
        // page comes even for an edition without an end page.
        const bool flow_report = !report.empty();
        report = ml("inst_ok") + report;
        change_dir(install_dir);
        // A check run installed no driver: there is none to show.
        if (!install_check_run_only)
            conf_load_installed(true);
        finish_page page;
        frame(page, "dlg_end_advert", nullptr, "dlg_btn_cancel", "dlg_btn_ok", "dlg_bgn_subtitle");
        page.report = str_lf_to_crlf(report);
        const bool dsl_on = wizard_options.dsl_value != 0, isdn_on = wizard_options.isdn_on;
        const bool ras_installed = ras_install_reboot_due;
        const bool ras_ok = !ctx->opt->noconnection && ras_load_api();
        // A medium whose package modem is not installed (an install with
        // "-nomodem", a failed registration) is not offered: its set-up
        // could only end with the missing-modem box.
        std::wstring modem;
        if (ras_ok && current_record.end_page != 0) {
            if (dsl_on && dun_find_package_modem(false, modem)) {
                page.options[0] = ml("dlg_end_dsl");
                page.checked[0] = !dun_find_own_entries(dun_kind_dsl) || ctx->edition.edition == 2 || ras_installed;
            }
            if (isdn_on && dun_find_package_modem(true, modem)) {
                page.options[1] = ml("dlg_end_isdn");
                page.checked[1] = !dun_find_own_entries(dun_kind_isdn) || ras_installed;
            }
        }
        if (number_blocking_offered()) {
            std::string country;
            page.options[2] = ml("dlg_end_block");
            page.checked[2] = !number_block_is_set() && tapi_country_code_a(country) && country == "49";
        }
        if (ctx->edition.edition == 6 || ctx->edition.edition == 22)
            page.checked[0] = true;
        if (ctx->edition.edition == 22)
            page.enabled[0] = false;
        bool go_on = true;
        if (current_record.end_page == 1 || flow_report)
            go_on = page.run(desktop()) == wiz_next;
        else
            page.options[2].clear();
        if (go_on)
            end_page_setups(page, ras_ok, ras_installed);
    }
    return -1;
}

int state_200()
{
    reboot_needed = false;
    if (!check_rights_and_scm(*ctx->opt, ctx->nt))
        return end_state;
    if (!find_installed_driver()) {
        if (ctx->opt->silent)
            log_printf(1, "No Zorv found to deinstall\n");
        else
            error_box_ml("deinst_nozorv");
        return end_state;
    }
    if (installed.type < 0 || installed.type > 31 || !(current_record.update_types & (1u << installed.type))) {
        log_printf(1, "Type %d cannot deinstall type %d\n", current_record.driver_type, installed.type);
        if (!ctx->opt->silent)
            error_box_ml("deinst_notthis");
        return end_state;
    }
    if (current_record.deinstall_page) {
        notes_page page;
        frame(page, "dlg_deinst_advert", nullptr, "dlg_btn_cancel", "dlg_deinst_ok", "dlg_deinst_subtitle");
        std::wstring dir = installed.directory;
        page.text = L"\n\n" + ml("dll_found") + installed.description + L" " + installed.version + L"\n(" +
                    ml("dll_founddir") + L" " + escape_ampersands(dir) + L")\n" + ml("deinst_ask");
        if (page.run(desktop()) != wiz_next)
            return end_state;
    }
    return 202;
}

int state_202()
{
    work_done = true;
    std::wstring report;
    int result = 0;
    if (ctx->opt->testmode)
        report = L"Test mode - no deinstallation performed.\n\n";
    else
        result = deinstall_flow(flow(), report);
    if (result == 0 && current_record.deinstall_end_page) {
        finish_page page;
        frame(page, "dlg_deinst_advert", nullptr, nullptr, "dlg_btn_end", "dlg_deinst_subtitle");
        page.report = str_lf_to_crlf(report);
        page.run(desktop());
    }
    return -1;
}

int state_302()
{
    change_dir(ctx->setup_dir);
    changed = false;
    return conf_load_installed(false) == 1 ? 606 : end_state;
}

// The installed program's tray icon: [Zorv] "TrayIcon" of its ZORV.INI.
std::wstring zorv_ini() { return with_slash(installed.directory) + L"ZORV.INI"; }
bool tray_icon_setting_get() { return ini_read_number(L"Zorv", L"TrayIcon", 1, zorv_ini()) != 0; }
void tray_icon_setting_set(bool on) { ini_write_string(L"Zorv", L"TrayIcon", on ? L"1" : L"0", zorv_ini()); }

// Stops the installed driver and, when that succeeded, starts it again.
void restart_installed_driver()
{
    if (stop_service(installed) == 0) {
        start_driver(installed);
        installed.stopped = false;
    }
}

// The configuration menu.
int state_606()
{
    if (!check_rights_and_scm(*ctx->opt, ctx->nt))
        return end_state;
    from_menu = true;
    menu_page page;
    frame(page, "dlg_cnf_advert", nullptr, "dlg_btn_cancel", "dlg_btn_ok", "dlg_cnf_subtitle");
    static const char *const keys[8] = {"dlg_cnf_dslisdn", "dlg_cnf_comports", "dlg_cnf_features",
                                        "dlg_cnf_dundsl",  "dlg_cnf_dunisdn",  "dlg_cnf_block",
                                        "dlg_cnf_icon",    "dlg_cnf_startmode"};
    for (int i = 0; i < 8; ++i)
        page.choices[i] = ml(keys[i]);
    const bool startmode = ctx->nt && current_record.startmode_option;
    page.enabled[3] = wizard_options.dsl_value != 0 && current_record.dsl_mode != 0 && ctx->edition.edition != 6;
    page.enabled[4] = wizard_options.isdn_on && current_record.isdn_mode != 0;
    page.enabled[5] = number_blocking_offered();
    page.enabled[6] = !tray_icon_setting_get();
    page.enabled[7] = startmode;
    if (!startmode)
        page.choices[7].clear();
    const int result = page.run(desktop());
    if (result == wiz_cancel || result == wiz_failed)
        return 370;
    switch (page.chosen) {
    case 0:
        return changed ? 360 : 370;
    case 1:
        return 602;
    case 2:
        return 603;
    case 3:
        return 604;
    case 4:
        return 609;
    case 5:
        return 610;
    case 6:
        return 611;
    case 7:
        tray_icon_setting_set(true);
        restart_installed_driver();
        return 606;
    default:
        return 607;
    }
}

// The start mode of the installed driver's service.
int state_607()
{
    menu_page page;
    frame(page, "dlg_smd_advert", nullptr, "dlg_btn_cancel", "dlg_btn_next", "dlg_smd_subtitle");
    for (int i = 0; i < 8; ++i) {
        page.choices[i].clear();
        page.enabled[i] = false;
    }
    page.choices[1] = ml("dlg_smd_automatic");
    page.choices[2] = ml("dlg_smd_manual");
    page.enabled[1] = page.enabled[2] = true;
    page.run(desktop());
    if (page.chosen == 2 || page.chosen == 3) {
        installed.start_mode = page.chosen;
        changed = true;
        log_wprintf(1, L"startmode set to %s\n", service_start_type_name(static_cast<uint32_t>(page.chosen)).c_str());
    }
    return 606;
}

// Dial-up set-up (609 DSL, 610 ISDN). The switch of the mode is used once.
int state_dun(int state)
{
    static bool used[2] = {};
    const bool isdn = state == 610;
    const bool given = isdn ? ctx->opt->dunisdn : ctx->opt->dundsl;
    const std::wstring tail = given && !used[isdn] ? (isdn ? ctx->opt->dunisdn_text : ctx->opt->dundsl_text) : L"";
    if (given)
        used[isdn] = true;
    bool digits[3];
    if (dun_switch_digits(tail, digits)) {
        setup_dun(isdn, digits[0], digits[1], digits[2] ? 255 : 0, nullptr);
    } else {
        // A missing installation is no error here: the condition is false.
        const bool off = from_menu ? firewall_off(wizard_options.param_string)
                                   : find_installed_driver() && firewall_off(installed.switches);
        const std::wstring name = dun_switch_name(tail);
        setup_dun(isdn, true, off, current_record.dun_flags, name.empty() ? nullptr : &name);
    }
    if (from_menu)
        return 606;
    return !isdn && ctx->opt->dunisdn ? 610 : -1;
}

// Number blocking (611).
int state_611()
{
    if (number_block_page())
        changed = true;
    return from_menu ? 606 : 370;
}

// Saving the configuration.
int state_360()
{
    unsigned count = 0;
    for (unsigned com = 1; com <= com_port_last; ++com)
        if (com_ports[com] & com_port_selected)
            ++count;
    std::wstring words = wizard_options.param_string;
    std::vector<unsigned> param_ports;
    param_parse_com_list(words, param_ports);
    count += static_cast<unsigned>(param_ports.size());
    if (count == 0) {
        info_box_ml("com_need1");
        return 606;
    }
    work_done = true;
    if (ctx->opt->testmode) {
        finish_page page;
        frame(page, "dlg_cnf_advert", nullptr, nullptr, "dlg_btn_end", "dlg_cnf_subtitle");
        page.report = str_lf_to_crlf(L"Test mode - no configuration save performed.\n\n");
        page.run(desktop());
    } else {
        std::wstring report;
        if (configure_flow(flow(), report, true) == 1) {
            finish_page page;
            frame(page, "dlg_cnf_advert", nullptr, nullptr, "dlg_btn_end", "dlg_cnf_subtitle");
            page.report = str_lf_to_crlf(report);
            page.run(desktop());
        }
    }
    changed = false;
    return -1;
}

// Leaving the configuration.
int state_370()
{
    if (!changed)
        return end_state;
    switch (log_question_box(ml("conf_discard"), MB_SYSTEMMODAL | MB_YESNOCANCEL)) {
    case IDYES:
        return 360;
    case IDNO:
        return end_state;
    default:
        return 606;
    }
}

void reboot_question(wizard_result &out)
{
    if (reboot_is_needed())
        reboot_needed = true;
    if (!reboot_needed || !work_done)
        return;
    log_printf(1, "A reboot is needed%s\n", ctx->opt->noreboot ? ", but not done, since -noreboot was set" : "");
    if (ctx->opt->noreboot)
        return;
    if (log_question_box(ml("ask_reboot"), MB_SYSTEMMODAL | MB_YESNO) == IDYES)
        out.reboot_due = true;
    else
        log_printf(1, "User chose not to reboot\n");
}

} // namespace

void package_archive_close()
{
    if (package_archive) {
        fclose(package_archive);
        package_archive = nullptr;
    }
}

void wizard_restart_stopped_driver()
{
    if (restart_record.found && restart_record.stopped) {
        start_driver(restart_record);
        restart_record.stopped = false;
    }
}

wizard_result wizard_run(wizard_context &context)
{
    ctx = &context;
    wizard_result out;
    int state = 1;
    while (state != -10) {
        int next = -1;
        switch (state) {
        case 1:
            language_id = ctx->select_language(true);
            next = language_id < 0 ? -1 : 2;
            break;
        case 2:
            next = 5;
            break;
        case 5:
            next = ctx->choose_edition() ? 10 : -1;
            break;
        case 10:
            current_record = edition_builtin(ctx->edition.record);
            link_record = current_record;
            end_state = -1;
            switch (ctx->opt->mode) {
            case setup_mode_none:
            case setup_mode_install:
                setup_title = L"Zorv - Installation";
                next = 1001;
                break;
            case setup_mode_deinstall:
                setup_title = L"Zorv - Deinstallation";
                next = 200;
                break;
            case setup_mode_configure:
                setup_title = L"Zorv - Configuration";
                next = 302;
                break;
            case setup_mode_dialup:
                change_dir(ctx->setup_dir);
                if (ctx->edition.edition == 6)
                    current_record.dun_flags = 511;
                next = ctx->opt->dundsl ? 609 : 610;
                break;
            case setup_mode_numblock:
                next = -1;
                if (current_record.number_blocking) {
                    change_dir(ctx->setup_dir);
                    conf_load_installed(false);
                    next = 611;
                }
                break;
            default:
                log_printf(1, "Mode %d is not available in this setup.\n", ctx->opt->mode);
                next = -1;
                break;
            }
            break;
        case 1001:
            next = open_package() ? 1002 : end_state;
            break;
        case 1002:
            next = state_1002();
            break;
        case 103:
            next = 104;
            break;
        case 104:
            end_state = 600;
            next = state_104();
            break;
        case 600:
            next = state_600();
            break;
        case 601:
            next = state_601();
            break;
        case 602:
            next = state_602();
            break;
        case 603:
            next = state_603();
            break;
        case 608:
            next = state_608();
            break;
        case 604:
            next = state_604();
            break;
        case 605:
            next = state_605();
            break;
        case 120:
            next = state_120();
            break;
        case 200:
            next = state_200();
            break;
        case 202:
            next = state_202();
            break;
        case 302:
            next = state_302();
            break;
        case 606:
            next = state_606();
            break;
        case 607:
            next = state_607();
            break;
        case 609:
        case 610:
            next = state_dun(state);
            break;
        case 611:
            next = state_611();
            break;
        case 360:
            next = state_360();
            break;
        case 370:
            next = state_370();
            break;
        case -1:
            reboot_question(out);
            next = -10;
            break;
        default:
            next = -1;
            break;
        }
        previous_state = state;
        state = next;
    }
    out.package_archive = ctx->edition.archive_path;
    return out;
}
