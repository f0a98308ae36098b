// The evaluation of an offered call (see capi/incoming_call.h).
#include "capi/incoming_call.h"

#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/incall_text.h"
#include "capi/line_share.h"
#include "lib/log.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"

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

// The caller rule of the port: S10 bit 0 refuses calls without a number.
bool callerid_ok(const port *p)
{
    size_t head = cur.calling.size && !(cur.calling.data[0] & 0x80) ? 2 : 1; // type, presentation
    bool has_number = cur.calling.size > head;
    return has_number || !(p->sreg[10] & 1);
}

// A waiting call (no B channel free) needs a port cleared for it.
bool call_waiting_check()
{
    capi_reader a(cur.addinfo.data, cur.addinfo.size);
    capi_span channel = a.structure();
    if (a.bad() || channel.size < 2 || capi_get16(channel.data) != 2)
        return true;
    dbg_printf("Call waiting, finding disconnectable port\n");
    for (uint32_t i = port_count < port_max ? port_count : port_max; i-- > 0;) {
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

port *match_port()
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (!q || !port_free(q))
            continue;
        if (incall_port_accepts(q, uint8_t(capi_get16(recv_msg + 12))) && !linkshare_role(q) && callerid_ok(q)) {
            q->call_active = 1;
            q->remote_text[0] = 0;
            q->plci = cur.plci;
            return q;
        }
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
    size_t n = recv_len < capi_stored_ind_max ? recv_len : capi_stored_ind_max;
    memcpy(p->connect_ind, recv_msg, n);
    capi_put16(p->connect_ind, uint16_t(n));
    p->ind_msgnum = cur.msg_number;
    p->plci = cur.plci;
    p->call_state = 3;
    port_event_call_state(p->index, 3);
    p->ring_timer = 72;
    p->sreg[1] = 0;
    capi_alert_req(p);
    p->incoming = 1;
    conn_setup_init(p);
}

} // namespace

bool incall_port_accepts(port *p, uint8_t own_cip)
{
    if (!(p->sreg[107] & 1)) {
        uint32_t mask = uint32_t(p->sreg[107]) | uint32_t(p->sreg[108]) << 16;
        if (!(mask & (1u << (own_cip & 31))))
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
    dbg_printf("   CallerID=%s (%s)\n", caller.c_str(), "allowed");
    dbg_printf("   Called MSN=%s, Controller (S40): %d\n", called.c_str(), int(cur.plci & 0x7F) - 1);
    port *p = match_port();
    if (p) {
        take_call(p, caller, own_cip);
        return;
    }
    size_t rest = cur.bc_pos < recv_len ? cur.bc_pos : recv_len;
    call_log_mon_line(caller, called, own_cip, cur.called_sub.data, cur.called_sub.size, cur.calling_sub.data,
                      cur.calling_sub.size, recv_msg + rest, recv_len - rest);
    if (param_cfg.all_busy_check && every_port_busy())
        reject = 5;
    else if (msn_matched)
        reject = 3;
    capi_connect_resp_refuse(cur.msg_number, cur.plci, reject);
}
