// An offered call as the CAPI library hands it over: the bytes after a
// CONNECT_IND's header go through the real evaluation (caller text, caller
// lists, port search with the MSN, CIP and ATM rules, the bearer and the
// ATM part of the answer) on two ports whose registers the first bytes
// choose. What the evaluation sends is checked: each message fits the send
// buffer, its length word tells its size, and every structure in it adds up.
#include "capi/capi_binding.h"
#include "capi/capi_codec.h"
#include "capi/incoming_call.h"
#include "incall_world.h"
#include "modem/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check_sent(const uint8_t *msg, size_t len)
{
    if (len < capi_header_size || len > capi_msg_max || capi_get16(msg) != len) {
        fprintf(stderr, "a message of %zu bytes with the length word %u\n", len, unsigned(capi_get16(msg)));
        abort();
    }
    // The structures after the fixed words (ALERT_REQ: the PLCI; CONNECT_RESP:
    // the PLCI and the reject word) must add up to the length.
    size_t pos = msg[4] == 0x01 ? 12 : msg[4] == 0x02 && msg[5] == 0x83 ? 14 : len;
    while (pos < len) {
        size_t n = msg[pos];
        if (pos + 1 + n > len) {
            fprintf(stderr, "a structure of %zu bytes at %zu of a %zu-byte message\n", n, pos, len);
            abort();
        }
        pos += 1 + n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    incall_world::reset(data, 8, check_sent);
    data += 8;
    size -= 8;
    size_t n = size + capi_header_size > capi_msg_max ? capi_msg_max - capi_header_size : size;
    memset(recv_msg, 0, sizeof recv_msg);
    capi_put16(recv_msg, uint16_t(capi_header_size + n));
    recv_msg[4] = 0x02; // CONNECT
    recv_msg[5] = 0x82; // IND
    capi_put16(recv_msg + 6, 0x1234);
    memcpy(recv_msg + 8, data, n);
    recv_len = capi_header_size + n;
    incoming_call_eval();
    return 0;
}
