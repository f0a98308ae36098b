// Port and budget values by number, and the PC-speaker tune (see
// modem/port_queries.h).
#include "modem/port_queries.h"

#include "lib/hrtime.h"
#include "lib/strings.h"
#include "modem/budget.h"
#include "modem/budget_store.h"
#include "modem/ether_call.h"
#include "modem/param_switches.h"
#include "modem/pc_speaker.h"
#include "modem/port.h"
#include "modem/program_state.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_link.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// {half frequency, ticks}: three rising tones twice, a half frequency of 1
// is a pause, 0 ends it.
const uint16_t port_tune[][2] = {{523, 2}, {1, 1}, {659, 2}, {1, 1}, {784, 2}, {1, 1},
                                 {523, 2}, {1, 1}, {659, 2}, {1, 1}, {784, 2}, {0, 0}};

uint32_t frequency_khz()
{
    const uint64_t hz = hrtime_frequency;
    if (hz <= 1000)
        return 1;
    const uint64_t khz = hz / 1000;
    return khz > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(khz);
}

} // namespace

bool port_for_query(port **out, uint32_t index)
{
    if (index >= port_count || index >= port_max)
        return false;
    // A port without a shaping state (closed, or without PPP inspection)
    // answers for nothing, not even the values that do not need one.
    port *p = port_table[index];
    if (!p || (p->main_port && p->main_port != p) || !param_cfg.ppp_inspect || !cts_of(p))
        return false;
    *out = p;
    return true;
}

bool budget_for_query(budget_data **out, uint32_t index)
{
    if (index >= budget_count)
        return false;
    *out = &budgets[index];
    return true;
}

bool query_port_value(uint32_t *value, uint32_t index)
{
    port *p = nullptr;
    if (!value || !port_for_query(&p, index))
        return false;
    switch (*value) {
    case 0: // largest frame: a CAPI call 2048, PPPoE 1492, PPPoA the adapter's (at most 2048)
        *value = !p->eth_line ? 2048 : !p->eth_pppoa ? 1492 : std::min<uint32_t>(eth_max_frame(), 2048);
        return true;
    case 1: // link kind: 0 CAPI, 1 PPPoE, 2 PPPoA
        *value = !p->eth_line ? 0 : p->eth_pppoa ? 2 : 1;
        return true;
    case 2:
        *value = frequency_khz();
        return true;
    case 10:
        *value = p->sreg[80];
        return true;
    case 11:
        *value = 1;
        return true;
    default:
        break;
    }
    const cts_state *c = cts_of(p);
    switch (*value) {
    case 4:
        *value = c->rx_on;
        return true;
    case 5:
        *value = c->tx_on;
        return true;
    case 6:
        *value = cts_rx_possible(c);
        return true;
    case 7:
        *value = cts_tx_possible(c);
        return true;
    case 8:
        *value = c->version;
        return true;
    default: // 3 and 9 have none
        return false;
    }
}

bool query_port_record(uint32_t id, uint32_t index, void *buffer, size_t size)
{
    if (!buffer || !size)
        return false;
    if (id == 9) {
        // The name of the connection's shaping section, wide.
        port *p = nullptr;
        if (!port_for_query(&p, index))
            return false;
        const std::wstring name = str_widen(cts_of(p)->section);
        const size_t room = size / 2;
        if (!room)
            return false;
        const size_t n = std::min(room - 1, name.size());
        wchar_t *out = static_cast<wchar_t *>(buffer);
        memcpy(out, name.data(), n * sizeof(wchar_t));
        out[n] = 0;
        return true;
    }
    if (id == 3) {
        // The user name of the application's PAP or CHAP packet, narrow.
        port *p = nullptr;
        const ppp_link *l = port_for_query(&p, index) ? ppp_link_of(p) : nullptr;
        if (!l)
            return false;
        const size_t n = std::min(size - 1, strnlen(l->user, sizeof l->user));
        memcpy(buffer, l->user, n);
        static_cast<char *>(buffer)[n] = 0;
        return true;
    }
    if (id != 17)
        return false;
    budget_data *d = nullptr;
    if (size < sizeof(budget_data) || !budget_for_query(&d, index))
        return false;
    budget_data copy = *d;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        const port *p = port_table[i];
        if (!p || !p->connected || p->is_aux || (p->main_port && p->main_port != p) ||
            uint32_t(p->sreg[93] & 0xFF) != index + 1)
            continue;
        const uint32_t s = budget_call_seconds(p, false);
        copy.sec += s > p->budget_done_sec ? s - p->budget_done_sec : 0;
        copy.rxbytes += p->rx_bytes - (p->rx_bytes > p->budget_done_rx ? p->budget_done_rx : p->rx_bytes);
        copy.txbytes += p->tx_bytes - (p->tx_bytes > p->budget_done_tx ? p->budget_done_tx : p->tx_bytes);
    }
    memcpy(buffer, &copy, sizeof copy);
    return true;
}

bool set_port_or_budget_value(uint32_t index, uint32_t id, uint32_t value)
{
    if (id == 4 || id == 5) {
        port *p = nullptr;
        cts_state *c = port_for_query(&p, index) ? cts_of(p) : nullptr;
        if (!c)
            return false;
        if (id == 4)
            cts_set_rx(c, value != 0);
        else
            cts_set_tx(c, value != 0);
        return true;
    }
    budget_data *d = nullptr;
    if (id < 12 || id > 16 || !budget_for_query(&d, index))
        return false;
    const unsigned b = index + 1;
    switch (id) {
    case 12:
        d->budgetmeg = value;
        break;
    case 13:
        d->resetday = value;
        budget_next_reset(b);
        break;
    case 14:
        d->hlimit = value ? 1 : 0;
        break;
    case 15:
        budget_reset(b);
        return true;
    case 16:
        d->budgetmin = value;
        break;
    }
    d->dirty = 1;
    budgets_changed = true;
    budget_apply_all(b);
    // A limit set from outside reaches the file now, not at whatever save a
    // later call or port close happens to make: a crash or kill before that
    // would lose it.
    state_save_soon();
    return true;
}

void port_ring_tune_start(port *p)
{
    p->tune_on = 1;
    p->tune_index = 0;
    p->tune_timer = 0;
}

void tune_step(port *p)
{
    p->tune_timer = 0;
    const uint16_t half = port_tune[p->tune_index / 2][0];
    if (!half) {
        speaker_off();
        p->tune_on = 0;
        p->tune_index = 0;
        return;
    }
    speaker_tone(2u * half);
    p->tune_timer = port_tune[p->tune_index / 2][1];
    p->tune_index = uint8_t(p->tune_index + 2);
}

void tune_tick(port *p, uint32_t ticks)
{
    if (!p->tune_on)
        return;
    if (p->tune_index == 0) {
        tune_step(p);
        return;
    }
    p->tune_timer = int32_t(int64_t(p->tune_timer) - ticks);
    if (p->tune_timer <= 0)
        tune_step(p);
}

int port_tune_index(const port *p)
{
    return p->tune_on ? int(p->tune_index) : -1;
}
