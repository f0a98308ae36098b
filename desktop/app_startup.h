// Start-up and shutdown of zorvwin's desktop side: OLE and the automation
// server, the command line of the configuration program, the hidden main
// window "ZORVMON!" with its window messages, the tray icon, the dial-up
// checker thread, the number-blocking and time-server settings, the country
// code, and the one-time check for another vendor's DSL packet driver.
//
// Threads: everything here runs on the main thread. The dial-up checker
// thread and the modem core's dial screening read the dial lists, the prefix
// and the country code without a lock; they do not change after start-up.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "modem/dial_screen.h"

// The configuration program and the command line that starts it.
extern std::wstring setup_path;
extern std::wstring setup_command;
// The help document of the tray menu's "help" command.
extern std::wstring doc_path;
// The dial-up checker thread, null while it does not run.
extern HANDLE dial_checker_handle;
extern DWORD dial_checker_id;
// The main window's class icons.
extern HICON tray_icon_main, tray_icon_anim0;
// The number-blocking settings of [Zorv] and the country code are the dial
// screening's (modem/dial_screen.h); start-up fills them.
extern int32_t hide_asked;
extern char time_server[256];

// Desktop start-up; false makes the program end at once with exit code 1.
bool app_startup();
// How start-up registers the system-wide messages (RegisterWindowMessageA
// unless the program entry sets another before app_startup): the number, 0
// when the registration fails.
extern uint32_t (*app_register_message)(const char *name);
// Takes the desktop objects down again (called by driver_unload): the
// automation server first, then the menus, windows and time service, the
// dial-up checker (waited for), the tray icon and the main window, OLE last.
void app_shutdown();

// The command line that starts the configuration program: the path in double
// quotes, " -c -nobugs", and " -type" with the type when it is all digits.
std::wstring setup_command_line(const std::wstring &path, const std::wstring &type);

// The one-time check for the Yar client's DSL packet driver (opens the
// document of the text "yartec" when it is found).
void dsl_client_driver_check();

// Ends the program with "Out of memory: %u\n" (box, log, state saved, exit
// code 1). Never returns.
[[noreturn]] void out_of_memory_handler(size_t size);

// The SNTP client's notification: a balloon at the tray icon.
void sntp_notify(const std::wstring &text);
