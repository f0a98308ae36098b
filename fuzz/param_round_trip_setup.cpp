/*
 * Turns an installed string into the text setup would store, and returns beside it the ports, MSN
 * and option flags that text was composed from, so a caller can parse the text and compare.
 */
#include "param_round_trip.h"

#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_params.h"

#include <algorithm>

stored_param setup_stored_param(const std::wstring &installed, bool nt)
{
    driver_params record;
    std::wstring rest = installed;
    param_eval(rest, record.msn, record.com_list);
    record.switches = rest;
    driver_options options;
    const driver_platform platform{nt, true};
    driver_options_read(options, record, platform);
    // Emptied so that the switches stored below come only from driver_options_write.
    options.param_string.clear();
    driver_options_write(options, platform);

    // The stored ports come from the COM-port table: numbers 1-9, each once.
    driver_params stored;
    // Order is kept and the list stops at eight: 3, 12, 3, 1 gives 3, 1.
    for (unsigned com : record.com_list)
        if (com >= 1 && com <= 9 && stored.com_list.size() < 8 &&
            std::find(stored.com_list.begin(), stored.com_list.end(), com) == stored.com_list.end())
            stored.com_list.push_back(com);
    stored.switches = options.param_string;
    stored.msn = options.msn;
    stored_param out;
    for (wchar_t c : param_compose(stored))
        out.text += c < 0x80 ? char(c) : '?';
    out.ports = stored.com_list;
    for (wchar_t c : stored.msn)
        out.msn += char(c);
    out.time_sync = options.time_sync;
    out.isdn_on = options.isdn_on;
    return out;
}
