// Runs the HKCU RunOnce values as Windows does after a restart: each value
// is deleted first, then its data is started as a command line (no
// application name, so the command line alone decides what runs). Waits for
// each program to end and prints "ran <value>: <exit code>" per value; exit
// code 1 when a value could not be started. A test tool.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                      KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        std::printf("no RunOnce key\n");
        return 0;
    }
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[2048];
        DWORD chars = 256, bytes = sizeof data - sizeof(wchar_t), type = 0;
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE *>(data), &bytes) !=
            ERROR_SUCCESS)
            break;
        data[bytes / sizeof(wchar_t)] = 0;
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            values.emplace_back(name, data);
    }
    int rc = 0;
    for (auto &v : values) {
        RegDeleteValueW(key, v.first.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::vector<wchar_t> line(v.second.begin(), v.second.end());
        line.push_back(0);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            std::printf("not started %ls: error %lu\n", v.first.c_str(), GetLastError());
            rc = 1;
            continue;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::printf("ran %ls: %lu\n", v.first.c_str(), code);
    }
    RegCloseKey(key);
    return rc;
}
