// Call control (see modem/call_control.h): a port's call from its connect
// to its end, with the supplementary services that S88 starts at connect.
//
// Threads: under win_mutex.
#include "modem/call_control.h"

#include "modem/call_log.h"
#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace.h"
#include "capi/incall_rules.h"
#include "capi/incoming_call.h"
#include "capi/line_share.h"
#include "lib/calendar.h"
#include "lib/log.h"
#include "modem/bchannel.h"
#include "modem/budget.h"
#include "modem/call_dial.h"
#include "modem/data_path.h"
#include "modem/fax_class2.h"
#include "modem/ether_call.h"
#include "modem/mdmres.h"
#include "modem/monitor_actions.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_send.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"
#include "modem/remote_config.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "modem/vxd_bridge.h"
#include "modem/wall_clock.h"
#include "modem/bundle.h"

#include <cstring>

namespace {

// Clears one port's call.
void disco_do(port *p, uint32_t reject)
{
    if (p->eth_line) {
        // A DSL call: the session ends (or, while the connect runs, the
        // request waits for its connect indication).
        if (p->clearing || (!p->connected && !p->eth_connecting && !p->call_active)) {
            dbg_printf("no disco 1 (%u %u %u)\n", unsigned(p->call_state), unsigned(p->connected),
                       unsigned(p->clearing));
            return;
        }
        conn_unlink_channel(p);
        while (p->rx_held_num)
            b3_resp(p, 1);
        p->call_state = 0;
        EtherDisco(p);
        p->online_state = 6;
        return;
    }
    if ((!p->call_state && !p->connected) || p->clearing) {
        dbg_printf("no disco 1 (%u %u %u)\n", unsigned(p->call_state), unsigned(p->connected),
                   unsigned(p->clearing));
        return;
    }
    if (p->call_state == 10 && !p->plci) {
        // CONNECT_REQ sent but not confirmed: the confirmation finds the
        // call no longer wanted and clears it.
        dbg_printf("no disco 2\n");
        p->call_state = 0;
        port_disconnected(p);
        return;
    }
    uint32_t state = p->call_state;
    conn_unlink_channel(p);
    while (p->rx_held_num)
        b3_resp(p, 1);
    p->call_state = 0;
    // The clearing timers start from their full values.
    p->clear_retries = 3;
    p->b3_timer = 36;
    p->d_timer = 36;
    if (p->connected || state == 5 || state == 15) {
        p->clearing = 2;
        capi_disconnect_b3_req(p);
    } else if (!linkshare_role(p)) {
        p->clearing = 1;
        capi_disconnect_req(p, p->plci);
    } else {
        // On a shared line the PLCI is the line's: clearing it would end
        // the calls of the other ports. An offered B3 connection is
        // cleared on its own; any other state has nothing of its own on
        // the line yet.
        if (state == 3) {
            p->clearing = 2;
            capi_disconnect_b3_req(p);
        }
        p->online_state = p->clearing == 2 ? 5 : 6;
        return;
    }
    if (state >= 1 && state <= 3)
        capi_connect_resp_refuse(p->ind_msgnum, p->plci, reject);
    p->online_state = p->clearing == 2 ? 5 : 6;
}

// S88 at the connection of an outgoing call: 1 suspends it, 2 or more put
// it on hold and call again (the second call is then transferred to the
// held one, or with S88 2 the held one is cleared). Services the controller
// does not report leave the call as it is.
void supplementary_at_connect(port *p)
{
    unsigned s88 = p->sreg[88];
    uint32_t services = capi_supported_services();
    if (s88 == 1 && (services & 2)) {
        port_connect_result(p);
        capi_facility_suspend(p);
    } else if (s88 >= 2 && (services & 1)) {
        if (!p->held) {
            port_connect_result(p);
            p->rang = 0;
            p->held = 1;
            p->dial_abort = 1;
            capi_facility_hold(p);
        } else if (s88 != 2 && (services & 4)) {
            p->held = 0;
            capi_facility_ect(p);
        } else {
            capi_disconnect_req(p, p->plci_held);
        }
    }
}

} // namespace

void disco(port *p, uint32_t reject, const char *tag)
{
    if (!p->main_port || p->main_port == p) {
        // The extra channels of the bundle go first.
        for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
            port *q = port_table[i];
            if (q && q != p && q->main_port == p && q->call_active)
                disco_do(q, reject);
        }
    }
    dbg_printf("disco: main port (%02x, %.4s, %s)\n", unsigned(reject), tag ? tag : "", disc_reason_text(p));
    disco_do(p, reject);
    state_save_soon();
}

void port_reset(port *p)
{
    bundle_reset(p);
    remote_config_end(p);
    p->call_active = 0;
    p->online_state = 0;
    // A call refused before it came up leaves no dial in progress: with the
    // flag set every later character would abort a dial that is not there.
    p->dial_abort = 0;
    if (p->call_state) {
        p->call_state = 0;
        port_event_call_state(p->index, 0);
    }
    p->clearing = 0;
    p->plci = 0;
    fax_call_reset(p);
    p->ncci = 0;
    p->ncci_valid = 0;
    p->held = 0;
    p->incoming = 0;
    p->connect_timer = 0;
    p->conf_skip = 0;
    p->rx_first_block = 0;
    p->comp_flags = 0;
    p->ringing_timer = 0;
    p->rang = 0;
    // The call's send state goes with it: what it left unsent or in flight,
    // and its window and block size; of its receive state the blocks held
    // back and the hold after CONNECT (what waited behind it goes to the
    // application now). What the receive ring holds stays: the application
    // reads the call's last data before its NO CARRIER.
    b3_held_drop(p);
    if (p->rx_chunk_on > 0 || p->rx_chunk)
        rx_hold_end(p);
    tx_purge_call_end(p);
    capi_window_from_registers(p);
    p->main_port = p;
    p->ring_prev = p->ring_next = p->rx_owner = p->send_cursor = p;
    if (!p->eth_connecting)
        p->eth_line = 0;
    ppp_port_reset(p);
}

namespace {

void calls_end(bool capi_only)
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (q && q->call_active && !(capi_only && q->eth_line)) {
            if (!q->disc_cause)
                q->disc_cause = 5;
            port_disconnected(q);
            // A port closed during the call is released with its end.
            port_release(q);
        }
    }
}

} // namespace

void calls_end_all()
{
    calls_end(false);
}

void capi_calls_end()
{
    calls_end(true);
}

void emergency_stop()
{
    dbg_printf("!STOP! - Emergency Stop\n");
    state_save(true);
    calls_end_all();
    port_event_capi_reload();
}

void conn_setup_init(port *p)
{
    p->tx_bytes = p->rx_bytes = 0;
    p->tx_blocks = p->rx_blocks = 0;
    p->online_state = p->incoming ? 2 : 1;
    // An outgoing call adds no channel to its bundle before S69 seconds.
    if (!p->incoming && (!p->main_port || p->main_port == p))
        p->bundle.holdoff = int32_t(uint64_t(p->sreg[69]) * 19663 / 1080);
    if (param_cfg.monitor_level >= 3)
        call_record_open(p->main_port ? p->main_port : p);
}

void conn_active_init(port *p)
{
    p->tx_bytes = p->rx_bytes = 0;
    p->tx_blocks = p->rx_blocks = 0;
    p->charge_units = 0;
    p->online_state = 3;
    uint32_t level = param_cfg.monitor_level;
    if (level == 2 || (level == 1 && !p->incoming))
        call_record_open(p->main_port ? p->main_port : p);
}

void port_connect_result(port *p)
{
    connect_result_give(p);
    if (!p->dtr_on && !param_cfg.no_dtr_needed && p != remote_config_port) {
        if (!p->disc_cause)
            p->disc_cause = 17;
        disco(p, 1, "NDTR");
    }
}

void connect_result_give(port *p)
{
    // A fax call stays in command mode: its answers and +F commands follow.
    const bool fax = fax_call(p);
    if (!fax)
        p->command_mode = 0;
    p->dial_abort = 0;
    dbg_printf("S12=%u S78=%u\n", unsigned(p->sreg[12]), unsigned(p->sreg[78]));
    if (!fax)
        dcd_on(p);
    p->connect_given = 1;
    mdmres(p, res_connect);
    call_monitor_record(p, mon_connect, port_remote_number(p), port_profile_number(p), p->call_cip);
    if (fax)
        fax_connect_responses(p, p->incoming != 0, port_remote_number(p).c_str());
}

namespace {

// The videotext centre's greeting that the service sets 6 and 9 send at
// connect; set 9 follows it with the subscriber's connection number and
// its suffix (each closed by CR), as its login expects.
const uint8_t videotext_header[5] = {0x01, 0x00, 0x45, 0x47, 0x60};
const uint8_t videotext_login[21] = {0x01, 0x00, 0x45, 0x47, 0x60, '0', '0', '0', '0', '0', '0',
                                     '0', '0', '0', '0', '0', '0', '\r', '0', '1', '\r'};

// One inactivity timer of the connect's log line, in seconds.
void log_idle_timer(const port *p, const char *name, unsigned reg)
{
    const unsigned value = p->sreg[reg];
    if (value)
        dbg_printf("%s%u secs", name, (p->sreg[74] & 0x80) ? value : value * 60);
    else
        dbg_printf("%soff", name);
}

void log_idle_timers(const port *p)
{
    log_idle_timer(p, "Inactivity timers: total=", 19);
    log_idle_timer(p, ", rx=", 85);
    log_idle_timer(p, ", tx=", 86);
    dbg_printf("\n");
}

} // namespace

void port_connected(port *p)
{
    dbg_printf("It's now %s\n", time_format(wall_clock_now()).c_str());
    const char *remote = p->eth_line ? "PPPoE" : nullptr;
    std::string number;
    if (!remote) {
        number = incall_printable(port_remote_number(p));
        remote = number.c_str();
    }
    dbg_printf("Port %d connected to %s\n", int(p->index), remote);
    idle_timer_rx_load(p);
    idle_timer_tx_load(p);
    p->call_state = 0;
    p->connected = 1;
    p->online_state = 4;
    p->connect_timer = 0;
    p->online_ticks = 0;
    p->tx_bytes = p->rx_bytes = 0;
    p->send_cursor = p->rx_owner = p;
    p->rx_first_block = 1;
    p->comp_state = 0;
    p->comp_flags = 0; // until the identification agrees on it
    bundle_connected(p);
    if (p->main_port && p->main_port != p) {
        // An extra channel (it took its main port's block size and window):
        // its main port gives the results.
        p->dial_abort = 0;
        log_idle_timers(p);
        return;
    }
    budget_call_connected(p);
    // PPP inspection for the call, its link state reset for the connection,
    // and with it the shaping's 10 ms tick.
    ppp_port_connected(p);
    tick10_update();
    if (p->service == 6) {
        port_connect_result(p);
        port_send_data(p, videotext_header, sizeof videotext_header);
    } else if (ppp_runs(p) && !(p->sreg[75] & 0x80)) {
        // The PPP peer's first bytes as a hint to the application's PPP.
        port_connect_result(p);
        static const uint8_t hint[4] = {0xFF, 0x03, 0xC0, 0x21};
        for (uint8_t b : hint)
            rx_putc(b, p);
    } else if (p->service == 9) {
        port_connect_result(p);
        port_send_data(p, videotext_login, sizeof videotext_login);
    } else if (p->string_register[4].len > 0) {
        port_connect_result(p);
        port_send_data(p, p->string_register[4].data, uint32_t(p->string_register[4].len));
    } else if (p->sreg[12] == 0) {
        port_connect_result(p);
    } else if (!p->incoming) {
        // Otherwise the port timer gives the result after S12 ticks; but an
        // outgoing call may start a supplementary service now.
        supplementary_at_connect(p);
    }
    if (p->at_k_mode && !p->incoming && p->data_kind != 0xFF) {
        p->comp_flags = 0;
        inband_send_id(p, inband_compression_switch(), 1);
    }
    log_idle_timers(p);
}

namespace {
int32_t idle_ticks(const port *p, unsigned reg)
{
    // Minutes, or seconds with S74 bit 7; seconds become 55 ms ticks as
    // seconds * 19663 / 1080.
    uint64_t seconds = p->sreg[reg];
    if (!(p->sreg[74] & 0x80))
        seconds *= 60;
    return int32_t(seconds * 19663 / 1080);
}
} // namespace

void idle_timer_rx_load(port *p)
{
    p->idle_timer = idle_ticks(p, 19);
    p->idle_rx_timer = idle_ticks(p, 85);
}

void idle_timer_tx_load(port *p)
{
    p->idle_timer = idle_ticks(p, 19);
    p->idle_tx_timer = idle_ticks(p, 86);
}
