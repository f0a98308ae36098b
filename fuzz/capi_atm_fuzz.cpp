// An offered ATM call from the CAPI library: any bytes as a CONNECT_IND (its
// ATM part: AAL parameters, traffic descriptor, low-layer information) and
// as a CONNECT_ACTIVE_IND (the AAL maximum length); then the element
// builders with settings taken from the same bytes. Checks that no span
// leaves the message, that the values read stay in their ranges and that a
// built part fits the structure it claims.
#include "capi/capi_atm.h"
#include "capi/capi_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> msg(data, data + size);
    capi_atm_span part = capi_atm_find_part(msg.data(), msg.size());
    if (part.data && (part.data < msg.data() || part.data + part.size > msg.data() + msg.size()))
        abort();
    capi_atm_aal aal = capi_atm_aal_params(part);
    if (aal.type < 0 || aal.type > 5 || aal.maxlen > 0xFFFF)
        abort();
    capi_atm_eval ev = capi_atm_eval_part(part, uint16_t(size), uint16_t(size & 1));
    if (ev.b1 < 10 || ev.b1 > 13 || ev.b2 > 63 || ev.b3 > 63 || ev.ppp_mode > 2)
        abort();
    uint32_t maxlen = capi_atm_b3_maxlen(msg.data(), msg.size());
    if (capi_atm_shrunk_block(2048, maxlen, size % 16) > 2048)
        abort();

    // Settings of any value from the bytes.
    capi_atm_setup s;
    uint8_t raw[sizeof(uint32_t) * 8] = {};
    if (size)
        memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    uint32_t v[8];
    memcpy(v, raw, sizeof v);
    s.pcr_fwd = v[0];
    s.pcr_bwd = v[1];
    s.aal1_subtype = uint8_t(v[2]);
    s.aal_options = uint8_t(v[2] >> 8);
    s.partial_fill = uint8_t(v[2] >> 16);
    s.bearer_class = uint8_t(v[2] >> 24);
    s.capability = uint8_t(v[3]);
    s.qos = uint16_t(v[3] >> 8);
    for (int i = 0; i < 4; ++i)
        s.further[i] = v[4 + i];
    s.bhli_len = uint8_t(v[3] >> 24);
    s.l3_len = uint8_t(v[3] >> 28);
    s.b1 = 10 + v[1] % 4;
    s.b2 = v[0] % 16;
    s.b3 = v[2] % 9;
    s.block_max = v[5] & 0xFFFF;
    s.s28 = uint16_t(v[6]);
    s.s36 = uint16_t(v[6] >> 16);
    s.s37 = uint16_t(v[7]);
    s.s75 = uint16_t(v[7] >> 16);
    uint8_t buf[capi_msg_max];
    capi_writer w(buf, sizeof buf);
    capi_atm_connect_part(w, s);
    if (w.ok()) {
        capi_reader r(buf, w.size());
        capi_span whole = r.structure();
        if (r.bad() || r.left() || whole.size + 1 != w.size())
            abort();
    }
    capi_writer c(buf, sizeof buf);
    capi_atm_conn_id(c, v[0], uint16_t(v[1]), uint16_t(v[1] >> 16), raw, size % 20, 4);
    capi_atm_resp_part(c, aal.type, s);
    capi_atm_listen_part(c, v[2], v[3], size & 1);
    capi_atm_cbr_rate(v[0]);
    capi_atm_rate(v[0], v[1]);
    return 0;
}
