/*
 * Looks for an installed driver and fills an installed_driver record with its directory, version
 * texts, generation, type and switches. find_installation takes the candidates in table order and
 * gives each to the service-based probe on NT or the demon-based one on Windows 9x; the first hit
 * wins. Both probes settle the generation before they read the parameters, because it decides the
 * source: SYSTEM.INI or the service key for generation 3, ZORV.INI in the install directory for 4.
 * The text found goes through eval and is then kept as the switches.
 */
#include "setup/install/installation_probe.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/shell_helpers.h"
#include "lib/short_path.h"
#include "setup/install/demon_run_line.h"
#include "setup/install/reg_utils.h"
#include "setup/install/running_program.h"
#include "setup/install/version_block.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"
#include "setup/wizard/driver_params.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <vector>

namespace {

std::wstring system_ini_text(const std::wstring &section, const wchar_t *key, DWORD capacity)
{
    // capacity does not count the terminator, so the buffer has one character more.
    std::vector<wchar_t> buffer(capacity + 1);
    aw_GetPrivateProfileString(section.c_str(), key, L"", buffer.data(), capacity + 1, L"SYSTEM.INI");
    return buffer.data();
}

// [Zorv] "param" of an installation's ZORV.INI (at most 511 characters).
// Read through the settings document, as the program reads it: a save of
// the running program is seen before or after its copy-back, whole, and a
// save that a kill cut short is finished or undone first.
std::wstring installed_params(const std::wstring &ini)
{
    std::vector<wchar_t> buffer(512);
    ini_read_string(L"Zorv", L"param", L"", buffer.data(), buffer.size(), ini);
    std::wstring params = buffer.data();
    // A missing file and an empty value are logged alike, and the caller just gets an empty text.
    if (aw_GetFileAttributes(ini.c_str()) == INVALID_FILE_ATTRIBUTES || params.empty())
        log_printf(1, "File '%S' not found or empty!\n", ini.c_str());
    return params;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

// Goes through the ANSI code page because path_long_name_a works in place on a char buffer, so
// characters outside that page are lost. The sizes passed are one below the zeroed buffers, which
// keeps a terminator at the end.
std::wstring long_form(const std::wstring &path)
{
    char narrow[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    path_long_name_a(narrow, sizeof narrow);
    wchar_t wide[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, MAX_PATH * 2 - 1);
    return wide;
}

std::wstring directory_of(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

// The pattern is appended directly, so dir must end with a backslash.
bool has_zvi_files(const std::wstring &dir)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile((dir + L"*.ZVI").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}


// A REG_SZ value of the key, at most `limit` characters; logs and gives
// false when it is missing or of another type.
bool service_text(HKEY key, const wchar_t *name, size_t limit, std::wstring &out, const char *missing)
{
    // Asks for type and size first, so that the buffer can be made to fit.
    DWORD type = 0, size = 0;
    if (aw_RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        log_printf(1, missing);
        return false;
    }
    if (type != REG_SZ) {
        log_wprintf(1, L"Value %s has wrong type %d\n", name, static_cast<int>(type));
        return false;
    }
    std::vector<BYTE> data(size + sizeof(wchar_t) * 2);
    // If the value grows between the two queries, the second one fails and the value is reported
    // as missing.
    DWORD got = size;
    if (aw_RegQueryValueEx(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) {
        log_printf(1, missing);
        return false;
    }
    // Registry text may lack its terminator or have an odd size. Only whole characters are taken,
    // nine bytes giving four, and the text is then cut at its first zero.
    out.assign(reinterpret_cast<const wchar_t *>(data.data()), got / sizeof(wchar_t));
    const size_t end = out.find(L'\0');
    if (end != std::wstring::npos)
        out.resize(end);
    if (out.size() > limit)
        out.resize(limit);
    return true;
}

// Closes the service key on each way out of probe_installed_nt.
struct reg_closer {
    HKEY key;
    ~reg_closer() { RegCloseKey(key); }
};

} // namespace

std::wstring system_dir_slash()
{
    wchar_t dir[MAX_PATH] = {};
    aw_GetSystemDirectory(dir, MAX_PATH);
    std::wstring text = dir;
    path_add_slash(text);
    return text;
}

// Types 3, 7 and 9 have driver files of their own, the other known types share one set. An unknown
// type is logged, gives -3 and leaves `out` as it was.
int driver_type_files_9x(int type, driver_files_9x &out)
{
    switch (type) {
    case 3:
        out = {L"vyarzorv.vxd", L"yarzorv", L"yarzorvd", L"yarzorv2.drv"};
        return 2;
    case 7:
        out = {L"vyarisdn.vxd", L"yarisdn", L"yarisdnd", L"yarisdn2.drv"};
        return 2;
    case 9:
        out = {L"vzorvoem.vxd", L"zorvoem", L"zorvoemd", L"zorvoem2.drv"};
        return 2;
    case 1: case 2: case 4: case 8: case 10: case 11: case 12:
        out = {L"VZORV.VXD", L"zorv", L"zorvdw", L"zorv20.drv"};
        return 2;
    default:
        log_printf(1, "Unknown type %d\n", type);
        return -3;
    }
}

// Completes a log line that the caller has begun, so each path ends with the newline. A file
// without version texts still gives true; false means that no version block could be read.
bool log_file_version(const std::wstring &path)
{
    version_block block;
    if (!version_block_read(path, block)) {
        log_printf(0, " [Open Error]\n");
        return false;
    }
    const std::wstring &descr = block.value[vb_description], &vsn = block.value[vb_version];
    if (descr.empty() && vsn.empty()) {
        log_printf(0, "\n");
        return true;
    }
    log_printf(0, " [");
    if (!descr.empty())
        log_printf(0, "Descr='%S'", descr.c_str());
    if (!vsn.empty())
        log_printf(0, " Vsn='%S'", vsn.c_str());
    log_printf(0, "]\n");
    return true;
}

bool probe_installed_9x(installed_driver &record, const wchar_t *demon_program, const wchar_t *base_name)
{
    const std::wstring base = base_name;
    record.generation = 0;
    std::wstring demon;
    int generation = 0;
    // A running program is the better source, as it gives its path and generation. Otherwise the
    // run= line of WIN.INI gives the path, and the generation stays 0 until it is worked out
    // below.
    if (!detect_running_main(demon, generation)) {
        std::vector<wchar_t> run(1000);
        aw_GetProfileString(L"windows", L"run", L"", run.data(), 1000);
        demon = run_line_demon_path(run.data(), demon_program);
        if (demon.empty())
            return false;
    }
    record.generation = generation;
    log_printf(1, "shortname='%S'", demon.c_str());
    demon = long_form(demon);
    log_printf(0, "; longname='%S'\n", demon.c_str());
    log_printf(1, "Demon '%S'", demon.c_str());
    log_file_version(demon);
    version_block block;
    if (version_block_read(demon, block)) {
        record.version = block.value[vb_version];
        record.description = block.value[vb_description];
        record.compile_date = block.value[vb_compile_date];
    } else {
        // A demon file that cannot be read does not end the probe: the entry still counts as an
        // installation, with this text as its description.
        record.description = L"- File not found -";
    }
    log_printf(1, "vbuf='%S' dbuf='%S' tbuf='%S'\n", record.version.c_str(), record.description.c_str(),
               record.compile_date.c_str());

    const std::wstring section_param = system_ini_text(base, L"param", 511);
    if (!record.generation) {
        // A comparison of texts: "3.92" sorts below "4" and gives 3, "4.01" does not and gives 4.
        // Without a version, a param entry in SYSTEM.INI points to 3.
        if (!record.version.empty())
            record.generation = record.version < L"4" ? 3 : 4;
        else
            record.generation = section_param.empty() ? 4 : 3;
    }
    std::wstring params;
    record.directory = directory_of(demon);
    if (record.generation == 3) {
        // For generation 3 a HomeDir entry takes precedence over the directory of the demon.
        const std::wstring home = system_ini_text(base, L"HomeDir", 259);
        if (!home.empty())
            record.directory = home;
        path_add_slash(record.directory);
        params = section_param;
    } else {
        path_add_slash(record.directory);
        params = installed_params(record.directory + L"ZORV.INI");
    }
    record.ports.clear();
    eval(params, record.msn, record.ports);
    record.switches = params;
    return true;
}

// Resets version and description first, so a failure does not leave older texts behind. The
// generation is changed only when a version text was read.
bool nt_driver_version(const std::wstring &file, installed_driver &record)
{
    record.version.clear();
    record.description = L"- File not found -";
    const std::wstring path = system_dir_slash() + L"DRIVERS\\" + file;
    HANDLE h = aw_CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        log_printf(1, "File %S has no read access\n", path.c_str());
        return false;
    }
    CloseHandle(h);
    log_printf(1, "Driver %S", path.c_str());
    log_file_version(path);
    version_block block;
    if (!version_block_read(path, block))
        return false;
    record.version = block.value[vb_version];
    record.description = block.value[vb_description];
    record.compile_date = block.value[vb_compile_date];
    // A file without a version text leaves the generation to the service's
    // values.
    if (!record.version.empty())
        record.generation = record.version < L"4" ? 3 : 4;
    return true;
}

bool probe_installed_nt(installed_driver &record, const std::wstring &service_key, const std::wstring &driver_file)
{
    // Takes effect on each NT probe, even if the service turns out not to exist below.
    if (winini_run_remove("zorvdw.exe"))
        log_printf(1, "Removed 'zorvdw.exe' from WIN.INI\n");
    HKEY key = nullptr;
    if (aw_RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    reg_closer closer{key};
    std::wstring home;
    // The one value that is required: without HomeDir there is no installation to report, whereas
    // Parameters and Start have fallbacks.
    if (!service_text(key, L"HomeDir", MAX_PATH - 2, home, "Cannot retrieve value HomeDir\n"))
        return false;
    path_add_slash(home);
    record.directory = home;
    const std::wstring ini = home + L"ZORV.INI";

    record.generation = 0;
    // The result is not needed, since a failure leaves the generation at 0 and the block below
    // then decides.
    nt_driver_version(driver_file, record);
    DWORD param_type = 0;
    const bool has_params =
        aw_RegQueryValueEx(key, L"Parameters", nullptr, &param_type, nullptr, nullptr) == ERROR_SUCCESS;
    if (!record.generation) {
        std::wstring value;
        // Order of the fallback: no Parameters text means 4, a text containing "-dummy" also means
        // 4, and any other text means 3.
        if (!has_params || param_type != REG_SZ)
            record.generation = 4;
        else {
            DWORD size = 0;
            aw_RegQueryValueEx(key, L"Parameters", nullptr, nullptr, nullptr, &size);
            std::vector<BYTE> data(size + 4);
            aw_RegQueryValueEx(key, L"Parameters", nullptr, nullptr, data.data(), &size);
            value.assign(reinterpret_cast<const wchar_t *>(data.data()), size / sizeof(wchar_t));
            record.generation = value.find(L"-dummy") != std::wstring::npos ? 4 : 3;
        }
    }

    std::wstring params;
    if (record.generation == 3) {
        if (!has_params)
            log_printf(1, "Cannot retrieve value Parameters; trying to continue anyway.\n");
        else
            service_text(key, L"Parameters", 511, params, "");
    } else {
        params = installed_params(ini);
    }
    // Control characters, tabs included, and characters from 128 up become blanks before eval sees
    // the text.
    for (wchar_t &c : params)
        if (c < 32 || c >= 128)
            c = L' ';
    record.ports.clear();
    eval(params, record.msn, record.ports);
    record.switches = params;

    DWORD type = 0, start = 0, size = sizeof start;
    const LONG got = aw_RegQueryValueEx(key, L"Start", nullptr, &type, reinterpret_cast<BYTE *>(&start), &size);
    // The buffer holds four bytes. A longer value gives ERROR_MORE_DATA, which is not a missing
    // value, so it goes to the wrong type branch. Both failures fall back to 3, the service start
    // type for start on demand.
    if (got != ERROR_SUCCESS && got != ERROR_MORE_DATA) {
        log_printf(1, "Cannot retrieve value Start; trying to continue anyway.\n");
        record.start_mode = 3;
    } else if (type != REG_DWORD || got != ERROR_SUCCESS) {
        log_printf(1, "Value Start has wrong type %d\n", static_cast<int>(type));
        record.start_mode = 3;
    } else {
        record.start_mode = static_cast<int>(start);
    }
    return true;
}

// The first match wins, so the order of the tests is part of the rule. The first and the " lite "
// search ignore case, "QNS " counts only at the very start, and the two marks in brackets must
// match exactly. ZVI files decide only when the description gave no answer and the generation is
// not 3; 1 is what remains.
int installed_type_from_description(const std::wstring &description, const std::wstring &dir, int generation)
{
    const std::wstring low = lower(description);
    if (low.find(L"quellnet") != std::wstring::npos || description.rfind(L"QNS ", 0) == 0)
        return 4;
    if (low.find(L" lite ") != std::wstring::npos)
        return 8;
    if (description.find(L" (OEM)") != std::wstring::npos)
        return 10;
    if (description.find(L" (Yar)") != std::wstring::npos)
        return 12;
    if (generation != 3 && has_zvi_files(dir))
        return 11;
    return 1;
}

bool find_installation(installed_driver &record, std::wstring &base_name)
{
    // Cleared up front, so that a false result comes with an empty record and name.
    record = installed_driver{};
    base_name.clear();
    // A type of 0 means that the description has to decide, as several types share zorvdw.exe. The
    // order is the order of preference when more than one is installed.
    static const struct {
        const wchar_t *demon;
        int type;
        const wchar_t *base, *service;
    } candidates[] = {
        {L"zorvdw.exe", 0, L"zorv", L"ZorvNT"},
        {L"yarisdnd.exe", 7, L"yarisdn", L"YarZorv"},
        {L"yarzorvd.exe", 3, L"yarzorv", L"QNSZorv"},
        {L"zorvoemd.exe", 9, L"zorvoem", L"ZorvOEM"},
    };
    for (const auto &c : candidates) {
        // A new record for each candidate, so values that a failed probe had already filled in do
        // not reach the next one.
        installed_driver probe;
        const bool found = os_info.is_nt ? probe_installed_nt(probe, std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") +
                                                                         c.service,
                                                              std::wstring(c.service) + L".sys")
                                         : probe_installed_9x(probe, c.demon, c.base);
        if (!found)
            continue;
        probe.found = true;
        probe.type = c.type ? c.type : installed_type_from_description(probe.description, probe.directory,
                                                                         probe.generation);
        record = probe;
        base_name = c.base;
        log_printf(1, "Found type %d, v%d '%S' '%S' in %S%S", record.type, record.generation,
                   record.description.c_str(), record.version.c_str(), record.directory.c_str(), L"");
        if (os_info.is_nt)
            log_wprintf(0, L"; startmode=%s", service_start_type_name(static_cast<uint32_t>(record.start_mode)).c_str());
        log_printf(0, "\n");
        return true;
    }
    return false;
}
