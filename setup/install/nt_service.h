// The driver's primitives on Windows NT, 2000 and XP: its kernel service
// and the values setup keeps in the service key, the event-log key and the
// companion's Run value; stopping, starting and deleting the service through
// the service control manager; the checks before an install (rights, an
// open Event Viewer, a service that must go first) and the NT port test.
//
// The service control manager is opened once (nt_scm_open) and stays open
// until setup's exit closes it (nt_scm_close). Its functions are bound at run
// time, so the 32-bit setup still loads on Windows 95. Main thread only.
#pragma once

#include <windows.h>

#include <string>

struct nt_driver_names {
    const wchar_t *service, *demon, *display;
};
// 2 and the names, or -3 ("Unknown install type %d") for 5, 7 and outside 1-12.
int driver_type_names_nt(int type, nt_driver_names &out);

// Whether no driver lists "COM<n>" under HKLM hardware\devicemap\serialComm.
bool nt_is_free_com_port(unsigned com, bool log);

// 0, or the registry error that creating or opening the services key or
// the Run key with all access gave.
LONG registry_rights_probe();
// An Event Viewer window is open (it keeps service keys open).
bool event_viewer_open();

// Opens the service control manager with all access once; false (and the
// error logged) when it cannot be opened.
bool nt_scm_open();
// Closes it (at exit, after a stopped driver was started again).
void nt_scm_close();

// 0 stopped (or was not running), -2 did not stop or refused the stop.
int stop_service_by_name(const std::wstring &name);
// 0 running, -1 failed.
int start_service_by_name(const std::wstring &name);
// 0 deleted (the reboot flag set when it stays until a restart), 1 failed.
int delete_service_by_name(const std::wstring &name, bool &reboot);
// Before an install: 1 it can go on, 0 a reboot is needed, -1 unknown type.
// Without keep the old service is deleted, with keep it is stopped.
int test_open(int type, bool keep, bool &reboot);

// Removes the installation of the type: the service, the companion's Run
// value, the event-log source and the driver file. 2 removed, 1 removed but
// the service goes only with a restart (reboot set), -3 failed or unknown
// type.
int nt_deinstall(int type, int generation, const std::wstring &dir, bool &reboot);

// Creates the kernel service (or sets "Start" of the one there) with
// "HomeDir", "Parameters", the event-log source and the companion's Run
// value; the number of failures.
int create_driver_service(const std::wstring &service, const std::wstring &params, const std::wstring &home,
                          const std::wstring &demon, DWORD start_mode, int generation);
// Rewrites "Start" and "Parameters"; 2, or -3 on a failure.
int nt_write_start_and_params(const std::wstring &service, const std::wstring &params, DWORD start_mode,
                              int generation);
// Deletes the value under HKLM; true when it is gone (also when it never was).
bool delete_run_value(const std::wstring &key, const std::wstring &value);
// Deletes "DependOnGroup" and "DependOnService" of the service.
void delete_service_values(const std::wstring &service);

// The companion's program as the Run value and the start use it: the quoted
// path, so a blank in the directory cannot make Windows run another program.
std::wstring demon_command_line(const std::wstring &dir, const std::wstring &demon);

// Starts the program, quoted on its command line and named as the
// application, with the show mode; false when it could not be started.
bool start_program(const std::wstring &program, WORD show);

// Starts the companion "<dir><demon>.exe" (shown without activation): 0
// started, -1 failed.
int start_demon(const std::wstring &dir, const std::wstring &demon);

constexpr wchar_t services_key[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr wchar_t run_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t event_log_key[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\";
