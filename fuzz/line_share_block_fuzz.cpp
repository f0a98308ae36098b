// A peer's NCPI on a shared line against a port's identity, and the block a
// port builds from any numbers. Input: one byte of identity length, the
// identity, then the NCPI.
#include "capi/line_share_block.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t id_len = data[0] % 17;
    ++data;
    --size;
    if (id_len > size)
        id_len = size;
    const uint8_t *identity = data;
    (void)linkshare_extra_match(data + id_len, size - id_len, identity, id_len);
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string msn = text.substr(0, text.size() / 3), dialled = text.substr(text.size() / 3);
    msn = msn.substr(0, strnlen(msn.c_str(), msn.size()));
    dialled = dialled.substr(0, strnlen(dialled.c_str(), dialled.size()));
    uint8_t out[linkshare_block_max];
    size_t n = linkshare_number_block(msn.c_str(), dialled.c_str(), uint16_t(size), 0, identity, id_len, out);
    if (n > linkshare_block_max || (n && size_t(out[0]) + 1 != n))
        __builtin_trap();
    return 0;
}
