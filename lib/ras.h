// Dial-up networking (remote access, RASAPI32) for the program: one wrapper in
// front of each remote-access function it uses, and the name of the default
// Internet connection.
//
// The program always works with the newest wide records, those of Windows XP
// (RASENTRYW, RASENTRYNAMEW, RASCONNW, RASCONNSTATUSW, RASDIALPARAMSW,
// RASDIALEXTENSIONS of <ras.h>). Each wrapper takes the arguments of the
// remote-access function of the same name in its wide form and returns its
// result code (0 = success). Where the running system knows the newest record
// the call goes straight to it; otherwise the wrapper converts the record to
// and from the layout of the running system (Windows 95/98/Me narrow, NT 4.0
// wide, Windows 2000 wide), chosen by os_version_word.
//
// RASAPI32.dll is loaded from the system directory by its full path at the
// first call of any wrapper, never from the program's directory; a missing
// library or entry point gives 120 (ERROR_CALL_NOT_IMPLEMENTED). The wrappers
// keep no state and may be called from any thread; none of them logs.
#pragma once

#include <windows.h>
#include <ras.h>
#include <raserror.h>

#include <cstddef>
#include <string>

// Sizes of the newest records (the dwSize the callers set).
constexpr DWORD ras_entry_size = sizeof(RASENTRYW);
constexpr DWORD ras_entry_name_size = sizeof(RASENTRYNAMEW);
constexpr DWORD ras_conn_size = sizeof(RASCONNW);
constexpr DWORD ras_conn_status_size = sizeof(RASCONNSTATUSW);
constexpr DWORD ras_dial_params_size = sizeof(RASDIALPARAMSW);
constexpr DWORD ras_dial_ext_size = sizeof(RASDIALEXTENSIONS);
constexpr DWORD ras_sub_entry_size = sizeof(RASSUBENTRYW);

// Entry names. A first record whose size is not ras_entry_name_size gives 610
// (ERROR_BUFFER_INVALID). Sizes in and out are in newest records.
DWORD ras_EnumEntries(LPCWSTR reserved, LPCWSTR phonebook, RASENTRYNAMEW *names, DWORD *size,
                      DWORD *count);

// Entry properties. The record (size ras_entry_size, else 610) may be followed
// by the alternate numbers, which dwAlternateOffset locates; the size counts
// both. A buffer without room for the entry and its numbers gives 603
// (ERROR_BUFFER_TOO_SMALL) with the needed size; so does a null record.
DWORD ras_GetEntryProperties(LPCWSTR phonebook, LPCWSTR entry, RASENTRYW *record, DWORD *size,
                             LPBYTE device_info, LPDWORD device_info_size);
DWORD ras_SetEntryProperties(LPCWSTR phonebook, LPCWSTR entry, RASENTRYW *record, DWORD size,
                             LPBYTE device_info, DWORD device_info_size);

// Sub-entries (NT 4.0 and later; 120 on Windows 9x).
DWORD ras_GetSubEntryProperties(LPCWSTR phonebook, LPCWSTR entry, DWORD sub_entry,
                                RASSUBENTRYW *record, LPDWORD size, LPBYTE device_info,
                                LPDWORD device_info_size);

// Dial parameters of an entry (a record of another size than
// ras_dial_params_size gives 610 on Windows 9x).
DWORD ras_GetEntryDialParams(LPCWSTR phonebook, RASDIALPARAMSW *params, LPBOOL password_saved);

// Connections. A first record whose size is not ras_conn_size gives 632
// (ERROR_INVALID_SIZE); a buffer too small for every connection, also one
// without room for a single record, gives 603 with the needed size. Sizes in
// and out are in newest records.
DWORD ras_EnumConnections(RASCONNW *connections, LPDWORD size, LPDWORD count);
DWORD ras_GetConnectStatus(HRASCONN connection, RASCONNSTATUSW *status);

// Dials an entry (or a number); notifier type and notifier as RasDial takes
// them. Below Windows 2000 the extensions are passed in the older layout and
// the caller's record comes back at its size with the newer part cleared.
DWORD ras_Dial(RASDIALEXTENSIONS *extensions, LPCWSTR phonebook, RASDIALPARAMSW *params,
               DWORD notifier_type, LPVOID notifier, LPHRASCONN connection);

// The name of the dial-up entry that Windows uses as the default Internet
// connection: on Windows XP and later the value "DefaultInternet" of
// HKEY_LOCAL_MACHINE "Software\Microsoft\RAS Autodial\Default", elsewhere the
// value "InternetProfile" of HKEY_CURRENT_USER "RemoteAccess". True when the
// value was read.
bool ras_default_connection(std::wstring &name);

// The entry point of the system's RASAPI32 (loaded as the wrappers load it),
// null when the library or the entry point is missing.
FARPROC ras_proc(const char *name);
// The loaded RASAPI32 (null before the first call or when it is missing).
HMODULE ras_module();

// Test seam: called with every temporary record that held a user name or a
// password, right after it was cleared and before it is released.
extern void (*ras_wipe_observer)(const void *record, size_t size);
