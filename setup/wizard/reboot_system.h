// Restarting Windows at the end of a run: SYSTEM.INI flushed, on NT the
// shutdown right switched on (no restart, silently, when the process's token
// cannot be opened), the request logged and made. Under the test
// layer the request is recorded instead and Windows is left running. Main
// thread only.
#pragma once

#include <windows.h>

void reboot_system();

// What makes the request (ExitWindowsEx; a test puts a stand-in here that
// refuses it).
using exit_windows_fn = BOOL(WINAPI *)(UINT flags, DWORD reason);
extern exit_windows_fn reboot_exit_windows;

// What opens the process's token on NT (OpenProcessToken, bound at run
// time; a test puts a stand-in here that fails).
using open_token_fn = BOOL(WINAPI *)(HANDLE process, DWORD access, HANDLE *token);
extern open_token_fn reboot_open_token;
