// make bench, natively: method-3 decoding of a corpus in the reader's blocks
// against zlib's inflate of the same corpus, in this one run.
//   archive_codec_bench FILE...
#include "setup/install/archive_codec.h"
#include "tools/zvpack/archive_encoder.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

template <class F> double best_seconds(F &&f)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint8_t> data;
    for (int a = 1; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        data.insert(data.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> packed;
    archive_encode(data, packed);
    uLongf zsize = compressBound(uLong(data.size()));
    std::vector<uint8_t> z(zsize);
    compress2(z.data(), &zsize, data.data(), uLong(data.size()), 9);
    z.resize(zsize);
    double ours = best_seconds([&] {
        std::vector<uint8_t> out;
        archive_decode_blocks(packed, data.size(), 32736, out);
    });
    double theirs = best_seconds([&] {
        std::vector<uint8_t> out(data.size());
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, z.data(), uLong(z.size()));
    });
    double mb = double(data.size()) / 1048576.0;
    std::printf("corpus %.2f MB: method 3 %.1f %%, zlib -9 %.1f %%\n", mb, 100.0 * double(packed.size()) / double(data.size()),
                100.0 * double(z.size()) / double(data.size()));
    std::printf("decode %.1f MB/s, inflate %.1f MB/s, ratio of times %.2f\n", mb / ours, mb / theirs, ours / theirs);
    return 0;
}
