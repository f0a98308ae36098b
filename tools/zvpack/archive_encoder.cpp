/*
 * Packs a buffer as groups, each a count of literals, the literals themselves and then a match,
 * with adaptive Huffman trees. archive_encode looks for matches greedily through hash chains and
 * gathers literals until one is found; encoder turns each group into tree symbols, and bit_writer
 * packs their bits into bytes. The trees change with each symbol written, so a decoder has to read
 * the symbols in exactly this order.
 */
#include "tools/zvpack/archive_encoder.h"

#include "setup/install/archive_codec.h"

#include <algorithm>

namespace {

// Fills each byte from its lowest bit up: 1, 0, 1 and then flush gives the byte 5, the unused high
// bits being zero.
class bit_writer {
public:
    void put(int bit)
    {
        if (bit)
            cur_ |= uint8_t(1u << n_);
        if (++n_ == 8) {
            out.push_back(cur_);
            cur_ = 0;
            n_ = 0;
        }
    }
    void flush()
    {
        if (n_)
            out.push_back(cur_);
        cur_ = 0;
        n_ = 0;
    }
    // Bits written so far.
    uint64_t bits() const { return out.size() * 8 + n_; }
    std::vector<uint8_t> out;

private:
    uint8_t cur_ = 0;
    int n_ = 0;
};

class encoder {
public:
    explicit encoder(bit_writer &w) : w_(w) {}
    // Once false it stays false; writing goes on, and archive_encode looks at it at the end.
    bool ok = true;

    void symbol(huff_tree &t, int s)
    {
        // The path from the leaf up, written from the root down.
        int path[600];
        int depth = 0;
        for (int i = t.leaf[size_t(s)]; i != t.root && depth < 600; i = t.nodes[size_t(i)].parent) {
            int p = t.nodes[size_t(i)].parent;
            path[depth++] = t.nodes[size_t(p)].right == i ? 1 : 0;
        }
        while (depth)
            w_.put(path[--depth]);
        // Updated only after the path is written, because a decoder knows the symbol, and can
        // change its own tree, only after reading those bits.
        if (!t.update(s))
            ok = false;
    }
    void count(uint64_t n)
    {
        if (n < 31) {
            symbol(model.counts, int(n));
            return;
        }
        // k escapes of 31 announce k + 1 hex digits of n - 16, each stored as 16 + digit. For n =
        // 31 the value is 15 and the symbols are 31, 16, 31; for n = 256 the value is 240, k
        // becomes 2 and they are 31, 31, 16, 31, 16. The limit is 15 and not 16 so that the first
        // digit stays below 15 and its symbol cannot be taken for another escape.
        uint64_t value = n - 16;
        int k = 1;
        while (value >= 15ull << (4 * k))
            ++k;
        if (k > 7) {
            ok = false;
            return;
        }
        for (int i = 0; i < k; ++i)
            symbol(model.counts, 31);
        symbol(model.counts, int(16 + (value >> (4 * k))));
        for (int i = k - 1; i >= 0; --i)
            symbol(model.counts, int(16 + ((value >> (4 * i)) & 15)));
    }
    void literal(uint8_t context, uint8_t byte) { symbol(model.literals, model.rank_of(context, byte)); }
    // d is the distance less one, so 0 means the byte just before; length must be at least 3,
    // which becomes symbol 0.
    void match(uint32_t length, uint32_t d)
    {
        symbol(model.lengths, int(length - 3));
        int c = archive_distance_code(d);
        symbol(model.distances, c);
        uint32_t extra = d - archive_distance_base(c);
        for (int b = 0; b < archive_distance_extra(c); ++b)
            w_.put(int((extra >> b) & 1));
    }
    archive_model model;

private:
    bit_writer &w_;
};

// Must be a power of two, since the hash is masked with hash_size - 1.
constexpr int hash_size = 0x4000;
constexpr int max_chain = 48;

} // namespace

bool archive_encode(const std::vector<uint8_t> &data, std::vector<uint8_t> &out, std::vector<archive_group> *groups)
{
    bit_writer w;
    encoder e(w);
    const size_t size = data.size();
    // head holds the latest position of each hash and prev the one before it in the same chain; -1
    // ends a chain.
    std::vector<int> head(hash_size, -1), prev(size, -1);
    auto hash = [&](size_t i) { return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (hash_size - 1); };
    auto insert = [&](size_t i) {
        if (i + 2 < size) {
            int h = hash(i);
            prev[i] = head[size_t(h)];
            head[size_t(h)] = int(i);
        }
    };
    // Steps: the largest number of bits one output byte needed.
    uint64_t worst = 0;
    size_t i = 0;
    std::vector<uint8_t> pending; // literals of the open group
    size_t pending_at = 0;
    // A length of 0 writes the literals with no match after them.
    auto flush_group = [&](uint32_t length, uint32_t distance) {
        uint64_t before = w.bits();
        e.count(pending.size());
        for (size_t k = 0; k < pending.size(); ++k) {
            // The context is the byte before the literal in the data, which may belong to the
            // previous match; at the very start it is 0.
            uint8_t ctx = pending_at + k ? data[pending_at + k - 1] : 0;
            e.literal(ctx, pending[k]);
            // The count's symbols go with the first literal's step.
            worst = std::max(worst, w.bits() - before);
            before = w.bits();
        }
        if (length) {
            e.match(length, distance);
            worst = std::max(worst, w.bits() - before);
        }
        if (groups) {
            archive_group g;
            g.literals = pending;
            g.length = length;
            g.distance = distance;
            groups->push_back(g);
        }
        pending.clear();
    };
    while (i < size) {
        size_t best_len = 0, best_pos = 0;
        if (i + archive_min_match <= size) {
            int chain = 0;
            for (int c = head[size_t(hash(i))]; c >= 0 && chain < max_chain; c = prev[size_t(c)], ++chain) {
                // Chains run from new to old, so every later candidate is farther away still.
                if (i - size_t(c) > size_t(archive_window))
                    break;
                // The source may run past i into the bytes being matched: in "aaaa" at i = 1, c =
                // 0 gives length 3.
                size_t l = 0, limit = std::min<size_t>(archive_max_match, size - i);
                while (l < limit && data[size_t(c) + l] == data[i + l])
                    ++l;
                // On equal lengths the first one found, the nearest, is kept.
                if (l > best_len) {
                    best_len = l;
                    best_pos = size_t(c);
                    if (l == limit)
                        break;
                }
            }
        }
        if (best_len >= size_t(archive_min_match)) {
            flush_group(uint32_t(best_len), uint32_t(i - best_pos - 1));
            // Positions inside the match are entered too, so later matches can start there.
            for (size_t k = 0; k < best_len; ++k)
                insert(i + k);
            i += best_len;
            pending_at = i;
        } else {
            if (pending.empty())
                pending_at = i;
            pending.push_back(data[i]);
            insert(i);
            ++i;
        }
    }
    // Empty data therefore gives an empty stream, without even a count.
    if (!pending.empty())
        flush_group(0, 0);
    w.flush();
    // out is replaced even when the result is false, so the caller must check the result before
    // using it.
    out = std::move(w.out);
    // 16 bytes of margin, less one for the byte already begun.
    return e.ok && worst <= 15 * 8;
}
