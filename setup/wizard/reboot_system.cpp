#include "setup/wizard/reboot_system.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_test_layer.h"

#include <windows.h>

namespace {

using lookup_fn = BOOL(WINAPI *)(const char *, const char *, LUID *);
using adjust_fn = BOOL(WINAPI *)(HANDLE, BOOL, TOKEN_PRIVILEGES *, DWORD, TOKEN_PRIVILEGES *, DWORD *);

BOOL WINAPI open_process_token(HANDLE process, DWORD access, HANDLE *token)
{
    using open_token_fn = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE *);
    auto open = reinterpret_cast<open_token_fn>(aw_bind_entry("advapi32.dll", "OpenProcessToken"));
    return open && open(process, access, token);
}

// On NT the shutdown right must be switched on first; the token functions
// are bound at run time (Windows 9x needs none). False when the process's
// token cannot be opened.
bool enable_shutdown_right()
{
    HANDLE token = nullptr;
    if (!reboot_open_token(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    auto lookup = reinterpret_cast<lookup_fn>(aw_bind_entry("advapi32.dll", "LookupPrivilegeValueA"));
    auto adjust = reinterpret_cast<adjust_fn>(aw_bind_entry("advapi32.dll", "AdjustTokenPrivileges"));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (lookup && adjust && lookup(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid))
        adjust(token, FALSE, &tp, 0, nullptr, nullptr);
    CloseHandle(token);
    return true;
}

} // namespace

open_token_fn reboot_open_token = open_process_token;
exit_windows_fn reboot_exit_windows = ExitWindowsEx;

void reboot_system()
{
    // Windows 9x keeps SYSTEM.INI in a cache that a restart may not write.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "SYSTEM.INI");
    // Without its token the process cannot hold the shutdown right: the
    // request would only fail, and nothing is said (the user was asked).
    if (os_info.is_nt && !enable_shutdown_right())
        return;
    log_printf(1, "System rebooting\n");
    const setup_test_hooks *layer = setup_test_layer();
    if (const char *recorded = layer && layer->reboot ? layer->reboot() : nullptr) {
        log_printf(1, "Reboot recorded in '%s'\n", recorded);
        return;
    }
    if (!reboot_exit_windows(EWX_REBOOT, 0))
        log_printf(1, "Error %d while trying to reboot\n", static_cast<int>(GetLastError()));
}
