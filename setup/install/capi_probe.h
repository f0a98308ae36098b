// Which CAPI 2.0 the driver is to use: the user-mode "CAPI2032.DLL" of the
// system directory, or on NT the kernel-mode device of an ISDN card
// (\\.\CAPI20<n>, its maker read through the device). Each step is logged.
// Main thread only.
#pragma once

#include <string>

// 0 usable, 254 the DLL says no CAPI is installed, 255 an entry point is
// missing, else the load error. The DLL is loaded from the system directory
// only; `path` gets the module's path.
unsigned capi_dll_probe(const wchar_t *dll_name, std::wstring &path);

// How a card's maker text decides between the device and the DLL: 0 not
// kernel mode (a user-mode maker, or an empty text while the DLL is usable),
// 1 kernel mode (ELSA, AVM, TELES), 2 the default.
int capi_maker_mode(const std::string &maker, bool dll_usable);
// True when the text begins with one of the makers whose cards are used
// through the DLL.
bool capi_user_mode_maker(const std::string &maker);

struct capi_detect_switches {
    bool no_dll = false;         // "-nocapidll"
    bool no_kernel_mode = false; // "-nokernelmodecapi"
    bool nt = false;
};
// 0 and the device name ("CAPI200" for the DLL, "CAPI20<n>" or the key's
// DeviceName for a card), or -1 when no CAPI was found.
int capi_detect(const capi_detect_switches &switches, std::string &device);

// The driver's CAPI switch for the device found: "-v<digit>" for "CAPI20"
// and one digit, "-v<name>" for another name, none for "CAPI201" (the
// driver's default).
std::string capi_switch_for(const std::string &device);

// Whether a CAPI is present, its switch merged into the switches (at most
// 511 characters): "-noisdn" says none, "-nocapicheck" says present.
bool capi_detect_param(const capi_detect_switches &switches, bool no_isdn, bool no_capi_check,
                       std::wstring &params);
