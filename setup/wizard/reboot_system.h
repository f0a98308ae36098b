// Restarting Windows at the end of a run: SYSTEM.INI flushed, on NT the
// shutdown right switched on, the request logged and made. Under the test
// layer the request is recorded instead and Windows is left running. Main
// thread only.
#pragma once

#include <windows.h>

void reboot_system();

// What makes the request (ExitWindowsEx; a test puts a stand-in here that
// refuses it).
using exit_windows_fn = BOOL(WINAPI *)(UINT flags, DWORD reason);
extern exit_windows_fn reboot_exit_windows;
