#include "setup/install/installation_probe.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/short_path.h"
#include "setup/install/demon_run_line.h"
#include "setup/install/running_program.h"
#include "setup/install/version_block.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/driver_params.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace {

std::wstring system_ini_text(const std::wstring &section, const wchar_t *key, DWORD capacity)
{
    std::vector<wchar_t> buffer(capacity + 1);
    aw_GetPrivateProfileString(section.c_str(), key, L"", buffer.data(), capacity + 1, L"SYSTEM.INI");
    return buffer.data();
}

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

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

bool has_zvi_files(const std::wstring &dir)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile((dir + L"*.ZVI").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

} // namespace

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
        record.description = L"- File not found -";
    }
    log_printf(1, "vbuf='%S' dbuf='%S' tbuf='%S'\n", record.version.c_str(), record.description.c_str(),
               record.compile_date.c_str());

    const std::wstring section_param = system_ini_text(base, L"param", 511);
    if (!record.generation) {
        if (!record.version.empty())
            record.generation = record.version < L"4" ? 3 : 4;
        else
            record.generation = section_param.empty() ? 4 : 3;
    }
    std::wstring params;
    record.directory = directory_of(demon);
    if (record.generation == 3) {
        const std::wstring home = system_ini_text(base, L"HomeDir", 259);
        if (!home.empty())
            record.directory = home;
        path_add_slash(record.directory);
        params = section_param;
    } else {
        path_add_slash(record.directory);
        const std::wstring ini = record.directory + L"ZORV.INI";
        std::vector<wchar_t> buffer(512);
        aw_GetPrivateProfileString(L"Zorv", L"param", L"", buffer.data(), 512, ini.c_str());
        params = buffer.data();
        if (aw_GetFileAttributes(ini.c_str()) == INVALID_FILE_ATTRIBUTES || params.empty())
            log_printf(1, "File '%S' not found or empty!\n", ini.c_str());
    }
    record.ports.clear();
    eval(params, record.msn, record.ports);
    record.switches = params;
    return true;
}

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
    record = installed_driver{};
    base_name.clear();
    if (os_info.is_nt)
        return false;
    static const struct {
        const wchar_t *demon;
        int type;
        const wchar_t *base;
    } candidates[] = {
        {L"zorvdw.exe", 0, L"zorv"},
        {L"yarisdnd.exe", 7, L"yarisdn"},
        {L"yarzorvd.exe", 3, L"yarzorv"},
        {L"zorvoemd.exe", 9, L"zorvoem"},
    };
    for (const auto &c : candidates) {
        installed_driver probe;
        if (!probe_installed_9x(probe, c.demon, c.base))
            continue;
        probe.found = true;
        probe.type = c.type ? c.type : installed_type_from_description(probe.description, probe.directory,
                                                                         probe.generation);
        record = probe;
        base_name = c.base;
        log_printf(1, "Found type %d, v%d '%S' '%S' in %S%S\n", record.type, record.generation,
                   record.description.c_str(), record.version.c_str(), record.directory.c_str(), L"");
        return true;
    }
    return false;
}
