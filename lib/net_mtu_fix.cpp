#include "lib/net_mtu_fix.h"

#include "lib/aw.h"
#include "lib/reg_key.h"
#include "lib/strings.h"

#include <cwchar>

namespace {
constexpr const wchar_t *adapter_class_key = L"System\\CurrentControlSet\\Services\\Class\\Net";
}

int net_mtu_fix_adapter(HKEY class_key, const std::wstring &subkey, bool check_provider)
{
    reg_key key;
    if (!key.open(class_key, subkey, KEY_ALL_ACCESS))
        return 0;
    // The values are plain texts (REG_SZ) read into small buffers: longer
    // texts and values of another type do not read.
    auto read = [&key](const wchar_t *name, size_t max_chars, std::wstring &text) {
        DWORD type = REG_NONE;
        return key.query(name, nullptr, &type, nullptr) == ERROR_SUCCESS && type == REG_SZ &&
               key.get_string(name, text) && text.size() <= max_chars;
    };
    std::wstring text;
    if (!read(L"AdapterName", 31, text) || wide_string_compare(text, L"MS$PPP") != 0)
        return 0;
    if (check_provider && (!read(L"ProviderName", 31, text) || wide_string_compare(text, L"Microsoft") != 0))
        return 0;
    // The standard decimal conversion: a sign counts ("-5" is below 1500).
    if (read(L"IPMTU", 15, text) && wcstol(text.c_str(), nullptr, 10) >= 1500)
        return 2;
    // With its terminating zero, as every reader of a REG_SZ expects it.
    key.set_string(L"IPMTU", L"1500");
    return 1;
}

bool net_mtu_fix(bool check_provider)
{
    reg_key net;
    if (!net.open(HKEY_LOCAL_MACHINE, adapter_class_key, KEY_ALL_ACCESS))
        return false;
    DWORD count = 0;
    if (aw_RegQueryInfoKey(net.handle, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    bool changed = false;
    for (DWORD i = count; i-- > 0;) {
        wchar_t name[257];
        DWORD chars = 257;
        if (aw_RegEnumKeyEx(net.handle, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        if (net_mtu_fix_adapter(net.handle, name, check_provider) == 1)
            changed = true;
    }
    return changed;
}
