// Line sharing (see capi/line_share.h).
#include "capi/line_share.h"

#include "capi/capi_binding.h"
#include "capi/call_state_set.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/line_share_block.h"
#include "lib/log.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"

#include <cstring>

namespace {

// Lets ports with equal S23 use one PLCI. linkshare_pair either joins a line that is already up or
// sends the CONNECT_REQ, whose outcome arrives later through linkshare_on_event and is copied to
// the other ports as line_up. Calls then run as B3 connections: linkshare_dial starts one, while
// an offered one is parked on a port by b3_offered until linkshare_answer replies. Ending a B3
// connection leaves the PLCI in place; linkshare_release gives it up once the port has no call,
// and only the last port with the line up clears it.
constexpr uint16_t no_result = 0xFFFF;
constexpr uint32_t maker_pelmar = 7;
// The card maker's short name PXR as the manufacturer id.
constexpr uint32_t pxr_id = uint32_t('P') << 16 | uint32_t('X') << 8 | uint32_t('R');

// Visits the occupied table slots in index order. The callback cannot stop the loop, so searches
// keep their first hit by testing whether one is already set.
template <class F>
void each_port(F f)
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port *q = port_table[i])
            f(q);
}

bool same_line(const port *a, const port *b)
{
    return a->sreg[23] == b->sreg[23];
}

void set_state(port *p, uint32_t state)
{
    capi_call_state_set(p, state);
}

void set_cause(port *p, uint8_t cause)
{
    capi_call_cause_set(p, cause);
}

// The port's identity (&S3): the extra bytes of its NCPI.
const uint8_t *extra_bytes(const port *p, size_t &len)
{
    len = string_register_used(*p, 3);
    return p->string_register[3].data;
}

// A message the writer could not complete is never queued; the caller gets 0x1102 instead of the
// result of capi_put_msg.
uint32_t send(capi_writer &w, uint32_t port_index)
{
    if (!w.finish())
        return 0x1102;
    return capi_put_msg(port_index);
}

// The MANUFACTURER_REQ of the announcement on the port's PLCI.
void announce(port *q, const uint8_t *data, size_t len)
{
    capi_writer w(smsgbuf, sizeof smsgbuf);
    w.header(capi_manufacturer, capi_req, 0, q->plci);
    w.u32(pxr_id);
    w.u16(0x80F5); // class
    w.u16(0);      // function
    w.u16(0x8000);
    if (len) {
        size_t at = w.open();
        // The identity carries its own count inside the structure: for "AB" the content is 2, 'A',
        // 'B'.
        w.u8(uint8_t(len));
        w.bytes(data, len);
        w.close(at);
    } else {
        w.empty();
    }
    send(w, q->index);
}

// The pending &X operation failed or the line went: its result.
void line_result(port *p, uint16_t cause)
{
    // With 1 or 2 pending the line was being set up, so its loss is an error carrying the cause;
    // otherwise the end of the line counts as success.
    bool connecting = p->share_result == 1 || p->share_result == 2;
    if (connecting)
        mdmres(p, res_error, res_detail_cause, cause);
    else
        mdmres(p, res_ok);
    p->share_result = no_result;
}

// A peer opened a B3 connection on the line: the port of the line whose
// identity matches takes it, or it is refused with 2.
void b3_offered(port *p)
{
    uint32_t ncci = capi_get32(recv_msg + 8);
    // Kept because the CONNECT_B3_RESP must repeat the message number of its indication, and the
    // accepting port may answer much later.
    uint16_t number = capi_get16(recv_msg + 6);
    // The line's owner keeps the latest NCCI offered on it, taken or not.
    port *owner = p->line_share_key == 1 ? p : nullptr;
    each_port([&](port *q) {
        if (!owner && q->line_share_key == 1 && same_line(q, p))
            owner = q;
    });
    if (owner)
        owner->ncci = ncci;
    capi_reader r(recv_msg, recv_len, 12);
    capi_span ncpi = r.structure();
    port *taker = nullptr;
    // The first fitting port in table order wins. A port without identity matches any peer, so at
    // a lower index it takes the call before a port whose identity is equal. An NCPI that cannot
    // be read matches no port.
    each_port([&](port *q) {
        if (taker || !q->line_share_key || !same_line(q, p) || q->call_active || !q->is_open)
            return;
        size_t len;
        const uint8_t *extra = extra_bytes(q, len);
        if (!r.bad() && linkshare_extra_match(ncpi.data, ncpi.size, extra, len))
            taker = q;
    });
    if (!taker) {
        dbg_printf("linkshare: no port for ncci %lx\n", static_cast<unsigned long>(ncci));
        capi_writer w(smsgbuf, sizeof smsgbuf);
        w.header(capi_connect_b3, capi_resp, number, ncci);
        w.u16(2);
        w.empty();
        send(w, 0xFFFF);
        return;
    }
    // Marks the port busy at once, so that a second offer arriving before the answer passes it
    // over.
    taker->call_active = 1;
    taker->ind_msgnum = number;
    taker->incoming = 1;
    taker->ncci = ncci;
    taker->ncci_valid = 1;
    taker->disc_cause = 0;
    taker->capi_reason = 0;
    taker->capi_reason_b3 = 0;
    conn_setup_init(taker);
    set_state(taker, 3);
    mdmres(taker, res_ring);
}

// The port's B3 call ended: the line and its PLCI stay.
void end_call(port *p)
{
    // The PLCI belongs to the whole line, so it is put back whatever port_disconnected does to the
    // field; the next dial or the release needs it.
    uint32_t plci = p->plci;
    port_disconnected(p);
    p->plci = plci;
}

} // namespace

int linkshare_role(const port *p)
{
    return p ? p->line_share_key : 0;
}

bool linkshare_kept(const port *p)
{
    return p && p->line_share_key == 2;
}

bool linkshare_any()
{
    bool any = false;
    each_port([&](port *q) { any = any || q->line_share_key; });
    return any;
}

bool linkshare_allowed()
{
    return capi_registered() && (capi_profile_b_mask(3) & (1u << 2)) != 0;
}

// Does not look at the key of p itself, so linkshare_pair can ask before the port has one.
port *linkshare_find(const port *p)
{
    port *found = nullptr;
    each_port([&](port *q) {
        if (!found && q != p && q->line_share_key && q->line_up && same_line(q, p))
            found = q;
    });
    return found;
}

int linkshare_pair(port *p, int key)
{
    if (p->line_share_key)
        return 1;
    port *partner = linkshare_find(p);
    p->line_share_key = uint8_t(key);
    if (partner) {
        // The partner was found with its line up, so its PLCI is valid and the port can dial at
        // once without waiting for an event.
        p->plci = partner->plci;
        p->line_up = partner->line_up;
        // Its inactivity timers count from the attach, as the owner's from
        // the line's connect.
        idle_timer_rx_load(p);
        idle_timer_tx_load(p);
        return 1;
    }
    if (!capi_loaded())
        capi_load(8000);
    if (capi_loaded() && !capi_registered())
        API_REGISTER();
    p->line_up = 0;
    p->disc_cause = 0;
    p->capi_reason = 0;
    if (!capi_registered() || capi_connect_req(p) != 0) {
        // Without a CONNECT_REQ on its way no event would ever end the share, so the key is taken
        // back here.
        p->line_share_key = 0;
        return -1;
    }
    return 0;
}

int linkshare_release(port *p, bool may_clear)
{
    if (!p->line_share_key)
        return 1;
    // A running call must not lose its PLCI. The request is only noted, and linkshare_b3_ended
    // repeats it when the call is over.
    if (p->connected || p->call_active) {
        p->share_release_pending = 1;
        return 1;
    }
    p->share_release_pending = 0;
    // Remembered before line_up is cleared, since a DISCONNECT_REQ makes sense only for a line
    // that was up.
    bool was_up = p->line_up != 0;
    p->line_up = 0;
    port *partner = linkshare_find(p);
    if (!partner && may_clear && was_up && p->plci) {
        // The last port on the line clears the shared connection; the
        // DISCONNECT_IND ends its key.
        capi_disconnect_req(p, p->plci);
        // Key and PLCI stay set here, because the DISCONNECT_IND still has to be handled as a
        // shared-line event.
        return 0;
    }
    p->line_share_key = 0;
    p->plci = 0;
    p->line_b3_mark = 0;
    return 1;
}

// The caller sets line_up on p first; both the connect and the disconnect of the line pass through
// here.
void linkshare_propagate(port *p)
{
    if (p->line_up)
        b3_send_next(p);
    each_port([&](port *q) {
        if (q == p || !q->line_share_key || !same_line(q, p))
            return;
        q->line_up = p->line_up;
        if (q->line_up)
            b3_send_next(q);
    });
}

// Must list the same keys as the switch in linkshare_on_event, which ignores others.
bool linkshare_is_event(uint32_t key)
{
    switch (key) {
    case 0x12:
    case 0x212:
    case 0x09:
    case 0x0E:
    case 0x209:
    case 0x20A:
    case 0x20E:
        return true;
    default:
        return false;
    }
}

void linkshare_b3_ended(port *p)
{
    // Comes before the postponed release, which would merely be postponed again while connected or
    // call_active is set.
    end_call(p);
    if (p->share_release_pending) {
        p->share_release_pending = 0;
        linkshare_release(p, true);
    }
    port_release(p);
}

void linkshare_on_event(port *p, uint32_t key)
{
    uint16_t info = capi_info_of(recv_msg, recv_len, 12);
    uint32_t address = capi_get32(recv_msg + 8);
    switch (key) {
    case 0x09: // CONNECT_CONF
        if (info) {
            linkshare_release(p, false);
            // linkshare_release returns early and keeps the key if a call is marked active; after
            // a failed connect there is no line, so the key goes in either case.
            p->line_share_key = 0;
            p->share_result = no_result;
            mdmres(p, res_error, res_detail_cause, info);
        } else {
            p->plci = address & 0xFFFF;
        }
        break;
    case 0x0E: // CONNECT_ACTIVE_IND
        capi_plain_resp();
        p->line_b3_mark = 1;
        idle_timer_rx_load(p);
        idle_timer_tx_load(p);
        p->line_up = 1;
        set_state(p, 0);
        linkshare_propagate(p);
        mdmres(p, res_ok);
        // Cleared after success, so that a later DISCONNECT_IND is not reported as a failed
        // connection attempt.
        p->share_result = no_result;
        break;
    case 0x12: // DISCONNECT_IND
        set_cause(p, 1);
        p->capi_reason = info;
        p->line_b3_mark = 0;
        p->line_up = 0;
        linkshare_propagate(p);
        capi_plain_resp();
        line_result(p, info);
        p->line_share_key = 0;
        p->plci = 0;
        port_release(p);
        break;
    case 0x209: // CONNECT_B3_CONF
        if (info) {
            set_cause(p, 14);
            p->capi_reason = info;
            end_call(p);
        } else {
            set_state(p, 15);
            p->ncci = address;
            p->ncci_valid = 1;
            conn_setup_init(p);
        }
        break;
    case 0x20A: // CONNECT_B3_IND
        b3_offered(p);
        break;
    case 0x20E: // CONNECT_B3_ACTIVE_IND
        capi_plain_resp();
        if (!p->connected)
            port_connected(p);
        break;
    case 0x212: { // DISCONNECT_B3_IND
        // Held data blocks are answered while the NCCI still exists; the DISCONNECT_B3_RESP below
        // ends it. The loop relies on b3_resp lowering rx_held_num.
        while (p->rx_held_num)
            b3_resp(p, 1);
        set_cause(p, 1);
        uint16_t b3_reason = info;
        capi_reader r(recv_msg, recv_len, 14);
        capi_span ncpi = r.structure();
        // Bytes 3 and 4 of the NCPI content give the more specific reason, hence the minimum of 5
        // bytes; a shorter or unreadable NCPI falls back to the B3 reason.
        p->capi_reason = !r.bad() && ncpi.size >= 5 ? capi_get16(ncpi.data + 3) : b3_reason;
        // A reason recorded earlier in the call is kept.
        if (!p->capi_reason_b3)
            p->capi_reason_b3 = b3_reason;
        conn_unlink_channel(p);
        capi_plain_resp();
        p->online_state = 6;
        linkshare_b3_ended(p);
        break;
    }
    default:
        break;
    }
}

size_t linkshare_dial_number(const port *p, uint8_t *out)
{
    char msn[msn_size] = {};
    if (p->sreg[74] & (1u << 5)) {
        // S18 holds a character: '3' selects slot 3, and anything but a digit selects slot 0.
        // Copying one byte less than the zeroed array keeps the string terminated.
        unsigned slot = p->sreg[18] >= '0' && p->sreg[18] <= '9' ? unsigned(p->sreg[18] - '0') : 0;
        memcpy(msn, p->msn[slot], msn_size - 1);
    }
    size_t len;
    const uint8_t *extra = extra_bytes(p, len);
    return linkshare_number_block(msn, p->dial_number[0], p->sreg[45], p->sreg[46], extra, len, out);
}

bool linkshare_dial(port *p)
{
    uint8_t block[linkshare_block_max];
    // The block is built here just to learn whether the number fits: 16 digits give 0, and the
    // port is left untouched.
    if (!p->line_up || !p->plci || !linkshare_dial_number(p, block))
        return false;
    p->charge_units = 0;
    p->call_active = 1;
    p->incoming = 0;
    p->connect_given = 0;
    connect_timer_start(p);
    set_state(p, 14);
    if (capi_connect_b3_req(p) != 0) {
        set_state(p, 0);
        return false;
    }
    return true;
}

void linkshare_answer(port *p, uint32_t reject)
{
    capi_writer w(smsgbuf, sizeof smsgbuf);
    // Uses the message number and NCCI that b3_offered stored on the port.
    w.header(capi_connect_b3, capi_resp, p->ind_msgnum, p->ncci);
    w.u16(uint16_t(reject));
    w.empty();
    send(w, 0xFFFF);
    if (reject) {
        p->ncci_valid = 0;
        // Frees the port for the next offer on the line; after an acceptance it stays busy and
        // waits for CONNECT_B3_ACTIVE_IND.
        p->call_active = 0;
        set_state(p, 0);
    } else {
        set_state(p, 5);
    }
}

void linkshare_send_info(port *p)
{
    if (param_cfg.maker_code != maker_pelmar || !p || !p->line_share_key || !capi_registered())
        return;
    // One announcement without identity goes first, then one per port of the line that has an
    // identity: with two such ports, three messages in all.
    announce(p, nullptr, 0);
    each_port([&](port *q) {
        size_t len;
        const uint8_t *extra = extra_bytes(q, len);
        if (q->line_share_key && same_line(q, p) && len)
            announce(q, extra, len);
    });
}
