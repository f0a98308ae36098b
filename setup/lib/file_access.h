// Access rights on files for ordinary users (the install flow lets the Users
// group write the program's settings). The security functions are bound at
// run time: Windows 9x has none of them, and there every call fails.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>

// Adds one explicit entry (rights, mode, inheritance to subfolders and files
// when asked) for the SID to the file's access list. True when it was set.
bool grant_file_access(const std::wstring &path, PSID sid, DWORD rights, ACCESS_MODE mode, bool inherit);
// The same for the built-in Users group (S-1-5-32-545).
bool grant_users_access(const std::wstring &path, DWORD rights, ACCESS_MODE mode, bool inherit);

// Test seam: the three security calls (bound from ADVAPI32.DLL by default).
struct file_access_calls {
    decltype(&::GetSecurityInfo) get_security_info;
    decltype(&::SetEntriesInAclW) set_entries_in_acl;
    decltype(&::SetSecurityInfo) set_security_info;
};
// Null members are bound at the first call.
extern file_access_calls file_access_api;
