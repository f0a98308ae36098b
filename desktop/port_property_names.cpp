/*
 * Turns the value names used in skins into numeric ids and tells which ids carry text. A name's
 * position in the table is its id, so the lookup, the text test and the code that switches on ids
 * all depend on the table's order.
 */
#include "desktop/port_property_names.h"

#include <cwctype>

const wchar_t *const port_property_names[port_property_count] = {
    L"open", L"state", L"dcmp_state", L"link_time", L"charge_time", L"combi_time", L"cps", L"rx_cnt", L"tx_cnt",
    L"rz_size", L"tx_size", L"rx_pend", L"tx_pend", L"rx_bytes", L"tx_bytes", L"connect_speed", L"rx_ind",
    L"tx_ind", L"channels", L"medium", L"net_reason", L"is_x31", L"is_cd", L"is_answer", L"is_dtr", L"is_offhook",
    L"is_rconfig", L"is_passive", L"prot", L"charge_str", L"port_name", L"phone_num", L"budget_str",
    L"phone_budget", L"msn", L"disc_reason", L"attacks", L"tx_shape", L"rx_shape", L"reserved_39", L"reserved_40",
    L"version", L"time", L"day", L"wday", L"month", L"year", L"time_diff", L"reason", L"mon_hour", L"mon_minute",
    L"mon_service", L"mon_id", L"mon_msn", L"mon_cnt", L"mon_flags", L"mon_time"};

int32_t port_property_id(const std::wstring &name)
{
    for (int32_t i = 0; i < port_property_count; ++i) {
        const wchar_t *p = port_property_names[i];
        size_t k = 0;
        // Only the searched name is lower-cased, so table entries must be in lower case. Both must
        // end together: "ope" stops before the "n" of "open" and is no match.
        while (k < name.size() && p[k] && wchar_t(std::towlower(name[k])) == p[k])
            ++k;
        if (k == name.size() && !p[k])
            return i;
    }
    return -1;
}

bool port_property_is_text(int32_t id)
{
    return (id >= 28 && id <= 35) || id == 41 || id == 52 || id == 53;
}
