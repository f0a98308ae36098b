// The archive codec's decoder over any stream, fed in blocks as the reader
// feeds it. Input: two bytes of uncompressed size (little-endian), a byte of
// block size (64 + value), then the stream. Never more output than the size
// and a block; no read past the blocks given; and, call by call, the same
// bytes, input used and failure as the decoder of the rules (with the
// output room of some calls cut short).
#include "setup/install/archive_codec.h"
#include "testtools/archive_reference_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    size_t want = data[0] | data[1] << 8;
    size_t block = 64 + data[2];
    std::vector<uint8_t> packed(data + 3, data + size), out;
    bool ok = archive_decode_blocks(packed, want, block, out);
    if (ok && out.size() != want)
        std::abort();
    if (out.size() > want + block)
        std::abort();
    for (uint32_t seed : {0u, 1u + data[2]}) {
        std::string why = archive_compare_decoders(packed, want, block, seed);
        if (!why.empty()) {
            std::fprintf(stderr, "the decoders differ: %s\n", why.c_str());
            std::abort();
        }
    }
    return 0;
}
