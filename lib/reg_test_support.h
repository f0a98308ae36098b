// Helpers of the registry tests: a private key per test process, a loader of
// REGEDIT4 fixture files, a stand-in for HKEY_LOCAL_MACHINE, a scope that
// reports another Windows version, and the side of the ANSI/wide layer that
// the running platform takes.
//
// Every test process works below HKCU\Software\ZorvTest\<program>-<process
// id>, so that the test programs of all Windows versions can run at the same
// time in one Wine prefix.
#pragma once

#include "lib/aw_trap.h"
#include "lib/file_test_support.h"
#include "lib/os_info.h"
#include "lib/strings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace reg_test {

// Deletes a key with everything below it (RegDeleteKey refuses a key with
// subkeys).
inline void delete_tree(HKEY root, const std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    for (;;) {
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        delete_tree(key, name);
    }
    RegCloseKey(key);
    RegDeleteKeyW(root, path.c_str());
}

// HKCU\Software\ZorvTest\<program>-<pid>\<name>, created empty, deleted with
// everything in it at the end.
class private_key {
public:
    explicit private_key(const std::wstring &name = L"")
    {
        wchar_t module[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
        std::wstring program(module, n);
        program = program.substr(program.find_last_of(L"\\/") + 1);
        path_ = L"Software\\ZorvTest\\" + program + L"-" + std::to_wstring(GetCurrentProcessId());
        if (!name.empty())
            path_ += L"\\" + name;
        delete_tree(HKEY_CURRENT_USER, path_);
        DWORD disposition;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, &disposition),
                  ERROR_SUCCESS);
    }
    ~private_key()
    {
        RegCloseKey(key_);
        delete_tree(HKEY_CURRENT_USER, path_);
        // The per-process parent goes too once it is empty.
        RegDeleteKeyW(HKEY_CURRENT_USER, path_.substr(0, path_.find(L'\\', 18)).c_str());
    }
    private_key(const private_key &) = delete;
    private_key &operator=(const private_key &) = delete;

    HKEY key() const { return key_; }
    // Below HKEY_CURRENT_USER.
    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

// While it lives, HKEY_LOCAL_MACHINE of this process is the given key.
class machine_override {
public:
    explicit machine_override(HKEY stand_in)
    {
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, stand_in), ERROR_SUCCESS);
    }
    ~machine_override() { RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr); }
    machine_override(const machine_override &) = delete;
    machine_override &operator=(const machine_override &) = delete;
};

// A checked-in fixture of lib/testdata/tcpcheck.
inline std::wstring tcpcheck_fixture(const std::wstring &name)
{
    return file_testing::fixture_path(L"..\\tcpcheck\\" + name);
}

// Writes a REGEDIT4 file (the format of Windows 9x's regedit) below `base`:
// "[HKEY_LOCAL_MACHINE\path]" becomes base\path. Values: "name" or @ for the
// default value, = "text" (escapes \\ and \"), dword:hex digits, hex:bytes
// or hex(type):bytes (string types as narrow text, as regedit writes them),
// lines continued by a trailing backslash. Returns false (with a test
// failure) for anything else.
inline bool load_reg_file(HKEY base, const std::wstring &file)
{
    std::string text = file_testing::get_bytes(file);
    if (text.rfind("REGEDIT4", 0) != 0) {
        ADD_FAILURE() << "not a REGEDIT4 file: " << str_narrow(file);
        return false;
    }
    // Logical lines: continuations joined, carriage returns dropped.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r')
            continue;
        if (c != '\n') {
            lines.back() += c;
            continue;
        }
        std::string &l = lines.back();
        if (!l.empty() && l.back() == '\\' && l.find('=') != std::string::npos && l.find("=\"") == std::string::npos) {
            l.pop_back();
            while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
                ++i;
            continue;
        }
        lines.emplace_back();
    }
    const std::string root = "[HKEY_LOCAL_MACHINE\\";
    HKEY key = nullptr;
    bool ok = true;
    auto fail = [&](const std::string &line) {
        ADD_FAILURE() << str_narrow(file) << ": cannot read line: " << line;
        ok = false;
    };
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (key)
                RegCloseKey(key);
            key = nullptr;
            if (line.rfind(root, 0) != 0 || line.back() != ']') {
                fail(line);
                continue;
            }
            std::wstring sub = str_widen(line.substr(root.size(), line.size() - root.size() - 1).c_str());
            DWORD disposition;
            if (RegCreateKeyExW(base, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition))
                fail(line);
            continue;
        }
        size_t eq;
        std::wstring name;
        if (line[0] == '@') {
            eq = 1;
        } else if (line[0] == '"' && (eq = line.find("\"=", 1)) != std::string::npos) {
            name = str_widen(line.substr(1, eq - 1).c_str());
            ++eq;
        } else {
            fail(line);
            continue;
        }
        if (!key || line[eq] != '=') {
            fail(line);
            continue;
        }
        std::string data = line.substr(eq + 1);
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
            std::string s;
            for (size_t i = 1; i + 1 < data.size(); ++i)
                s += data[i] == '\\' && i + 2 < data.size() ? data[++i] : data[i];
            std::wstring w = str_widen(s.c_str());
            type = REG_SZ;
            bytes.assign(reinterpret_cast<const BYTE *>(w.c_str()),
                         reinterpret_cast<const BYTE *>(w.c_str() + w.size() + 1));
        } else if (data.rfind("dword:", 0) == 0) {
            DWORD v = DWORD(strtoul(data.c_str() + 6, nullptr, 16));
            type = REG_DWORD;
            bytes.assign(reinterpret_cast<const BYTE *>(&v), reinterpret_cast<const BYTE *>(&v + 1));
        } else if (data.rfind("hex", 0) == 0) {
            size_t colon = data.find(':');
            type = data[3] == '(' ? DWORD(strtoul(data.c_str() + 4, nullptr, 16)) : REG_BINARY;
            for (size_t i = colon + 1; colon != std::string::npos && i < data.size();) {
                char *end;
                bytes.push_back(BYTE(strtoul(data.c_str() + i, &end, 16)));
                i = size_t(end - data.c_str());
                while (i < data.size() && (data[i] == ',' || data[i] == ' '))
                    ++i;
            }
            if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
                std::wstring w;
                for (BYTE b : bytes)
                    w += wchar_t(b);
                bytes.assign(reinterpret_cast<const BYTE *>(w.data()),
                             reinterpret_cast<const BYTE *>(w.data() + w.size()));
            }
        } else {
            fail(line);
            continue;
        }
        if (RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), DWORD(bytes.size())))
            fail(line);
    }
    if (key)
        RegCloseKey(key);
    return ok;
}

// The version records that Wine reports for each setting.
struct windows_version {
    const char *name;
    DWORD platform, major, minor, build;
    const wchar_t *csd;
};
inline constexpr windows_version win95{"win95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, L""};
inline constexpr windows_version win98{"win98", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, L" A "};
inline constexpr windows_version winme{"winme", VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x045A0BB8, L" "};
inline constexpr windows_version nt40{"nt40", VER_PLATFORM_WIN32_NT, 4, 0, 1381, L"Service Pack 6a"};
inline constexpr windows_version win2k{"win2k", VER_PLATFORM_WIN32_NT, 5, 0, 2195, L"Service Pack 4"};
inline constexpr windows_version winxp{"winxp", VER_PLATFORM_WIN32_NT, 5, 1, 2600, L"Service Pack 3"};

// While it lives, os_info describes another Windows version (the platform
// layer's seam for versions other than the one Wine reports).
class os_version_scope {
public:
    explicit os_version_scope(const windows_version &v) : saved_(os_info)
    {
        OSVERSIONINFOW vi = {};
        vi.dwOSVersionInfoSize = sizeof vi;
        vi.dwPlatformId = v.platform;
        vi.dwMajorVersion = v.major;
        vi.dwMinorVersion = v.minor;
        vi.dwBuildNumber = v.build;
        wcsncpy(vi.szCSDVersion, v.csd, 127);
        os_info_from_version(os_info, &vi);
    }
    ~os_version_scope() { os_info = saved_; }
    os_version_scope(const os_version_scope &) = delete;
    os_version_scope &operator=(const os_version_scope &) = delete;

private:
    os_info_record saved_;
};

// True when Wine reports this version to the process.
inline bool running_on(const windows_version &v)
{
    return os_info.valid && os_info.is_nt == (v.platform == VER_PLATFORM_WIN32_NT) &&
           os_info.version == v.major * 100 + v.minor;
}

// The side of the ANSI/wide layer the platform chose; on the narrow side every
// wide entry point fails as on Windows 9x, so a stray wide call shows.
class platform_side {
public:
    platform_side()
    {
        if (!aw_use_wide)
            scope_ = std::make_unique<aw_side_scope>(false, true);
    }

private:
    std::unique_ptr<aw_side_scope> scope_;
};

} // namespace reg_test
