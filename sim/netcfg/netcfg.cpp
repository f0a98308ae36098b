// A stand-in for the network-configuration library of Windows NT 4
// (netcfg.dll), which Wine lacks: NetSetupReviewBindings only, which setup
// calls after a change of the remote-access devices.
//
// ZV_NETCFG_LOG: a file that gets one line per call
// ("NetSetupReviewBindings <window> <flags> <result> <this DLL's path>"); a
// call with a window that is not the desktop or flags other than 0 is marked
// BREACH.
// ZV_NETCFG_FAIL: an error code every call returns.
//
// Any thread; each call opens and closes the log file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env(const char *name)
{
    char buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? buf : "";
}

void log_line(const std::string &line)
{
    std::string path = env("ZV_NETCFG_LOG");
    if (path.empty())
        return;
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    std::string l = line + "\r\n";
    DWORD done;
    WriteFile(h, l.data(), static_cast<DWORD>(l.size()), &done, nullptr);
    CloseHandle(h);
}

} // namespace

extern "C" __declspec(dllexport) DWORD WINAPI NetSetupReviewBindings(HWND owner, DWORD flags)
{
    std::string fail = env("ZV_NETCFG_FAIL");
    DWORD rc = fail.empty() ? 0 : static_cast<DWORD>(std::strtoul(fail.c_str(), nullptr, 0));
    char self[MAX_PATH] = {};
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char *>(&NetSetupReviewBindings), &module);
    GetModuleFileNameA(module, self, MAX_PATH);
    char line[MAX_PATH + 128];
    std::snprintf(line, sizeof line, "NetSetupReviewBindings %s %lu %lu %s%s",
                  owner == GetDesktopWindow() ? "desktop" : "other", static_cast<unsigned long>(flags),
                  static_cast<unsigned long>(rc), self, owner != GetDesktopWindow() || flags ? " BREACH" : "");
    log_line(line);
    return rc;
}
