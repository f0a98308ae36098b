// make bench, natively: method-3 decoding of a corpus the way the reader
// decodes a member (archive_decode_member over its two 32736-byte buffers)
// against zlib's inflate of the same corpus, in CPU time of this thread,
// the two taken in turns in this one run; and, where valgrind is at hand, the
// instructions of one pass of each, a figure that a loaded machine does not
// move.
//   archive_codec_bench FILE...
//   archive_codec_bench --count decode|inflate STREAM SIZE   one pass (for callgrind)
#include "setup/install/archive_codec.h"
#include "setup/install/archive_reader.h"
#include "tools/zvpack/archive_encoder.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Joins the files named on the command line into one corpus, packs it with archive_encode and with
// zlib at level 9, and checks that both streams decode to the full size before anything is timed.
// The timed passes yield medians, printed as speeds and as a ratio. For instruction counts the
// program writes both streams to a temporary directory and starts itself again under callgrind
// with --count, which leads to count_pass and a single decode. The goal is only printed beside the
// ratios; the exit code does not depend on it.
constexpr double goal = 2.0;

using bytes = std::vector<uint8_t>;

bytes read_file(const char *path)
{
    // A path that cannot be opened gives an empty vector, not an error; main stops only when the
    // whole corpus is empty.
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Taken by value because the sort reorders it. An odd number of runs has a true middle, index 4 of
// 9; an empty vector must not be passed.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// One pass of each, apart, so that callgrind can count each alone.
extern "C" __attribute__((noinline)) size_t zv_decode_pass(const bytes &packed, size_t size)
{
    static uint8_t in[archive_buffer_size], out[archive_buffer_size];
    archive_decoder d{uint32_t(size)};
    size_t next = 0, produced = 0;
    archive_decode_member(
        d, in, sizeof in, out, sizeof out, packed.size(), size,
        [&](uint8_t *to, size_t room) {
            // The last block is short, and once the stream is used up the callback returns 0.
            size_t n = std::min(room, packed.size() - next);
            std::memcpy(to, packed.data() + next, n);
            next += n;
            return n;
        },
        [&](const uint8_t *, size_t n) {
            // The output is counted and dropped, so the pass does not pay for storing it.
            produced += n;
            return true;
        });
    return d.failed() ? 0 : produced;
}

// C linkage and noinline keep a plain symbol of this exact name, which instructions() hands to
// callgrind as the function to toggle on.
extern "C" __attribute__((noinline)) size_t zv_inflate_pass(const bytes &z, bytes &out)
{
    // Goes in as the room in out and comes back as the length produced, so out must already have
    // the size of the corpus.
    uLongf n = uLongf(out.size());
    return uncompress(out.data(), &n, z.data(), uLong(z.size())) == Z_OK ? size_t(n) : 0;
}

namespace {

int count_pass(const char *what, const char *stream, size_t size)
{
    bytes packed = read_file(stream), out(size);
    // strcmp gives 0 on a match, so every word but "decode" runs inflate.
    size_t n = std::strcmp(what, "decode") ? zv_inflate_pass(packed, out) : zv_decode_pass(packed, size);
    return n == size ? 0 : 1;
}

// The instructions callgrind collects in one pass of the function, 0 when
// it cannot say.
double instructions(const char *self, const char *what, const std::string &stream, size_t size)
{
    std::string fn = std::strcmp(what, "decode") ? "zv_inflate_pass" : "zv_decode_pass";
    // Collection is off until the function is entered, which leaves startup and the reading of the
    // stream out of the count. Valgrind reports on stderr, hence 2>&1 for the pipe.
    std::string cmd = "valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no --toggle-collect=" +
                      fn + " '" + self + "' --count " + what + " '" + stream + "' " + std::to_string(size) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    char line[512];
    double n = 0;
    while (std::fgets(line, sizeof line, p))
        if (const char *c = std::strstr(line, "Collected :"))
            n = std::strtod(c + 11, nullptr);
    // A failed child, also one whose count_pass got the wrong size, voids the count.
    return pclose(p) == 0 ? n : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--count"))
        return count_pass(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    bytes data;
    for (int a = 1; a < argc; ++a) {
        bytes f = read_file(argv[a]);
        data.insert(data.end(), f.begin(), f.end());
    }
    if (data.empty()) {
        std::printf("usage: archive_codec_bench FILE... (a corpus that is not empty)\n");
        return 2;
    }
    bytes packed;
    archive_encode(data, packed);
    // The bound leaves compress2 enough room for any input; zsize then holds the real length, to
    // which z is trimmed.
    uLongf zsize = compressBound(uLong(data.size()));
    bytes z(zsize);
    compress2(z.data(), &zsize, data.data(), uLong(data.size()), 9);
    z.resize(zsize);
    bytes out(data.size());
    if (zv_decode_pass(packed, data.size()) != data.size() || zv_inflate_pass(z, out) != data.size()) {
        std::printf("archive codec: the corpus does not come back\n");
        return 1;
    }
    const bool smoke = std::getenv("ZV_BENCH_SMOKE") && *std::getenv("ZV_BENCH_SMOKE") == '1';
    std::vector<double> ours, theirs;
    for (int run = 0; run < (smoke ? 1 : 9); ++run) {
        double t0 = cpu_seconds();
        zv_decode_pass(packed, data.size());
        double t1 = cpu_seconds();
        zv_inflate_pass(z, out);
        // t1 both ends our pass and starts zlib's.
        ours.push_back(t1 - t0);
        theirs.push_back(cpu_seconds() - t1);
    }
    // a / b compares times, so lower is better: 0.02 s against 0.01 s gives 2.00.
    const double mb = double(data.size()) / 1048576.0, a = median(ours), b = median(theirs);
    std::printf("corpus %.2f MB: method 3 %.1f %%, zlib -9 %.1f %%\n", mb, 100.0 * double(packed.size()) / double(data.size()),
                100.0 * double(z.size()) / double(data.size()));
    std::printf("decode in the reader's buffers %.1f MB/s, inflate %.1f MB/s (CPU time): ratio %.2f (goal <= %.2f)\n",
                mb / a, mb / b, a / b, goal);
    if (smoke || std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::printf("instructions: not counted (%s)\n", smoke ? "smoke run" : "no valgrind");
        return 0;
    }
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/zvarcXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string m3 = std::string(dir) + "/m3", zl = std::string(dir) + "/zlib";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child reads it.
    std::ofstream(m3, std::ios::binary).write(reinterpret_cast<const char *>(packed.data()), long(packed.size()));
    std::ofstream(zl, std::ios::binary).write(reinterpret_cast<const char *>(z.data()), long(z.size()));
    double di = instructions(argv[0], "decode", m3, data.size()), ii = instructions(argv[0], "inflate", zl, data.size());
    // The files go first, as rmdir removes only an empty directory.
    std::remove(m3.c_str());
    std::remove(zl.c_str());
    rmdir(dir);
    if (di > 0 && ii > 0)
        std::printf("instructions (callgrind): decode %.0f, inflate %.0f, %.1f and %.1f a byte: ratio %.2f (goal <= %.2f)\n",
                    di, ii, di / double(data.size()), ii / double(data.size()), di / ii, goal);
    else
        std::printf("instructions: callgrind gave no count\n");
    return 0;
}
