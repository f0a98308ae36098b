// The dial-up adapter fix of Windows 9x: every "MS$PPP" adapter of HKLM
// "System\CurrentControlSet\Services\Class\Net" whose provider is
// "Microsoft" gets "IPMTU" "1500" unless it has 1500 or more. zorvwin runs it
// at start-up (accepting any provider on Windows 95), setup after an
// install. Any thread; the registry needs no lock.
#pragma once

#include <windows.h>

#include <string>

// One adapter subkey of the class key: 0 not an adapter to fix (or it cannot
// be opened), 1 "IPMTU" written, 2 "IPMTU" already 1500 or more.
int net_mtu_fix_adapter(HKEY class_key, const std::wstring &subkey, bool check_provider);

// Walks the adapters from the last subkey to the first; true when a value
// was changed.
bool net_mtu_fix(bool check_provider = true);
