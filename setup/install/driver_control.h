// Stopping, configuring and starting an installed driver on either family
// of Windows, and the result texts of the driver steps. On NT the driver is
// the kernel service with its companion window "Zorv/NT"; on Windows 9x it
// is the VxD listed in SYSTEM.INI with zorvwin (window "ZORVMON!") as its
// demon. Main thread only.
//
// Result codes of the driver steps (install, configure, remove): 2 done, 1
// done but a reboot is needed, 0 no CAPI, -1 no COM port, -2 wrong
// operating system, -3 system error, anything else an unexpected error.
#pragma once

#include "setup/wizard/installed_driver.h"

#include <string>

// The parameter string of the record as its driver reads it.
std::wstring composed_parameters(const installed_driver &record);

// Stops the driver of the record: 0 stopped (the record marked so), 1 a
// program holds one of its ports, -1 unknown type, -2 it did not stop.
int stop_service(installed_driver &record);
// Starts the record's driver and demon (NT: the service and its companion;
// 9x: zorvwin from the record's directory); 0, or -1 when one failed.
int start_driver(installed_driver &record);

// Deletes the VxD's "device=" lines of SYSTEM.INI [386Enh].
void remove_vxd_from_system_ini(const std::wstring &vxd);
// Writes the record's configuration where its driver reads it: NT the
// service's "Start" and "Parameters", 9x SYSTEM.INI, generation 4 also
// [Zorv] "param" of the installation's ZORV.INI. 2 or 1 done, -3 or 0
// failed.
int configure_driver(installed_driver &record, const std::wstring &base_name);

// Keeps "comm.drv" and its copy "xomm.drv" in the system directory.
void ensure_comm_drv_backup();
// Removes a 9x installation's SYSTEM.INI and WIN.INI entries and (generation
// 4) its VxD: 2, 1 for generation 3 (a restart finishes it), -3 unknown type.
int deinstall_9x(installed_driver &record, const std::wstring &base_name);
// Stops the installed driver (asking while a program holds its ports) and
// removes it; with keep an NT service stays for the update. 2 kept or
// removed, 1 removed with a restart due, -3 failed, -5 the user cancelled.
// `before_box` (may be null) runs before the question is shown.
int remove_driver_services(installed_driver &record, bool keep, bool silent, const std::wstring &base_name,
                           void (*before_box)());

// The text for a result code: ok2 for 2, ok1 for 1, else the ML text of the
// failure.
std::wstring conf_error_text(int code, const std::wstring &ok2, const std::wstring &ok1);
// The same as a box: 1 and 2 information boxes, the others error boxes.
void show_conf_error(int code, const std::wstring &ok2, const std::wstring &ok1);

// The reboot flag of the run, read when setup ends; only ever switched on.
void set_reboot_needed();
bool reboot_is_needed();
