// The channel compression's decoder over any received bytes, in blocks of
// the sizes the input's first byte picks (each block an exact copy, so a
// read past it is caught); a decoder that ends a block must have taken all
// of it. Then the same bytes as sent data: encoded with idle flushes where
// the input says, and decoded back in blocks, they must come back whole.
#include "modem/lzss.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void put(void *ctx, uint8_t b)
{
    static_cast<std::vector<uint8_t> *>(ctx)->push_back(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    const size_t step = 1 + data[0] % 64;
    auto dec = std::make_unique<lzss_coder>();
    lzss_start(dec.get());
    size_t produced = 0;
    for (size_t at = 1; at < size;) {
        const size_t n = std::min(step + (at % 3), size - at);
        std::vector<uint8_t> block(data + at, data + at + n);
        dec->in_ptr = block.data();
        dec->in_len = n;
        // Every character takes input or copies a match of at most 18.
        for (size_t k = 0; k < 19 * (n + 1) && lzss_decode_char(dec.get()) >= 0; ++k)
            ++produced;
        if (dec->in_len && !lzss_decoder_busy(dec.get()))
            abort();
        at += n;
    }

    auto enc = std::make_unique<lzss_coder>();
    lzss_start(enc.get());
    std::vector<uint8_t> stream;
    lzss_sink sink{put, nullptr, &stream};
    for (size_t i = 1; i < size; ++i) {
        lzss_encode_byte(enc.get(), sink, data[i]);
        if ((data[i] & 0xF0) == 0xA0 && (data[0] & 0x80))
            lzss_flush(enc.get(), sink);
    }
    lzss_flush(enc.get(), sink);
    auto back = std::make_unique<lzss_coder>();
    lzss_start(back.get());
    std::vector<uint8_t> out;
    for (size_t at = 0; at < stream.size(); at += step) {
        std::vector<uint8_t> block(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + step)));
        back->in_ptr = block.data();
        back->in_len = block.size();
        for (int c; (c = lzss_decode_char(back.get())) >= 0;)
            out.push_back(uint8_t(c));
    }
    if (out.size() != size - 1 || !std::equal(out.begin(), out.end(), data + 1) || back->bad_commands)
        abort();
    return 0;
}
