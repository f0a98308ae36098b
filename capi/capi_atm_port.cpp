// A port's ATM settings and the ATM parts of its messages (see
// capi/capi_atm_port.h).
#include "capi/capi_atm_port.h"

#include "capi/capi_binding.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/incall_rules.h"
#include "lib/log.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"

#include <cstring>

namespace {

// The index is not checked; the callers here pass register numbers up to 14.
uint32_t x(const port *p, unsigned n)
{
    return p->xsreg[n];
}

// The port's listen value: its base mask, with bit 0 of its options the
// AAL types its CIP mask stands for.
uint32_t listen_value(const port *q)
{
    return incall_atm_listen_value(capi_atm_listen_options(q),
                                   uint32_t(q->sreg[107]) | uint32_t(q->sreg[108]) << 16);
}

// A negative register length counts as empty and a longer value is cut at cap. The length byte
// holds the result because the two targets have 10 and 8 bytes.
void copy_bytes(uint8_t *to, uint8_t &to_len, size_t cap, const string_reg &r)
{
    size_t n = r.len > 0 ? size_t(r.len) : 0;
    if (n > cap)
        n = cap;
    memcpy(to, r.data, n);
    to_len = uint8_t(n);
}

} // namespace

bool capi_atm_on()
{
    return param_cfg.broadband != 0;
}

uint8_t capi_atm_listen_options(const port *p)
{
    return uint8_t(x(p, 10));
}

capi_atm_setup capi_atm_setup_of(const port *p)
{
    capi_atm_setup s;
    s.pcr_fwd = x(p, 0);
    s.pcr_bwd = x(p, 1);
    s.aal1_subtype = uint8_t(x(p, 2));
    s.aal_options = uint8_t(x(p, 3));
    s.partial_fill = uint8_t(x(p, 3) >> 8);
    // *S4 carries two settings: 0x00050010 is bearer class 16 with QoS word 5.
    s.bearer_class = uint8_t(x(p, 4));
    s.qos = uint16_t(x(p, 4) >> 16);
    s.capability = uint8_t(x(p, 5));
    for (unsigned i = 0; i < 4; ++i)
        s.further[i] = x(p, 11 + i);
    copy_bytes(s.bhli, s.bhli_len, sizeof s.bhli, p->string_register[8]);
    copy_bytes(s.l3, s.l3_len, sizeof s.l3, p->string_register[9]);
    // These are the protocols recorded on the port, not the S registers, so they must be current
    // before the elements are built from this setup.
    s.b1 = p->sent_b1;
    s.b2 = p->sent_b2;
    s.b3 = p->sent_b3;
    s.block_max = p->block_max;
    s.s28 = p->sreg[28];
    s.s36 = p->sreg[36];
    s.s37 = p->sreg[37];
    s.s75 = p->sreg[75];
    return s;
}

bool capi_atm_outgoing(const port *p)
{
    return capi_atm_on() && p->sreg[100] >= 10 && p->sreg[100] <= 13;
}

void capi_atm_offered(port *p)
{
    // The first word of a CAPI message is its total length, which bounds the reader.
    capi_atm_span part = capi_atm_find_part(p->connect_ind, capi_get16(p->connect_ind));
    // Tests the pointer and not the size, since an ATM part with nothing further in it still makes
    // this an ATM call.
    p->atm = part.data ? 1 : 0;
    p->atm_ppp_mode = 0;
    capi_atm_aal aal = capi_atm_aal_params(part);
    // 255 stands for no AAL parameters, because 0 is a real AAL type.
    p->atm_aal = aal.present ? uint8_t(aal.type) : 255;
}

bool capi_atm_write_conn_id(capi_writer &w, const port *p)
{
    const string_reg &uu = p->string_register[16];
    return capi_atm_conn_id(w, x(p, 8), uint16_t(x(p, 6) >> 16), uint16_t(x(p, 6)), uu.data,
                            uu.len > 0 ? size_t(uu.len) : 0, uint8_t(p->sreg[116]));
}

uint32_t capi_atm_listen_mask()
{
    if (!capi_atm_on())
        return 0;
    uint32_t mask = 0;
    // port_max bounds the index even if port_count were larger, and empty table slots are skipped.
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (const port *q = port_table[i])
            mask |= listen_value(q);
    return mask;
}

void capi_atm_write_listen_part(capi_writer &w, uint32_t mask)
{
    uint32_t service = 0;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (const port *q = port_table[i])
            service |= x(q, 10) >> 16;
    dbg_printf("ATM listen: %x %x\n", unsigned(mask), unsigned(service));
    capi_atm_listen_part(w, mask, service, param_cfg.atm_listen_extra != 0);
}

void capi_atm_eval_ind(port *p, capi_b_override &ov)
{
    const uint16_t *s = p->sreg;
    capi_window_from_registers(p);
    capi_atm_span part = capi_atm_find_part(p->connect_ind, capi_get16(p->connect_ind));
    capi_atm_aal aal = capi_atm_aal_params(part);
    if (aal.present)
        dbg_printf("aal params: type=%d, sdt=%d, maxlen=%d\n", aal.type, int(aal.sdt), int(aal.maxlen));
    capi_atm_eval ev = capi_atm_eval_part(part, s[100], s[76]);
    // Starts from defaults so that nothing the caller left in ov survives.
    ov = capi_b_override{};
    ov.b1 = ev.b1;
    if (ev.rate) {
        ov.rate = ev.rate;
        dbg_printf("atm traffic desc found, rate=%d\n", int(ev.rate));
    } else {
        // Without a usable traffic descriptor the port's own peak cell rates *S0 and *S1 decide.
        ov.rate = capi_atm_rate(x(p, 0), x(p, 1));
    }
    ov.data_bits = 8;
    ov.window = s[26];
    ov.address_a = uint8_t(s[23]);
    // The same bit 4 that marks structured data transfer in the AAL options.
    ov.atm_b1_option = aal.sdt ? 0x10 : 0;
    dbg_printf("eval LLI:\n");
    if (ev.b2 >= 0)
        dbg_printf("   b2=%d\n", ev.b2);
    if (ev.b3 >= 0)
        dbg_printf("   b3=%d\n", ev.b3);
    // With S76 at 1 the registers S101 and S102 fill in what the caller did not name; otherwise
    // the gaps become 0.
    if (s[76] == 1) {
        ov.b2 = ev.b2 >= 0 ? uint32_t(ev.b2) : s[101];
        ov.b3 = ev.b3 >= 0 ? uint32_t(ev.b3) : s[102];
    } else {
        ov.b2 = ev.b2 >= 0 ? uint32_t(ev.b2) : 0;
        ov.b3 = ev.b3 >= 0 ? uint32_t(ev.b3) : 0;
        // The counterpart of capi_atm_lli_element, which sends no low-layer information for B2 13
        // with B3 0.
        if (ov.b1 == 13 && ov.b2 == 0 && ov.b3 == 0)
            ov.b2 = 13;
    }
    p->atm_ppp_mode = ev.ppp_mode > 0 ? uint8_t(ev.ppp_mode) : 0;
    // Needs the final ov.b2 for its overhead and must run before the B3 deduction below, because
    // the AAL limit includes the B3 bytes: 2048 with a maximum of 1500, B2 1 and B3 1 becomes
    // 1500, then 1498.
    uint32_t shrunk = capi_atm_shrunk_block(p->block_max, ev.maxlen, ov.b2);
    if (shrunk < p->block_max) {
        p->block_max = shrunk;
        dbg_printf("maxlen=%d\n", int(shrunk));
    }
    // Room for the bytes B3 takes in each block; a block smaller than that goes to 0 instead of
    // wrapping.
    if (ov.b3 == 1)
        p->block_max -= p->block_max >= 2 ? 2 : p->block_max;
    else if (ov.b3 == 2 || ov.b3 == 3)
        p->block_max -= p->block_max >= 3 ? 3 : p->block_max;
}

void capi_atm_active_ind(port *p)
{
    if (!capi_atm_on())
        return;
    uint32_t maxlen = capi_atm_b3_maxlen(recv_msg, recv_len);
    // A message without AAL parameters gives maxlen 0, which leaves the block size alone; the size
    // can only go down here.
    uint32_t shrunk = capi_atm_shrunk_block(p->block_max, maxlen, p->sent_b2);
    if (shrunk < p->block_max) {
        p->block_max = shrunk;
        dbg_printf("maxlen=%d\n", int(shrunk));
    }
}

bool capi_atm_call_of_plci(uint32_t plci)
{
    // A port that holds the call answers from the flag capi_atm_offered stored, whatever message
    // is in recv_msg by now.
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (const port *q = port_table[i]; q && q->incoming && q->plci == plci && q->call_active)
            return q->atm != 0;
    // For a call no port holds, recv_msg counts only if it is a CONNECT_IND for this very PLCI.
    // The length test comes first so that the command bytes and the PLCI at offset 8 are there to
    // read.
    if (recv_len >= 14 && recv_msg[4] == capi_connect && (recv_msg[5] & 0x7F) == (capi_ind & 0x7F) &&
        capi_get32(recv_msg + 8) == plci)
        return capi_atm_find_part(recv_msg, recv_len).data != nullptr;
    return false;
}
