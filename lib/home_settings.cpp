// Program-wide utilities of the desktop side (see lib/home_settings.h).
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

int32_t profile_get_int(profile &doc, const std::wstring &section, const std::wstring &key, int32_t def)
{
    std::wstring value;
    if (!doc.get_value_fresh(section, key, value))
        return def;
    return int32_t(wcstol(value.c_str(), nullptr, 10));
}

bool wstr_not_equal(const std::wstring &a, const wchar_t *b)
{
    return a != (b ? b : L"");
}

std::wstring str_pad(const std::wstring &text, wchar_t c)
{
    return text + c;
}

std::string str_concat_a(const std::string &a, const char *b)
{
    return a + (b ? b : "");
}

std::wstring int_to_wtext(int32_t value, int radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    bool negative = radix == 10 && value < 0;
    uint32_t v = negative ? 0u - uint32_t(value) : uint32_t(value);
    std::wstring out;
    do {
        unsigned d = v % unsigned(radix);
        out.insert(out.begin(), wchar_t(d < 10 ? L'0' + d : L'a' + d - 10));
        v /= unsigned(radix);
    } while (v);
    if (negative)
        out.insert(out.begin(), L'-');
    return out;
}

bool list_files(std::vector<std::wstring> &out, const std::wstring &pattern, DWORD mask)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        if ((data.dwFileAttributes & mask) && wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L".."))
            out.push_back(data.cFileName);
    } while (aw_FindNextFile(find, &data));
    DWORD end = GetLastError();
    FindClose(find);
    return end == ERROR_NO_MORE_FILES;
}

char thousands_separator()
{
    static char separator = 0;
    if (!separator) {
        char buf[5] = {};
        int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buf, sizeof buf);
        separator = n == 2 && buf[0] ? buf[0] : ' ';
    }
    return separator;
}

std::string group_thousands(const std::string &digits, char separator)
{
    size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    std::string out = digits.substr(0, start);
    size_t n = digits.size() - start;
    for (size_t i = 0; i < n; ++i) {
        if (i && (n - i) % 3 == 0)
            out += separator;
        out += digits[start + i];
    }
    return out;
}

std::string int_to_grouped_text(int32_t value)
{
    return group_thousands(std::to_string(value), thousands_separator());
}

std::string int64_to_grouped_text(int64_t value)
{
    return group_thousands(std::to_string(value), thousands_separator());
}
