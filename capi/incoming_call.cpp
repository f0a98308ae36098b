// The evaluation of an offered call (see capi/incoming_call.h).
#include "capi/incoming_call.h"

#include "capi/capi_atm_port.h"
#include "capi/callerid_list.h"
#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace.h"
#include "capi/incall_rules.h"
#include "capi/incall_text.h"
#include "capi/line_share.h"
#include "modem/bundle.h"
#include "lib/log.h"
#include "lib/strings.h"
#include "modem/param_switches.h"
#include "modem/monitor_actions.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_send.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "modem/remote_config.h"

#include <algorithm>
#include <cstring>

namespace {

// The parts of the CONNECT_IND in recv_msg.
struct connect_ind {
    uint16_t msg_number = 0;
    uint32_t plci = 0;
    uint16_t cip = 0;
    capi_span called, calling, called_sub, calling_sub, bc, llc, hlc, addinfo;
    size_t bc_pos = 0; // where the BC structure begins
    bool bad = false;
};

connect_ind read_connect_ind()
{
    connect_ind m;
    capi_reader r(recv_msg, recv_len, 6);
    m.msg_number = r.u16();
    m.plci = r.u32();
    m.cip = r.u16();
    m.called = r.structure();
    m.calling = r.structure();
    m.called_sub = r.structure();
    m.calling_sub = r.structure();
    m.bc_pos = r.pos();
    m.bc = r.structure();
    m.llc = r.structure();
    m.hlc = r.structure();
    m.addinfo = r.structure();
    m.bad = r.bad();
    return m;
}

connect_ind cur;          // the call being evaluated
bool msn_matched;         // an own number matched during the search

void copy_text(char *to, size_t size, const std::string &from)
{
    size_t n = from.size() < size - 1 ? from.size() : size - 1;
    memcpy(to, from.data(), n);
    to[n] = 0;
}

void set_msn(port *p, unsigned slot, const std::string &called)
{
    p->msn_char = char('0' + slot);
    copy_text(p->called_text, sizeof p->called_text, called);
    copy_text(p->own_number, sizeof p->own_number, std::string(p->msn[slot]));
    msn_matched = true;
}

bool match_msn(port *p, const std::string &text, const std::string &called)
{
    if ((cur.plci & 0x7F) != uint32_t(p->sreg[40]) + 1)
        return false;
    bool any = false;
    for (unsigned slot = 0; slot < msn_count; ++slot) {
        size_t len = strnlen(p->msn[slot], msn_size);
        if (!len)
            continue;
        any = true;
        bool match = incall_ends_with(text, p->msn[slot], len) || (text.empty() && (p->sreg[74] & 0x10));
        if (match && (p->sreg[13] & (1u << slot))) {
            set_msn(p, slot, called);
            return true;
        }
    }
    if (p->sreg[13] != 4095 && any)
        return false;
    set_msn(p, 0, called);
    return true;
}

// The caller rules of the port: S10 bit 0 refuses calls without a number;
// a non-empty accept list takes only the verified callers it names.
bool callerid_ok(const port *p)
{
    incall_caller c = incall_caller_of(cur.calling.data, cur.calling.size, param_cfg.national_prefix != 0);
    if (!c.present && (p->sreg[10] & 1))
        return false;
    return incall_accept_list_ok(c, std::string_view(p->callerid_accept, strnlen(p->callerid_accept,
                                                                                    sizeof p->callerid_accept)));
}

// A waiting call (no B channel free) needs a port cleared for it.
bool call_waiting_check()
{
    capi_reader a(cur.addinfo.data, cur.addinfo.size);
    capi_span channel = a.structure();
    if (a.bad() || channel.size < 2 || capi_get16(channel.data) != 2)
        return true;
    dbg_printf("Call waiting, finding disconnectable port\n");
    uint32_t last = port_count < port_max ? port_count : port_max;
    // An extra channel of a bundle goes first: its call goes on on the
    // other channels.
    for (uint32_t i = last; i-- > 0;) {
        port *q = port_table[i];
        if (q && q->connected && bundle_extra_channel(q) && (q->sreg[74] & 0x1000)) {
            if (!q->disc_cause)
                q->disc_cause = 25;
            disco(q, 1, "ClW1");
            return true;
        }
    }
    for (uint32_t i = last; i-- > 0;) {
        port *q = port_table[i];
        if (q && q->connected && !q->incoming && (q->sreg[74] & 0x1000) && q->sreg[92] == 0) {
            if (!q->disc_cause)
                q->disc_cause = 25;
            disco(q, 1, "ClW2");
            return true;
        }
    }
    return false;
}

bool port_free(const port *q)
{
    return !q->call_active && !q->is_aux && !q->off_hook && q->main_port;
}

// The listen diagnostics: why each port did not take the call.
void diag_call(const std::string &called, uint8_t own_cip)
{
    std::string shown = incall_printable(called);
    dbg_printf("incoming MSN=");
    for (char c : shown)
        dbg_printf("%c", c);
    dbg_printf("\nincoming controller=%u\nincoming CIP=%x\n", unsigned(cur.plci & 0x7F), unsigned(own_cip));
}

void diag_busy(const port *q)
{
    dbg_printf("port %d is %s%s%s", int(q->index), q->call_active ? "in-use " : "", q->is_aux ? "aux-port " : "",
               q->off_hook ? "offhook " : "");
    dbg_printf("%s\n", q->main_port ? "" : "not-inited");
}

void diag_refused(const port *q)
{
    dbg_printf("port %d S40=%u, LISTENmask=", int(q->index), unsigned(q->sreg[40]));
    for (unsigned slot = 0; slot < msn_count; ++slot)
        if (q->sreg[13] & (1u << slot))
            dbg_printf("%d", int(slot));
    dbg_printf(", CIPmask=%lx; listed MSNs:\n",
               static_cast<unsigned long>(uint32_t(q->sreg[107]) | uint32_t(q->sreg[108]) << 16));
    for (unsigned slot = 0; slot < msn_count; ++slot) {
        size_t len = strnlen(q->msn[slot], msn_size);
        if (len)
            dbg_printf("  %d=%.*s%s\n", int(slot), int(len), q->msn[slot],
                       (q->sreg[13] & (1u << slot)) ? "" : " (deaf)");
    }
}

port *match_port(const std::string &called)
{
    uint8_t own_cip = uint8_t(capi_get16(recv_msg + 12));
    bool diag = (trace_flags & trace_flag_listen) != 0;
    if (diag)
        diag_call(called, own_cip);
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (!q)
            continue;
        if (!port_free(q)) {
            if (diag)
                diag_busy(q);
            continue;
        }
        if (incall_port_accepts(q, own_cip) && !linkshare_role(q) && callerid_ok(q)) {
            q->call_active = 1;
            q->remote_text[0] = 0;
            q->plci = cur.plci;
            return q;
        }
        if (diag)
            diag_refused(q);
    }
    return nullptr;
}

bool every_port_busy()
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port *q = port_table[i]; q && q->main_port && port_free(q))
            return false;
    return true;
}

void take_call(port *p, const std::string &caller, uint8_t own_cip)
{
    copy_text(p->remote_text, sizeof p->remote_text, caller);
    p->call_cip = own_cip;
    p->call_cip_capi = cur.cip;
    // The data path's kind follows the call taken, not the port's last call.
    p->data_kind = own_cip;
    p->eth_line = 0;
    size_t n = recv_len < capi_stored_ind_max ? recv_len : capi_stored_ind_max;
    memcpy(p->connect_ind, recv_msg, n);
    capi_put16(p->connect_ind, uint16_t(n));
    p->ind_msgnum = cur.msg_number;
    p->plci = cur.plci;
    p->call_state = 3;
    port_event_call_state(p->index, 3);
    p->ring_timer = 72;
    p->sreg[1] = 0;
    capi_atm_offered(p);
    capi_alert_req(p);
    p->incoming = 1;
    // A cause that an earlier call left (an incoming call has no ATD that
    // clears it) is not this call's. Not later: the first cause of this
    // call, even one that comes before its connect, is the one it reports.
    p->disc_cause = 0;
    ppp_port_peer_name(p, "none");
    conn_setup_init(p);
}

// The B protocol a call asks for (the stored CONNECT_IND's CIP, BC, LLC
// and HLC) with the port's registers and the controller's abilities.
incall_bearer bearer_of(const port *p, const uint8_t *msg, size_t len)
{
    capi_reader r(msg, len, 12);
    uint16_t cip = r.u16();
    for (int i = 0; i < 4; ++i)
        r.structure();
    capi_span bc = r.structure(), llc = r.structure(), hlc = r.structure();
    incall_bearer_setup s;
    const uint16_t *reg = p->sreg;
    s.s22 = reg[22];
    s.s26 = reg[26];
    s.s37 = reg[37];
    s.s44 = reg[44];
    s.s113 = reg[113];
    s.tx_size = p->tx_size;
    s.v110_level = param_cfg.v110_on;
    s.v120_level = param_cfg.v120_on;
    s.modem_level = param_cfg.modem_support;
    s.fax_level = param_cfg.fax_on ? param_cfg.fax_support : 0;
    s.profile_b2_7 = (capi_profile_b_mask(2) >> 7) & 1;
    s.profile_b3_7 = (capi_profile_b_mask(3) >> 7) & 1;
    if (r.bad())
        return incall_bearer_eval(cip, nullptr, 0, nullptr, 0, nullptr, 0, s);
    return incall_bearer_eval(cip, bc.data, bc.size, llc.data, llc.size, hlc.data, hlc.size, s);
}

// The bearer found for the remote-configuration call before its BC, LLC
// and HLC were removed.
incall_bearer remote_bearer;

// A V.110 asynchronous terminal call at 1200 bit/s.
bool remote_config_bearer(const incall_bearer &b)
{
    return b.reject == 0 && b.b1 == 2 && b.rate == 1200 && b.b2 == 1 && b.b3 == 0;
}

// Empties BC, LLC and HLC of the CONNECT_IND in recv_msg: the rest of the
// message closes up and its length shrinks.
void strip_bearer_elements()
{
    size_t at = cur.bc_pos;
    size_t end = at;
    for (int i = 0; i < 3; ++i) {
        if (end >= recv_len)
            return;
        size_t n = recv_msg[end];
        size_t len = n == 0xFF ? (end + 3 <= recv_len ? 3 + size_t(capi_get16(recv_msg + end + 1)) : recv_len)
                               : 1 + n;
        if (end + len > recv_len)
            return; // a structure runs past the message: left as it is
        end += len;
    }
    size_t rest = recv_len - end;
    memmove(recv_msg + at + 3, recv_msg + end, rest);
    memset(recv_msg + at, 0, 3);
    recv_len = at + 3 + rest;
    capi_put16(recv_msg, uint16_t(recv_len));
    cur = read_connect_ind();
}

// The first free port that takes the call, for a remote configuration.
port *remote_config_candidate()
{
    uint8_t own_cip = uint8_t(capi_get16(recv_msg + 12));
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (q && !q->call_active && !q->is_aux && q->main_port && !linkshare_role(q) &&
            incall_port_accepts(q, own_cip))
            return q;
    }
    return nullptr;
}

} // namespace

bool incall_accept_bearer(port *p, capi_b_override &ov, uint32_t &reject)
{
    if (!p->incoming)
        return false;
    if (p->atm) {
        capi_atm_eval_ind(p, ov);
        reject = 0;
        return true;
    }
    incall_bearer b = p == remote_config_port ? remote_bearer
                                              : bearer_of(p, p->connect_ind, capi_get16(p->connect_ind));
    if (p != remote_config_port && p->sreg[76] == 1) {
        // Without LLC and HLC the port's own registers give the B protocol,
        // as for a call it places: the modem service's first. The bearer is
        // judged all the same: a call this side cannot serve is refused, and
        // the block is what the bearer allows (S22 at most the ring, less for
        // a packet-mode or V.120 peer) less the registers' B3 header.
        capi_reader r(p->connect_ind, capi_get16(p->connect_ind), 14);
        for (int i = 0; i < 5; ++i)
            r.structure();
        capi_span llc = r.structure(), hlc = r.structure();
        if (!r.bad() && !llc.size && !hlc.size) {
            capi_service7_preset(p);
            reject = b.reject;
            p->win_size = b.win_size;
            p->block_max = incall_b3_block(b.block_limit, p->sreg[102]);
            return false;
        }
    }
    ov.b1 = b.b1;
    ov.b2 = b.b2;
    ov.b3 = b.b3;
    ov.rate = b.rate;
    ov.data_bits = b.data_bits;
    ov.parity = b.parity;
    ov.stop_bits = b.stop_bits;
    ov.window = b.window;
    ov.address_a = b.address_a;
    reject = b.reject;
    p->win_size = b.win_size;
    p->block_max = b.block_max;
    return true;
}

void incall_remote_config()
{
    port *p = remote_config_port;
    if (p && p->connected) {
        if (!p->disc_cause)
            p->disc_cause = 19; // "Remote config"
        disco(p, 1, "Rcfg");
    }
}

void inband_send_id(port *p, unsigned compression, unsigned value)
{
    unsigned offer = p->at_k_mode == 2 ? 0 : compression;
    std::string line = inband_id_line(p->sreg[22], p->sreg[26], offer, value);
    size_t n = std::min(line.size(), sizeof p->inband_line);
    memcpy(p->inband_line, line.data(), n);
    dbg_printf("inband id sent: %.*s\n", int(n), p->inband_line);
    port_send_data(p, reinterpret_cast<const uint8_t *>(p->inband_line), uint32_t(n));
}

unsigned inband_compression_switch()
{
    return (param_cfg.comp_tx ? 1u : 0u) | (param_cfg.comp_rx ? 2u : 0u);
}

bool inband_parse_id(port *p, const uint8_t *data, size_t len)
{
    inband_id id;
    if (!inband_parse(data, len, id))
        return false;
    dbg_printf("inband id: %s / %s / %s, block %x, window %x\n", incall_printable(id.system).c_str(),
               incall_printable(id.version).c_str(), incall_printable(id.extra).c_str(), unsigned(id.block),
               unsigned(id.window));
    // The peer's sizes, at most the registered ones; 0 (or none) keeps the
    // port's values, and no window exceeds the 32 slots of blocks in flight.
    uint32_t reg_block = param_cfg.b2_frame_len ? param_cfg.b2_frame_len : 2048;
    uint32_t reg_window = param_cfg.b2_window ? param_cfg.b2_window : 7;
    if (id.block)
        p->block_max = std::min(id.block, reg_block);
    if (id.window)
        p->win_size = std::min(id.window, reg_window);
    if (p->win_size > 32)
        p->win_size = 32;
    unsigned comp = 0;
    if (id.offer >= 0 && p->at_k_mode != 2)
        comp = unsigned(id.offer) & inband_compression_switch() & 3;
    p->comp_state = uint8_t(comp + 1);
    return true;
}

bool incall_port_accepts(port *p, uint8_t own_cip)
{
    uint32_t mask = uint32_t(p->sreg[107]) | uint32_t(p->sreg[108]) << 16;
    int aal = incall_atm_aal_type(recv_msg, recv_len);
    if (aal >= 0) {
        dbg_printf("ATM call %d\n", aal);
        uint8_t options = capi_atm_listen_options(p);
        if (!incall_atm_accepts(aal, options, incall_atm_listen_value(options, mask)))
            return false;
    } else if (!(mask & 1) && !(mask & (1u << (own_cip & 31)))) {
        return false;
    }
    const capi_span &sub = (p->sreg[74] & 8) ? cur.calling_sub : cur.called_sub;
    std::string called = incall_called_digits(cur.called.data, cur.called.size);
    std::string sub_bytes = incall_subaddress_bytes(sub.data, sub.size);
    const string_reg &own = p->string_register[10];
    if (own.len > 0) {
        if ((cur.plci & 0x7F) != uint32_t(p->sreg[40]) + 1)
            return false;
        std::string number(reinterpret_cast<const char *>(own.data), size_t(own.len));
        if (!called.empty()) {
            size_t k = called.size() < number.size() ? called.size() : number.size();
            if (called.size() < number.size() || called.compare(called.size() - k, k, number, number.size() - k, k))
                return false;
        }
        if (!sub_bytes.empty())
            return match_msn(p, sub_bytes, called);
        set_msn(p, 0, called);
        return true;
    }
    if (p->sreg[74] & 4)
        return match_msn(p, called + sub_bytes, called);
    return match_msn(p, called, called);
}

void incoming_call_eval()
{
    cur = read_connect_ind();
    if (cur.bad || recv_len < 14) {
        dbg_printf("CONNECT_IND unreadable\n");
        capi_connect_resp_refuse(cur.msg_number, cur.plci, 1);
        return;
    }
    uint8_t own_cip = incall_cip_map(cur.cip, cur.bc.data, cur.bc.size, cur.hlc.data, cur.hlc.size);
    msn_matched = false;
    uint32_t reject = call_waiting_check() ? 1 : 3;
    dbg_printf("   CAPI cip=%d, Zorv cip=%d\n", int(cur.cip), int(own_cip));
    capi_put16(recv_msg + 12, own_cip);
    std::string caller = incall_caller_text(cur.calling.data, cur.calling.size, cur.calling_sub.data,
                                            cur.calling_sub.size, param_cfg.national_prefix != 0, own_cip);
    std::string called = incall_called_digits(cur.called.data, cur.called.size);
    bool allowed = callerid_list_allows(caller);
    dbg_printf("   CallerID=%s (%s)\n", incall_printable(caller).c_str(), allowed ? "allowed" : "excluded");
    dbg_printf("   Called MSN=%s, Controller (S40): %d\n", incall_printable(called).c_str(),
               int(cur.plci & 0x7F) - 1);
    if (allowed && param_cfg.remote_config && !remote_config_port) {
        if (port *q = remote_config_candidate()) {
            incall_bearer b = bearer_of(q, recv_msg, recv_len);
            if (remote_config_bearer(b)) {
                remote_bearer = b;
                strip_bearer_elements();
                q->call_active = 1;
                q->remote_text[0] = 0;
                q->plci = cur.plci;
                q->dtr_saved = q->dtr_on;
                q->dtr_on = 1;
                q->eth_line = 0;
                remote_config_port = q;
                dbg_printf("remote configuration call on port %u\n", unsigned(q->index));
                take_call(q, caller, own_cip);
                return;
            }
            msn_matched = false; // the trial leaves no trace
        }
    }
    // A further call from the caller of a port's incoming call is a channel
    // of that connection: it joins it on a free port, or gets no port.
    if (port *main = allowed ? bundle_find_channel_main(caller, recv_msg, recv_len) : nullptr) {
        if (port *c = bundle_take_second_channel(main, cur.plci)) {
            take_call(c, caller, own_cip);
            c->connect_timer = 288;
            call_monitor_record(c, mon_ring, caller, called, own_cip);
            // The main port answers for its channels: one offered with it
            // is accepted with its answer.
            if (!bundle_waits_for_answer(main))
                capi_accept_call(c);
            return;
        }
        allowed = false;
        if (port *q = match_port(called)) {
            q->call_active = 0; // the search's choice is dropped
            q->plci = 0;
        }
    }
    port *p = allowed ? match_port(called) : nullptr;
    if (p) {
        take_call(p, caller, own_cip);
        call_monitor_record(p, mon_ring, caller, called, own_cip);
        return;
    }
    call_monitor_record(nullptr, mon_incoming, caller, called, own_cip);
    size_t rest = cur.bc_pos < recv_len ? cur.bc_pos : recv_len;
    call_log_mon_line(caller, called, own_cip, cur.called_sub.data, cur.called_sub.size, cur.calling_sub.data,
                      cur.calling_sub.size, recv_msg + rest, recv_len - rest);
    if (param_cfg.all_busy_check && every_port_busy())
        reject = 5;
    else if (msn_matched)
        reject = 3;
    capi_connect_resp_refuse(cur.msg_number, cur.plci, reject);
}
