// What the CAPI library hands back: any bytes as a received message, read
// the way the dispatcher and the trace read it (header, every parameter
// structure, the info word, the trace line and dump, the INFO_IND element
// readers, the octet reader of BC/LLC elements, the PAP masking of B-channel
// data). Checks that a reader that went bad yields nothing further, that no
// structure span leaves the message, and that masking keeps the length.
#include "capi/capi_codec.h"
#include "capi/capi_elements.h"
#include "capi/capi_trace_text.h"

#include <cstdint>
#include <cstdlib>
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
    for (int i = 0; i < 12 && !r.bad(); ++i) {
        capi_span s = r.structure();
        if (s.size && (s.data < msg.data() || s.data + s.size > msg.data() + n))
            abort();
        capi_elem_octet(s.data ? s.data - 1 : nullptr, s.data ? s.size + 1 : 0, 3 + unsigned(i % 4), unsigned(i % 3));
        capi_redirecting_text(s.data, s.size);
        capi_called_party_text(s.data, s.size);
        capi_net_time t;
        capi_date_time(s.data, s.size, t);
    }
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
