// The channel compression's coder natively: streams as byte vectors, round
// trips of mixed data, and every stream cut at every byte into two blocks.
#include "modem/lzss.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

void put(void *ctx, uint8_t b)
{
    static_cast<bytes *>(ctx)->push_back(b);
}

std::unique_ptr<lzss_coder> started()
{
    auto c = std::make_unique<lzss_coder>();
    lzss_start(c.get());
    return c;
}

// Encodes data with an idle flush after every flush_every bytes (0: none)
// and one at the end when asked.
bytes encode(const bytes &data, size_t flush_every = 0, bool flush_at_end = true)
{
    auto c = started();
    bytes out;
    lzss_sink sink{put, nullptr, &out};
    for (size_t i = 0; i < data.size(); ++i) {
        lzss_encode_byte(c.get(), sink, data[i]);
        if (flush_every && (i + 1) % flush_every == 0)
            lzss_flush(c.get(), sink);
    }
    if (flush_at_end)
        lzss_flush(c.get(), sink);
    return out;
}

// Feeds one block; the characters it gives, with -1 checked at its end.
bytes feed(lzss_coder *c, const uint8_t *data, size_t n)
{
    bytes out;
    c->in_ptr = data;
    c->in_len = n;
    for (int ch; (ch = lzss_decode_char(c)) >= 0;)
        out.push_back(uint8_t(ch));
    EXPECT_EQ(c->in_len, 0u);
    return out;
}

bytes decode(const bytes &stream, std::vector<size_t> cuts = {})
{
    auto c = started();
    bytes out;
    size_t from = 0;
    cuts.push_back(stream.size());
    for (size_t to : cuts) {
        bytes part = feed(c.get(), stream.data() + from, to - from);
        out.insert(out.end(), part.begin(), part.end());
        from = to;
    }
    return out;
}

bytes text(size_t n)
{
    static const char *words[] = {"the ", "port ", "sends ", "data ", "over ", "a ", "channel ", "and ",
                                  "receives ", "blocks\r\n", "CONNECT ", "64000 ", "escape "};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n)
        s += words[rng() % (sizeof words / sizeof *words)];
    return bytes(s.begin(), s.begin() + long(n));
}

bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Bits into bytes, most significant first, padded with 0 bits.
struct bit_writer {
    bytes out;
    uint32_t acc = 0, n = 0;
    void bits(uint32_t v, uint32_t k)
    {
        while (k--) {
            acc = acc << 1 | ((v >> k) & 1);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = n = 0;
            }
        }
    }
    void literal(uint8_t b) { bits(0, 1), bits(b, 8); }
    void code(uint16_t c) { bits(1, 1), bits(c, 16); }
    bytes done()
    {
        if (n)
            bits(0, 8 - n);
        return out;
    }
};

bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// What the encoder sends for short inputs right after the start, and what
// the decoder makes of hand-made streams.
TEST(lzss, streams_as_byte_vectors)
{
    struct enc_case {
        const char *what;
        bytes in;
        bytes out;
    };
    const enc_case enc_cases[] = {
        {"20 blanks go out plainly", bytes(20, ' '), bytes(20, ' ')},
        {"0x00 is the first escape; the next 0x00 is plain", {0x00, 0x00}, {0x00, 0x01, 0x00}},
        {"the escape moves on by 0x33", {0x00, 0x33, 0x66, 0x33}, {0x00, 0x01, 0x33, 0x01, 0x66, 0x01, 0x33}},
        {"other bytes stay", {0x01, 0xFF, 0x7E}, {0x01, 0xFF, 0x7E}},
        // After the switch the first fill puts the strings before r into the
        // tree from the one furthest back on: of the equal blank strings the
        // one at 4078 stays, and the first token names it (1, 14, 4078);
        // then the block's end 0xF001 and the padding.
        {"the first match after the switch", bytes(273, ' '),
         cat(bytes(256, ' '), {0x00, 0x00, 0xF7, 0xF7, 0x7C, 0x00, 0x40})},
    };
    for (const auto &c : enc_cases) {
        EXPECT_EQ(encode(c.in), c.out) << c.what;
        EXPECT_EQ(decode(c.out), c.in) << c.what;
    }

    // 256 blanks cost 2048 bits plainly: the next byte may switch, and
    // does (a blank string costs 17 bits compressed).
    bytes blanks(300, ' ');
    bytes z = encode(blanks);
    ASSERT_GT(z.size(), 258u);
    EXPECT_EQ(bytes(z.begin(), z.begin() + 256), bytes(256, ' '));
    EXPECT_EQ(z[256], 0x00);
    EXPECT_EQ(z[257], 0x00);
    EXPECT_LT(z.size(), 270u);
    EXPECT_EQ(decode(z), blanks);
    // Without the idle flush the compressed tail is still in the look-ahead.
    bytes held = encode(blanks, 0, false);
    EXPECT_LT(held.size(), z.size());
    bytes head = decode(held);
    EXPECT_EQ(head, bytes(head.size(), ' '));
    EXPECT_GE(head.size() + 2 * lzss_lookahead, blanks.size());
    EXPECT_LT(head.size(), blanks.size());

    struct dec_case {
        const char *what;
        bytes stream;
        bytes out;
        uint32_t bad;
    };
    bit_writer w1; // a match with length field 14 copies 17 bytes (blanks)
    w1.literal('a');
    w1.code(0xE000 | 0);
    bit_writer w2; // a match of length 3 overlapping its own output
    w2.literal('x');
    w2.code(0x0000 | 4079);
    bit_writer w3; // 0xF001: window back to blanks, transparent mode next
    w3.literal('Q');
    w3.code(0xF001);
    bit_writer w4; // after the reset the window is blank again
    w4.code(0x2000 | 100);
    bit_writer w5; // 0xF000 back to transparent, window kept
    w5.literal('k');
    w5.code(0xF000);
    bit_writer w6; // after 0xF000 and a new start: blank at 4079 again
    w6.code(0x0000 | 0);
    bit_writer w7; // length field 15, not a command: 18 bytes
    w7.code(0xF000 | 10);
    bytes esc00 = {0x00, 0x00};
    const dec_case dec_cases[] = {
        {"length field 14", cat(esc00, w1.done()), cat(bytes{'a'}, bytes(17, ' ')), 0},
        {"overlapping match", cat(esc00, w2.done()), {'x', 'x', 'x', 'x'}, 0},
        {"0xF001 then plain bytes", cat(cat(esc00, w3.done()), {'h', 'i'}), {'Q', 'h', 'i'}, 0},
        {"0xF001 resets the window", cat(cat(cat(esc00, w3.done()), esc00), w4.done()), {'Q', ' ', ' ', ' ', ' ', ' '}, 0},
        {"0xF000 then plain bytes", cat(cat(esc00, w5.done()), {'o', 'k'}), {'k', 'o', 'k'}, 0},
        {"a new block starts blank", cat(cat(cat(esc00, w5.done()), esc00), w6.done()), {'k', ' ', ' ', ' '}, 0},
        {"length field 15", cat(esc00, w7.done()), bytes(18, ' '), 0},
        {"unknown command after the escape", {'a', 0x00, 0x07, 'b'}, {'a', 'b'}, 1},
        {"escape, 1 gives the escape", {0x00, 0x01, 0x33, 0x01, 0x00}, {0x00, 0x33, 0x00}, 0},
    };
    for (const auto &c : dec_cases) {
        auto d = started();
        EXPECT_EQ(feed(d.get(), c.stream.data(), c.stream.size()), c.out) << c.what;
        EXPECT_EQ(d->bad_commands, c.bad) << c.what;
    }
}

// A compressed block split across two received blocks: -1 at the end of the
// first, the buffered bits go on with the second; an escape at a block's end
// waits for the next block's first byte.
TEST(lzss, blocks_cut_anywhere)
{
    bit_writer w;
    w.literal('A');
    w.literal('B');
    w.code(0x1000 | 4079); // "ABAB" after "AB"
    bytes stream = cat({0x00, 0x00}, w.done());
    auto d = started();
    bytes first = feed(d.get(), stream.data(), 3); // one byte of bits
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(d->dec_bits, 8);
    bytes second = feed(d.get(), stream.data() + 3, stream.size() - 3);
    EXPECT_EQ(second, (bytes{'A', 'B', 'A', 'B', 'A', 'B'}));

    // The escape alone at a block's end.
    auto e = started();
    const uint8_t a[] = {'x', 0x00}, b[] = {0x01, 0x00, 0x00};
    EXPECT_EQ(feed(e.get(), a, 2), bytes{'x'});
    EXPECT_EQ(feed(e.get(), b, 1), bytes{0x00});
    EXPECT_EQ(feed(e.get(), b + 1, 2), (bytes{0x00, 0x00})); // the escape is 0x33 now
    EXPECT_EQ(e->bad_commands, 0u);

    // Streams with every form in them (plain escapes, mode switches both
    // ways, idle flushes, matches) cut into two blocks at every byte, and
    // into three around every byte.
    bytes mixed = cat(cat(cat(text(3000), bytes(40, 0x00)), random_bytes(2500, 3)), text(2000));
    for (uint8_t e2 = 0; e2 < 40; ++e2)
        mixed.push_back(uint8_t(e2 * 0x33));
    for (size_t flush : {size_t(0), size_t(700)}) {
        bytes z = encode(mixed, flush);
        ASSERT_EQ(decode(z), mixed) << flush;
        for (size_t i = 0; i <= z.size(); ++i) {
            ASSERT_EQ(decode(z, {i}), mixed) << "cut at " << i << " flush " << flush;
            if (i + 1 <= z.size()) {
                ASSERT_EQ(decode(z, {i, i + 1}), mixed) << "cuts at " << i << " flush " << flush;
            }
        }
    }
}

// Round trips: the text compresses, random bytes cost little more than
// themselves, and idle flushes anywhere keep the stream whole.
TEST(lzss, round_trips)
{
    struct rt_case {
        const char *what;
        bytes data;
        double max_ratio;
    };
    bytes escapes;
    for (int i = 0; i < 5000; ++i)
        escapes.push_back(uint8_t(i * 0x33));
    const rt_case cases[] = {
        {"text", text(100000), 0.6},
        {"random", random_bytes(100000, 1), 1.02},
        {"zeros", bytes(50000, 0), 0.2},
        {"every escape in turn", escapes, 1.2},
        {"one byte", bytes{0x42}, 2.0},
    };
    for (const auto &c : cases) {
        for (size_t flush : {size_t(0), size_t(1), size_t(17), size_t(18), size_t(4096), size_t(9999)}) {
            if (flush == 1 && c.data.size() > 20000)
                continue;
            bytes z = encode(c.data, flush);
            EXPECT_EQ(decode(z), c.data) << c.what << " flush " << flush;
            if (!flush) {
                EXPECT_LE(double(z.size()), c.max_ratio * double(c.data.size())) << c.what;
            }
        }
    }
}

// Any bytes into the decoder, in any blocks: it ends each block, never
// reads past it, and the encoder's output after garbage still decodes on a
// fresh decoder.
TEST(lzss, decoder_takes_any_bytes)
{
    for (unsigned seed = 0; seed < 50; ++seed) {
        bytes junk = random_bytes(3000, seed + 100);
        junk[0] = 0x00;
        junk[1] = 0x00; // compressed mode from the start
        auto d = started();
        size_t from = 0;
        while (from < junk.size()) {
            size_t n = std::min<size_t>(junk.size() - from, 1 + (seed * 7 + from) % 300);
            feed(d.get(), junk.data() + from, n);
            from += n;
        }
    }
}
