/*
 * Adds an entry to the access list of a file or folder through functions looked up in advapi32.dll
 * at run time. grant_users_access builds the SID of the Users group and passes it to
 * grant_file_access, which reads the present list, merges the entry and writes the result back
 * through one open handle. The three security calls stay in file_access_api once bound. A failure
 * at any of these steps ends in false.
 */
#include "setup/lib/file_access.h"

#include "lib/aw.h"
#include "lib/dll_table.h"
#include "setup/lib/setup_test_layer.h"

file_access_calls file_access_api = {};

namespace {

// A slot that is already filled is left alone, which lets a test put its own function there.
template <class F>
bool bind(F &slot, const char *name)
{
    if (!slot)
        slot = dll_bind<F>(dll_table, L"advapi32.dll", name, true);
    return slot != nullptr;
}

// Windows 9x keeps no access lists: its security functions, the wide
// SetEntriesInAclW among them, are stubs. Only the NT side gets here.
bool bind_all()
{
    return bind(file_access_api.get_security_info, "GetSecurityInfo") &&
           bind(file_access_api.set_entries_in_acl, "SetEntriesInAclW") &&
           bind(file_access_api.set_security_info, "SetSecurityInfo");
}

using alloc_sid_fn = decltype(&::AllocateAndInitializeSid);
using free_sid_fn = decltype(&::FreeSid);

} // namespace

bool grant_file_access(const std::wstring &path, PSID sid, DWORD rights, ACCESS_MODE mode, bool inherit)
{
    if (!aw_use_wide || !bind_all())
        return false;
    // Reading the list needs READ_CONTROL and replacing it WRITE_DAC. FILE_FLAG_BACKUP_SEMANTICS
    // is what lets the path be a folder.
    HANDLE h = aw_CreateFile(path.c_str(), WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    PACL old_dacl = nullptr, new_dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    bool ok = false;
    if (file_access_api.get_security_info(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &old_dacl, nullptr, &sd) == ERROR_SUCCESS) {
        EXPLICIT_ACCESSW ea{};
        ea.grfAccessPermissions = rights;
        ea.grfAccessMode = mode;
        ea.grfInheritance = inherit ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        ea.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        ea.Trustee.ptstrName = static_cast<LPWSTR>(sid);
        if (file_access_api.set_entries_in_acl(1, &ea, old_dacl, &new_dacl) == ERROR_SUCCESS)
            ok = file_access_api.set_security_info(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                   new_dacl, nullptr) == ERROR_SUCCESS;
        const setup_test_hooks *layer = ok ? setup_test_layer() : nullptr;
        // Told only after the list was set, and while new_dacl is still allocated.
        if (layer && layer->file_acl_set)
            layer->file_acl_set(path.c_str(), new_dacl);
    }
    if (new_dacl)
        LocalFree(new_dacl);
    // old_dacl points into this descriptor, so it is not freed by itself, and the descriptor has
    // to outlive the merge.
    if (sd)
        LocalFree(sd);
    CloseHandle(h);
    return ok;
}

bool grant_users_access(const std::wstring &path, DWORD rights, ACCESS_MODE mode, bool inherit)
{
    auto alloc = dll_bind<alloc_sid_fn>(dll_table, L"advapi32.dll", "AllocateAndInitializeSid", true);
    auto free_sid = dll_bind<free_sid_fn>(dll_table, L"advapi32.dll", "FreeSid", true);
    if (!alloc || !free_sid)
        return false;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    // Two subauthorities, 32 and 545, follow the NT authority; the zeros after them are unused.
    if (!alloc(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users))
        return false;
    bool ok = grant_file_access(path, users, rights, mode, inherit);
    free_sid(users);
    return ok;
}
