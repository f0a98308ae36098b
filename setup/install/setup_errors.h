// Log lines for failed system calls: the function, the error number, the
// system's text for it, and for the device-installation errors of SETUPAPI
// their published names.
#pragma once

#include <windows.h>

// "System function failure:" with the name, the number and the system's
// description of the code, then the SETUPAPI name when it has one.
void format_system_error(const wchar_t *function, DWORD code);
void format_system_error_a(const char *function, DWORD code);
// Logs "Setup API Error Description: <name>" for the SETUPAPI codes
// 0xE0000000-3, 0xE0000100-3, 0xE0000200-0xE0000232 and 0xE0001000.
void setupapi_error_name(DWORD code);
// The name itself, or null outside those ranges.
const char *setupapi_error_text(DWORD code);
