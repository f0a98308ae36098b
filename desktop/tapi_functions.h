// TAPI, SetupAPI and RAS functions bound at run time, so that a Windows
// 95/98/Me without them still starts the program.
//
// TAPI32.DLL and SETUPAPI.DLL are loaded by name on first use through a
// binding; a binding that failed once is never tried again. The forwarding
// functions below never bind by themselves: without the binding they return
// their failure value (SetupAPI: INVALID_HANDLE_VALUE or FALSE with last
// error 1; TAPI: 0x80000005) and call nothing. The RAS presence flags are
// probed once before the program's main entry.
//
// Threads: no lock; used by the dial-up checker, the hang-up threads and the
// main thread. A concurrent first bind may at worst load a library twice.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <tapi.h>

#include <cstdint>
#include <string>

// The common head of a binding.
struct library_binding {
    uint8_t bound = 0;   // every required entry point resolved
    uint8_t failed = 0;  // binding failed once (never cleared)
    HMODULE module = nullptr;
};

bool setupapi_bind();
bool tapi_bind_legacy();
bool tapi_bind_ex();

// SetupAPI forwarders (the A forms).
HDEVINFO zv_SetupDiGetClassDevsA(const GUID *class_guid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL zv_SetupDiDestroyDeviceInfoList(HDEVINFO list);
BOOL zv_SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data);
BOOL zv_SetupDiGetDeviceRegistryPropertyA(HDEVINFO list, SP_DEVINFO_DATA *data, DWORD property,
                                          DWORD *type, BYTE *buffer, DWORD size, DWORD *required);
HKEY zv_SetupDiOpenDevRegKey(HDEVINFO list, SP_DEVINFO_DATA *data, DWORD scope, DWORD profile,
                             DWORD key_type, REGSAM access);

// The RAS presence flags: RasEnumConnectionsA; RasEnumDevicesA as well;
// RasGetCredentialsW as well.
struct ras_presence_flags {
    uint8_t base, osr2, nt;
};
extern ras_presence_flags ras_presence;
// Probes RASAPI32 again (start-up and tests).
void ras_presence_probe();
// Level on the scale of os_version_word: 0x400 the base flag, 0x401 to 0x490
// the OSR2 flag, anything else the NT flag.
bool ras_supported(uint32_t level);

// The country code of the current telephony location (at most 7
// characters); false with an empty text when TAPI gives no answer.
bool tapi_country_code(std::wstring &code);

// Turns a canonical number ("+49 (228) 123456") into the digits that the
// line device of that name (case ignored) dials: digits, A-D, "*" and "#"
// of the dialable string. Only the first device of the name is tried. False
// with an empty output when TAPI, the device or the translation fails, and
// when TAPI's answer does not fit the buffer it was given.
bool tapi_translate_number(const char *device_name, const char *canonical, std::wstring &dialable);

// How many times a device's capabilities are asked for again with a larger
// buffer before the device counts as failed.
constexpr int tapi_regrow_max = 4;
