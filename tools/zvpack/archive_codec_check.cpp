// Native checks of the method-3 codec. The reader's decoder is held, call by
// call, to the decoder of the rules (testtools/archive_reference_decoder) in
// the reader's calls, with input blocks of 17 bytes up to the reader's
// 32736 and output room cut short at random:
// - streams of the packer's encoder over made data that reach the decoder's
//   edges: every tree's halving and rebuild, the window's wrap at 32700
//   (matches from exactly a window back), the longest matches (66 bytes,
//   also over the bytes being written), long literal runs;
// - streams written here symbol by symbol: a first match from the zeros
//   before the start, run counts on each side of their escapes, distances
//   past the window, the stream's end inside a run and at any size, and the
//   counts that are refused (eight escapes, a digit below 16);
// - damaged copies: flipped bytes, cut streams, garbage, wrong sizes; they
//   must end, fail where the size cannot be reached, and never give more
//   than the size and a block.
// Then every file given goes through the round trip in blocks of 64 to 200
// bytes and the reader's 32736. Exit code 1 on the first difference.
#include "setup/install/archive_codec.h"
#include "testtools/archive_reference_decoder.h"
#include "tools/zvpack/archive_encoder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using bytes = std::vector<uint8_t>;

int faults = 0;

void fault(const std::string &what)
{
    std::printf("FAIL %s\n", what.c_str());
    ++faults;
}

struct random_bytes {
    uint32_t x;
    uint32_t next()
    {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    }
    uint8_t byte() { return uint8_t(next()); }
};

struct run {
    size_t block;
    uint32_t seed;
};
const std::vector<run> every_block = {{17, 0},  {17, 9},   {18, 0},   {18, 9},    {33, 0},    {33, 9},
                                      {97, 0},  {97, 9},   {4096, 0}, {4096, 9},  {32736, 0}, {32736, 9}};
const std::vector<run> two_blocks = {{17, 9}, {32736, 0}};

// The stream in the block sizes given, with whole or cut output room; the
// bytes and failure of the whole-room run with the reader's blocks.
bool decoders_agree(const std::string &name, const bytes &packed, size_t size, bytes *out = nullptr,
                    bool *failed = nullptr, archive_model *model = nullptr, const std::vector<run> &runs = every_block)
{
    for (auto [block, seed] : runs) {
        {
            std::string why = archive_compare_decoders(packed, size, block, seed);
            if (!why.empty()) {
                fault(name + ", blocks of " + std::to_string(block) + ", seed " + std::to_string(seed) + ": " + why);
                return false;
            }
        }
    }
    archive_compare_decoders(packed, size, 32736, 0, out, failed, model);
    return true;
}

// Damaged copies of a good stream of `size` bytes: both decoders alike,
// no more than the size and a block, and a failure where the size cannot
// come of the stream.
void damage(const std::string &name, const bytes &packed, size_t size)
{
    random_bytes r{uint32_t(size) ^ 0x5eed};
    for (int k = 0; k < 24 && !packed.empty(); ++k) {
        bytes q = packed;
        size_t want = size;
        bool must_fail = false;
        std::string how;
        switch (k % 6) {
        case 0:
            q[r.next() % q.size()] ^= uint8_t(1 + r.next() % 255);
            how = "a flipped byte";
            break;
        case 1:
            q.resize(q.size() / 2);
            must_fail = size > 64;
            how = "cut to half";
            break;
        case 2:
            for (size_t at = r.next() % q.size(); at < q.size(); ++at)
                q[at] = r.byte();
            how = "a garbage tail";
            break;
        case 3:
            want = size + 1 + r.next() % 100000;
            must_fail = true;
            how = "a larger size";
            break;
        case 4:
            want = size / 2;
            how = "a smaller size";
            break;
        default:
            q.erase(q.begin() + long(r.next() % q.size()));
            how = "a byte taken out";
            break;
        }
        bytes out;
        bool failed = false;
        const std::string what = name + " with " + how;
        if (!decoders_agree(what, q, want, &out, &failed, nullptr, two_blocks))
            return;
        bytes back;
        bool ok = archive_decode_blocks(q, want, 32736, back);
        if (must_fail && ok)
            fault(what + ": decoded without a failure");
        if (back.size() > want + 32736)
            fault(what + ": " + std::to_string(back.size()) + " bytes for " + std::to_string(want));
        if (ok && (failed || back != out))
            fault(what + ": the reader's loop and the calls differ");
    }
}

// Made data for the encoder, and the trees that must rebuild on it.
struct made_case {
    const char *name;
    bytes data;
    unsigned rebuilt; // 1 literals, 2 distances, 4 lengths, 8 counts
};

bytes repeated(const bytes &piece, size_t times)
{
    bytes d;
    for (size_t i = 0; i < times; ++i)
        d.insert(d.end(), piece.begin(), piece.end());
    return d;
}

bytes noise(size_t n, uint32_t seed)
{
    random_bytes r{seed};
    bytes d(n);
    for (auto &b : d)
        b = r.byte();
    return d;
}

// Words of a small vocabulary, a line's worth at a time: matches of every
// length and distance, short literal runs.
bytes words(size_t n)
{
    random_bytes r{77};
    std::vector<std::string> vocabulary;
    for (int w = 0; w < 3000; ++w) {
        std::string s;
        for (uint32_t l = 2 + r.next() % 9; l; --l)
            s += char('a' + r.next() % 26);
        vocabulary.push_back(s);
    }
    bytes d;
    while (d.size() < n) {
        const std::string &w = vocabulary[(r.next() % 3000) * (r.next() % 3000) / 3000];
        d.insert(d.end(), w.begin(), w.end());
        d.push_back(r.next() % 11 ? ' ' : '\n');
        if (r.next() % 50 == 0)
            for (uint32_t k = r.next() % 40; k; --k)
                d.push_back(r.byte());
    }
    d.resize(n);
    return d;
}

void check_made()
{
    const bytes window_piece = noise(size_t(archive_window), 3);
    bytes ends = noise(40000, 5);
    // Each byte added repeats the one a window before it, the bytes added
    // included (an insert of the vector's own range would read past its
    // end).
    for (size_t k = 0; k < 66 * 600; ++k)
        ends.push_back(ends[7300 + k]);
    const made_case cases[] = {
        {"no bytes", {}, 0},
        {"one byte", {'x'}, 0},
        {"two bytes", {0, 0}, 0},
        {"three alike", {'a', 'a', 'a'}, 0},
        {"2 MB of one byte", bytes(2u << 20, 'a'), 2 | 4 | 8},
        {"a window's noise four times", repeated(window_piece, 4), 1},
        {"the window's noise 32700 back and 66 bytes a match", ends, 1},
        {"noise", noise(300000, 11), 1},
        {"words", words(600000), 1 | 2 | 4 | 8},
    };
    for (const made_case &c : cases) {
        bytes packed;
        if (!archive_encode(c.data, packed)) {
            fault(std::string(c.name) + ": the encoder stored it");
            continue;
        }
        bytes out;
        bool failed = true;
        archive_model model;
        if (!decoders_agree(c.name, packed, c.data.size(), &out, &failed, &model))
            continue;
        if (failed || out != c.data)
            fault(std::string(c.name) + ": does not come back");
        const huff_tree *trees[] = {&model.literals, &model.distances, &model.lengths, &model.counts};
        std::printf("%s: %zu -> %zu, rebuilds", c.name, c.data.size(), packed.size());
        for (int t = 0; t < 4; ++t) {
            std::printf(" %u", trees[t]->rebuilds);
            if ((c.rebuilt >> t & 1) && !trees[t]->rebuilds)
                fault(std::string(c.name) + ": tree " + std::to_string(t) + " never rebuilt");
        }
        std::printf("\n");
        if (c.data.size() > 1000)
            damage(c.name, packed, c.data.size());
    }
}

// A stream written symbol by symbol, with the bytes it stands for.
class stream_writer {
public:
    void symbol(huff_tree &t, int s)
    {
        std::vector<int> path;
        for (int i = t.leaf[size_t(s)]; i != t.root; i = t.nodes[size_t(i)].parent)
            path.push_back(t.nodes[size_t(t.nodes[size_t(i)].parent)].right == i ? 1 : 0);
        for (size_t k = path.size(); k--;)
            bit(path[k]);
        t.update(s);
    }
    void bits(uint32_t value, int n)
    {
        for (int b = 0; b < n; ++b)
            bit(int(value >> b & 1));
    }
    // A run of literals after its count, escaped as the encoder does it.
    void literals(const bytes &run)
    {
        const uint64_t n = run.size();
        if (n < 31) {
            symbol(model.counts, int(n));
        } else {
            uint64_t value = n - 16;
            int k = 1;
            while (value >= 15ull << (4 * k))
                ++k;
            for (int i = 0; i < k; ++i)
                symbol(model.counts, 31);
            for (int i = k; i >= 0; --i)
                symbol(model.counts, int(16 + (value >> (4 * i) & 15)));
        }
        for (uint8_t b : run) {
            symbol(model.literals, model.rank_of(expect.empty() ? 0 : expect.back(), b));
            expect.push_back(b);
        }
    }
    // A match of `length` bytes from d + 1 back (d up to 32767; a source
    // before the start reads the ring's zeros), after a count of 0 unless
    // literals came just before it.
    void match(int length, uint32_t d, bool after_literals)
    {
        if (!after_literals)
            symbol(model.counts, 0);
        symbol(model.lengths, length - 3);
        int c = archive_distance_code(d);
        symbol(model.distances, c);
        bits(d - archive_distance_base(c), archive_distance_extra(c));
        const size_t back = (d + 1) % archive_window ? (d + 1) % archive_window : archive_window;
        for (int k = 0; k < length; ++k)
            expect.push_back(expect.size() >= back ? expect[expect.size() - back] : 0);
    }
    bytes finish()
    {
        if (n_)
            out.push_back(cur_);
        n_ = 0;
        return out;
    }

    archive_model model;
    bytes expect;

private:
    void bit(int b)
    {
        cur_ = uint8_t(cur_ | b << n_);
        if (++n_ == 8) {
            out.push_back(cur_);
            cur_ = 0;
            n_ = 0;
        }
    }
    bytes out;
    uint8_t cur_ = 0;
    int n_ = 0;
};

// The written stream: both decoders alike, and its bytes back whole.
bytes comes_back(const std::string &name, stream_writer &w)
{
    const bytes packed = w.finish();
    bytes out;
    bool failed = true;
    if (decoders_agree(name, packed, w.expect.size(), &out, &failed) && (failed || out != w.expect))
        fault(name + ": does not come back");
    return packed;
}

void check_written()
{
    // A good stream: the bytes come back whole.
    {
        stream_writer w;
        random_bytes r{21};
        w.match(66, 32767, false); // 68 back, before the start: zeros
        w.literals({'a', 'b', 'c'});
        w.match(66, 2, true); // over the bytes being written
        w.match(66, 0, false);
        for (uint64_t n : {1, 15, 16, 17, 30, 31, 32, 255, 256, 257, 271, 272, 3855, 3856, 3857, 65551, 65552}) {
            bytes run(n);
            for (auto &b : run)
                b = r.byte();
            w.literals(run);
            const uint32_t d = r.next() % 4 ? r.next() % uint32_t(std::min<size_t>(w.expect.size(), 32768)) : 32699 + r.next() % 69;
            w.match(3 + int(r.next() % 64), d, true);
            w.match(r.next() % 2 ? 66 : 3, r.next() % 32768, false);
        }
        w.literals(noise(100, 4)); // the stream ends in a run
        damage("written stream", comes_back("written stream", w), w.expect.size());
    }
    // Short matches, which the decoder copies as one word: from every
    // distance around their own length, cut by the window's end, and after
    // the wrap from sources ahead of the write position.
    {
        stream_writer w;
        w.literals(noise(size_t(archive_window) - 40, 9));
        bool after = true;
        for (uint32_t d : {0u, 1u, 2u, 6u, 7u, 8u, 9u, 40u, 32690u, 32699u, 32767u})
            for (int length = 3; length <= 11; ++length) {
                w.match(length, d, after);
                after = false;
            }
        w.literals(noise(10, 10));
        comes_back("short matches", w);
    }
    // A stream within one input block is decoded in the final pass, which
    // the size ends: no end mark, the first bytes of any size.
    {
        stream_writer w;
        w.literals(noise(300, 6));
        w.match(66, 299, true);
        w.literals(noise(500, 7));
        const bytes packed = w.finish();
        for (size_t size : {w.expect.size(), w.expect.size() - 50, size_t(67), size_t(1)}) {
            bytes back;
            if (!decoders_agree("short stream", packed, size) || !archive_decode_blocks(packed, size, 32736, back) ||
                !std::equal(back.begin(), back.end(), w.expect.begin()) || back.size() != size)
                fault("short stream cut at " + std::to_string(size) + " bytes: not its first bytes");
        }
    }
    // Refused counts: the bytes before them, then a failure.
    struct refused {
        const char *name;
        std::vector<int> counts; // symbols of the counts tree
    };
    const refused cases[] = {
        {"eight escapes", {31, 31, 31, 31, 31, 31, 31, 31, 16, 16}},
        {"an escape, then a symbol below 16", {31, 15, 16}},
        {"an escaped digit below 16", {31, 31, 17, 16, 15}},
    };
    for (const refused &c : cases) {
        stream_writer w;
        w.literals(noise(40, 8));
        w.match(10, 3, true);
        const size_t before = w.expect.size();
        for (int s : c.counts)
            w.symbol(w.model.counts, s);
        w.bits(0x5a5a5a5a, 32);
        const bytes packed = w.finish();
        bytes out;
        bool failed = false;
        if (!decoders_agree(c.name, packed, before + 1000, &out, &failed))
            continue;
        if (!failed || out.size() < before || !std::equal(w.expect.begin(), w.expect.end(), out.begin()))
            fault(std::string(c.name) + ": not refused after its good bytes");
    }
    // Garbage from the start.
    for (uint32_t seed = 1; seed <= 40; ++seed)
        decoders_agree("garbage " + std::to_string(seed), noise(200 + seed * 97, seed), 100000, nullptr, nullptr,
                       nullptr, two_blocks);
}

} // namespace

int main(int argc, char **argv)
{
    check_made();
    check_written();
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
    std::printf("%d fault(s)\n", faults);
    return faults ? 1 : 0;
}
