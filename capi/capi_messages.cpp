// The CAPI messages the program sends (see capi/capi_messages.h).
#include "capi/capi_messages.h"

#include "capi/capi_atm_port.h"
#include "capi/capi_binding.h"
#include "capi/capi_codec.h"
#include "capi/incoming_call.h"
#include "capi/line_share.h"
#include "capi/line_share_block.h"
#include "lib/log.h"
#include "modem/bundle.h"
#include "modem/fax_class2.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"

#include <cstring>

namespace {

// Only the low 16 bits go into a DATA_B3_REQ, so the handle runs 0 to 65535 and then starts at 0
// again.
uint32_t data_handle;
uint32_t time_msgs;
// Shared with the callers of capi_listen_state, which get a reference to it. A change takes effect
// with the next LISTEN_REQ, not by itself.
capi_listen_settings listen_settings;

// The messages built with a writer share the one buffer smsgbuf, so a message must be sent before
// the next is begun. The address is a controller, a PLCI or an NCCI, depending on the command.
// Requests leave the message number 0; responses must repeat the one of their indication.
capi_writer begin(uint8_t command, uint8_t subcommand, uint32_t address, uint16_t msg_number = 0)
{
    capi_writer w(smsgbuf, sizeof smsgbuf);
    w.header(command, subcommand, msg_number, address);
    return w;
}

// The builders write their fields without checking for room, because finish() reports an overflow
// here and the message is then dropped instead of sent cut short. Requests pass the port's index
// (0 without a port), responses 0xFFFF.
uint32_t send(capi_writer &w, uint32_t port_index)
{
    if (!w.finish()) {
        dbg_printf("CAPI message too long: %02x %02x\n", smsgbuf[4], smsgbuf[5]);
        return capi_err_too_long;
    }
    return capi_put_msg(port_index);
}

// The index is not checked; the callers here pass fixed register numbers.
const string_reg &sreg_text(const port *p, unsigned n)
{
    return p->string_register[n];
}

// A text of a string register as an element with its type octet: a first
// byte with bit 7 set is the type octet itself.
void typed_text(capi_writer &w, const string_reg &r, uint8_t type, size_t max)
{
    // A negative length counts as empty; cast directly to size_t it would become a huge count.
    size_t n = size_t(r.len > 0 ? r.len : 0);
    if (n > max)
        n = max;
    // A first byte of 0x80 is written as it stands and counts towards max; a text starting with
    // 'A' (0x41) gets the given type in addition to its max characters.
    if (n && (r.data[0] & 0x80)) {
        w.structure(r.data, n);
        return;
    }
    capi_number_element(w, reinterpret_cast<const char *>(r.data), n, type);
}

// Writes the called number element and hands back the subaddress split off the dial string. With
// the supplementary-service number the subaddress stays empty, so calling_number then falls back
// to its register text.
void called_number(capi_writer &w, port *p, std::string &subaddress)
{
    const char *digits = nullptr;
    size_t n = 0;
    // Declared outside the branches because digits points into split.number, which must live until
    // the element is written.
    capi_called_split split;
    if (p->sreg[88] >= 2 && (capi_supported_services() & 1) && !p->held) {
        // The supplementary-service number (&S5).
        digits = reinterpret_cast<const char *>(sreg_text(p, 5).data);
        n = size_t(sreg_text(p, 5).len > 0 ? sreg_text(p, 5).len : 0);
    } else {
        int len = p->dial_number_len[0];
        size_t dn = len > 0 ? size_t(len) : 0;
        // The length is bounded by the recorded length, the array size and the first zero byte: a
        // recorded 12 with a zero byte at index 8 gives 8.
        dn = strnlen(p->dial_number[0], dn < sizeof p->dial_number[0] ? dn : sizeof p->dial_number[0]);
        split = capi_split_called(p->dial_number[0], dn, p->sreg[115]);
        subaddress = split.subaddress;
        digits = split.number.data();
        n = split.number.size();
    }
    capi_number_element(w, digits, n, uint8_t(p->sreg[39]));
}

// Writes three elements in the order CONNECT_REQ needs: calling number, called subaddress, calling
// subaddress. It must follow called_number, which writes the element before them and supplies
// called_sub. It also records the MSN text in own_number.
void calling_number(capi_writer &w, port *p, const std::string &called_sub)
{
    // S18 holds the slot as a character: '3' gives 3. A value below '0' wraps to a large unsigned
    // number, so it ends up as slot 0 just like one above '9'.
    unsigned slot = unsigned(p->sreg[18]) - '0';
    if (slot > 9)
        slot = 0;
    const char *msn = p->msn[slot];
    size_t msn_len = strnlen(msn, msn_size - 1);
    // Clearing all 32 bytes and copying at most 31 keeps own_number zero-terminated.
    memset(p->own_number, 0, sizeof p->own_number);
    memcpy(p->own_number, msn, msn_len < 31 ? msn_len : 31);
    // Bit 7 is cleared because the presentation octet follows: a set extension bit would end the
    // octet group here.
    uint8_t type = uint8_t(p->sreg[39] & 127);
    const string_reg &explicit_calling = sreg_text(p, 10);
    if (explicit_calling.len > 0) {
        // Bit 10 of S73 restricts presentation of the explicit number, bits 0 to 9 that of the MSN
        // slots. The presentation octet travels in the high byte: type 0x01 with 0xA0 (restricted)
        // is passed as 0xA001.
        uint16_t pres = (p->sreg[73] & (1u << 10)) ? 0xA0 : 0x80;
        capi_number_element(w, reinterpret_cast<const char *>(explicit_calling.data),
                            size_t(explicit_calling.len), uint16_t(type | pres << 8));
    } else {
        uint16_t pres = (p->sreg[73] & (1u << slot)) ? 0xA0 : 0x80;
        capi_number_element(w, msn, msn_len, uint16_t(type | pres << 8));
    }
    // Called subaddress: the part split off the number, else &S11.
    uint8_t sub_type = p->atm ? 0x90 : 0xA0;
    // The start and end of the called subaddress are kept so that the finished element can be
    // copied below.
    size_t called_at = w.size();
    if (!called_sub.empty())
        capi_number_element(w, called_sub.data(), called_sub.size(), sub_type);
    else
        typed_text(w, sreg_text(p, 11), sub_type, 20);
    size_t called_end = w.size();
    // Calling subaddress: &S12 (else the MSN text), or the called one again.
    if (p->sreg[74] & 8) {
        // The copy reads from the message being built. After an overflow the noted range need not
        // hold a complete element, so nothing is copied then.
        if (w.ok())
            w.bytes(smsgbuf + called_at, called_end - called_at);
    } else if (sreg_text(p, 12).len > 0) {
        typed_text(w, sreg_text(p, 12), sub_type, 20);
    } else {
        capi_number_element(w, msn, msn_len > 20 ? 20 : msn_len, sub_type);
    }
}

// Writes the B protocol structure of CONNECT_REQ and CONNECT_RESP. With an override the protocols,
// rate, framing, window and address A come from it; S24, S25, S112 and S30 to S37 are still read
// from the registers.
void b_protocol(capi_writer &w, port *p, const capi_b_override *ov)
{
    uint16_t *s = p->sreg;
    uint32_t b1 = ov ? ov->b1 : s[100];
    uint32_t b2 = ov ? ov->b2 : s[101];
    uint32_t b3 = ov ? ov->b3 : s[102];
    uint32_t rate = ov ? ov->rate
                       : p->atm ? capi_atm_rate(p->xsreg[0], p->xsreg[1]) : (b1 >= 7 && b1 <= 9 ? s[113] : s[103]);
    uint32_t data_bits = ov ? ov->data_bits : s[104];
    uint32_t parity = ov ? ov->parity : s[105];
    uint32_t stop_bits = ov ? ov->stop_bits : s[106];
    uint32_t window = ov ? ov->window : s[26];
    uint32_t address_a = ov ? ov->address_a : s[23];
    // Recorded before the adjustments below, so these fields show the protocols chosen, not
    // necessarily those in the message. sent_v42bis is set after them and shows the final B2.
    p->sent_b1 = uint8_t(b1);
    p->sent_b2 = uint8_t(b2);
    p->sent_b3 = uint8_t(b3);
    p->sent_b1_rate = rate;
    // This comes before the 56k step, so a port with role 2 is also moved from B1 0 to B1 3 when
    // that setting is on.
    if (linkshare_role(p) == 2) {
        b1 = 0;
        b2 = 0;
    }
    if (param_cfg.rate_56k && b1 == 0)
        b1 = 3;
    // Compression changes only B2 0 (to 8) and B2 9 (to 10), each needing its own support bit;
    // with v42bis_support 1, B2 9 stays 9.
    if (p->at_compression) {
        if (b2 == 0 && (param_cfg.v42bis_support & 1))
            b2 = 8;
        else if (b2 == 9 && (param_cfg.v42bis_support & 2))
            b2 = 10;
    }
    p->sent_v42bis = b2 == 8 || b2 == 10;
    // This structure encloses the three protocol words and their three configurations. Inner
    // structures must be closed before it.
    size_t at = w.open();
    w.u16(uint16_t(b1));
    w.u16(uint16_t(b2));
    w.u16(uint16_t(b3));
    // B1 configuration.
    if (p->atm && b1 == 10) {
        // AAL 1: structured data transfer or not.
        uint8_t option = ov ? ov->atm_b1_option : uint8_t(p->xsreg[3]);
        size_t c = w.open();
        w.u16(uint16_t((option >> 4) & 1));
        w.close(c);
    } else if (b1 == 2 || (b1 >= 7 && b1 <= 9)) {
        size_t c = w.open();
        w.u16(uint16_t(rate));
        w.u16(uint16_t(data_bits));
        w.u16(uint16_t(parity));
        w.u16(uint16_t(stop_bits));
        if (b1 >= 7) {
            w.u16(s[112]);
            w.u16(3);
        }
        w.close(c);
    } else {
        w.empty();
    }
    // B2 configuration (an ATM call's B2 13 takes the adapter's own).
    if (b2 == 1 || b2 == 4 || b2 == 7 || (p->atm && b2 == 13)) {
        w.empty();
    } else {
        size_t c = w.open();
        w.u8(uint8_t(address_a));
        w.u8(uint8_t(s[24]));
        // The modulo octet is 128 for B2 9 to 11 whatever S25 holds.
        w.u8(uint8_t(b2 >= 9 && b2 <= 11 ? 128 : s[25]));
        w.u8(uint8_t(window));
        if (b2 == 8 || b2 == 10) {
            // The V.42 bis values in place of the XID structure.
            w.u16(0);
            w.u16(2048);
            w.u16(250);
        } else {
            w.empty();
        }
        w.close(c);
    }
    // B3 configuration.
    if (b3 == 7 || b3 == 0) {
        w.empty();
    } else if (b3 == 4 || b3 == 5) {
        // Resolution (fine with VR 1; B3 5 adds the extended bit), format 0,
        // the station id (+FLID, cut to the 20 characters of T.30), no
        // head line.
        size_t c = w.open();
        // With the low bit set, B3 4 gives 1 and B3 5 gives 1 + 2 = 3.
        w.u16(uint16_t((p->fax_params[fax_p_dcs] & 1) + (b3 == 5 ? 2 : 0)));
        w.u16(0);
        const size_t id_len = strnlen(p->fax_local_id, 20);
        w.structure(reinterpret_cast<const uint8_t *>(p->fax_local_id), id_len);
        w.empty(); // head line
        w.close(c);
    } else {
        // Eight words, 16 octets; the register order is the order of the fields in the message.
        size_t c = w.open();
        for (unsigned r = 30; r <= 37; ++r)
            w.u16(s[r]);
        w.close(c);
    }
    w.close(at);
}

// The user-user structure of an additional info: protocol discriminator S116
// and the port's user-user bytes, or empty.
void user_user(capi_writer &w, const port *p)
{
    const string_reg &uu = sreg_text(p, 16);
    // Without user-user bytes the protocol discriminator is not sent either.
    if (uu.len <= 0) {
        w.empty();
        return;
    }
    size_t u = w.open();
    w.u8(uint8_t(p->sreg[116]));
    w.bytes(uu.data, size_t(uu.len));
    w.close(u);
}

// Unlike typed_text this adds no type octet: the register holds the raw element contents, which
// are cut to max.
void stored_element(capi_writer &w, const string_reg &r, size_t max)
{
    size_t n = size_t(r.len > 0 ? r.len : 0);
    w.structure(r.data, n > max ? max : n);
}

} // namespace

// Changes the port's registers themselves, so it must run before b_protocol reads them. Only level
// 2 selects B1 8. B2 and B3 are 7 when the controller's profile has bit 7 in the matching mask,
// else 1 and 0.
void capi_service7_preset(port *p)
{
    if (p->service != 7)
        return;
    uint16_t *s = p->sreg;
    static const uint8_t b1_by_level[4] = {7, 7, 8, 7};
    s[100] = b1_by_level[param_cfg.modem_support & 3];
    s[101] = (capi_profile_b_mask(2) & (1u << 7)) ? 7 : 1;
    s[102] = (capi_profile_b_mask(3) & (1u << 7)) ? 7 : 0;
}

// Here the block size is S22 itself, without the deduction of S29 that capi_connect_req makes. A
// tx_size of 0 means no limit.
void capi_window_from_registers(port *p)
{
    p->win_size = p->sreg[26];
    p->block_max = p->sreg[22];
    if (p->tx_size && p->block_max > p->tx_size)
        p->block_max = p->tx_size;
}

// Sets up the port's call values and then writes the parameters in their fixed CAPI order. CAPI
// finds parameters by position, so an unused one must still be written as an empty structure. The
// ATM mark is set first because the number, protocol and trailing parts depend on it.
uint32_t capi_connect_req(port *p)
{
    uint16_t *s = p->sreg;
    p->atm = capi_atm_outgoing(p) ? 2 : 0;
    p->atm_aal = 255;
    p->atm_ppp_mode = 0;
    p->win_size = s[26];
    // S29 is taken off the block size without going below 0: S22 = 2048 and S29 = 4 give 2044, and
    // a tx_size of 1500 then limits it to 1500.
    uint32_t block = s[22] > s[29] ? uint32_t(s[22] - s[29]) : 0;
    p->block_max = block < p->tx_size || !p->tx_size ? block : p->tx_size;
    // The value 255 marks services 5, 6 and 9; capi_connection_of checks for it and reports it
    // unchanged.
    p->data_kind = (p->service == 5 || p->service == 6 || p->service == 9) ? 255 : s[111];
    uint32_t cip = s[111];
    capi_service7_preset(p);
    // After the service 7 preset, so that fax wins when both apply. The registers keep the fax
    // protocols after the call; data_kind keeps the value of S111 although the message carries CIP
    // 4.
    if (fax_class_selected(p)) {
        s[100] = 4;
        s[101] = 4;
        s[102] = param_cfg.fax_support >= 2 ? 5 : 4;
        cip = 4;
    }
    p->sent_cip = uint8_t(cip);
    // S40 counts controllers from 0, CAPI from 1.
    capi_writer w = begin(capi_connect, capi_req, uint32_t(s[40]) + 1);
    w.u16(uint16_t(cip));
    std::string called_sub;
    int share = linkshare_role(p);
    if (share) {
        // A shared line: the owner calls no number, an attached port its
        // explicit subaddress text; no calling number or subaddresses.
        if (share == 2)
            typed_text(w, sreg_text(p, 11), uint8_t(p->sreg[39]), 20);
        else
            w.empty();
        w.empty();
        w.empty();
        w.empty();
    } else {
        called_number(w, p, called_sub);
        calling_number(w, p, called_sub);
    }
    b_protocol(w, p, nullptr);
    stored_element(w, sreg_text(p, 0), 14);
    stored_element(w, sreg_text(p, 1), 17);
    stored_element(w, sreg_text(p, 2), 5);
    const string_reg &uu = sreg_text(p, 16);
    // The condition itself writes the additional info when it yields true. Otherwise a leased line
    // comes before a shared line, and plain user-user bytes come last; the leased and shared
    // branches carry those bytes too.
    if (p->atm && capi_atm_write_conn_id(w, p)) {
        // The connection identifier holds the user-user bytes.
    } else if (s[114]) {
        // Leased line: the channel allocation.
        size_t add = w.open();
        size_t bci = w.open();
        w.u16(3);
        w.u16(uint16_t(s[114] >> 8));
        // The high byte of S114 is the operation word, the low byte the last slot used. S114 =
        // 0x0102 gives the word 1, then 31 octets: slot 0 is 0, slots 1 and 2 are 0xFF and the
        // rest 0. At 56k the mask is 0xFE, leaving out the lowest bit.
        unsigned last = s[114] & 0xFF;
        for (unsigned slot = 0; slot < 31; ++slot)
            w.u8(slot == 0 || slot > last ? 0 : (param_cfg.rate_56k ? 0xFE : 0xFF));
        w.close(bci);
        w.empty(); // keypad
        user_user(w, p);
        w.empty(); // facility
        w.close(add);
    } else if (share == 1) {
        // The shared line: B channel information "D channel", then empty
        // keypad, the user-user bytes and an empty facility structure.
        size_t add = w.open();
        size_t bci = w.open();
        w.u16(1);
        w.close(bci);
        w.empty();
        user_user(w, p);
        w.empty();
        w.close(add);
    } else if (uu.len > 0) {
        size_t add = w.open();
        w.empty(); // B channel information
        w.empty(); // keypad
        user_user(w, p);
        w.empty(); // facility
        w.close(add);
    } else {
        w.empty();
    }
    // The ATM part stands behind the additional info, the last of the ordinary parameters.
    if (p->atm)
        capi_atm_connect_part(w, capi_atm_setup_of(p));
    return send(w, p->index);
}

uint32_t capi_alert_req(port *p)
{
    capi_writer w = begin(capi_alert, capi_req, p->plci);
    w.empty();
    if (p->atm)
        capi_atm_alert_part(w);
    return send(w, p->index);
}

uint32_t capi_connect_b3_req(port *p)
{
    capi_writer w = begin(capi_connect_b3, capi_req, p->plci);
    // The NCPI: a port on a shared line sends its number block.
    uint8_t block[linkshare_block_max];
    size_t n = linkshare_role(p) ? linkshare_dial_number(p, block) : 0;
    // The bytes go out without a structure around them, so the block must bring its own length
    // octet.
    if (n)
        w.bytes(block, n);
    else
        w.empty();
    return send(w, p->index);
}

// The message carries only the address of the data, so the buffer must stay unchanged until CAPI
// confirms the block. In a 64-bit build the 32-bit field is 0 and the full address follows the
// flags.
uint32_t capi_data_b3_req(port *p, uint32_t length, const uint8_t *data)
{
    capi_writer w = begin(capi_data_b3, capi_req, p->ncci);
    uintptr_t address = reinterpret_cast<uintptr_t>(data);
#if UINTPTR_MAX > 0xFFFFFFFFu
    w.u32(0);
#else
    w.u32(uint32_t(address));
#endif
    w.u16(uint16_t(length));
    // A caller that needs this block's handle must read capi_next_data_handle before the call, as
    // the counter moves on here.
    w.u16(uint16_t(data_handle++));
    // "More data" lets a shared line's adapter bundle this block with the
    // next one that is already waiting in the ring.
    // The ring belongs to the bundle's main port, and the block being sent
    // already counts as in flight.
    const port *ring = p->main_port ? p->main_port : p;
    // With 3 blocks in the ring and 3 in flight nothing is waiting and the flag stays clear; a
    // fourth block sets it.
    bool more = (p->sreg[10] & 0x4000) && linkshare_role(p) && ring->tx_count > ring->tx_inflight;
    w.u16(more ? 2 : 0);
#if UINTPTR_MAX > 0xFFFFFFFFu
    w.u64(uint64_t(address));
#endif
    // An empty block sends no message and returns 0, the same result as a request that was
    // accepted.
    if (length == 0)
        return 0;
    return send(w, p->index);
}

uint32_t capi_disconnect_b3_req(port *p)
{
    capi_writer w = begin(capi_disconnect_b3, capi_req, p->ncci);
    w.empty();
    return send(w, p->index);
}

// The PLCI is an argument so that a call other than p->plci can be cleared; p may be null.
uint32_t capi_disconnect_req(port *p, uint32_t plci)
{
    capi_writer w = begin(capi_disconnect, capi_req, plci);
    w.empty();
    return send(w, p ? p->index : 0);
}

// Facility selector 2 (V.42 bis) with function 0 asks for the compression state of the connection;
// the values arrive with the confirmation.
uint32_t capi_facility_v42bis_req(port *p)
{
    capi_writer w = begin(capi_facility, capi_req, p->ncci);
    w.u16(2);
    size_t at = w.open();
    w.u16(0);
    w.close(at);
    return send(w, p->index);
}

// The info mask is the union over all ports, not that of p, because a new LISTEN_REQ replaces the
// controller's earlier masks.
uint32_t capi_listen_req(port *p, uint32_t controller, uint32_t cip_low, uint32_t cip_high)
{
    capi_writer w = begin(capi_listen, capi_req, controller + 1);
    uint32_t info_mask = 0;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port *q = port_table[i])
            info_mask |= uint32_t(q->sreg[109]) | uint32_t(q->sreg[110]) << 16;
    uint32_t atm_mask = capi_atm_listen_mask();
    w.u32(info_mask & listen_settings.info_mask_limit);
    // An ATM mask switches the CIP mask off. Otherwise the halves are joined: low 1 and high 4
    // give 0x00040001.
    w.u32(atm_mask ? 0 : cip_low + 65536 * cip_high);
    w.u32(0);
    w.empty();
    w.empty();
    if (capi_atm_on())
        capi_atm_write_listen_part(w, atm_mask);
    return send(w, p ? p->index : 0);
}

namespace {
// Builds a supplementary-service request (selector 3): the function word and its parameter
// structure inside one outer structure. With n = 0 the parameter is an empty structure.
uint32_t facility_selector3(port *p, uint32_t address, uint16_t function, const uint8_t *param, size_t n)
{
    capi_writer w = begin(capi_facility, capi_req, address);
    w.u16(3);
    size_t at = w.open();
    w.u16(function);
    w.structure(param, n);
    w.close(at);
    return send(w, p ? p->index : 0);
}
} // namespace

uint32_t capi_facility_suspend(port *p)
{
    const string_reg &id = sreg_text(p, 5);
    capi_writer w = begin(capi_facility, capi_req, p->ncci);
    w.u16(3);
    size_t at = w.open();
    w.u16(4);
    // The call identity is a structure of its own within the parameter, one level deeper than
    // facility_selector3 builds; hence the separate code.
    size_t inner = w.open();
    w.structure(id.data, size_t(id.len > 0 ? id.len : 0));
    w.close(inner);
    w.close(at);
    return send(w, p->index);
}

uint32_t capi_facility_hold(port *p)
{
    return facility_selector3(p, p->ncci, 2, nullptr, 0);
}

// S88 chooses both the connection addressed and the one named in the parameter: 5 addresses the
// held PLCI and names the NCCI, 6 the reverse. A value outside 3 to 6 sends nothing and returns 0.
uint32_t capi_facility_ect(port *p)
{
    unsigned s88 = p->sreg[88];
    uint32_t address = (s88 == 3 || s88 == 5) ? p->plci_held : p->ncci;
    uint32_t other;
    if (s88 == 3 || s88 == 6)
        other = p->plci_held;
    else if (s88 == 4 || s88 == 5)
        other = p->ncci;
    else
        return 0;
    uint8_t param[4];
    capi_put32(param, other);
    return facility_selector3(p, address, 6, param, 4);
}

void capi_get_supported_services(port *p)
{
    // No switch turns the query off yet: ask when the profile says the
    // controller knows supplementary services.
    if (!(capi_profile().global_options & 0x10)) {
        // Storing 0 keeps called_number from choosing the supplementary-service number.
        capi_set_supported_services(0);
        return;
    }
    // Without a port the first table entry supplies the controller, and without that entry it is
    // controller 1.
    uint32_t controller = (p ? p->sreg[40] : (port_count && port_table[0] ? port_table[0]->sreg[40] : 0)) + 1;
    facility_selector3(p, controller, 0, nullptr, 0);
}

// The handle must be the one from the DATA_B3_IND; this response gives that data buffer back to
// CAPI.
uint32_t capi_data_b3_resp(uint16_t msg_number, uint32_t ncci, uint16_t handle)
{
    capi_writer w = begin(capi_data_b3, capi_resp, ncci, msg_number);
    w.u16(handle);
    return send(w, 0xFFFF);
}

// Address and message number come from recv_msg, so this must run while the indication is still
// there. A port that is clearing refuses the connection even when refuse is false.
uint32_t capi_connect_b3_resp(port *p, bool refuse)
{
    capi_writer w = begin(capi_connect_b3, capi_resp, capi_get32(recv_msg + 8), capi_get16(recv_msg + 6));
    w.u16((refuse || p->clearing) ? 2 : 0);
    w.empty();
    return send(w, 0xFFFF);
}

uint32_t capi_connect_resp_refuse(uint16_t msg_number, uint32_t plci, uint32_t reject)
{
    capi_writer w = begin(capi_connect, capi_resp, plci, msg_number);
    // A reject value of 0 would accept the call, so it becomes 1.
    w.u16(uint16_t(reject ? reject : 1));
    for (int i = 0; i < 5; ++i)
        w.empty();
    if (capi_atm_call_of_plci(plci))
        w.empty();
    return send(w, 0xFFFF);
}

// Needs p->plci and p->ind_msgnum to belong to the offered call; capi_answer_ind stores both
// first.
uint32_t capi_connect_resp_accept(port *p, const capi_b_override *ov)
{
    capi_writer w = begin(capi_connect, capi_resp, p->plci, p->ind_msgnum);
    w.u16(0);
    b_protocol(w, p, ov);
    for (int i = 0; i < 4; ++i)
        w.empty();
    // An atm_aal of 255 means that no AAL type is known and is passed on as -1.
    if (p->atm)
        capi_atm_resp_part(w, p->atm_aal == 255 ? -1 : p->atm_aal, capi_atm_setup_of(p));
    return send(w, 0xFFFF);
}

// Returns the received message as its own response, changing only the subcommand and the length.
// The length word is rewritten because a long message is cut to the buffer; one shorter than the
// header is not answered.
uint32_t capi_echo_resp()
{
    size_t n = recv_len < sizeof smsgbuf ? recv_len : sizeof smsgbuf;
    if (n < capi_header_size)
        return 0;
    memcpy(smsgbuf, recv_msg, n);
    smsgbuf[5] = capi_resp;
    capi_put16(smsgbuf, uint16_t(n));
    return capi_put_msg(0xFFFF);
}

uint32_t capi_facility_resp()
{
    capi_writer w = begin(capi_facility, capi_resp, capi_get32(recv_msg + 8), capi_get16(recv_msg + 6));
    w.u16(0);
    w.empty();
    return send(w, 0xFFFF);
}

// The response is the header alone, with the command taken from the received message, which must
// still be in recv_msg.
uint32_t capi_plain_resp()
{
    capi_writer w = begin(recv_msg[4], capi_resp, capi_get32(recv_msg + 8), capi_get16(recv_msg + 6));
    return send(w, 0xFFFF);
}

// Answers an offered call. A reject value is handled before the port is touched, so that refusal
// leaves its PLCI and message number alone. Otherwise the bearer check may still refuse, or fill
// an override that is used only when it returns true.
uint32_t capi_answer_ind(port *p, uint32_t plci, uint32_t reject, uint16_t msg_number)
{
    if (linkshare_role(p) && p->incoming) {
        // A B3 connection offered on the shared line.
        linkshare_answer(p, reject);
        return 0;
    }
    if (reject)
        return capi_connect_resp_refuse(msg_number, plci, reject);
    p->plci = plci;
    p->ind_msgnum = msg_number;
    capi_b_override ov{};
    uint32_t refuse = 0;
    const bool by_bearer = incall_accept_bearer(p, ov, refuse);
    if (refuse)
        return capi_connect_resp_refuse(msg_number, plci, refuse);
    return capi_connect_resp_accept(p, by_bearer ? &ov : nullptr);
}

// Gathers the distinct controllers and the union of the service masks of all ports, then sends
// each controller the same listen request.
void capi_listen_all(port *p)
{
    if (!param_cfg.capi_on)
        return;
    uint32_t controllers[port_max];
    uint32_t ctrl_count = 0;
    uint32_t cip_low = 0, cip_high = 0;
    bool any_s107 = false;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *q = port_table[i];
        if (!q)
            continue;
        uint32_t c = q->sreg[40];
        bool seen = false;
        // Ports on controllers 0, 0 and 1 give two entries. There is at most one entry per port,
        // so port_max places are enough.
        for (uint32_t k = 0; k < ctrl_count; ++k)
            seen |= controllers[k] == c;
        if (!seen)
            controllers[ctrl_count++] = c;
        cip_low |= q->sreg[107];
        cip_high |= q->sreg[108];
        any_s107 |= q->sreg[107] != 0;
    }
    if (listen_settings.any_service) {
        // CIP mask bit 0 stands for any service. It is set only if some port has a nonzero S107;
        // S108 alone does not set it.
        cip_low = any_s107 ? 1 : 0;
        cip_high = 0;
    } else if (param_cfg.monitor_level >= 3) {
        // Mask bit n stands for CIP n: 0x3FE adds CIP 1 to 9, and 0x407 in the high half adds 16,
        // 17, 18 and 26.
        cip_low |= 0x3FE;
        cip_high |= 0x407;
    }
    // Only requests that returned 0 are counted as outstanding.
    for (uint32_t k = 0; k < ctrl_count; ++k)
        if (capi_listen_req(p, controllers[k], cip_low, cip_high) == 0)
            ++capi_listen_outstanding();
}

capi_listen_settings &capi_listen_state()
{
    return listen_settings;
}

uint32_t capi_next_data_handle()
{
    return data_handle & 0xFFFF;
}

void capi_messages_reset()
{
    data_handle = 0;
    time_msgs = 0;
    listen_settings = capi_listen_settings{};
}

// Does nothing unless a call is offered. The port's own call is answered first; then a port that
// is its own main port, with channel_kind 0, lets the bundle accept.
void capi_accept_call(port *p)
{
    if (!capi_call_offered(p))
        return;
    capi_answer_ind(p, p->plci, 0, p->ind_msgnum);
    if (p->main_port == p && !p->channel_kind)
        bundle_accept_offered(p);
}

void capi_refuse_call(port *p, uint32_t reject)
{
    if (!capi_call_offered(p))
        return;
    // A reject of 0 is raised to 1 here, since capi_answer_ind would take 0 as acceptance. Call
    // state 0 afterwards makes a second call do nothing.
    capi_answer_ind(p, p->plci, reject ? reject : 1, p->ind_msgnum);
    p->call_state = 0;
}

bool capi_call_offered(const port *p)
{
    return p->call_state == 3 && p->incoming;
}

capi_call_info capi_call_info_of(const port *p)
{
    capi_call_info in;
    in.b3_reason = p->capi_reason_b3;
    in.charge_msgs = p->charge_infos;
    // The lengths are bounded by the arrays, so a text that fills its array without a zero byte is
    // still read correctly.
    in.calling_number.assign(p->remote_text, strnlen(p->remote_text, sizeof p->remote_text));
    in.called_number.assign(p->called_text, strnlen(p->called_text, sizeof p->called_text));
    in.eaz = p->msn_char ? p->msn_char : '0';
    in.service = p->call_cip;
    in.service_add = p->call_cip_capi;
    in.charge_units = p->last_out_charge;
    return in;
}

uint32_t capi_time_msgs()
{
    return time_msgs;
}

void capi_time_msg_count()
{
    ++time_msgs;
}

capi_connection capi_connection_of(const port *p)
{
    capi_connection c;
    c.b1 = p->sent_b1;
    c.b2 = p->sent_b2;
    c.b3 = p->sent_b3;
    c.speed = p->sent_b1_rate;
    c.incoming = p->incoming != 0;
    c.compression = uint8_t(p->comp_flags & 3);
    c.v42bis = p->sent_v42bis != 0;
    // An incoming call's own service value; an outgoing call's the one it
    // sent (CIP 4 for fax), a videotext call's 255.
    c.cip = uint8_t(p->data_kind);
    // An outgoing fax call thus reports 4, although its data_kind holds S111.
    if (!p->incoming && p->data_kind != 255)
        c.cip = p->sent_cip;
    // Last, so that it replaces both the service value and the speed set above.
    if (p->eth_line) {
        c.cip = 100; // a DSL connection
        c.speed = 128000;
    }
    return c;
}
