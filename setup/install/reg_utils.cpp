/*
 * Wraps registry access for the install engine, so that callers pass a root, a path and wide
 * strings and get back a plain result. Functions that open a key close it again before returning,
 * either by hand with `RegCloseKey` or through a local `reg_key`. No state is kept between calls,
 * so they can be called in any order.
 */
#include "setup/install/reg_utils.h"

#include "lib/aw.h"
#include "lib/reg_key.h"
#include "setup/lib/setup_log.h"

#include <cstring>
#include <vector>

const char *hkey_short_name(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    return "??";
}

int reg_write_string_logged(HKEY root, const std::wstring &key, const std::wstring &name, const std::wstring &text)
{
    HKEY h = nullptr;
    wchar_t cls[] = L"Application Global Data";
    LONG r = aw_RegCreateKeyEx(root, key.c_str(), 0, cls, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                               nullptr);
    if (r != ERROR_SUCCESS) {
        log_printf(1, "Registry create %s\\%S:%S failed, error = %d\n", hkey_short_name(root), key.c_str(), name.c_str(),
                   int(r));
        return -1;
    }
    aw_RegSetValueEx(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                     DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    log_printf(1, "%s\\%S:%S='%S'\n", hkey_short_name(root), key.c_str(), name.c_str(), text.c_str());
    return 0;
}

int reg_delete_tree(HKEY root, const std::wstring &key)
{
    reg_key k;
    if (!k.open(root, key, KEY_READ))
        return k.last_error == ERROR_FILE_NOT_FOUND ? 0 : 1;
    std::vector<std::wstring> subkeys;
    k.enum_subkeys(subkeys);
    // The handle is closed before the recursion, so no level holds its key open while that key and
    // its children are being deleted.
    reg_key_close(k);
    int failures = 0;
    // `i-- > 0` tests before it decrements, so three names are visited as 2, 1, 0 and an empty
    // list not at all, without the unsigned index wrapping inside the body.
    for (size_t i = subkeys.size(); i-- > 0;)
        failures += reg_delete_tree(root, key + L"\\" + subkeys[i]);
    // On NT a key that still has subkeys cannot be deleted, so one stuck key also fails its
    // parents: if C in A\B\C stays, the result for A is 3.
    LONG r = aw_RegDeleteKey(root, key.c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        ++failures;
    return failures;
}

bool reg_read_alloc(HKEY root, const std::wstring &key, const std::wstring &name, std::unique_ptr<BYTE[]> &data,
                    DWORD *size, DWORD *type)
{
    reg_key k;
    if (!k.open(root, key, KEY_READ))
        return false;
    DWORD t = 0, n = 0;
    if (k.query(name, nullptr, &t, &n) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<BYTE[]> buf(new BYTE[size_t(n) + 2]);
    memset(buf.get(), 0, size_t(n) + 2);
    // The capacity passed is n, not n + 2, which keeps the two zero bytes out of reach of the
    // read.
    DWORD got = n;
    if (k.query(name, buf.get(), &t, &got) != ERROR_SUCCESS)
        return false;
    // The outputs are assigned after both queries have succeeded; on failure the caller's buffer,
    // size and type stay as they were.
    data = std::move(buf);
    if (size)
        *size = got;
    if (type)
        *type = t;
    return true;
}

bool reg_create_key(HKEY root, const std::wstring &key)
{
    HKEY h = nullptr;
    if (aw_RegCreateKeyEx(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_CREATE_SUB_KEY, nullptr, &h,
                          nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

bool reg_set_string(HKEY root, const std::wstring &key, const std::wstring &name, const std::wstring &text)
{
    reg_key k;
    if (!k.open(root, key, KEY_SET_VALUE))
        return false;
    return k.set_string(name, text);
}
