// Van Jacobson decompression alone: packets of one type byte (low bits:
// IP, uncompressed, compressed) and one length byte each, into one state.
// Checks that a result lies in the output buffer or is the input, and that
// its length stays within the buffer.
#include "ppp/vj.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vj_state s;
    vj_init(&s);
    static uint8_t out[ppp_buf_size];
    static const uint32_t types[3] = {vj_type_ip, vj_type_uncompressed, vj_type_compressed};
    size_t at = 0;
    while (at + 2 <= size) {
        uint32_t type = types[data[at] % 3];
        size_t n = std::min<size_t>(size_t(data[at + 1]) * 8 + (data[at] >> 2), size - at - 2);
        at += 2;
        // An exact copy, so that a read past the packet is caught.
        std::vector<uint8_t> packet(data + at, data + at + n);
        uint32_t len = 0;
        uint8_t *r = vj_uncompress(packet.data(), uint32_t(n), type, &s, out, &len);
        if (r && r != out && r != packet.data())
            abort();
        if (r == out && len > ppp_buf_size)
            abort();
        at += n;
    }
    return 0;
}
