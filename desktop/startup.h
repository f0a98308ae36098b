// The entry of zorvwin: the platform gate, the command-line switches, the
// start-up steps in their order, the main thread's message loop with the two
// private messages of the driver bridge, and the shutdown sequence.
//
// Threads: everything here runs on the main thread, except where a function
// says otherwise. The main thread creates win_mutex, the driver's wake event
// and the driver thread together once CAPI is loaded, and closes them again
// in driver_unload: the driver thread first, then the ticks (stopped and
// waited for), then the lock. It acts on ports through port_command.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What the command line asks for. Switches are found as substrings anywhere
// in the lower-cased line; the first of "-d", "-s", "-a" found in that order
// decides, and "-f" counts only when none of them is there.
struct start_switches {
    enum kind_t { run, close_running, show_windows, adapter_detect } kind = run;
    // "-s": wParam 1 with the number, then (unless "n" followed the switch)
    // wParam 0 with the same number 5000 ms later.
    bool show_twice = true;
    int32_t show_number = -1;
    // "-a": the driver file name (at most 31 characters, "VZORV.VXD" when none).
    std::string driver_name;
    // "-f": open the driver at once and claim every COM port.
    bool open_driver_now = false;
};
start_switches parse_switches(const std::string &lowered_command_line);

// WinMain's work: returns the process exit code (0 "-d"/"-s" handled, normal
// end, or the end after start-up errors shown in boxes; 1 not Windows 9x,
// another instance runs, texts not loaded, desktop start-up failed, "-a"
// without a driver; 2 and 3 the "-a" detection succeeded or failed).
int zorvwin_main(HINSTANCE instance, char *command_line);

// The platform gate: true on Windows 95/98/Me; otherwise the box "This
// program runs only on Win9x/Me platforms.\nPlease use 'Zorv NT/2k/XP'.",
// "zorvdw.exe" taken out of the "run" value of WIN.INI [windows], false.
bool platform_gate();

// Loads "zorvml.txt" of the home directory in the language of [Zorv]
// "fulllangid" (default 1033).
bool ml_startup();

// The configuration step: banner, parameter string, ports and their settings,
// time base. WinMain does not look at the result.
bool driver_startup();

// The shutdown sequence (runs once; a second call does nothing).
void driver_unload();

// The message loop until WM_QUIT (or a failed GetMessage).
void message_loop();

// The two private messages, taken out by the message loop before dispatching
// and handled by the main window's procedure when another loop (a message box,
// a menu) dispatches them:
// 0x8682: the driver asks for service. The right interface token wakes the
// driver thread; any other shows "Incompatible VxD found! Please reboot &
// re-install." and ends the message loop.
void driver_service_message(LPARAM token);
// 0x8683: "!CAPI unload", unload CAPI; the ISDN calls that the release
// ended end on their ports (NO CARRIER, cause 5 when none is set); load CAPI
// again without retries and register it when the monitoring level is 3 or
// more or a port is open.
void capi_reload_message();
// Posts 0x8683 to the main window (the emergency stop; any thread).
void capi_unload_post();

// Writes the main window handle as REG_DWORD "HWnd" under HKLM
// "Software\Zorv\ZorvWin"; true when creating, writing and closing succeed.
bool hwnd_register(HWND window);

// The start-up adapter fix: every "MS$PPP" adapter of HKLM
// "System\CurrentControlSet\Services\Class\Net" whose provider is "Microsoft"
// (any provider on Windows 95) gets "IPMTU" "1500" unless it has 1500 or more.
// True when a value was changed.
bool ipmtu_fix();
// One adapter subkey of the class key: 0 not an adapter to fix (or it cannot
// be opened), 1 "IPMTU" written, 2 "IPMTU" already 1500 or more.
int ipmtu_fix_adapter(HKEY class_key, const std::wstring &subkey);

// The "-a" diagnostic on the open driver: PPPoE device detection on a scratch
// port record, "PPPoE device detection %s\n" into the AT log. True on success.
bool pppoe_detect_cmd();

// The text block about the last call for the status query into buffer (at
// most size - 1 characters and a terminator): the bytes written with the
// terminator; 0, and nothing written, when no call was made.
size_t status_text_query(char *buffer, size_t size);

// For port index of the port table: stores cause as its disconnect cause when
// none is set, then disconnects the whole call with the four-character tag,
// both in one short hold of win_mutex (port_command). True (false for an
// index without a port). Any thread that holds no lock, or holds win_mutex.
bool port_disconnect_index(uint32_t index, uint8_t cause, const char *tag);
// The same with cause 7 (inactivity).
void port_disconnect_idle(uint32_t index, const char *tag);

// With refresh 1 applies a pending network clock correction first; then the
// network clock difference and whether one was measured, into the pointers
// that are not null.
void tranx_clock_diff(int refresh, int32_t *difference, uint32_t *measured);
