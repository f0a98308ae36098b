// The dial-up entries of a phonebook read and written whole (ras_entry): the
// properties, sub-entries, dial parameters and credentials through the
// library's RASAPI32 wrappers (lib/ras.h), and on Windows 2000 and XP the
// entry's own section of the phonebook file through the profile functions.
//
// Results are remote-access codes: 0, 120 when the installed RASAPI32 lacks a
// function, 8 when memory runs out, 603 after five undersized tries, 621 /
// 623 / 624 for a phonebook file that is missing, an entry not found, a
// section not written; every other code is passed back as RASAPI32 gave it.
// Nothing here logs: the callers do, and never a password.
//
// Main thread of setup only; nothing is kept open between calls.
#pragma once

#include "setup/dialup/ras_entry.h"

#include <windows.h>
#include <ras.h>

#include <string>
#include <vector>

// Which functions the installed RASAPI32 has, bound at the first use.
struct ras_api_flags {
    bool entry_properties = false; // RasGetEntryPropertiesA
    bool dial_params = false;      // RasGetEntryDialParamsA
    bool enumeration = false;      // RasEnumEntriesA
    bool sub_entries = false;      // RasGetSubEntryPropertiesA
    bool credentials = false;      // RasSetCredentialsW
    bool remove = false;           // RasDeleteEntryA
};
// The flags (bound on the first call; a test may change them).
ras_api_flags &rasapi_bind();

struct ras_entry_name {
    std::wstring name;
    uint32_t flags = 0;
    std::wstring phonebook_file;
};

// Names of the phonebook's entries (null or empty phonebook: the default one).
DWORD ras_enum_entries(std::vector<ras_entry_name> &out, const wchar_t *phonebook);
// Every entry of the phonebook, in the order RASAPI32 lists them; empty on failure.
DWORD ras_phonebook_parse(std::vector<ras_entry> &out, const wchar_t *phonebook);
// The entry of that name (without regard to case): 0, 623 or the parse's error.
DWORD ras_phonebook_find_entry(const std::wstring &name, ras_entry &out, const wchar_t *phonebook);
// Properties, sub-entries (NT), dial parameters and (NT 4) credentials. A
// failure may leave the entry partly written.
DWORD ras_entry_write(const ras_entry &entry);
// The section into the entry's phonebook file: 0, 621 (no file known), 624 or 8.
DWORD ras_entry_write_section(const ras_entry &entry);
DWORD ras_entry_delete(const std::wstring &name, const wchar_t *phonebook);

// Wrappers with the system's argument lists, wide or narrow as the system has them.
DWORD ras_ValidateEntryName(LPCWSTR phonebook, LPCWSTR name);
DWORD ras_DeleteEntry(LPCWSTR phonebook, LPCWSTR name);
DWORD ras_SetEntryDialParams(LPCWSTR phonebook, RASDIALPARAMSW *params, BOOL remove_password);
DWORD ras_SetSubEntryProperties(LPCWSTR phonebook, LPCWSTR name, DWORD sub_entry, RASSUBENTRYW *record,
                                DWORD size, LPBYTE device_info, DWORD device_info_size);
