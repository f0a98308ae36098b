// The call control's entries for the modem commands (see modem/call_dial.h).
#include "modem/call_dial.h"
#include "modem/call_log.h"
#include "modem/bundle.h"
#include "modem/dial_screen.h"
#include "modem/port_table.h"

#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace.h"
#include "capi/line_share.h"
#include "modem/at_info.h"
#include "modem/bchannel.h"
#include "modem/budget.h"
#include "modem/call_control.h"
#include "modem/call_timers.h"
#include "modem/fax_class2.h"
#include "modem/ether_call.h"
#include "lib/log.h"
#include "modem/mdmres.h"
#include "modem/monitor_actions.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

const char *const reason_texts[38] = {
    "None", "By remote", "DTR drop", "Disconnect B3 timeout", "Disconnect D timeout",
    "CAPI reset", "Connect timeout", "Inactivity timeout", "", "Dynamic CCB",
    "Connect aborted", "", "ATH command", "Time/Charge Limit", "CAPI error", "",
    "Password mismatch", "Low DTR", "Port close", "Remote config", "", "Status window",
    "Fax cancelled", "No response to Echo-Req", "Host congested", "Call waiting",
    "PPPoE disconnect", "No PPPoE device", "No ethernet card found",
    "PPPoE server congestion", "Port limit exceeded", "Session limit exceeded",
    "Radius server not responding", "No free IP address", "Time budget exceeded",
    "Volume budget exceeded", "Active Terminate-Request", "Authentication failed",
};

constexpr uint8_t disc_no_ethernet = 28;

} // namespace

const char *disc_reason_text(uint32_t cause)
{
    return cause < 38 ? reason_texts[cause] : "unknown";
}

const char *disc_reason_text(const port *p)
{
    return disc_reason_text(p ? p->disc_cause : 0u);
}

void dcd_on(port *p)
{
    if (p->line_state & ls_dcd)
        return;
    p->line_state |= ls_dcd;
    vxd_send_msr(p);
    dbg_printf("<DCD>");
}

void dcd_off(port *p)
{
    p->line_state &= ~ls_dcd;
    vxd_send_msr(p);
    dbg_printf("</DCD>");
}

void ri_off(port *p)
{
    p->line_state &= ~ls_ri;
    vxd_send_msr(p);
}

void connect_timer_start(port *p)
{
    p->connect_timer = int32_t(uint64_t(p->sreg[7]) * 19663 / 1080);
}

namespace {

// Starts the CAPI call: false when CAPI cannot take it.
bool dial_line(port *p)
{
    p->charge_units = 0;
    p->call_active = 1;
    p->incoming = 0;
    p->capi_reason = 0;
    p->capi_reason_b3 = 0;
    p->connect_given = 0;
    connect_timer_start(p);
    ppp_port_peer_name(p, "none");
    if (!capi_loaded())
        capi_load(8000);
    if (capi_loaded())
        API_REGISTER();
    if (!capi_registered())
        return false;
    p->call_state = 10;
    port_event_call_state(p->index, 10);
    if (capi_connect_req(p) != 0) {
        p->call_state = 0;
        return false;
    }
    return true;
}

} // namespace

bool call_dial_line(port *p)
{
    return dial_line(p);
}

bool dial_start(port *p, uint32_t channels)
{
    if (linkshare_role(p)) {
        // On a shared line the port's B3 connection is the call; a number
        // that the address block cannot carry, or no line, is an error.
        if (linkshare_dial(p))
            return true;
        ppp_port_peer_name(p, "No CAPI");
        p->dial_abort = 0;
        mdmres(p, res_error);
        return false;
    }
    if (p->sreg[92]) {
        // A DSL call: the connect thread finds the adapter and the access
        // concentrator; the driver's indications carry the call on.
        p->charge_units = 0;
        p->call_active = 1;
        p->incoming = 0;
        p->capi_reason = 0;
        p->capi_reason_b3 = 0;
        p->connect_given = 0;
        connect_timer_start(p);
        ppp_port_peer_name(p, "none");
        if (eth_connect(p, p->sreg[92]))
            return true;
        ppp_port_peer_name(p, "No Ethernet");
        if (!p->disc_cause)
            p->disc_cause = disc_no_ethernet;
        port_disconnected(p);
        return false;
    }
    bundle_call_start(p, channels);
    if (!dial_line(p)) {
        ppp_port_peer_name(p, "No CAPI");
        port_reset(p);
        p->call_active = 1;
        port_disconnected(p);
        return false;
    }
    return true;
}

namespace {

// Another port dialled the same number a moment ago and carries PPP: a
// dial-up program that dials a second link of its multilink bundle to the
// same number. The second call would only cost money.
bool multilink_blocked(const port *p)
{
    const int32_t n = p->dial_number_len[0];
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        const port *q = port_table[i];
        if (!q || q == p || q->incoming || !ppp_runs(q) || q->online_ticks >= 180)
            continue;
        if (q->dial_number_len[0] == n && n >= 0 && n < at_dial_size &&
            memcmp(q->dial_number[0], p->dial_number[0], size_t(n)) == 0)
            return true;
    }
    return false;
}

} // namespace

int call_screen(port *p, uint32_t channels)
{
    if (p->call_active) {
        if (p->clearing || !p->incoming || (p->main_port && p->main_port != p) || p->call_state == 4 ||
            p->call_state == 5)
            return 0;
        // The offered call is refused as busy (on a shared line its B3
        // connection, the line stays).
        capi_answer_ind(p, p->plci, 3, p->ind_msgnum);
        return 1;
    }
    p->dial_abort = 1;
    // A blocked or warned attempt reports no reason of an earlier call.
    p->disc_cause = 0;
    p->capi_reason = 0;
    p->capi_reason_b3 = 0;
    p->dial_warned = 0;
    if (channels < 1)
        channels = 1;
    if (channels > port_count)
        channels = port_count ? port_count : 1;
    if ((p->sreg[75] & 0x200) && multilink_blocked(p)) {
        dbg_printf("multilink connect blocked\n");
        port_disconnected(p);
        return 1;
    }
    if (screening_applies(p)) {
        int r = dial_screen_numbers(p, channels);
        if (r != screen_passed)
            return r;
    }
    dial_start(p, channels);
    return 1;
}

bool call_dialwarn_pending(const port *p)
{
    return p->dialwarn_pending != 0;
}

void (*call_end_hook)(port *p) = nullptr;

bool call_end_ordinary(uint16_t capi_reason, uint8_t cause)
{
    // ISDN causes come with or without their extension bit (0x3410 and
    // 0x3490 both say "normal call clearing").
    static const uint16_t reasons[] = {0,      0x3480, 0x3490, 0x3491, 0x3492, 0x3493, 0x349F, 0x34A2,
                                       0x34A9, 0x34AC, 0x34AF, 0x3500, 0x3509, 0x350A, 0x6001, 0x60FF};
    // The user's own hang-ups (DTR drop, ATH, the status window) are ordinary.
    static const uint8_t causes[] = {0, 1, 2, 7, 9, 12, 18, 21, 24, 25, 29, 30, 34, 35, 36};
    const uint16_t reason = (capi_reason & 0xFF00) == 0x3400 ? uint16_t(capi_reason | 0x80) : capi_reason;
    const bool reason_ordinary = std::find(std::begin(reasons), std::end(reasons), reason) != std::end(reasons);
    const bool cause_ordinary = std::find(std::begin(causes), std::end(causes), cause) != std::end(causes);
    return reason_ordinary && cause_ordinary;
}

void port_disconnected(port *p)
{
    // A question still open about this attempt has no say any more.
    p->dialwarn_pending = 0;
    p->dialwarn_token = 0;
    const bool main_port = p->main_port == p || !p->main_port;
    if (main_port) {
        // The report takes the call's values before its time goes to the
        // budget.
        if (call_end_hook)
            call_end_hook(p);
        call_record_write(p, mdm_connect_text(p, true), disc_reason_text(p));
        budget_call_ended(p);
        if (!p->incoming)
            p->last_out_charge = p->charge_units;
        // The status query tells of the last call that ended.
        status_query_port = p;
        if (p->sreg[74] & 0x2000)
            last_call_keep(p, disc_reason_text(p));
        // A call that cost units was a connection, though its CONNECT
        // result had not come yet (S12 holds it back, or its B3
        // connection never came up): the application hears it before
        // NO CARRIER, and DCD, when it follows the call, falls again below.
        if (!p->connect_given && p->charge_units)
            connect_result_give(p);
    }
    if (p->at_dcd_mode == 1 && (p->line_state & ls_dcd))
        dcd_off(p);
    if (p->connect_given && (p->main_port == p || !p->main_port))
        call_monitor_record(p, mon_disconnect, port_remote_number(p), port_profile_number(p), p->call_cip);
    if (fax_call(p))
        fax_final_report(p);
    mdmres(p, res_no_carrier);
    dbg_printf("Port %d disconnected\n", static_cast<int>(p->index));
    ppp_port_disconnected(p);
    p->connect_given = 0;
    p->connected = 0;
    p->command_mode = 1;
    p->off_hook = 0;
    p->dial_abort = 0;
    bool main = !p->main_port || p->main_port == p;
    port *const served = main ? nullptr : p->main_port;
    const bool lent = served && bundle_extra_channel(p);
    if (served)
        bundle_channel_ended(p);
    port_reset(p);
    // What waited for the channel's turn goes out on the channels left.
    if (lent)
        b3_send_next(served);
    if (main) {
        // Extra channels that still hang on the port end with it.
        for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
            port *q = port_table[i];
            if (q && q != p && q->main_port == p && q->call_active)
                disco(q, 1, "AUX ");
        }
    }
    state_save_soon();
}

bool call_clearing(const port *p)
{
    return p->clearing != 0;
}

uint16_t call_capi_reason(const port *p)
{
    return p->capi_reason;
}

uint32_t call_charge_units(const port *p)
{
    return p->charge_units;
}

bool call_refused_by_ppp(port *p)
{
    bool refused = p->eth_refused != 0;
    p->eth_refused = 0;
    return refused;
}

bool call_is_pppoe(const port *p)
{
    return p->eth_line != 0;
}

uint32_t call_online_ticks(const port *p)
{
    return p->online_ticks;
}

call_counters call_counters_of(const port *p)
{
    call_counters c{};
    c.bytes_sent = p->tx_bytes;
    c.bytes_rcvd = p->rx_bytes;
    c.blocks_sent = p->tx_blocks;
    c.blocks_rcvd = p->rx_blocks;
    c.biggest_sent = p->tx_biggest;
    c.biggest_rcvd = p->rx_biggest;
    return c;
}
