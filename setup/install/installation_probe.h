// Finding an installation. On Windows 95/98/Me: the running zorvwin (asked
// through the detect request) or the demon named in WIN.INI's "run" line,
// the version block of its program file, the generation, the install
// directory, and the parameter string from SYSTEM.INI (generation 3) or the
// installation's ZORV.INI (generation 4). On Windows NT: the driver's
// service key ("HomeDir", "Parameters", "Start") and the version block of
// the driver file in the system's DRIVERS folder. Also the product
// variant's file names and the variant decided from the description. Main
// thread only.
#pragma once

#include "setup/wizard/installed_driver.h"

#include <string>

// The system directory with a trailing backslash.
std::wstring system_dir_slash();

// The Windows 9x files of a driver type.
struct driver_files_9x {
    const wchar_t *vxd, *base, *demon, *comm_driver;
};
// 2 and the names, or -3 ("Unknown type %d") for types 5, 6 and outside 1-12.
int driver_type_files_9x(int type, driver_files_9x &out);

// Logs the file's description and version (" [Descr='..' Vsn='..']"); false
// and " [Open Error]" when it cannot be opened.
bool log_file_version(const std::wstring &path);

// Fills the record from the demon program's installation; false when none.
bool probe_installed_9x(installed_driver &record, const wchar_t *demon_program, const wchar_t *base_name);

// The driver file's version block ("<system>\DRIVERS\<file>") into the
// record, and the generation when the file names a version; false when the
// file cannot be read (the description is then "- File not found -").
bool nt_driver_version(const std::wstring &file, installed_driver &record);

// Fills the record from the service key (under HKLM) and the driver file;
// false when the key or its "HomeDir" is missing.
bool probe_installed_nt(installed_driver &record, const std::wstring &service_key, const std::wstring &driver_file);

// The variant of the first candidate, from its description and directory.
int installed_type_from_description(const std::wstring &description, const std::wstring &dir, int generation);

// Tries the four product variants in order; the record (cleared first) and
// true when one is found. `base_name` gets the 9x base name of the variant.
bool find_installation(installed_driver &record, std::wstring &base_name);
