#include "desktop/port_status_read.h"

#include "lib/strings.h"
#include "modem/monitor_actions.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_values.h"

#include <cstring>

namespace {

std::wstring widen_bounded(const char *text, size_t size)
{
    return str_widen(std::string(text, strnlen(text, size)).c_str());
}

std::wstring trimmed(std::wstring s)
{
    while (!s.empty() && s.back() == L' ')
        s.pop_back();
    return s;
}

void read_port(port *p, void *context)
{
    port_status_copy &out = *static_cast<port_status_copy *>(context);
    const port *main = p->main_port ? p->main_port : p;
    int64_t *n = out.number;
    const uint32_t seconds = uint32_t(uint64_t(p->online_ticks) * 55 / 1000);
    n[0] = p->is_open ? 1 : 0;
    n[1] = p->connected ? 2 : p->call_active ? 1 : 0;
    n[2] = p->comp_state ? p->comp_state - 1 : 0;
    n[3] = int32_t(seconds);
    n[4] = 0;
    n[5] = int32_t(seconds);
    n[6] = main->bundle.rate_avg;
    n[7] = int32_t(p->rx_blocks);
    n[8] = int32_t(p->tx_blocks);
    n[9] = p->rx_size;
    n[10] = p->tx_size;
    n[11] = p->rx_count;
    n[12] = p->tx_count;
    n[13] = int64_t(p->rx_bytes);
    n[14] = int64_t(p->tx_bytes);
    n[18] = p->connected ? (main->channel_count ? main->channel_count : 1) : 0;
    n[19] = p->atm ? 2 : 0;
    n[20] = p->capi_reason;
    n[22] = (p->line_state & ls_dcd) ? 1 : 0;
    n[23] = p->incoming ? 1 : 0;
    n[24] = p->dtr_on ? 1 : 0;
    n[48] = p->disc_cause;
    out.text[30] = trimmed(widen_bounded(p->port_name, sizeof p->port_name));
    out.text[31] = str_widen(port_remote_number(p).c_str());
    out.text[34] = str_widen(port_profile_number(p).c_str());
    out.text[35] = widen_bounded(p->last_call, sizeof p->last_call);
}

} // namespace

bool port_status_read(uint32_t index, port_status_copy &out)
{
    out = port_status_copy{};
    if (!port_command(index, read_port, &out))
        return false;
    // The display texts and the AT values have a race-free copy of their own.
    port_shown_values shown{};
    if (port_values_read(index, shown)) {
        out.text[28] = widen_bounded(shown.protocol, sizeof shown.protocol);
        out.number[15] = shown.speed;
        out.number[25] = shown.off_hook ? 1 : 0;
        if (out.text[31].empty())
            out.text[31] = widen_bounded(shown.display[0], sizeof shown.display[0]);
    }
    return true;
}
