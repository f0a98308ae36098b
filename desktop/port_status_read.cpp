#include "desktop/port_status_read.h"

#include "lib/strings.h"
#include "modem/budget.h"
#include "modem/call_timers.h"
#include "modem/monitor_actions.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_ticks.h"
#include "modem/port_values.h"
#include "modem/ppp_port.h"
#include "modem/remote_config.h"
#include "ppp/ppp_link.h"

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
    // 18.2 Hz ticks as seconds.
    const uint32_t seconds = uint32_t(uint64_t(p->online_ticks) * 64 / 1165);
    n[0] = p->is_open ? 1 : 0;
    n[1] = p->online_state; // kept by the call control as the call goes
    n[2] = p->comp_state ? p->comp_state - 1 : 0;
    n[3] = int32_t(seconds);
    // The time the call counts for its budget (not before the login when S75
    // asks so).
    n[4] = p->connected ? int32_t(budget_call_seconds(main, false)) : 0;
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
    // Received blocks held back for the application, sent blocks the line
    // has not confirmed.
    n[16] = main->rx_held_num;
    n[17] = main->win_count;
    n[18] = p->connected ? (main->channel_count ? main->channel_count : 1) : 0;
    n[19] = port_medium(p);
    n[20] = p->capi_reason;
    // Service set 12 is the X.31 service (ATB12).
    n[21] = p->service == 12 ? 1 : 0;
    n[22] = (p->line_state & ls_dcd) ? 1 : 0;
    n[23] = p->incoming ? 1 : 0;
    n[24] = p->dtr_on ? 1 : 0;
    n[26] = remote_config_port && (remote_config_port == p || remote_config_port == main) ? 1 : 0;
    n[48] = p->disc_cause;
    if (const ppp_link *l = ppp_link_of(main)) {
        n[36] = l->refused_frames;
        n[37] = l->cts_queue_delay_ms;
        n[38] = l->cts_line_delay_ms;
    }
    if (main->charge_sum)
        out.text[29] = str_widen(charge_text(main).substr(0, 7).c_str());
    out.text[30] = trimmed(widen_bounded(p->port_name, sizeof p->port_name));
    out.text[31] = str_widen(port_remote_number(p).c_str());
    if (p->connected)
        out.text[32] = str_widen(budget_status_text(main, __atomic_load_n(&tick55_count, __ATOMIC_RELAXED)).substr(0, 30).c_str());
    // The own number the call went with (for a port that takes every call,
    // the number called), else the port's own number.
    if (p->own_number[0])
        out.text[34] = widen_bounded(p->own_number, sizeof p->own_number);
    else if (p->called_text[0])
        out.text[34] = widen_bounded(p->called_text, sizeof p->called_text);
    else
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
        // Waiting for calls on its own: auto-answer is on.
        out.number[27] = shown.auto_answer ? 1 : 0;
        // The call's display texts stand in for the number and the budget
        // text while they are set (a budget refusal, the status of the call).
        const std::wstring display[2] = {widen_bounded(shown.display[0], sizeof shown.display[0]),
                                         widen_bounded(shown.display[1], sizeof shown.display[1])};
        if (!display[0].empty())
            out.text[31] = display[0];
        out.text[33] = display[1];
    }
    // The texts as the status block holds them: prot, charge_str, port_name,
    // phone_num, budget_str, phone_budget, msn.
    static const size_t longest[7] = {15, 7, 7, 30, 30, 30, 31};
    for (int k = 0; k < 7; ++k)
        if (out.text[28 + k].size() > longest[k])
            out.text[28 + k].resize(longest[k]);
    return true;
}

uint32_t port_medium(const port *p)
{
    const port *main = p->main_port ? p->main_port : p;
    return p->atm ? 2 : main->eth_line ? 1 : 0;
}
