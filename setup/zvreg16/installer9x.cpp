// The device installer of zvreg16 over the registry and the INF files.
#include "setup/zvreg16/installer9x.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char class_root[] = "System\\CurrentControlSet\\Services\\Class\\";
const char enum_root[] = "Enum\\Root\\";

std::string inf_path(const std::string &inf)
{
    if (inf.find('\\') != std::string::npos || inf.find(':') != std::string::npos)
        return inf;
    char dir[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    return std::string(dir) + "\\inf\\" + inf;
}

std::string trim(std::string s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string profile_string(const std::string &path, const char *section, const std::string &key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key.c_str(), "", buf, sizeof buf, path.c_str());
    return buf;
}

// %name% is looked up in [Strings]; anything else stays as it is.
std::string expand(const std::string &path, std::string s)
{
    s = trim(s);
    if (s.size() > 2 && s.front() == '%' && s.back() == '%') {
        std::string v = profile_string(path, "Strings", s.substr(1, s.size() - 2));
        if (!v.empty())
            return v;
    }
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// The key=value lines of a section.
std::vector<std::pair<std::string, std::string>> section_lines(const std::string &path, const std::string &section)
{
    std::vector<char> buf(32768);
    DWORD n = GetPrivateProfileSectionA(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    std::vector<std::pair<std::string, std::string>> out;
    for (DWORD i = 0; i < n && buf[i];) {
        std::string line(&buf[i]);
        i += static_cast<DWORD>(line.size()) + 1;
        size_t eq = line.find('=');
        if (line.empty() || line[0] == ';' || eq == std::string::npos)
            continue;
        out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return out;
}

bool set_sz(HKEY key, const char *name, const std::string &value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

std::string get_sz(HKEY root, const std::string &subkey, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    char buf[1024] = {};
    DWORD size = sizeof buf - 1, type = 0;
    std::string out;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        out = buf;
    RegCloseKey(key);
    return out;
}

bool key_exists(const std::string &subkey)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<std::string> subkeys(const std::string &subkey)
{
    std::vector<std::string> out;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.push_back(name);
    }
    RegCloseKey(key);
    return out;
}

bool write_key(const std::string &subkey, const std::vector<std::pair<const char *, std::string>> &values)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &[name, value] : values)
        ok = set_sz(key, name, value) && ok;
    RegCloseKey(key);
    return ok;
}

} // namespace

bool installer9x_class_exists(const std::string &class_name)
{
    return !class_name.empty() && key_exists(class_root + class_name);
}

bool installer9x_drivers(const std::string &class_name, const std::string &inf, std::vector<installer9x_driver> &out,
                         const installer9x_log &log)
{
    out.clear();
    if (inf.empty()) {
        // No INF named: every INF of the Windows inf directory.
        std::string dir = inf_path("");
        WIN32_FIND_DATAA fd;
        HANDLE h = dir.empty() ? INVALID_HANDLE_VALUE : FindFirstFileA((dir + "*.inf").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return true;
        do {
            std::vector<installer9x_driver> more;
            if (installer9x_drivers(class_name, dir + fd.cFileName, more, log))
                out.insert(out.end(), more.begin(), more.end());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        return true;
    }
    std::string path = inf_path(inf);
    if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        log("Device Installer Error Description: Bad INF file encountered");
        return false;
    }
    if (_stricmp(profile_string(path, "Version", "Class").c_str(), class_name.c_str()) != 0)
        return true;
    for (const auto &[mfg_key, models] : section_lines(path, "Manufacturer")) {
        std::string mfg = expand(path, mfg_key);
        for (const auto &[desc_key, value] : section_lines(path, expand(path, models))) {
            size_t comma = value.find(',');
            installer9x_driver d;
            d.mfg = mfg;
            d.description = expand(path, desc_key);
            d.section = trim(value.substr(0, comma));
            d.inf_path = path;
            d.hardware_id = comma == std::string::npos ? std::string() : trim(value.substr(comma + 1));
            out.push_back(d);
        }
    }
    return true;
}

bool installer9x_install(const std::string &class_name, const installer9x_driver &d,
                         std::string &subkey, const installer9x_log &log)
{
    // The first number free among both the hardware and the driver keys.
    std::string number;
    for (int n = 0; n < 10000; ++n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", n);
        if (!key_exists(enum_root + class_name + "\\" + buf) && !key_exists(class_root + class_name + "\\" + buf)) {
            number = buf;
            break;
        }
    }
    if (number.empty()) {
        log("Device Installer Error Description: Error returned by Reg API");
        return false;
    }
    std::string driver = class_name + "\\" + number;
    std::string hw = enum_root + class_name + "\\" + number;
    size_t slash = d.inf_path.find_last_of("\\:");
    std::string inf_name = slash == std::string::npos ? d.inf_path : d.inf_path.substr(slash + 1);
    std::string add_reg = profile_string(d.inf_path, d.section.c_str(), "AddReg");
    if (!write_key(class_root + driver, {{"DriverDesc", d.description},
                                         {"Manufacturer", d.mfg},
                                         {"InfPath", inf_name},
                                         {"InfSection", d.section},
                                         {"AddReg", add_reg}}) ||
        !write_key(hw, {{"Class", class_name},
                        {"DeviceDesc", d.description},
                        {"HardwareID", d.hardware_id},
                        {"Mfg", d.mfg},
                        {"Driver", driver}})) {
        log("Device Installer Error Description: Error returned by Reg API");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, hw.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (class_root + driver).c_str());
        return false;
    }
    subkey = hw;
    return true;
}

std::vector<installer9x_device> installer9x_devices(const std::string &class_name)
{
    std::vector<installer9x_device> out;
    for (const std::string &n : subkeys(enum_root + class_name)) {
        std::string sub = enum_root + class_name + "\\" + n;
        out.push_back({get_sz(HKEY_LOCAL_MACHINE, sub, "DeviceDesc"), sub});
    }
    return out;
}

bool installer9x_remove(const std::string &class_name, const installer9x_device &d, const installer9x_log &log)
{
    std::string driver = get_sz(HKEY_LOCAL_MACHINE, d.subkey, "Driver");
    // Only a driver key of the device's own class is removed with it.
    if (driver.size() > class_name.size() + 1 && _strnicmp(driver.c_str(), class_name.c_str(), class_name.size()) == 0 &&
        driver[class_name.size()] == '\\' && driver.find('\\', class_name.size() + 1) == std::string::npos)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (class_root + driver).c_str());
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, d.subkey.c_str()) != ERROR_SUCCESS) {
        log("Device Installer Error Description: Error returned by Reg API");
        return false;
    }
    return true;
}
