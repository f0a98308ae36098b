// The per-connection Internet settings that Windows keeps outside the
// remote-access phonebook functions: the default Internet connection,
// whether an entry connects automatically, and its idle disconnect. Where
// each lives depends on the Windows version (the library's os_info flags):
//
//   default connection  HKCU "RemoteAccess" "InternetProfile"; XP: HKLM
//                       "Software\Microsoft\RAS Autodial\Default" "DefaultInternet"
//   auto-connect        the entry's profile key HKCU "RemoteAccess\Profile\<entry>"
//                       "AutoConnect"; NT 4: HKCU Internet Settings "AutoConnect"
//   idle disconnect     98/Me: the profile key "EnableAutodisconnect" and
//                       "DisconnectIdleTime"; 2000/XP: the phonebook section's
//                       "IdleDisconnectSeconds"; not kept on 95 and NT 4
//   idle threshold      Me only: the profile key "IdleThresholdPercent"
//
// The idle time is in the unit of its store (callers only copy it between
// entries of one system or write 0). A missing profile key makes the setters
// fail: they never create it. Each function reports failure by its result
// only; nothing is logged. Main thread of setup only.
#pragma once

#include <cstdint>
#include <string>

bool inet_autodial_set(const std::wstring &entry);
bool inet_autoconnect_get(const std::wstring &entry, bool &on);
bool inet_autoconnect_set(const std::wstring &entry, bool on);
bool inet_autodisconnect_get(const std::wstring &entry, uint32_t &value);
bool inet_autodisconnect_set(const std::wstring &entry, uint32_t value);
bool inet_idle_threshold_set(const std::wstring &entry, uint32_t percent);
