// The ground of the tests that install devices through the SETUPAPI
// stand-in: a clean NT device registry (the device, class and response-table
// keys of earlier runs gone, the two classes seeded) and the package's INFs
// in the Windows directory's inf folder.
#pragma once

#include "setup/install/reg_utils.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace nt_device_testing {

inline const wchar_t modem_class_key[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}";
inline const wchar_t ports_class_key[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline const wchar_t unimodem_shared[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific";

inline std::vector<std::wstring> subkeys(const std::wstring &path)
{
    std::vector<std::wstring> out;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    wchar_t sub[256];
    for (DWORD i = 0;; ++i) {
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.push_back(sub);
    }
    RegCloseKey(key);
    return out;
}

// Deletes the subkeys (those whose names begin with the prefix).
inline void wipe(const std::wstring &path, const wchar_t *prefix = L"")
{
    for (const auto &s : subkeys(path))
        if (_wcsnicmp(s.c_str(), prefix, std::wcslen(prefix)) == 0)
            reg_delete_tree(HKEY_LOCAL_MACHINE, path + L"\\" + s);
}

inline std::wstring windows_inf()
{
    wchar_t dir[MAX_PATH];
    GetWindowsDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\inf\\";
}

inline void set_class(const wchar_t *path, const wchar_t *name)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, L"Class", 0, REG_SZ, reinterpret_cast<const BYTE *>(name), DWORD((std::wcslen(name) + 1) * 2));
    RegCloseKey(key);
}

// Where MDMZORV.INF and ZORVPORT.INF lie: ZV_PACKAGE_DIR, which the test's
// entry sets (a path compiled in would make every clone compile it anew).
inline std::wstring test_package_dir()
{
    wchar_t dir[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"ZV_PACKAGE_DIR", dir, MAX_PATH);
    return dir;
}

// package_dir: where MDMZORV.INF and ZORVPORT.INF lie.
inline void prepare_device_registry(const wchar_t *package_dir)
{
    wipe(L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\MODEM");
    wipe(L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS");
    wipe(modem_class_key);
    wipe(ports_class_key);
    wipe(unimodem_shared);
    ASSERT_NO_FATAL_FAILURE(set_class(modem_class_key, L"Modem"));
    ASSERT_NO_FATAL_FAILURE(set_class(ports_class_key, L"Ports"));
    CreateDirectoryW(windows_inf().c_str(), nullptr);
    for (const wchar_t *name : {L"MDMZORV.INF", L"ZORVPORT.INF"})
        ASSERT_TRUE(CopyFileW((std::wstring(package_dir) + L"\\" + name).c_str(), (windows_inf() + name).c_str(),
                              FALSE));
}

} // namespace nt_device_testing
