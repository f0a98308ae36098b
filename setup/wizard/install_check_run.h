// The HKLM Run value "ZorvInst_Check": a check run of setup from the install
// directory at the next start of Windows, for an install that found neither
// a CAPI nor an installation and was started as a check run. Main thread.
#pragma once

#include "setup/wizard/setup_cmdline.h"

#include <string>

// The check run's command line: the quoted setup program of the install
// directory (with its trailing backslash), "-install -inplace", then
// " -checkisdn" unless ISDN was checked already, and the options handed on.
std::wstring install_check_command(const std::wstring &install_dir, const std::wstring &setup_program,
                                   const setup_options &options, bool isdn_checked);

// Writes the Run value with that command line (logged).
void set_install_check_run(const std::wstring &install_dir, const std::wstring &setup_program,
                           const setup_options &options, bool isdn_checked);

// Deletes the Run value; logs "HKLM\<key>:ZorvInst_Check deleted" when it
// was there.
void clear_install_check_run();
