// The home directory and "zorv.ini" (see lib/home_settings.h).
#include "lib/home_settings.h"

#include "lib/aw.h"
#include "lib/file.h"
#include "lib/paths.h"

#include <fcntl.h>

#include <cwchar>

std::wstring home_dir;
std::wstring settings_path;
profile_locked zorv_ini;

namespace {

bool open_settings(const std::wstring &path)
{
    return zorv_ini.open(path, false, _O_RDWR | _O_CREAT);
}

} // namespace

bool ini_locate_in(const std::wstring &program_dir)
{
    home_dir = path_with_backslash(program_dir);
    settings_path = home_dir + L"zorv.ini";
    if (file_exists(settings_path) && !file_can_write(settings_path))
        return false;
    open_settings(settings_path);
    std::wstring other;
    if (zorv_ini.get_value(L"Zorv", L"HomeDir", other) && !other.empty()) {
        home_dir = path_with_backslash(other);
        settings_path = home_dir + L"zorv.ini";
        open_settings(settings_path);
    }
    profile_set_write_delay(zorv_ini, 2000);
    return true;
}

bool ini_locate()
{
    wchar_t name[256] = {};
    DWORD n = aw_GetModuleFileName(nullptr, name, 256);
    name[n < 256 ? n : 255] = 0;
    return ini_locate_in(path_dir(name));
}

std::wstring home_file(const wchar_t *name)
{
    return home_dir + name;
}

