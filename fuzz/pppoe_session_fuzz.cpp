// PPPoE session frames as the adapter side reads them off the line for an
// established session, and the session frame it builds around a PPP frame.
// Input: the session id (16 bits big-endian), then a received Ethernet frame
// (the access concentrator's address is the frame's source when the first
// byte after the session id is even, else another one).
// The PPP frame taken must lie within the bytes received and be the length
// the header gives; the input wrapped as a session frame reads back as the
// same bytes.
#include "ppp/pppoe_frames.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t session = pppoe_get16(data);
    const uint8_t *frame = data + 2;
    const size_t n = size - 2;
    uint8_t ac[6] = {0x00, 0x0C, 0x29, 0x00, 0x00, 0x01};
    if (!(frame[0] & 1) && n >= 12)
        memcpy(ac, frame + 6, 6);
    size_t offset = 0, len = 0;
    if (pppoe_session_payload(frame, n, ac, session, offset, len)) {
        if (offset != pppoe_header_len || offset + len > n || len != pppoe_get16(frame + 18) ||
            pppoe_get16(frame + 12) != pppoe_type_session)
            abort();
    }

    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 1};
    uint8_t buf[pppoe_frame_buf];
    // The input as the access concentrator's frame to us.
    const uint32_t built = pppoe_build_session(buf, own, ac, session, frame, n);
    if (n > pppoe_session_payload_max) {
        if (built)
            abort();
        return 0;
    }
    if (built != (pppoe_header_len + n < pppoe_frame_min ? pppoe_frame_min : pppoe_header_len + n) ||
        built > pppoe_frame_buf)
        abort();
    if (!pppoe_session_payload(buf, built, ac, session, offset, len) || len != n ||
        memcmp(buf + offset, frame, n) != 0)
        abort();
    // Another session or another sender does not match.
    if (pppoe_session_payload(buf, built, ac, uint16_t(session + 1), offset, len) ||
        (memcmp(own, ac, 6) != 0 && pppoe_session_payload(buf, built, own, session, offset, len)))
        abort();
    for (uint32_t i = pppoe_header_len + uint32_t(n); i < built; ++i)
        if (buf[i])
            abort();
    return 0;
}
