// make bench, natively: the channel compression's encoder and decoder on
// text, binary and random data against zlib's deflate (level 1) and inflate
// of the same data, in this one run; and what the compressed text makes of
// the line's rate.
//   lzss_bench TEXT_FILES... -- BINARY_FILE
#include "modem/lzss.h"
#include "testtools/bench.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Measures the coder against zlib on the same data, held wholly in memory. Each data set is
// packed, unpacked and compared before anything is timed, so figures appear only for data that
// survived the round trip. The encoder's sink is a plain byte vector, filled through this
// callback, while the decoder is fed block by block and keeps its state between blocks.
void put(void *ctx, uint8_t b)
{
    static_cast<bytes *>(ctx)->push_back(b);
}

// Every call makes and starts a new coder, so results do not depend on earlier data, and the
// timings include that setup.
bytes lzss_pack(const bytes &in)
{
    auto c = std::make_unique<lzss_coder>();
    lzss_start(c.get());
    bytes out;
    out.reserve(in.size() + in.size() / 8 + 64);
    // No kick is needed, as nothing waits for the output; the coder skips a null one.
    lzss_sink sink{put, nullptr, &out};
    for (uint8_t b : in)
        lzss_encode_byte(c.get(), sink, b);
    // Without this, up to 17 bytes could stay in the look-ahead and the output would lack its end.
    lzss_flush(c.get(), sink);
    return out;
}

// Decoded in blocks of 2048 bytes, as the line delivers them.
size_t lzss_unpack(const bytes &in, bytes &out)
{
    auto c = std::make_unique<lzss_coder>();
    lzss_start(c.get());
    out.clear();
    // One coder serves all blocks, since a token or an escape pair may be split between two. For
    // 5000 bytes the blocks are 2048, 2048 and 904.
    for (size_t from = 0; from < in.size(); from += 2048) {
        c->in_ptr = in.data() + from;
        c->in_len = std::min<size_t>(2048, in.size() - from);
        for (int ch; (ch = lzss_decode_char(c.get())) >= 0;)
            out.push_back(uint8_t(ch));
    }
    return out.size();
}

// Joins the files into one data set, so matches can reach across file borders. A file that cannot
// be opened adds nothing.
bytes read_files(char **first, char **last)
{
    bytes data;
    for (; first != last; ++first) {
        std::ifstream f(*first, std::ios::binary);
        data.insert(data.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return data;
}

void measure(const char *name, const bytes &data)
{
    // Also keeps the percentages and the rate below from dividing by zero.
    if (data.empty())
        return;
    bytes packed = lzss_pack(data);
    bytes back;
    lzss_unpack(packed, back);
    if (back != data) {
        std::printf("%s: ROUND TRIP FAILED\n", name);
        return;
    }
    // Starts as the worst-case size that compress2 may fill; the call replaces it with the real
    // size, and the resize cuts the vector to that.
    uLongf zsize = compressBound(uLong(data.size()));
    bytes z(zsize);
    compress2(z.data(), &zsize, data.data(), uLong(data.size()), 1);
    z.resize(zsize);
    const bench_options once{5, 0.0};
    const bench_time enc = bench_time_ns([&] { packed = lzss_pack(data); }, once);
    const bench_time dec = bench_time_ns([&] { lzss_unpack(packed, back); }, once);
    const bench_time zenc = bench_time_ns([&] {
        // The buffer is made within the timed code, as lzss_pack makes its own output there too.
        uLongf n = uLongf(compressBound(uLong(data.size())));
        bytes o(n);
        compress2(o.data(), &n, data.data(), uLong(data.size()), 1);
        bench_keep(n);
    }, once);
    const bench_time zdec = bench_time_ns([&] {
        bytes o(data.size());
        uLongf n = uLongf(o.size());
        uncompress(o.data(), &n, z.data(), uLong(z.size()));
        bench_keep(n);
    }, once);
    std::printf("  %s, %zu bytes: lzss %.1f %% of the bytes, deflate level 1 %.1f %%\n", name, data.size(),
                100.0 * double(packed.size()) / double(data.size()), 100.0 * double(z.size()) / double(data.size()));
    const std::string n = name;
    bench_line((n + " deflate-1").c_str(), data.size(), zenc);
    bench_line((n + " lzss encode").c_str(), data.size(), enc, {{"deflate-1", zenc}});
    bench_line((n + " inflate").c_str(), data.size(), zdec);
    bench_line((n + " lzss decode").c_str(), data.size(), dec, {{"inflate", zdec}});
    // The ratio of plain to packed size: 1000 bytes packed into 500 give 2.00.
    if (!std::strcmp(name, "text"))
        std::printf("  text over the line: %.2f times the plain line rate\n", double(data.size()) / double(packed.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // Without a "--" this is the end of the arguments: all files then count as text, and the
    // binary set stays empty and is skipped.
    char **sep = std::find_if(argv + 1, argv + argc, [](const char *a) { return !std::strcmp(a, "--"); });
    bench_begin("lzss channel compression");
    bytes text = read_files(argv + 1, sep);
    bytes binary = sep < argv + argc ? read_files(sep + 1, argv + argc) : bytes();
    bytes random(1 << 20);
    // The fixed seed gives the same 1048576 bytes in each run, so runs can be compared.
    std::mt19937 rng(5);
    for (auto &b : random)
        b = uint8_t(rng());
    measure("text", text);
    measure("binary", binary);
    measure("random", random);
    return 0;
}
