// The port timer (see modem/port_timer.h).
//
// Threads: called by tick55 on the timer-service thread with win_mutex held;
// everything here runs under that lock and never waits.
#include "modem/port_timer.h"

#include "lib/hrtime.h"
#include "capi/capi_call_events.h"
#include "capi/capi_messages.h"
#include "capi/line_share.h"
#include "lib/log.h"
#include "modem/at_info.h"
#include "modem/bchannel.h"
#include "modem/budget.h"
#include "modem/call_timers.h"
#include "modem/port_queries.h"
#include "modem/bundle.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/lzss_port.h"
#include "modem/mdmres.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/status_word.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"

namespace {

int32_t minute_countdown = 1080;
program_totals totals{};
// The call byte counts of each main port at the last tick, and the smoothed
// activity (a fifth of the old value plus the tick's increase) behind status
// bits 0 and 1.
struct call_counts {
    uint64_t rx, tx;
};
call_counts seen[port_max];
uint64_t rx_activity = 0, tx_activity = 0;

// A count below the one last seen belongs to a new call: all of it is new.
uint64_t increase(uint64_t now, uint64_t before) { return now >= before ? now - before : now; }

int32_t countdown(int32_t value, uint32_t ticks)
{
    return int32_t(int64_t(value) - int64_t(ticks));
}

// The connect timer and the clearing timers of one port.
void call_timers_tick(port *p, uint32_t ticks)
{
    int32_t connect_reload = int32_t(uint64_t(p->sreg[7]) * 19663 / 1080);
    if (p->call_state != 0 && p->call_state != 3 && !p->clearing) {
        p->connect_timer = countdown(p->connect_timer, ticks);
        if (p->connect_timer < 1) {
            if (!p->disc_cause)
                p->disc_cause = 6;
            p->connect_timer = connect_reload;
            disco(p, 1, "WfCa");
            p->bundle.change = bundle_no_change;
        }
    } else {
        p->connect_timer = connect_reload;
    }
    // -JP: the B3 connection of an outgoing call is asked for by the timer,
    // once, 27 ticks after the D-channel connection.
    if (param_cfg.jp_count && !linkshare_role(p)) {
        if (p->call_state == 14) {
            if (p->b3_retry_timer < 1) {
                capi_connect_b3_req(p);
                p->b3_retry_timer = 0x7FFF;
            } else {
                p->b3_retry_timer = countdown(p->b3_retry_timer, ticks);
            }
        } else {
            p->b3_retry_timer = 27;
        }
    }
    if (!p->clearing)
        p->clear_retries = 3;
    if (p->clearing != 2)
        p->b3_timer = 36;
    if (p->clearing != 1)
        p->d_timer = 36;
    // A DSL connection is cleared by its adapter, which answers when it
    // can: no CAPI request is repeated for it.
    if (p->eth_line)
        return;
    if (p->clearing == 2) {
        p->b3_timer = countdown(p->b3_timer, ticks);
        if (p->b3_timer < 1) {
            if (p->clear_retries < 3) {
                p->call_state = 0;
                if (linkshare_role(p)) {
                    // The PLCI is the shared line's: clearing it would end
                    // the other ports' calls. This port's call ends alone.
                    p->clearing = 0;
                    linkshare_b3_ended(p);
                    return;
                }
                // The B3 clearing is given up; the D-channel timer takes over.
                p->clearing = 1;
            } else {
                dbg_printf("!b3_timer: disconnect\n");
                if (!p->disc_cause)
                    p->disc_cause = 3;
                while (p->rx_held_num)
                    b3_resp(p, 1);
                capi_disconnect_b3_req(p);
                --p->clear_retries;
                p->b3_timer = 18;
            }
        }
    } else if (p->clearing == 1) {
        p->d_timer = countdown(p->d_timer, ticks);
        if (p->d_timer < 1) {
            if (p->clear_retries < 1) {
                // The cause goes first, so that the call's end reports it.
                if (!p->disc_cause)
                    p->disc_cause = 5;
                emergency_stop();
            } else {
                dbg_printf("!d_timer: disconnect\n");
                capi_disconnect_req(p, p->plci);
                if (!p->disc_cause)
                    p->disc_cause = 4;
                --p->clear_retries;
                p->d_timer = 126;
            }
        }
    }
}

} // namespace

void port_timer(uint32_t ticks)
{
    hrtime_hibernation_check();
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (!p || !p->main_port)
            return; // the bundle links are not set up yet: nothing runs
    }
    global_status_word = 0;
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (p->main_port != p || p->is_aux) {
            // Extra channels and auxiliary ports: their time and charge limits.
            bundle_channel_tick(p);
            continue;
        }
        // Receive data that the driver could not take yet goes again.
        vxd_put_rx(p);
        // The receive hold after CONNECT: counts down and, at 0, ends.
        if (p->rx_chunk_on > 0) {
            p->rx_chunk_on = ticks >= uint32_t(p->rx_chunk_on) ? 0 : p->rx_chunk_on - int32_t(ticks);
            if (!p->rx_chunk_on)
                rx_hold_end(p);
        }
        // RING of an offered call every 72 ticks (after ATA the timer holds
        // the ATA hold-off instead).
        if (p->call_state == 3) {
            if (p->ring_timer < 1) {
                mdmres(p, res_ring);
                p->ring_timer = 72;
            } else {
                p->ring_timer = countdown(p->ring_timer, ticks);
            }
        } else {
            p->ring_timer = 72;
        }
        // RINGING while the far end of an outgoing call rings.
        if (p->call_state == 11 && p->rang) {
            if (p->ringing_timer < 1) {
                mdmres(p, res_ringing);
                p->ringing_timer = 72;
            } else {
                p->ringing_timer = countdown(p->ringing_timer, ticks);
            }
        }
        // Connected: the delayed CONNECT result after S12 ticks.
        if (p->connected && !p->connect_given && p->online_ticks > p->sreg[12])
            port_connect_result(p);
        // The budget of an outgoing call: a period end, the limits.
        if (p->connected)
            budget_call_tick(p);
        // The inactivity timers (S19, S85, S86) with their status text.
        idle_timers_tick(p, ticks);
        // The status values, every fourth tick.
        p->status_timer = countdown(p->status_timer, ticks);
        if (p->status_timer < 0) {
            port_status_update(p);
            p->status_timer = 4;
        }
        // The PC-speaker tune.
        tune_tick(p, ticks);
        // The PPP keep-alive of a connected call.
        if (p->connected)
            ppp_port_ticks(p, ticks);
        // Channel bundling: the decision and the change.
        if (p->connected)
            bundle_port_tick(p, ticks);
        // The compressor's block ends when the transmit side is idle.
        if (p->connected && p->connect_given)
            lzss_port_tick(p, ticks);
    }
    uint64_t rx_new = 0, tx_new = 0;
    bool any_connected = false;
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (p->connected) {
            any_connected = true;
            p->online_ticks += ticks;
            // With S75 bit 5 a call's budget time starts with the PPP login.
            if (!(p->sreg[75] & 0x20) || ppp_port_auth_done(p))
                p->budget_ticks += ticks;
            charge_timer_tick(p, ticks);
        } else {
            p->charge_timer = 0;
        }
        call_timers_tick(p, ticks);
        if (p->main_port == p && !p->is_aux) {
            if (p->line_state & ls_dcd)
                global_status_word |= 4;
            if (i < port_max) {
                rx_new += increase(p->rx_bytes, seen[i].rx);
                tx_new += increase(p->tx_bytes, seen[i].tx);
                seen[i] = {p->rx_bytes, p->tx_bytes};
            }
        }
    }
    totals.rx_bytes += rx_new;
    totals.tx_bytes += tx_new;
    if (any_connected)
        totals.online_ticks += ticks;
    rx_activity = rx_activity / 5 + rx_new;
    tx_activity = tx_activity / 5 + tx_new;
    if (rx_activity)
        global_status_word |= 1;
    if (tx_activity)
        global_status_word |= 2;
    port_event_status_word(global_status_word);
    // The minute flag of the budgets' accounting of running calls.
    minute_countdown = countdown(minute_countdown, ticks);
    if (minute_countdown < 0) {
        minute_countdown = 1080;
        __atomic_store_n(&budget_minute_flag, 1u, __ATOMIC_RELEASE);
    }
}

program_totals port_timer_totals()
{
    return totals;
}
