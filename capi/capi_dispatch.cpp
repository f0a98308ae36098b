// The CAPI dispatcher (see capi/capi_dispatch.h).
#include "capi/capi_dispatch.h"

#include "capi/capi_atm_port.h"
#include "capi/capi_binding.h"
#include "capi/call_state_set.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace.h"
#include "capi/incoming_call.h"
#include "capi/line_share.h"
#include "lib/calendar.h"
#include "lib/log.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/fax_class2.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/program_state.h"
#include "modem/status_word.h"
#include "modem/vxd_bridge.h"

#include <cstring>

namespace {

// Addressing flags by command: bit 0 match the PLCI, else the NCCI; bit 1
// answer it when no port matches.
uint8_t command_flags(uint8_t command)
{
    switch (command) {
    case capi_connect:
    case capi_connect_active:
    case capi_connect_b3:
        return 1;
    case capi_disconnect:
    case capi_info:
    case capi_facility:
    case capi_manufacturer:
        return 3;
    case capi_connect_b3_active:
    case capi_disconnect_b3:
    case capi_data_b3:
    case capi_reset_b3:
    case capi_connect_b3_t90_active:
        return 2;
    default:
        return 0;
    }
}

capi_msg_header hdr;

// PLCIs of calls cleared before their CONNECT_CONF came: a ring of the last
// eight, each until its DISCONNECT_IND.
uint32_t abandoned[8];
uint32_t abandoned_next;

void abandon(uint32_t plci)
{
    abandoned[abandoned_next++ % 8] = plci;
}

bool abandoned_take(uint32_t plci, bool forget)
{
    for (uint32_t &a : abandoned) {
        if (a && a == plci) {
            if (forget)
                a = 0;
            return true;
        }
    }
    return false;
}

uint16_t info_word()
{
    return capi_info_of(recv_msg, recv_len, 12);
}

port *port_at(uint32_t i)
{
    return i < port_count && i < port_max ? port_table[i] : nullptr;
}

port *main_of(port *p)
{
    return p->main_port ? p->main_port : p;
}

void set_state(port *p, uint32_t state)
{
    capi_call_state_set(p, state);
}

void set_cause(port *p, uint8_t cause)
{
    capi_call_cause_set(p, cause);
}

// What a FACILITY_IND of the supplementary services tells before it is
// answered: a refused suspend clears the call (its B3 connection first).
// The message-waiting record is the call log's.
void facility_ind_record(port *p)
{
    capi_reader r(recv_msg, recv_len, 12);
    uint16_t selector = r.u16();
    capi_span param = r.structure();
    if (r.bad() || selector != 3 || param.size < 2)
        return;
    capi_reader q(param.data, param.size);
    uint16_t function = q.u16();
    if (function == 4 && param.size >= 5 && p) {
        capi_span result = q.structure();
        uint16_t reason = result.size >= 2 ? capi_get16(result.data) : 0;
        if (reason) {
            p->capi_reason_b3 = reason;
            set_state(p, 15);
            disco(p, 4, "SuFa");
        }
    }
}

void listen_fallback(port *p)
{
    capi_listen_settings &ls = capi_listen_state();
    if (ls.info_mask_limit == 0xFFFFFFFF) {
        ls.info_mask_limit = 0xFFFFFBFF;
    } else if (ls.any_service) {
        ls.any_service = false;
    } else if (ls.info_mask_limit > 0xFF) {
        ls.info_mask_limit = 0xFF;
    } else if (ls.info_mask_limit > 0x7F) {
        ls.info_mask_limit = 0x7F;
    } else {
        if (p)
            mdmres(p, res_error, res_detail_listen);
        return;
    }
    capi_listen_all(p);
}

void network_time(const capi_net_time &t)
{
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
        return;
    int year = int(t.year) < 90 ? 2000 + int(t.year) : 1900 + int(t.year);
    bool seconds = t.has_second && !param_cfg.net_time_opt;
    int64_t net = time_to_seconds(year, int(t.month), int(t.day), int(t.hour), int(t.minute),
                                  seconds ? int(t.second) : 0);
    int64_t local = int64_t(time_now_seconds()) + net_clock_diff;
    if (!seconds) {
        // Only minutes are known: a network minute not later than the local
        // time moves the offset only when it is an earlier minute, to its end.
        if (net <= local) {
            if (net / 60 < local / 60)
                net_clock_diff = int32_t(net_clock_diff + 59 + (net - local));
        } else {
            net_clock_diff = int32_t(net_clock_diff + (net - local));
        }
    } else {
        net_clock_diff = int32_t(net_clock_diff + (net - local));
    }
    net_clock_known = 1;
    if (param_cfg.set_clock)
        tranx_apply_clock(param_cfg.clock_limit);
}

void on_confirmation(port *p)
{
    uint16_t info = info_word();
    switch (capi_key(hdr.command, hdr.subcommand)) {
    case 0x05: // ALERT_CONF
        if (info == 0 || info == 3) {
            if (p->call_state == 3)
                mdmres(p, res_ring);
        } else {
            set_cause(p, 14);
            capi_answer_ind(p, p->plci, 8, p->ind_msgnum);
            set_state(p, 0);
        }
        break;
    case 0x09: // CONNECT_CONF
        if (info) {
            port_reset(p);
            mdmres(p, res_error, res_detail_cause, info);
            break;
        }
        p->incoming = 0;
        p->plci = hdr.address & 0xFFFF;
        conn_setup_init(p);
        if (p->call_state == 10) {
            set_state(p, 11);
        } else {
            // The call is no longer wanted: clear the PLCI the exchange just
            // gave it; until its DISCONNECT_IND its indications are answered
            // here (the port may carry another call by then).
            set_state(p, 0);
            p->clearing = 0;
            set_cause(p, 14);
            abandon(p->plci);
            capi_disconnect_req(p, p->plci);
            disco(p, 8, "XX01");
        }
        break;
    case 0x11: // DISCONNECT_CONF
        if (info != 0 && info != 0x2001)
            emergency_stop();
        break;
    case 0x15: { // LISTEN_CONF
        uint32_t &n = capi_listen_outstanding();
        if (n)
            --n;
        if (info && n == 0)
            listen_fallback(p);
        break;
    }
    case 0x201: { // FACILITY_CONF
        capi_reader r(recv_msg, recv_len, 12);
        r.u16();
        uint16_t selector = r.u16();
        capi_span param = r.structure();
        if (selector == 2) {
            if (info) {
                param_cfg.v42bis_support = 0;
            } else if (param.size >= 4) {
                capi_reader q(param.data, param.size);
                uint16_t function = q.u16();
                uint16_t mode = q.u16();
                uint16_t words = q.u16();
                uint16_t max_len = q.u16();
                if (function == 0 && words) {
                    p->v42bis_words = words;
                    dbg_printf("V42b: Mode=%u, Words=%u, MaxLen=%u\n", unsigned(words), unsigned(mode),
                               unsigned(max_len));
                }
            }
        } else if (selector == 3) {
            capi_reader q(param.data, param.size);
            uint16_t function = q.u16();
            capi_span inner = q.structure();
            if (!q.bad() && function == 0 && inner.size >= 6) {
                capi_reader s(inner.data, inner.size);
                if (s.u16() == 0)
                    capi_set_supported_services(s.u32());
            }
        }
        break;
    }
    case 0x209: // CONNECT_B3_CONF
        if (info) {
            set_cause(p, 14);
            disco(p, 8, "CEr3");
        } else {
            p->ncci = hdr.address;
            set_state(p, 15);
            p->ncci_valid = 1;
        }
        break;
    case 0x211: // DISCONNECT_B3_CONF
        if (info) {
            set_state(p, 0);
            set_cause(main_of(p), 14);
            disco(p, 8, "CEr1");
        }
        break;
    case 0x219: { // DATA_B3_CONF
        capi_reader r(recv_msg, recv_len, 12);
        uint16_t handle = r.u16();
        uint16_t conf_info = r.u16();
        if (conf_info && !p->clearing) {
            set_cause(main_of(p), 14);
            disco(main_of(p), 8, "CEr2");
        } else {
            b3_data_conf(p, handle);
        }
        break;
    }
    default:
        break;
    }
}

// The fax NCPI of CONNECT_B3_IND and CONNECT_B3_ACTIVE_IND: the line rate
// as the BR code, the resolution, the remote station id (rate, options,
// format, pages, then the id as a structure).
void capi_fax_b3_info(port *p)
{
    if (p->sent_b3 != 4 && p->sent_b3 != 5)
        return;
    capi_reader r(recv_msg, recv_len, 12);
    capi_span ncpi = r.structure();
    const uint32_t rate = ncpi.size >= 2 ? capi_get16(ncpi.data) : 2400;
    p->fax_params[fax_p_dcs + 1] = fax_rate_code(rate);
    if (ncpi.size >= 10)
        fax_store_remote_id(p, ncpi.data + 8, ncpi.size - 8);
    else
        p->fax_remote_id[0] = 0;
    if (ncpi.size >= 4)
        p->fax_params[fax_p_dcs] = ncpi.data[2] & 1; // VR: the resolution the line agreed
}

// The page count of a fax call's DISCONNECT_B3_IND (reason, then the NCPI).
void capi_fax_b3_pages(port *p)
{
    if (p->sent_b3 != 4 && p->sent_b3 != 5)
        return;
    capi_reader r(recv_msg, recv_len, 12);
    r.u16();
    capi_span ncpi = r.structure();
    p->fax_pages_remote = ncpi.size >= 8 ? capi_get16(ncpi.data + 6) : 0xFFFFFFFF;
}

void on_indication(port *p)
{
    switch (capi_key(hdr.command, hdr.subcommand)) {
    case 0x0E: // CONNECT_ACTIVE_IND
        capi_plain_resp();
        if (p->call_state == 0)
            break;
        capi_atm_active_ind(p);
        conn_active_init(p);
        if (p->incoming) {
            set_state(p, 4);
        } else {
            set_state(p, 14);
            if (!param_cfg.jp_count)
                capi_connect_b3_req(p);
        }
        break;
    case 0x12: // DISCONNECT_IND
        if (p->held)
            capi_disconnect_req(p, p->plci_held);
        set_cause(p, 1);
        p->capi_reason = capi_info_of(recv_msg, recv_len, 12);
        conn_unlink_channel(p);
        capi_plain_resp();
        port_disconnected(p);
        port_release(p);
        break;
    case 0x22: // INFO_IND
        capi_info_ind(p);
        capi_plain_resp();
        break;
    case 0x202: // FACILITY_IND
        facility_ind_record(p);
        mwi_record_write(p, recv_msg + 12, recv_len > 12 ? recv_len - 12 : 0);
        capi_facility_resp();
        break;
    case 0x20A: // CONNECT_B3_IND
        p->ncci = hdr.address;
        p->ncci_valid = 1;
        capi_connect_b3_resp(p, false);
        capi_fax_b3_info(p);
        set_state(p, p->call_state + 1);
        break;
    case 0x20E: { // CONNECT_B3_ACTIVE_IND
        capi_plain_resp();
        capi_fax_b3_info(p);
        if (p->sent_b3 == 7) {
            capi_reader r(recv_msg, recv_len, 12);
            capi_span ncpi = r.structure();
            uint32_t rate = ncpi.size >= 2 ? capi_get16(ncpi.data) : 14400;
            p->sent_b1_rate = uint16_t(rate < 300 ? 14400 : rate);
        }
        if (param_cfg.v42bis_support && p->at_compression)
            capi_facility_v42bis_req(p);
        if (!p->connected)
            port_connected(p);
        break;
    }
    case 0x212: { // DISCONNECT_B3_IND
        capi_fax_b3_pages(p);
        while (p->rx_held_num)
            b3_resp(p, 1);
        set_cause(p, 1);
        if (!p->capi_reason_b3)
            p->capi_reason_b3 = capi_info_of(recv_msg, recv_len, 12);
        conn_unlink_channel(p);
        capi_plain_resp();
        p->ncci_valid = 0;
        main_of(p)->online_state = 6;
        if (p->held) {
            // The call went on hold: its B3 connection is down, and the next
            // one reports its connection again.
            p->connected = 0;
            p->plci_held = p->plci;
            // The second call is an attempt of its own: its connect timer
            // starts now, not from the data phase's (or port_connected's 0).
            connect_timer_start(p);
            set_state(p, 10);
            capi_connect_req(p);
        } else {
            p->clearing = 1;
            capi_disconnect_req(p, p->plci);
        }
        break;
    }
    case 0x21A: { // DATA_B3_IND
        capi_reader r(recv_msg, recv_len, 12);
        uint32_t data32 = r.u32();
        uint16_t length = r.u16();
        uint16_t handle = r.u16();
        const bool names_block = !r.bad();
        uint16_t flags = r.u16();
        uintptr_t address = data32;
#if UINTPTR_MAX > 0xFFFFFFFFu
        uint64_t data64 = r.u64();
        address = uintptr_t(data64);
#endif
        if (r.bad() || (!address && length)) {
            // No data to deliver: answer the block so CAPI can reuse it
            // (a message cut short before its handle names none).
            if (names_block)
                capi_data_b3_resp(hdr.msg_number, hdr.address, handle);
            break;
        }
        const uint8_t *data = reinterpret_cast<const uint8_t *>(address);
        rx_dumps(p->index, (p->sreg[75] & 0x40) != 0, data, length);
        b3_data_ind(p, data, length, handle, flags);
        break;
    }
    case 0x21E:  // RESET_B3_IND
    case 0x222:  // CONNECT_B3_T90_ACTIVE_IND
        capi_plain_resp();
        break;
    case 0x3FE: // MANUFACTURER_IND
        capi_echo_resp();
        break;
    default:
        break;
    }
}

} // namespace

void capi_info_ind(port *p)
{
    capi_reader r(recv_msg, recv_len, 12);
    uint16_t number = r.u16();
    capi_span e = r.structure();
    dbg_printf("INFO: %s %s\n", (number & 0x8000) ? "msg" : "info", (number & 0x4000) ? "supplement" : "network");
    if (p && (number & 0x4000)) {
        p->charge_value = 0;
        if (e.size == 4 && (number & 0xFF) <= 1) {
            ++p->charge_infos;
            charge_info(p, capi_get32(e.data));
        }
        return;
    }
    // A supplementary information without a port is no charge of a call:
    // it is logged and read by its low byte like a network one.
    uint8_t low = uint8_t(number);
    dbg_printf("INFO %02x\n", unsigned(low));
    switch (low) {
    case 0x01:
    case 0x14:
        if (low == 0x14)
            dbg_printf(": call state\n");
        if (p && ((low == 0x01 && number == 0x8001) || (low == 0x14 && e.size && (e.data[0] == 4 || e.data[0] == 0x82)))) {
            main_of(p)->online_state = 2;
            p->rang = 1;
        }
        break;
    case 0x18:
        if (e.size)
            dbg_printf("%s", capi_channel_id_text(e.data[0]).c_str());
        break;
    case 0x29: {
        capi_time_msg_count();
        capi_net_time t;
        if (param_cfg.ignore_net_time || !capi_date_time(e.data, e.size, t))
            break;
        if (t.has_second)
            dbg_printf(": time %02u.%02u.%02u-%02u:%02u:%02u\n", t.day, t.month, t.year, t.hour, t.minute, t.second);
        else
            dbg_printf(": time %02u.%02u.%02u-%02u:%02u\n", t.day, t.month, t.year, t.hour, t.minute);
        network_time(t);
        break;
    }
    case 0x70:
        dbg_printf("Called Party Number: %s\n", capi_called_party_text(e.data, e.size).c_str());
        break;
    case 0x74:
        dbg_printf("Redirecting Number: %s\n", capi_redirecting_text(e.data, e.size).c_str());
        status_flags_set(1);
        break;
    default:
        break;
    }
}

port *mux_msg()
{
    uint8_t flags = command_flags(hdr.command);
    bool by_plci = flags & 1;
    uint32_t address = by_plci ? (hdr.address & 0xFFFF) : hdr.address;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (!q)
            continue;
        if (!by_plci && !q->ncci_valid)
            continue;
        // A call of a DSL line is no CAPI call: its PLCI and NCCI fields
        // are not the exchange's.
        bool candidate = (q->call_active && !q->eth_line) || linkshare_role(q);
        if (candidate && (by_plci ? q->plci : q->ncci) == address)
            return q;
    }
    if (flags & 2) {
        if (hdr.command == capi_info && hdr.address == 0 && port_at(0))
            return port_at(0);
        if (hdr.command == capi_disconnect) {
            abandoned_take(address, true);
            capi_plain_resp();
            for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
                port *q = port_table[i];
                if (q && q->held && q->plci_held == address) {
                    q->held = 0;
                    if (q->sreg[88] == 2)
                        disco(q, 1, "HgUp");
                }
            }
            return nullptr;
        }
        dbg_printf("Unknown PLCI/NCCI\n");
        if (hdr.command == capi_facility) {
            if (hdr.subcommand == (capi_ind & 0x7F)) // (kept without bit 7)
                mwi_record_write(nullptr, recv_msg + 12, recv_len > 12 ? recv_len - 12 : 0);
            capi_facility_resp();
        } else if (hdr.command == capi_data_b3) {
            // Answered by the block's handle; a message cut short before it
            // names no block, and an answer would free one CAPI never gave.
            capi_reader r(recv_msg, recv_len, 18);
            const uint16_t handle = r.u16();
            if (!r.bad())
                capi_data_b3_resp(hdr.msg_number, hdr.address, handle);
        } else if (hdr.command == capi_manufacturer) {
            capi_echo_resp();
        } else {
            capi_plain_resp();
        }
        return nullptr;
    }
    if (by_plci && abandoned_take(address, false)) {
        // A call cleared before its confirmation: answered, nothing more.
        if (hdr.command == capi_connect_active)
            capi_plain_resp();
        return nullptr;
    }
    dbg_printf("!mux_msg: unknown plci/ncci=%lx\n", static_cast<unsigned long>(hdr.address));
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port *q = port_table[i])
            dbg_printf("%u: %u %lx %lx\n", unsigned(i), unsigned(q->call_active), static_cast<unsigned long>(q->plci),
                       static_cast<unsigned long>(q->ncci));
    emergency_stop();
    return nullptr;
}

void capi_dispatch_one()
{
    if (!capi_read_header(recv_msg, recv_len, hdr))
        return;
    hdr.subcommand &= 0x7F;
    uint8_t sub = hdr.subcommand;
    port *p = nullptr;
    if (sub == 1) {
        p = port_at(hdr.msg_number % 8);
        if (!p)
            p = port_at(0);
        if (!p)
            return;
        uint32_t key = capi_key(hdr.command, sub);
        if (!p->call_active && !linkshare_role(p) && key != 0x15 && key != 0x09 && key != 0x201)
            return;
        if (key == 0x209 && ((hdr.address >> 8) & 0xFF) != ((p->plci >> 8) & 0xFF)) {
            for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
                port *q = port_table[i];
                if (q && ((q->plci >> 8) & 0xFF) == ((hdr.address >> 8) & 0xFF)) {
                    p = q;
                    break;
                }
            }
        }
        if (p->line_share_key && linkshare_is_event(key)) {
            linkshare_on_event(p, key);
            return;
        }
        on_confirmation(p);
        return;
    }
    if (sub != 2)
        return;
    if (hdr.command == capi_connect) {
        incoming_call_eval();
        return;
    }
    p = mux_msg();
    if (!p) {
        if (hdr.command == capi_info)
            capi_info_ind(nullptr);
        return;
    }
    if (p->line_share_key && linkshare_is_event(capi_key(hdr.command, sub))) {
        linkshare_on_event(p, capi_key(hdr.command, sub));
        return;
    }
    on_indication(p);
}

void capi_dispatch()
{
    while (capi_get_msg() == 0)
        capi_dispatch_one();
}

void capi_ports_reset()
{
    // The release has ended the ISDN calls on the line: their applications
    // hear NO CARRIER and get command mode back, as after a suspend.
    capi_calls_end();
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        // A DSL call does not go through CAPI and runs on.
        if (q && !(q->call_active && q->eth_line))
            port_reset(q);
    }
}
