// zvreg16_pack: the registration program as setup carries it, packed with the
// archive codec (built for and run on the build machine).
//
//   zvreg16_pack IN OUT
//
// OUT: the size of IN (4 bytes, least significant first), then IN's method-3
// stream. Exit code 0, or 1 with the reason on stderr.
#include "tools/zvpack/archive_encoder.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvreg16_pack IN OUT\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> packed;
    if (!in || data.empty() || data.size() > 0xFFFFFFFFu || !archive_encode(data, packed)) {
        std::fprintf(stderr, "zvreg16_pack: cannot pack %s\n", argv[1]);
        return 1;
    }
    const uint32_t n = uint32_t(data.size());
    const char size[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(size, 4);
    out.write(reinterpret_cast<const char *>(packed.data()), std::streamsize(packed.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "zvreg16_pack: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
