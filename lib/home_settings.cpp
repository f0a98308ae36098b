// The home directory and "zorv.ini" (see lib/home_settings.h).
#include "lib/home_settings.h"

#include "lib/aw.h"
#include "lib/file.h"
#include "lib/paths.h"
#include "lib/strings.h"

#include <fcntl.h>
#include <share.h>

#include <cwchar>

std::wstring home_dir;
std::wstring settings_path;
profile_locked zorv_ini;

namespace {

std::string settings_problem_text;

bool open_settings(const std::wstring &path)
{
    return zorv_ini.open(path, false, _O_RDWR | _O_CREAT);
}

// The error of opening the existing file for reading and writing (share deny
// none, as the document opens it): 0 when it opens.
unsigned long settings_open_error(const std::wstring &path)
{
    file f;
    unsigned long error = 0;
    return f.open(path, _O_RDWR | _O_BINARY, _SH_DENYNO, &error) ? 0 : (error ? error : 1);
}

// read: the document could load the file (only writing fails).
void note_problem(const std::wstring &path, unsigned long error, bool read)
{
    std::string text = "Settings: " + str_narrow(path) + (read ? " cannot be written" : " cannot be read");
    text += " (error " + std::to_string(error);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        text += ", held open by another program";
    else if (error == ERROR_ACCESS_DENIED)
        text += ", access denied";
    text += read ? "): changes wait until it can be written"
                 : "): running on the default settings; changes wait until it can be written";
    settings_problem_text = text;
}

} // namespace

bool ini_locate_in(const std::wstring &program_dir)
{
    settings_problem_text.clear();
    home_dir = path_with_backslash(program_dir);
    settings_path = home_dir + L"zorv.ini";
    if (file_exists(settings_path)) {
        if (unsigned long error = settings_open_error(settings_path)) {
            // The document is opened all the same: what changes meanwhile
            // stays pending in memory and reaches the file once it can be
            // written again.
            const bool read = open_settings(settings_path);
            note_problem(settings_path, error, read);
            profile_set_write_delay(zorv_ini, 2000);
            return false;
        }
    }
    open_settings(settings_path);
    std::wstring other;
    if (zorv_ini.get_value(L"Zorv", L"HomeDir", other) && !other.empty()) {
        home_dir = path_with_backslash(other);
        settings_path = home_dir + L"zorv.ini";
        if (!open_settings(settings_path) && file_exists(settings_path))
            note_problem(settings_path, settings_open_error(settings_path), false);
    }
    profile_set_write_delay(zorv_ini, 2000);
    return true;
}

const std::string &settings_problem()
{
    return settings_problem_text;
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
