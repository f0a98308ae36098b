// Native round trip of the method-3 codec: every file given is encoded and
// decoded again as the reader does it, in input blocks of 64 to 200 bytes
// and of the reader's 32736 bytes. Prints the sizes; exit code 1 on the
// first difference.
#include "setup/install/archive_codec.h"
#include "tools/zvpack/archive_encoder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The reader's loop: blocks topped up to `block` bytes, decoding with the
// 16-byte margin while more input is to come, then one final pass.
bool decode_like_reader(const std::vector<uint8_t> &packed, size_t size, size_t block, std::vector<uint8_t> &out)
{
    archive_decoder d{uint32_t(size)};
    std::vector<uint8_t> in(block), buf(block);
    size_t next = 0, have = 0;
    out.clear();
    for (;;) {
        size_t got = std::min(block - have, packed.size() - next);
        std::memcpy(in.data() + have, packed.data() + next, got);
        next += got;
        have += got;
        if (next == packed.size())
            break;
        size_t used = 0;
        for (;;) {
            size_t n = d.decode(in.data(), have, used, buf.data(), buf.size(), true);
            out.insert(out.end(), buf.begin(), buf.begin() + long(n));
            if (!n || d.failed())
                break;
        }
        if (d.failed() || out.size() > size)
            return false;
        std::memmove(in.data(), in.data() + used, have - used);
        have -= used;
    }
    size_t used = 0;
    while (out.size() < size && !d.failed()) {
        size_t n = d.decode(in.data(), have, used, buf.data(), std::min(buf.size(), size - out.size()), false);
        if (!n)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    }
    return !d.failed() && out.size() == size;
}

} // namespace

int main(int argc, char **argv)
{
    for (int a = 1; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> packed, back;
        bool ok = archive_encode(data, packed);
        std::printf("%s: %zu -> %zu%s\n", argv[a], data.size(), packed.size(), ok ? "" : " (too deep: stored)");
        if (!ok)
            continue;
        for (size_t block : {size_t(64), size_t(97), size_t(200), size_t(32736)}) {
            if (!decode_like_reader(packed, data.size(), block, back) || back != data) {
                std::printf("%s: differs with blocks of %zu (%zu bytes back)\n", argv[a], block, back.size());
                return 1;
            }
        }
    }
    return 0;
}
