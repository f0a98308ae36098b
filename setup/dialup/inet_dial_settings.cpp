/*
 * Reads and writes the dial settings of an entry in whichever store the running Windows uses. Each
 * function rejects an empty entry name, except the one for the default connection, then picks the
 * registry or the phonebook by the os_info flags. Nothing is cached, so each call opens its store
 * anew and sees the current values.
 */
#include "setup/dialup/inet_dial_settings.h"

#include "lib/os_info.h"
#include "lib/reg_key.h"
#include "setup/dialup/ras_phonebook.h"

namespace {

const wchar_t internet_settings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring profile_key(const std::wstring &entry) { return L"RemoteAccess\\Profile\\" + entry; }

bool nt4_only() { return os_info.is_nt4_or_later && !os_info.is_2000_or_later; }
bool win98_or_me() { return os_info.is_9x && os_info.is_98_or_later; }

} // namespace

bool inet_autodial_set(const std::wstring &entry)
{
    reg_key key;
    bool opened = os_info.is_xp_or_later
                      ? key.create(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\RAS Autodial\\Default")
                      : key.create(HKEY_CURRENT_USER, L"RemoteAccess");
    if (!opened)
        return false;
    // An empty name leaves the stored default as it is and still counts as success.
    if (!entry.empty())
        key.set_string(os_info.is_xp_or_later ? L"DefaultInternet" : L"InternetProfile", entry);
    return true;
}

bool inet_autoconnect_get(const std::wstring &entry, bool &on)
{
    if (entry.empty())
        return false;
    reg_key key;
    // NT 4 has one value for all entries, so there the name is only checked for being empty and
    // does not affect the result.
    if (!key.open(HKEY_CURRENT_USER, nt4_only() ? std::wstring(internet_settings) : profile_key(entry)))
        return false;
    DWORD value = 0;
    // get_dword returns 0 for success. On any failure the caller's variable stays untouched.
    if (key.get_dword(L"AutoConnect", value) != 0)
        return false;
    on = value != 0;
    return true;
}

bool inet_autoconnect_set(const std::wstring &entry, bool on)
{
    if (entry.empty())
        return false;
    reg_key key;
    bool opened = nt4_only() ? key.create(HKEY_CURRENT_USER, internet_settings)
                             : key.open(HKEY_CURRENT_USER, profile_key(entry), KEY_ALL_ACCESS);
    return opened && key.set_dword(L"AutoConnect", on ? 1 : 0);
}

bool inet_autodisconnect_get(const std::wstring &entry, uint32_t &value)
{
    if (entry.empty() || !(win98_or_me() || os_info.is_2000_or_later))
        return false;
    value = 0;
    if (win98_or_me()) {
        reg_key key;
        if (!key.open(HKEY_CURRENT_USER, profile_key(entry)))
            return false;
        DWORD enabled = 0, idle = 0;
        if (key.get_dword(L"EnableAutodisconnect", enabled) == 0 && enabled) {
            // 0 means no idle disconnect. If it is enabled without a stored time, 60 stands in;
            // with a stored 300 the result is 300, and when disabled it stays 0.
            value = 60;
            if (key.get_dword(L"DisconnectIdleTime", idle) == 0)
                value = idle;
        }
        return true;
    }
    ras_entry e;
    if (ras_phonebook_find_entry(entry, e, nullptr) != 0)
        return false;
    e.get_setting_number(L"IdleDisconnectSeconds", value);
    return true;
}

bool inet_autodisconnect_set(const std::wstring &entry, uint32_t value)
{
    if (entry.empty())
        return false;
    if (win98_or_me()) {
        reg_key key;
        if (!key.open(HKEY_CURRENT_USER, profile_key(entry), KEY_ALL_ACCESS))
            return false;
        // One number sets both values: 300 writes 1 and 300, while 0 writes 0 and 0. The time is
        // written only if the switch was.
        return key.set_dword(L"EnableAutodisconnect", value ? 1 : 0) && key.set_dword(L"DisconnectIdleTime", value);
    }
    if (os_info.is_2000_or_later) {
        ras_entry e;
        // The entry is read first because the section is written back from this object.
        if (ras_phonebook_find_entry(entry, e, nullptr) != 0)
            return false;
        e.set_setting_number(L"IdleDisconnectSeconds", value);
        return ras_entry_write_section(e) == 0;
    }
    return false;
}

bool inet_idle_threshold_set(const std::wstring &entry, uint32_t percent)
{
    // Version 490 is 4.90, Windows Me; elsewhere the call fails without touching the registry.
    if (entry.empty() || !(os_info.is_9x && os_info.version == 490))
        return false;
    reg_key key;
    return key.open(HKEY_CURRENT_USER, profile_key(entry), KEY_ALL_ACCESS) &&
           key.set_dword(L"IdleThresholdPercent", percent);
}
