// What the CAPI library hands back: any bytes as a received message, read
// the way the dispatcher and the trace read it (header, every parameter
// structure, the info word, the trace line and dump, the INFO_IND element
// readers, the octet reader of BC/LLC elements, the PAP masking of B-channel
// data, the offered call's own CIP and texts, which must hold only bytes fit for
// a result line). Checks that a reader that went bad yields nothing further, that no
// structure span leaves the message, and that masking keeps the length.
#include "capi/capi_codec.h"
#include "capi/capi_elements.h"
#include "capi/capi_trace_text.h"
#include "capi/incall_rules.h"
#include "capi/incall_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The message in a buffer of its own size, so that any read past it is
    // caught.
    std::vector<uint8_t> msg(data, data + size);
    capi_msg_header h;
    bool ok = capi_read_header(msg.data(), msg.size(), h);
    if (ok && (h.length < capi_header_size || h.length > msg.size()))
        abort();
    size_t n = ok ? h.length : msg.size();
    capi_reader r(msg.data(), n, capi_header_size);
    r.u16();
    capi_span spans[12];
    for (int i = 0; i < 12 && !r.bad(); ++i) {
        capi_span s = r.structure();
        spans[i] = s;
        if (s.size && (s.data < msg.data() || s.data + s.size > msg.data() + n))
            abort();
        capi_elem_octet(s.data ? s.data - 1 : nullptr, s.data ? s.size + 1 : 0, 3 + unsigned(i % 4), unsigned(i % 3));
        capi_redirecting_text(s.data, s.size);
        capi_called_party_text(s.data, s.size);
        capi_net_time t;
        capi_date_time(s.data, s.size, t);
    }
    // As a CONNECT_IND: called, calling, called sub, calling sub, BC, LLC, HLC.
    uint8_t cip = incall_cip_map(uint16_t(size), spans[4].data, spans[4].size, spans[6].data, spans[6].size);
    std::string caller = incall_caller_text(spans[1].data, spans[1].size, spans[3].data, spans[3].size, size & 1, cip);
    if (caller.empty() || caller.size() > 62)
        abort();
    std::string called = incall_called_digits(spans[0].data, spans[0].size);
    if (called.size() > 30)
        abort();
    // What reaches a result line, a window or a file: no byte that could
    // end a line or delimit a field of one.
    for (const std::string *t : {&caller, &called})
        for (char c : *t)
            if (uint8_t(c) < 32 || uint8_t(c) > 126 || c == '/' || c == '"' || c == '\'')
                abort();
    std::string line = incall_line_text(std::string_view(reinterpret_cast<const char *>(msg.data()), n));
    if (line.size() != n)
        abort();
    incall_subaddress_bytes(spans[2].data, spans[2].size);
    // The offered call's rules: caller, accept list, bearer, in-band line.
    incall_caller who = incall_caller_of(spans[1].data, spans[1].size, size & 2);
    if (who.digits.size() > 30)
        abort();
    incall_accept_list_ok(who, std::string(reinterpret_cast<const char *>(msg.data()), n < 64 ? n : 64));
    incall_bearer b = incall_bearer_eval(uint16_t(size), spans[4].data, spans[4].size, spans[5].data, spans[5].size,
                                         spans[6].data, spans[6].size, incall_bearer_setup{});
    if (b.b1 > 13 || b.b2 > 13 || b.b3 > 7)
        abort();
    int aal = incall_atm_aal_type(msg.data(), n);
    if (aal > 255 || aal < -1)
        abort();
    incall_atm_accepts(aal, uint8_t(size), incall_atm_listen_value(uint8_t(size), uint32_t(n)));
    inband_id id;
    if (inband_parse(msg.data(), n, id) && (id.system.size() > 4 || id.version.size() > 26 || id.extra.size() > 6))
        abort();
    incall_ends_with(caller, called.data(), called.size());
    if (r.bad() && (r.u32() != 0 || r.structure().size != 0))
        abort();
    for (int pos : {12, 14})
        capi_info_of(msg.data(), n, pos);
    capi_trace_line(size % 2, msg.data(), msg.size(), true);
    capi_dump_text(msg.data(), n);
    if (pap_masked(msg.data(), msg.size()).size() != msg.size())
        abort();
    capi_elem_octet(msg.data(), msg.size(), 5, 1);
    hex_dump_text(msg.data(), msg.size() < 64 ? msg.size() : 64, ": ", "  ");
    return 0;
}
