/*
 * Decides how a setup run proceeds before its install pages appear: resume from a saved state, go
 * on, or refuse. The main check resets the shared state, tries the restart file first, and
 * otherwise looks up the installed product, merges its record, compares types, dates and versions,
 * and finally settles options and COM ports. Results go into one global state object and the
 * global port table, so a later step sees what an earlier one wrote and their order matters. The
 * rights check, the moving of user files and the date comparison are separate helpers with no
 * state of their own.
 */
#include "setup/install/pre_install.h"
#include "setup/wizard/ml_text.h"

#include "lib/aw.h"
#include "setup/install/archive_io_win32.h"
#include "setup/install/file_ops.h"
#include "setup/install/nt_service.h"
#include "setup/install/setup_box.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"
#include "setup/wizard/com_port_table.h"
#include "setup/wizard/ml_format.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <ctime>

// The check assigns a fresh object here at its start, so a value set before that call is lost.
pre_install_state pre_install;
pre_install_probe pre_install_system;

namespace {

constexpr size_t old_switches_max = 503; // a port above COM9 is kept as text up to this length
constexpr size_t param_string_max = 512;

std::wstring ml_text(const char *key, const std::vector<ml_value> &values)
{
    return ml_text_checked(key, values);
}

// The text is passed as an argument of a fixed "%s" format, so a percent sign in a message or a
// port list is not taken as a format.
void refusal_box(const char *key, const std::vector<ml_value> &values = {})
{
    MyBoxF(MB_ICONERROR | MB_OK, L"%s", ml_text(key, values).c_str());
}

// A missing key comes back as "?", which callers can tell from a key that is present but empty.
// The buffer has one place more than the capacity, for the terminating null.
std::wstring ini_text(const std::wstring &file, const wchar_t *key, DWORD capacity)
{
    std::vector<wchar_t> buffer(capacity + 1);
    aw_GetPrivateProfileString(L"RunOnce", key, L"?", buffer.data(), capacity + 1, file.c_str());
    return buffer.data();
}

// A number of the restart state; anything but a decimal number reads as the
// default, so a damaged file cannot pass as a valid state by accident.
long ini_number(const std::wstring &file, const wchar_t *key, long fallback)
{
    const std::wstring text = ini_text(file, key, 32);
    if (text.empty() || text == L"?")
        return fallback;
    wchar_t *end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a leftover value would
    // turn a good number into the fallback.
    errno = 0;
    const long value = wcstol(text.c_str(), &end, 10);
    // The whole text has to be a number: "12x" stops at the x and gives the fallback, not 12.
    if (end == text.c_str() || *end || errno)
        return fallback;
    return value;
}

// The nine port bytes, written with their check byte; false for anything
// else.
bool ini_com_ports(const std::wstring &file, unsigned char out[com_port_last])
{
    std::string bytes;
    // Nine bytes and a check byte make 20 hex digits, well inside the 64 characters read. The size
    // test keeps the copy below from reading past a shorter result.
    if (!hex_with_check_read(ini_text(file, L"ComPorts", 64), bytes) || bytes.size() != com_port_last)
        return false;
    memcpy(out, bytes.data(), com_port_last);
    return true;
}

bool find_installed(installed_driver &record)
{
    // Clearing first means that a null probe leaves an empty record, not one from an earlier call.
    record = installed_driver{};
    return pre_install_system.find_installed && pre_install_system.find_installed(record);
}

// Reads the restart state; true (and the state taken) when it is valid.
bool read_restart_state(const pre_install_inputs &in, driver_options &options)
{
    const std::wstring &file = in.options->load;
    // This has to come before the first read: after an interrupted save the file may be cut short
    // while the journal beside it holds the whole state.
    ini_recover(file);
    const std::wstring dir = ini_text(file, L"InstDir", 260);
    const std::wstring msn = ini_text(file, L"MSN", 31);
    const std::wstring param = ini_text(file, L"Param", param_string_max);
    const std::wstring old_dir = ini_text(file, L"OldDir", 260);
    pre_install.zvi_only = ini_number(file, L"ZviOnly", 0) != 0;
    pre_install.kill_zvi = ini_number(file, L"KillZvi", 0) != 0;
    pre_install.setup_dun_dsl = ini_number(file, L"SetupDunDSL", 0) != 0;
    pre_install.setup_dun_isdn = ini_number(file, L"SetupDunISDN", 0) != 0;
    pre_install.kill_inst_files = ini_number(file, L"KillInstFiles", 0) != 0;
    // 999 serves as the mark for a missing or damaged number, so a file without a readable
    // NewInsttype is rejected below.
    const long edition_number = ini_number(file, L"NewInsttype", 999);
    const long start_mode = in.nt ? ini_number(file, L"StartMode", 999) : 999;
    // Type is optional: without it the edition's own driver type is used, and the state still
    // counts as valid.
    const long type = ini_number(file, L"Type", in.edition->driver_type);
    unsigned char ports[com_port_last];
    const bool ports_read = ini_com_ports(file, ports);
    // These five values are required. MSN, Type and the flags are not, as each of them has a
    // usable default.
    if (!ports_read || dir == L"?" || param == L"?" || old_dir == L"?" || edition_number == 999) {
        log_printf(1, "Restart state in '%S' is not valid; installing from the start.\n", file.c_str());
        // The flags went straight into the shared state before the file was checked, so they must
        // be taken back or a rejected file would still steer the normal install.
        pre_install.zvi_only = pre_install.kill_zvi = pre_install.setup_dun_dsl = false;
        pre_install.setup_dun_isdn = pre_install.kill_inst_files = false;
        return false;
    }
    pre_install.link_edition_number = static_cast<int>(edition_number);
    if (in.nt)
        pre_install.start_mode = static_cast<int>(start_mode);
    pre_install.new_type = static_cast<int>(type);
    // The byte array counts from 0 and the table from 1: bytes 00 00 03 03 ... set COM3 and COM4
    // to 3.
    for (unsigned com = 1; com <= com_port_last; ++com)
        com_ports[com] = ports[com - 1];
    pre_install.install_dir = dir;
    // Both forms come from the one InstDir value: "C:\Zorv" gives "C:\Zorv\" for joining names and
    // "C:\Zorv" for creating the directory.
    path_add_slash(pre_install.install_dir);
    pre_install.install_dir_bare = pre_install.install_dir;
    path_remove_slash(pre_install.install_dir_bare);
    pre_install.new_dir = old_dir;
    // A reference, so the lines below fill the shared state's record itself. The switches must be
    // set before the port list is parsed from them, and both before the options are read.
    driver_params &record = pre_install.new_record;
    record.switches = param;
    record.msn = msn == L"?" ? L"" : msn;
    record.start_mode = pre_install.start_mode;
    param_parse_com_list(record.switches, record.com_list);
    driver_options_read(options, record, in.platform);
    pre_install.resumed = true;
    log_printf(1, "Resuming the install from the restart state in '%S'.\n", file.c_str());
    return true;
}

bool file_exists(const std::wstring &path)
{
    return aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The pattern is appended directly, so the directory must end in a backslash. Directories that
// match are not counted, and no match gives 0.
unsigned count_files(const std::wstring &dir, const wchar_t *pattern)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile((dir + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    unsigned count = 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++count;
    } while (aw_FindNextFile(find, &data));
    FindClose(find);
    return count;
}

// Each port is followed by a blank, the last one too: ports 3 and 4 give "COM3 COM4 ".
std::wstring ports_text(const std::vector<unsigned> &ports)
{
    std::wstring text;
    for (unsigned com : ports)
        text += L"COM" + std::to_wstring(com) + L" ";
    return text;
}

// The decisions against a found installation; false: refused.
bool decide_against(const pre_install_inputs &in, const installed_driver &old, bool merged)
{
    const int new_type = pre_install.new_type;
    const bool silent = in.options->silent;
    const std::wstring &new_version = in.new_version, &new_date = in.new_date;
    if (old.type == 11 && new_type == 12) {
        log_printf(1, "Yar version [%S of %S] over ZVI version [%S of %S]\n", new_version.c_str(),
                   new_date.c_str(), old.version.c_str(), old.compile_date.c_str());
        if (date_text_compare(old.compile_date, new_date) > 0) {
            // The count of the product's own two files, 0 to 2, is the allowance for the search
            // below. YAR.ZVI with ISP.ZVI gives 2 found against 1 own and refuses; YAR.ZVI with
            // QN.ZVI gives 2 against 2 and goes on.
            const unsigned own = (file_exists(old.directory + L"YAR.ZVI") ? 1 : 0) +
                                 (file_exists(old.directory + L"QN.ZVI") ? 1 : 0);
            if (count_files(old.directory, L"*.ZVI") > own) {
                if (silent)
                    log_printf(1, "%S\n", ml_text("inst_yar_over_zvi", {}).c_str());
                else
                    refusal_box("inst_yar_over_zvi");
                return false;
            }
        } else {
            // Reached when the new build is of the same date or older: the installed program files
            // stay and only the ZVI files are replaced.
            pre_install.zvi_only = true;
        }
    } else if (old.type == 12 && new_type == 11 &&
               (file_exists(old.directory + L"YAR.ZVI") || file_exists(old.directory + L"QN.ZVI"))) {
        log_printf(1, "ZVI version [%S of %S] over Yar version [%S of %S]", new_version.c_str(), new_date.c_str(),
                   old.version.c_str(), old.compile_date.c_str());
        // Negative means the new build is the older one. Equal dates go on.
        if (date_text_compare(old.compile_date, new_date) < 0) {
            refusal_box("inst_zvi_over_yar"); // shown in silent mode too
            return false;
        }
    } else if (!merged && !old.ports.empty()) {
        log_printf(1, "Don't install type %u.  Type %u Zorv already installed on '%S'\n", new_type, old.type,
                   pre_install.refused_ports.c_str());
        if (!silent)
            refusal_box("inst_already", {pre_install.refused_ports});
        return false;
    } else if ((old.type == 11 && new_type == 11) || (old.type == 12 && new_type == 12)) {
        log_printf(1, "Both versions are ZVI driven:\n");
        log_printf(1, "Old=%S\n", old.version.c_str());
        log_printf(1, "New=%S\n", new_version.c_str());
        // This is a comparison of texts: "5.24 (Build 2740)" sorts below "5.30" at the third
        // character, so only the ZVI files are installed.
        if (new_version < old.version) {
            pre_install.zvi_only = true;
            log_printf(1, "Only install ZVI files.\n");
        } else {
            log_printf(1, "Install all files.\n");
        }
    }
    return true;
}

} // namespace

// The early returns leave different amounts done: without rights nothing has been looked up, while
// a refusal comes after the port table and the merged record were filled but before the options
// were read.
int pre_install_check(const pre_install_inputs &in, installed_driver &found, driver_options &options)
{
    const edition_record &edition = *in.edition;
    const setup_options &opt = *in.options;
    pre_install = pre_install_state{};
    pre_install.start_mode = in.nt ? 4 : 0;
    pre_install.new_record.start_mode = pre_install.start_mode;
    pre_install.new_type = edition.driver_type;

    if (opt.load_given && !opt.load.empty()) {
        if (pre_install_system.rights_and_scm && !pre_install_system.rights_and_scm())
            return pre_install_no_rights;
        // A resumed run returns right after the state is read, so the caller's record has to be
        // filled here. The result does not matter, as resuming needs no old installation.
        find_installed(found);
        if (read_restart_state(in, options))
            return pre_install_resume;
        // Puts back the starting values, so that a rejected restart file leads into the same path
        // as a run without one.
        pre_install.new_type = edition.driver_type;
        pre_install.start_mode = in.nt ? 4 : 0;
        pre_install.new_record = driver_params{};
        pre_install.new_record.start_mode = pre_install.start_mode;
    }

    const bool have_old = find_installed(found);
    // Must run before the merge loop, which overwrites the entries of the old installation's
    // ports.
    com_port_status(have_old ? found.ports : std::vector<unsigned>{}, opt.nocomcheck);

    driver_params old_record;
    bool merged = false;
    if (have_old) {
        old_record.msn = found.msn;
        old_record.switches = found.switches;
        old_record.com_list = found.ports;
        old_record.start_mode = found.start_mode;
        // The range test comes first because shifting a 32-bit value by a negative count or by 32
        // and more is undefined. With bits 1, 11 and 12 set, type 11 is merged and type 3 is not.
        if (found.type >= 0 && found.type < 32 && (edition.update_types & (1u << found.type))) {
            param_merge(pre_install.new_record, old_record);
            merged = true;
        } else {
            pre_install.refused_ports = ports_text(found.ports);
        }
        // Empty unless the merge above filled it. Ports up to COM9 are marked offered and chosen
        // even if the probe found them taken, since the old installation itself may hold them.
        // Higher ports have no table entry and live on in the switch text: "-jt" becomes "-jt
        // COM12". At 503 characters, " COM255" still makes only 510, under param_string_max.
        for (unsigned com : pre_install.new_record.com_list) {
            if (com >= 1 && com <= com_port_last)
                com_ports[com] = com_port_offered | com_port_selected;
            else if (old_record.switches.size() <= old_switches_max)
                old_record.switches += L" COM" + std::to_wstring(com);
        }
        pre_install.late_check = false;
    }

    param_merge_switches(pre_install.new_record.switches, param_string_max,
                         archive_io_win32().from_ansi(edition.default_switches ? edition.default_switches : ""));
    if (opt.ctrace)
        param_merge_switches(pre_install.new_record.switches, param_string_max, L"-dvn");
    // Must precede the decision below, which tells the products apart by types 11 and 12.
    if (in.zvi_count > 0 && pre_install.new_type == 1)
        pre_install.new_type = 11;

    if (have_old && !decide_against(in, found, merged))
        return pre_install_refused;

    // Comes after the decision, so a refused install does not probe for a CAPI. The probe may
    // change the switches, so it also has to run before they are read into the options.
    if (pre_install_system.capi_detect && pre_install_system.capi_detect(pre_install.new_record.switches)) {
        pre_install.capi_found = true;
        pre_install.late_check = false;
    }

    pre_install.old_port_list = pre_install.new_record.com_list;
    const std::vector<unsigned> new_ports = pre_install.new_record.com_list;
    if (have_old) {
        // Reads the old record and not the merged one, which is why the ports above COM9 were
        // appended to the old switches. An edition mode of 0 or 1 then overrides what was read;
        // another value leaves it alone.
        driver_options_read(options, old_record, in.platform);
        if (edition.dsl_mode == 0 || edition.dsl_mode == 1)
            options.dsl_value = edition.dsl_mode;
        if (edition.isdn_mode == 0 || edition.isdn_mode == 1)
            options.isdn_on = edition.isdn_mode == 1;
    } else {
        // A copy, so that nothing the reading does to the record reaches the shared state.
        driver_params record = pre_install.new_record;
        driver_options_read(options, record, in.platform);
        options.dsl_value = edition.dsl_mode != 0 ? 1 : 0;
        options.isdn_on = pre_install.capi_found && edition.isdn_mode != 0;
    }

    pre_install.new_dir = found.directory;
    // The 4 set at the start is above this limit, so on NT it becomes 2 unless the record has got
    // a lower mode by now.
    if (in.nt && pre_install.new_record.start_mode > 3)
        pre_install.new_record.start_mode = 2;
    pre_install.start_mode = pre_install.new_record.start_mode;

    // With no ports taken over, the edition chooses. The bit number in its masks is the port
    // number, so 1 << 1 means COM1. Excluding comes after preselecting and before the walk, so an
    // excluded port is neither counted nor taken there.
    if (new_ports.empty()) {
        for (unsigned com = 1; com <= com_port_last; ++com)
            if ((edition.com_preselect & (1u << com)) && (com_ports[com] & com_port_offered))
                com_ports[com] |= com_port_selected;
        for (unsigned com = 1; com <= com_port_last; ++com)
            if (edition.com_excluded & (1u << com))
                com_ports[com] &= ~com_port_offered;
        com_ports_preselect(edition.com_min, edition.com_preference);
    }
    return pre_install_go_on;
}

// A check run suppresses the boxes but not the failure. The registry is tested first, on every
// platform; the other two tests are made on NT only.
bool check_rights_and_scm(const setup_options &options, bool nt)
{
    const bool boxes = !options.checkisdn && !options.checkdsl;
    if (const LONG error = registry_rights_probe()) {
        log_printf(1, "Not enough rights to access the registry (error %u)\n", unsigned(error));
        if (boxes)
            refusal_box("inst_norights");
        return false;
    }
    if (!nt)
        return true;
    if (event_viewer_open()) {
        log_printf(1, "The Event Viewer is open.\n");
        if (boxes)
            refusal_box("inst_eventvwr");
        return false;
    }
    if (!nt_scm_open()) {
        if (boxes)
            refusal_box("inst_scm_noopen");
        return false;
    }
    return true;
}

// Names are appended directly, so both directories must end in a backslash. The comparison ignores
// case, which keeps a file from being moved onto itself when the same path is only spelled
// differently.
int migrate_user_files(const std::wstring &new_dir, const std::wstring &old_dir)
{
    if (old_dir.empty() || aw_lstrcmpi(old_dir.c_str(), new_dir.c_str()) == 0)
        return 1;
    int result = 1;
    for (const wchar_t *name : {L"profile", L"factory", L"global", L"rconfig", L"zorv.ini", L"global.ini"}) {
        const std::wstring old_file = old_dir + name;
        if (!file_exists(old_file))
            continue;
        result = copy_file_logged(new_dir + name, old_file, copy_move | copy_overwrite);
    }
    return result;
}

// Each walk starts again at the front of the list and takes one port. With 2, 1, 3 wanted twice
// and COM1 to COM3 at 3, 0, 1, COM1 already counts, COM2 is not offered and COM3 is taken.
void com_ports_preselect(int wanted, const unsigned *preference)
{
    int chosen = 0;
    for (unsigned com = 1; com <= com_port_last; ++com)
        if (com_ports[com] == (com_port_offered | com_port_selected))
            ++chosen;
    while (chosen < wanted && preference) {
        bool took = false;
        for (const unsigned *p = preference; *p; ++p)
            if (*p <= com_port_last && com_ports[*p] == com_port_offered) {
                com_ports[*p] |= com_port_selected;
                ++chosen;
                took = true;
                break;
            }
        // A walk without a find would repeat unchanged for ever, so it ends the search with fewer
        // ports than wanted.
        if (!took)
            break;
    }
}

long long date_text_to_time(const std::wstring &text)
{
    if (text.empty())
        return 0;
    static const wchar_t *const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    size_t pos = 0;
    while (pos < text.size() && iswalpha(text[pos]))
        ++pos;
    const std::wstring name = text.substr(0, pos);
    int month = -1;
    // The match is exact, including case, so "dec" is no month.
    for (int m = 0; m < 12; ++m)
        if (name == months[m])
            month = m;
    if (month < 0) {
        log_printf(1, "Bad date to convert: [%S]\n", text.c_str());
        return 0;
    }
    // Filled in the order day, year, hour, minute, second. Blanks and colons are skipped in any
    // number, which covers the two blanks before a one-digit day. The limit of six digits keeps
    // the value from overflowing, and a field that is missing stays 0.
    long fields[5] = {};
    for (long &field : fields) {
        while (pos < text.size() && (text[pos] == L' ' || text[pos] == L':'))
            ++pos;
        long value = 0;
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && digits < 6) {
            value = value * 10 + (text[pos] - L'0');
            ++pos;
            ++digits;
        }
        field = value;
    }
    std::tm when{};
    when.tm_mon = month;
    when.tm_mday = static_cast<int>(fields[0]);
    when.tm_year = static_cast<int>(fields[1] > 1969 ? fields[1] - 1900 : fields[1] - 1800);
    when.tm_hour = static_cast<int>(fields[2]);
    when.tm_min = static_cast<int>(fields[3]);
    when.tm_sec = static_cast<int>(fields[4]);
    // Lets mktime work out whether daylight saving time applied on that date.
    when.tm_isdst = -1;
    const time_t seconds = mktime(&when);
    if (seconds == static_cast<time_t>(-1)) {
        log_printf(1, "mktime error: [%S]\n", text.c_str());
        return 0;
    }
    return static_cast<long long>(seconds);
}

long long date_text_compare(const std::wstring &old_date, const std::wstring &new_date)
{
    // An empty or unreadable date counts as 0, so an installation without a date looks older than
    // a new build with a valid one.
    return date_text_to_time(new_date) - date_text_to_time(old_date);
}
