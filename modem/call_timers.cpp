// The timed duties of a connected call (see modem/call_timers.h).
#include "modem/call_timers.h"

#include "capi/capi_call_events.h"
#include "capi/line_share.h"
#include "lib/format.h"
#include "lib/log.h"
#include "modem/call_control.h"
#include "modem/port.h"
#include "modem/port_values.h"
#include "modem/ppp_port.h"

#include <cstring>

namespace {

constexpr uint8_t disc_inactivity = 7;

int32_t seconds_to_ticks(uint64_t seconds)
{
    return int32_t(seconds * 19663 / 1080);
}

int32_t ticks_to_seconds(int64_t ticks)
{
    return int32_t(ticks * 64 / 1165);
}

uint32_t unit_wait(const port *p)
{
    return p->sreg[67] > 5 ? p->sreg[67] : 5;
}

// One inactivity timer: counts down; true when it ran out and the call is
// to end now (the charge-unit wait holds it at 0 until just before the next
// unit).
bool idle_timer_step(port *p, int32_t &timer, uint32_t ticks)
{
    if (timer > 0)
        timer = int32_t(int64_t(timer) - ticks);
    if (timer > 0 || p->clearing)
        return false;
    timer = 0;
    if ((p->sreg[74] & 1) && p->charge_units >= 2 && charge_unit_eta(p) > int32_t(unit_wait(p)))
        return false;
    return true;
}

// A port that holds a shared line whose release S74 bit 8 asks for when idle.
bool shared_line_releases(const port *p)
{
    return linkshare_role(p) && (p->sreg[74] & 0x100);
}

// An inactivity timer ran out.
void idle_timer_expired(port *p, int32_t &timer, const char *tag)
{
    if (!p->connected) {
        // The shared line alone was idle: the port leaves it (the last
        // port clears it).
        dbg_printf("%.4s: shared line released\n", tag);
        linkshare_release(p, true);
        return;
    }
    if (!p->disc_cause)
        p->disc_cause = disc_inactivity;
    if (shared_line_releases(p))
        p->share_release_pending = 1; // the line goes with the call's end
    if (ppp_runs(p) && (p->sreg[75] & 0x800)) {
        // The dial-up program ends its connection itself (and does not dial
        // again); the timer waits 10 s before it asks once more.
        timer = 180;
        dbg_printf("%.4s: dial-up hang-up of port %u\n", tag, unsigned(p->index));
        if (idle_hangup_hook)
            idle_hangup_hook(p->index, tag);
        else
            disco(p, 1, tag);
        return;
    }
    disco(p, 1, tag);
}

int64_t remaining_seconds(int32_t ticks)
{
    return (int64_t(ticks) * 1080 + 19662) / 19663;
}

std::string remaining_text(int64_t seconds)
{
    char text[16];
    if (seconds > 5999) {
        int64_t minutes = (seconds + 59) / 60;
        if (minutes > 5999)
            return "99:59";
        dbg_sprintf(text, sizeof text, "%ld:%02ld", long(minutes / 60), long(minutes % 60));
    } else {
        dbg_sprintf(text, sizeof text, "%ld'%02ld", long(seconds / 60), long(seconds % 60));
    }
    return text;
}

} // namespace

int32_t charge_unit_eta(const port *p)
{
    if (p->charge_units < 2)
        return int32_t(unit_wait(p)) + 1;
    int64_t left = 2 * int64_t(p->charge_tick_1) - int64_t(p->charge_tick_2) - int64_t(p->online_ticks);
    if (left < 0)
        left = 0;
    return ticks_to_seconds(left);
}

void (*idle_hangup_hook)(uint32_t index, const char *tag) = nullptr;

void idle_timers_tick(port *p, uint32_t ticks)
{
    if (!p->connected && !(shared_line_releases(p) && p->line_up)) {
        if (p->idle_text_shown) {
            port_status_text_set(p, "");
            p->idle_text_shown = 0;
        }
        return;
    }
    struct timer {
        unsigned reg;
        int32_t *value;
        const char *tag;
    } const timers[] = {{19, &p->idle_timer, "InAc"}, {85, &p->idle_rx_timer, "RXIA"}, {86, &p->idle_tx_timer, "TXIA"}};
    int32_t smallest = -1;
    bool expired = false;
    for (const timer &t : timers) {
        if (!p->sreg[t.reg])
            continue;
        // One run-out ends the call (or the line); the other timers have
        // nothing left to end.
        if (idle_timer_step(p, *t.value, ticks) && !expired) {
            expired = true;
            idle_timer_expired(p, *t.value, t.tag);
        }
        if (smallest < 0 || *t.value < smallest)
            smallest = *t.value;
    }
    // The text changes once a second at most: it is published only then.
    if ((p->sreg[74] & 0x4000) && smallest >= 0) {
        const int64_t seconds = remaining_seconds(smallest);
        if (!p->idle_text_shown || seconds != p->idle_text_seconds) {
            port_status_text_set(p, remaining_text(seconds));
            p->idle_text_shown = 1;
            p->idle_text_seconds = int32_t(seconds);
        }
    }
}

void charge_timer_tick(port *p, uint32_t ticks)
{
    if (!p->sreg[66] || p->incoming) {
        p->charge_timer = 0;
        return;
    }
    p->charge_timer = int32_t(int64_t(p->charge_timer) - ticks);
    if (p->charge_timer < 0) {
        charge_info(p, p->charge_units + 1);
        p->charge_timer = seconds_to_ticks(p->sreg[66]);
    }
}

void charge_info(port *p, uint32_t units)
{
    dbg_printf(": charge %lu\n", static_cast<unsigned long>(units));
    if (units == p->charge_units)
        return;
    port *m = p->main_port ? p->main_port : p;
    m->charge_sum = m->charge_sum - p->charge_units + units;
    p->charge_units = units;
    p->charge_tick_2 = p->charge_tick_1;
    p->charge_tick_1 = p->online_ticks;
    const uint64_t unit = (p->sreg[74] & 0x800) ? 1000 : 100;
    const uint64_t amount = uint64_t(p->sreg[70]) * m->charge_sum;
    m->charge_int = uint32_t(amount / unit);
    m->charge_rem = uint32_t(amount % unit);
    if (p->sreg[74] & 0x4000) {
        port_status_text_set(m, charge_text(m));
        m->idle_text_shown = 0; // the inactivity text is shown again when it changes
    }
}

std::string charge_text(const port *p)
{
    const port *m = p->main_port ? p->main_port : p;
    char text[24];
    if (!p->sreg[70]) {
        if (!m->charge_sum)
            return {};
        dbg_sprintf(text, sizeof text, "%d", int(m->charge_sum));
        return text;
    }
    // The remainder in hundredths (thousandths with S74 bit 11).
    const bool thousandths = (p->sreg[74] & 0x800) != 0;
    const unsigned hundredths = thousandths ? m->charge_rem / 10 : m->charge_rem;
    const unsigned v = m->charge_int;
    if (v <= 9)
        dbg_sprintf(text, sizeof text, "$%u.%02u", v, hundredths);
    else if (v <= 99)
        dbg_sprintf(text, sizeof text, "%u.%02u", v, hundredths);
    else if (v <= 999)
        dbg_sprintf(text, sizeof text, "%u.%u", v, hundredths / 10);
    else if (v <= 9999)
        dbg_sprintf(text, sizeof text, "$%u", v);
    else
        dbg_sprintf(text, sizeof text, "%u", v);
    return text;
}

const char *last_call_text(const port *p)
{
    return p->last_call;
}

void last_call_keep(port *p, const char *reason)
{
    size_t n = strnlen(reason, sizeof p->last_call - 1);
    memcpy(p->last_call, reason, n);
    p->last_call[n] = 0;
}
