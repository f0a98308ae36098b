// Native round trip of the method-3 codec: every file given is encoded and
// decoded again as the reader does it, in input blocks of 64 to 200 bytes
// and of the reader's 32736 bytes. Prints the sizes; exit code 1 on the
// first difference.
#include "setup/install/archive_codec.h"
#include "tools/zvpack/archive_encoder.h"

#include <cstdio>
#include <fstream>
#include <iterator>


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
            if (!archive_decode_blocks(packed, data.size(), block, back) || back != data) {
                std::printf("%s: differs with blocks of %zu (%zu bytes back)\n", argv[a], block, back.size());
                return 1;
            }
        }
    }
    return 0;
}
