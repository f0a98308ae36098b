#include "setup/install/archive_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t free_weight = 0xFFFF;

// The byte of that rank in a move-to-front table, moved to the front.
uint8_t move_to_front(uint8_t *t, int rank)
{
    uint8_t b = t[size_t(rank)];
    std::memmove(t + 1, t, size_t(rank));
    t[0] = b;
    return b;
}

uint8_t move_to_front(std::array<uint8_t, 256> &t, int rank) { return move_to_front(t.data(), rank); }

} // namespace

huff_tree::huff_tree(int symbols) : n(symbols), nodes(size_t(2 * symbols)), leaf(size_t(symbols))
{
    for (int i = 0; i < n; ++i) {
        nodes[size_t(i)] = {-1, i, -1, 1};
        leaf[size_t(i)] = i;
    }
    // Pair in slot order: the leaves two by two, then the new nodes.
    int next = n;
    for (int j = 0; j < next - 1; j += 2, ++next) {
        nodes[size_t(next)] = {-1, j, j + 1, nodes[size_t(j)].weight + nodes[size_t(j + 1)].weight};
        nodes[size_t(j)].parent = next;
        nodes[size_t(j + 1)].parent = next;
    }
    root = 2 * n - 2;
    nodes[size_t(root)].parent = -1;
    nodes[size_t(2 * n - 1)] = {-1, 0, 0, free_weight};
}

void huff_tree::exchange(int i, int j)
{
    auto point = [&](int a, int to) {
        node &x = nodes[size_t(a)];
        if (x.right == -1) {
            leaf[size_t(x.left)] = to;
        } else {
            nodes[size_t(x.left)].parent = to;
            nodes[size_t(x.right)].parent = to;
        }
    };
    point(i, j);
    point(j, i);
    node &a = nodes[size_t(i)], &b = nodes[size_t(j)];
    std::swap(a.left, b.left);
    std::swap(a.right, b.right);
    std::swap(a.weight, b.weight);
}

bool huff_tree::halve_and_rebuild()
{
    for (int s = 0; s < n; ++s) {
        node &x = nodes[size_t(leaf[size_t(s)])];
        x.weight = x.weight / 2 + 1;
    }
    return rebuild();
}

// The rebuild pairs the two lightest slots without a parent, the earlier
// slot first among equal weights, into the first free slot, until one is
// left. While every weight stays below the free slots' 0xFFFF (n leaves,
// n - 1 free slots, the leaves' sum below it) that is a Huffman build over
// the order (weight, slot): the leaves sorted once, the new nodes come in
// that order by themselves (their sums never fall and their slots rise), so
// two queues replace the scans. A tree outside those bounds (damaged input)
// takes the scans themselves.
bool huff_tree::rebuild()
{
    ++rebuilds;
    constexpr int most = 256;
    const int count = 2 * n - 1;
    if (n < 2 || n > most)
        return rebuild_by_scans();
    uint32_t sorted[most];
    int free_slots[most];
    int leaf_count = 0, free_count = 0;
    uint64_t sum = 0;
    for (int k = 0; k < count; ++k) {
        const node &x = nodes[size_t(k)];
        if (x.right != -1) {
            if (free_count == n - 1)
                return rebuild_by_scans();
            free_slots[free_count++] = k;
        } else {
            if (leaf_count == n)
                return rebuild_by_scans();
            sum += x.weight;
            sorted[leaf_count++] = x.weight << 10 | uint32_t(k);
        }
    }
    if (leaf_count != n || sum >= free_weight)
        return rebuild_by_scans();
    std::sort(sorted, sorted + n);
    auto key = [&](int slot) { return nodes[size_t(slot)].weight << 10 | uint32_t(slot); };
    int next_leaf = 0, next_made = 0;
    auto lightest = [&](int made) {
        if (next_leaf < n && (next_made == made || sorted[next_leaf] < key(free_slots[next_made])))
            return int(sorted[next_leaf++] & 1023);
        return free_slots[next_made++];
    };
    for (int made = 0; made < n - 1; ++made) {
        int light = lightest(made);
        int second = lightest(made);
        node &f = nodes[size_t(free_slots[made])];
        f.weight = nodes[size_t(light)].weight + nodes[size_t(second)].weight;
        f.left = light;
        f.right = second;
        nodes[size_t(light)].parent = free_slots[made];
        nodes[size_t(second)].parent = free_slots[made];
    }
    root = free_slots[n - 2];
    nodes[size_t(root)].parent = -1;
    return true;
}

bool huff_tree::rebuild_by_scans()
{
    const int count = 2 * n - 1;
    for (int k = 0; k < count; ++k) {
        if (nodes[size_t(k)].right != -1)
            nodes[size_t(k)].weight = free_weight;
        nodes[size_t(k)].parent = -1;
    }
    for (;;) {
        int a = -1, b = -1;
        for (int k = 0; k < count && b < 0; ++k)
            if (nodes[size_t(k)].parent == -1)
                (a < 0 ? a : b) = k;
        if (b < 0)
            break;
        int light = a, second = b;
        if (nodes[size_t(b)].weight < nodes[size_t(a)].weight)
            std::swap(light, second);
        for (int k = b + 1; k < count; ++k) {
            if (nodes[size_t(k)].parent != -1 || nodes[size_t(k)].weight >= nodes[size_t(second)].weight)
                continue;
            if (nodes[size_t(k)].weight < nodes[size_t(light)].weight) {
                second = light;
                light = k;
            } else {
                second = k;
            }
        }
        int f = -1;
        for (int k = 0; k < count && f < 0; ++k)
            if (nodes[size_t(k)].weight == free_weight)
                f = k;
        if (f < 0)
            return false; // "hufman tree too small"
        nodes[size_t(f)].weight = nodes[size_t(light)].weight + nodes[size_t(second)].weight;
        nodes[size_t(f)].left = light;
        nodes[size_t(f)].right = second;
        nodes[size_t(light)].parent = f;
        nodes[size_t(second)].parent = f;
    }
    root = -1;
    for (int k = 0; k < count && root < 0; ++k)
        if (nodes[size_t(k)].parent == -1)
            root = k;
    return root >= 0; // else "hufman tree corrupt"
}

bool huff_tree::update(int symbol)
{
    if (nodes[size_t(root)].weight >= 0x3FFF && !halve_and_rebuild())
        return false;
    const int last = 2 * n - 1;
    int steps = 0;
    for (int i = leaf[size_t(symbol)]; i >= 0; i = nodes[size_t(i)].parent) {
        if (++steps > 4 * n)
            return false;
        uint32_t w = ++nodes[size_t(i)].weight;
        if (i + 1 <= last && w > nodes[size_t(i + 1)].weight) {
            int j = i + 1;
            while (j + 1 <= last && nodes[size_t(j + 1)].weight < w)
                ++j;
            if (nodes[size_t(j)].parent == i)
                ++self_child_swaps;
            exchange(i, j);
            i = j;
        }
    }
    return true;
}

archive_model::archive_model() : mtf(256)
{
    for (auto &t : mtf)
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = uint8_t(i);
}

int archive_model::rank_of(uint8_t context, uint8_t byte)
{
    auto &t = mtf[context];
    int r = 0;
    while (t[size_t(r)] != byte)
        ++r;
    std::memmove(&t[1], &t[0], size_t(r));
    t[0] = byte;
    return r;
}

uint8_t archive_model::byte_of(uint8_t context, int rank) { return move_to_front(mtf[context], rank); }

int archive_distance_extra(int code) { return code < 4 ? 0 : code / 2 - 1; }

uint32_t archive_distance_base(int code) { return code < 4 ? uint32_t(code) : uint32_t(2 + (code & 1)) << (code / 2 - 1); }

int archive_distance_code(uint32_t d)
{
    int c = 0;
    while (c < 29 && archive_distance_base(c + 1) <= d)
        ++c;
    return c;
}

namespace {

// The decoder's copy of a tree: the same slots and the same updates, each
// field in an array of its own, so that a walk indexes the child by the bit
// read, with a guard weight after the sentinel (no increment passes it: the
// search for the end of a run of lighter slots needs no bound), and a map of
// the first K levels. Rebuilds go through the rules' own tree.
template <int N, int K>
class slot_tree {
public:
    static constexpr int slots = 2 * N, sentinel = 2 * N - 1, cap = 4 * N, entries = 1 << K;
    // The slot that fills a row below a leaf: its weight never reaches the
    // guard after it, so its increment never calls for an exchange.
    static constexpr int filler = slots + 1;
    static_assert(K >= 1 && K <= 10, "a code of the map fits 16 bits");

    slot_tree() : rules(N) { load(); }

    // The halving and rebuild come first when the root is full.
    bool full() const { return weights[root] >= 0x3FFF; }
    // The update of the rules: the halving and rebuild when the root is
    // full (false: no tree came of it), then the increments from the
    // symbol's leaf up (false: the cap).
    bool update(int symbol) { return (!full() || halve_and_rebuild()) && climb_from(links[leaf_links + symbol], 0); }
    bool climb_from(int i, int steps);
    // The exchange that an increment of slot i to w calls for: with the
    // last slot of the run of lighter ones after it (the guard ends the
    // run). The slot where i's node went.
    int raise(int i, uint32_t w)
    {
        // Four slots at a time, so that the length of the run costs no
        // missed branch while it stays below four.
        int k = i + 2;
        for (;;) {
            const unsigned m = unsigned(weights[k] >= w) | unsigned(weights[k + 1] >= w) << 1 |
                               unsigned(weights[k + 2] >= w) << 2 | unsigned(weights[k + 3] >= w) << 3;
            if (m) {
                const int j = k + __builtin_ctz(m) - 1;
                exchange(i, j);
                return j;
            }
            k += 4;
        }
    }
    // The increment of slot p that calls for an exchange, the exchange, and
    // the climb on from the slot p's node went to; `steps` counts p.
    bool finish(int p, int steps);

    // The increments of the slots of a row of the map from `depth` up to the
    // root, while none calls for an exchange: -1 once they are made, else
    // the slot that calls for one, its increment not made and `steps` moved
    // on by the slots visited, that one included.
    int rows_climb(const uint16_t *row, int depth, int &steps)
    {
        for (int t = depth; t >= 0; --t) {
            uint32_t *const w = weight_at(row[t]);
            if (w[0] >= w[1]) {
                steps += depth - t + 1;
                return row[t] / int(sizeof *w);
            }
            ++w[0];
        }
        return -1;
    }
    // The same for a whole row, from K up: a leaf above K deep has the
    // filler below it, so that every climb takes the same K + 1 steps, with
    // no branch but the compare of a slot with the next one.
    __attribute__((always_inline)) int row_climb(const uint16_t *row, int depth, int &steps)
    {
#pragma GCC unroll 16
        for (int t = K; t >= 0; --t) {
            uint32_t *const w = weight_at(row[t]);
            if (__builtin_expect(w[0] >= w[1], 0)) {
                steps += depth - t + 1;
                return row[t] / int(sizeof *w);
            }
            ++w[0];
        }
        return -1;
    }
    // A slot's weight by the offset of it that a row holds.
    uint32_t *weight_at(unsigned offset) { return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(weights) + offset); }

    int root = 0;
    // weights[slots] is the guard, then the filler and guards for it and
    // for the search's look ahead.
    // kids[2 * slot] is the left field,
    // kids[2 * slot + 1] the right one (-1: a leaf, the left field its
    // symbol).
    uint32_t weights[slots + 3 + 4];
    int16_t kids[2 * slots];
    // links[slot] is the slot's parent field, links[leaf_links + symbol]
    // the symbol's leaf position, links[spare] takes the unused second
    // pointing of a leaf in an exchange.
    static constexpr int leaf_links = slots, spare = slots + N;
    int16_t links[slots + N + 1];

    // Every inner node's children name it as their parent, the root has
    // none, no node leads to the sentinel, and every symbol's leaf position
    // holds its leaf. The pairing and a rebuild by weights leave the tree
    // so, and an exchange keeps it (whatever the two slots are to each
    // other: the parents stay with the slots and the children are pointed
    // to their new slot), unless the sentinel's slot takes part, which only
    // a damaged stream brings about. While it holds, the slots a walk from
    // the root passes are those that the update climbs from the leaf, and
    // the slots that the root reaches form a tree.
    //
    // The map of the tree's first K levels, kept in step with every
    // exchange and rebuild: the walk takes the next K bits at once, and the
    // update climbs the slots above a slot of the map by its row. An
    // exchange moves the nodes below the two slots, never the slots: only
    // the map below an exchanged slot of the map is drawn again. It needs a
    // whole tree; an exchange of a slot of the map with one below it (only
    // in trees that an earlier exchange with a child has cut) ends it until
    // the next rebuild. `mapped`: the tree is whole and the map holds.
    bool mapped = false;
    struct top_entry {
        int16_t slot; // where the bits lead: a leaf, or a slot K deep
        uint8_t bits; // the bits taken to it
        uint8_t leaf; // 1: the slot holds a leaf
    };
    // By the next K bits (the first one lowest).
    top_entry top[entries];
    // By the same bits: the slot at each depth on their way, the root first,
    // up to the slot where they lead.
    // (The byte offsets of the slots' weights, which a climb takes with no
    // scaling.)
    uint16_t rows[entries][K + 1];
    // Per slot: kind 0 not on the map, 1 above K deep, 2 K deep; its depth
    // and code (the bits to it, the first one lowest).
    struct map_place {
        uint8_t kind, depth;
        uint16_t code;
    };
    map_place places[slots];

private:
    huff_tree rules;
    bool whole = false, top_ok = false;

    void load();
    void store();
    bool halve_and_rebuild();
    bool check_whole() const;
    void exchange(int i, int j);
    void exchange_on_map(int i, int j);
    void swap_slots(int i, int j);
    void map_below(int slot, int depth, unsigned code);
    void unmap_below(int slot, int depth);
    // Whether a slot of the map lies below another one.
    static bool below(map_place slot, map_place above)
    {
        return slot.depth > above.depth && (slot.code & ((1u << above.depth) - 1)) == above.code;
    }
};

// The slots from the rules' tree, and the map drawn again.
template <int N, int K>
void slot_tree<N, K>::load()
{
    for (int k = 0; k < slots; ++k) {
        const huff_tree::node &x = rules.nodes[size_t(k)];
        links[k] = int16_t(x.parent);
        kids[2 * k] = int16_t(x.left);
        kids[2 * k + 1] = int16_t(x.right);
        weights[k] = x.weight;
    }
    weights[slots] = UINT32_MAX;
    weights[filler] = 0;
    for (int k = filler + 1; k < int(sizeof weights / sizeof weights[0]); ++k)
        weights[k] = UINT32_MAX;
    for (int s = 0; s < N; ++s)
        links[leaf_links + s] = int16_t(rules.leaf[size_t(s)]);
    root = rules.root;
    whole = check_whole();
    top_ok = true;
    std::memset(places, 0, sizeof places);
    if (whole)
        map_below(root, 0, 0);
    mapped = whole;
}

template <int N, int K>
void slot_tree<N, K>::store()
{
    for (int k = 0; k < slots; ++k)
        rules.nodes[size_t(k)] = {links[k], kids[2 * k], kids[2 * k + 1], weights[k]};
    for (int s = 0; s < N; ++s)
        rules.leaf[size_t(s)] = links[leaf_links + s];
    rules.root = root;
}

template <int N, int K>
bool slot_tree<N, K>::halve_and_rebuild()
{
    store();
    bool made = rules.halve_and_rebuild();
    load();
    return made;
}

template <int N, int K>
bool slot_tree<N, K>::check_whole() const
{
    if (root < 0 || root >= sentinel || links[root] != -1)
        return false;
    for (int k = 0; k < sentinel; ++k) {
        const int left = kids[2 * k], right = kids[2 * k + 1];
        if (right == -1) {
            if (left < 0 || left >= N || links[leaf_links + left] != k)
                return false;
        } else if (left < 0 || left >= sentinel || right < 0 || right >= sentinel || links[left] != k ||
                   links[right] != k) {
            return false;
        }
    }
    return true;
}

// Draws the map below a slot of it (or from the root): its place, its
// slot in the rows that pass it, and the entries that end at it.
template <int N, int K>
void slot_tree<N, K>::map_below(int slot, int depth, unsigned code)
{
    const bool leaf = kids[2 * slot + 1] == -1, end = leaf || depth == K;
    places[slot] = {uint8_t(depth == K ? 2 : 1), uint8_t(depth), uint16_t(code)};
    for (unsigned idx = code; idx < unsigned(entries); idx += 1u << depth) {
        rows[idx][depth] = uint16_t(slot * int(sizeof weights[0]));
        if (end) {
            top[idx] = {int16_t(slot), uint8_t(depth), uint8_t(leaf)};
            for (int t = depth + 1; t <= K; ++t)
                rows[idx][t] = uint16_t(filler * int(sizeof weights[0]));
        }
    }
    if (end)
        return;
    map_below(kids[2 * slot], depth + 1, code);
    map_below(kids[2 * slot + 1], depth + 1, code | 1u << depth);
}

template <int N, int K>
void slot_tree<N, K>::unmap_below(int slot, int depth)
{
    places[slot].kind = 0;
    if (depth == K || kids[2 * slot + 1] == -1)
        return;
    unmap_below(kids[2 * slot], depth + 1);
    unmap_below(kids[2 * slot + 1], depth + 1);
}

template <int N, int K>
inline void slot_tree<N, K>::exchange(int i, int j)
{
    if (j == sentinel || i == sentinel)
        whole = mapped = false;
    if (mapped && (places[i].kind | places[j].kind))
        exchange_on_map(i, j);
    else
        swap_slots(i, j);
}

template <int N, int K>
void slot_tree<N, K>::exchange_on_map(int i, int j)
{
    const map_place pi = places[i], pj = places[j];
    if (pi.kind && pj.kind && (below(pi, pj) || below(pj, pi)))
        top_ok = mapped = false;
    if (pi.kind == 1)
        unmap_below(i, pi.depth);
    if (pj.kind == 1)
        unmap_below(j, pj.depth);
    swap_slots(i, j);
    if (!mapped)
        return;
    if (pi.kind == 1)
        map_below(i, pi.depth, pi.code);
    if (pj.kind == 1)
        map_below(j, pj.depth, pj.code);
    // A slot at the map's edge stays where the map leads; only whether it
    // holds a leaf changed.
    if (pi.kind == 2)
        top[pi.code].leaf = uint8_t(kids[2 * i + 1] == -1);
    if (pj.kind == 2)
        top[pj.code].leaf = uint8_t(kids[2 * j + 1] == -1);
}

// The children are pointed to their new slot first, i's before j's, as the
// rules do (it matters when one is the other's child).
template <int N, int K>
inline void slot_tree<N, K>::swap_slots(int i, int j)
{
    const int16_t li = kids[2 * i], ri = kids[2 * i + 1], lj = kids[2 * j], rj = kids[2 * j + 1];
    // The links to point to the new slot, picked without a branch: a
    // leaf's symbol's leaf position, or the node's children.
    const int mi = -int(ri == -1), mj = -int(rj == -1);
    const int ai = li + (mi & leaf_links), bi = (ri & ~mi) | (spare & mi);
    const int aj = lj + (mj & leaf_links), bj = (rj & ~mj) | (spare & mj);
    links[ai] = int16_t(j);
    links[bi] = int16_t(j);
    links[aj] = int16_t(i);
    links[bj] = int16_t(i);
    kids[2 * i] = lj;
    kids[2 * i + 1] = rj;
    kids[2 * j] = li;
    kids[2 * j + 1] = ri;
    std::swap(weights[i], weights[j]);
}

// The climb of the rules from slot i, `steps` slots visited already: by
// parents, and by the rows of the map wherever it reaches a slot of the map
// whose row ends within the cap, on by parents after each exchange.
template <int N, int K>
bool slot_tree<N, K>::climb_from(int i, int steps)
{
    for (;;) {
        map_place at;
        for (;;) {
            if (i < 0)
                return true;
            at = places[i];
            if (mapped && at.kind && steps + at.depth < cap)
                break;
            if (++steps > cap)
                return false;
            const uint32_t w = ++weights[i];
            if (w > weights[i + 1])
                i = raise(i, w);
            i = links[i];
        }
        const int p = rows_climb(rows[at.code], at.depth, steps);
        if (p < 0)
            return true;
        i = links[raise(p, ++weights[p])];
    }
}

template <int N, int K>
__attribute__((noinline)) bool slot_tree<N, K>::finish(int p, int steps)
{
    return climb_from(links[raise(p, ++weights[p])], steps);
}

} // namespace

// The trees by their map's depth: what a walk mostly takes at once.
struct archive_decoder::tables {
    slot_tree<256, 6> literals;
    slot_tree<30, 5> distances;
    slot_tree<64, 5> lengths;
    slot_tree<32, 3> counts;
    uint8_t mtf[256][256];
    // ring[-1] repeats the last byte of the window, the byte before the
    // first one; eight bytes after the window take a short copy's word.
    uint8_t window[archive_window + 1 + 8] = {};
    uint8_t *const ring = window + 1;

    tables()
    {
        for (auto &t : mtf)
            for (int i = 0; i < 256; ++i)
                t[i] = uint8_t(i);
    }
};

archive_decoder::archive_decoder(uint32_t) : tables_(std::make_unique<tables>()) {}

archive_decoder::~archive_decoder() = default;

namespace {

// The decoder's hot state in locals, so that it lives in registers: the bit
// buffer (least significant bit next), the block read, and where it must
// stop. Functions that are not inlined take a copy.
struct bit_input {
    const uint8_t *in;
    size_t have;
    size_t load; // the next byte to load into the buffer
    uint64_t bits;
    unsigned nbits; // 0 to 63
    // Before each byte the bytes begun must lie below `stop`: that is
    // nbits > thr, with thr drawn from load at each refill. A failure sets
    // stop to 0, which ends the call before the next byte.
    size_t stop;
    int64_t thr;
    bool failed;

    // Bytes begun: loaded, less the whole ones still in the buffer.
    size_t started() const { return load - nbits / 8; }
    bool at_stop() const { return int64_t(nbits) <= thr; }
    void set_thr() { thr = (int64_t(load) - int64_t(stop)) * 8 + 7; }
    void fail()
    {
        failed = true;
        stop = 0;
        set_thr();
    }

    // At least 56 bits; zeros past the block, which started() then shows.
    __attribute__((always_inline)) void refill()
    {
        if (load + 8 <= have) {
            uint64_t v;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            std::memcpy(&v, in + load, 8);
#else
            v = 0;
            for (int k = 0; k < 8; ++k)
                v |= uint64_t(in[load + size_t(k)]) << (8 * k);
#endif
            // The top bits take part of the next byte, which the next refill
            // puts in the same place again.
            bits |= v << nbits;
            load += (63 - nbits) >> 3;
            nbits |= 56;
        } else {
            bit_input c = *this;
            c.refill_by_bytes();
            *this = c;
        }
        set_thr();
    }
    __attribute__((noinline)) void refill_by_bytes()
    {
        while (nbits < 56) {
            uint64_t b = load < have ? in[load] : 0;
            bits |= b << nbits;
            nbits += 8;
            ++load;
        }
    }

    uint32_t take(int count)
    {
        if (nbits < unsigned(count))
            refill();
        uint32_t v = uint32_t(bits & ((uint64_t(1) << count) - 1));
        bits >>= count;
        nbits -= unsigned(count);
        return v;
    }
};

// The walk of the rules, a bit at a time, at most 2n levels (a damaged tree
// fails with symbol 0 and no update), then the update.
template <int N, int K>
__attribute__((noinline)) int symbol_by_rules(slot_tree<N, K> &t, bit_input &b)
{
    int i = t.root;
    for (int depth = 0; t.kids[2 * i + 1] != -1; ++depth) {
        if (depth >= 2 * N) {
            b.fail();
            return 0;
        }
        if (!b.nbits)
            b.refill();
        int bit = int(b.bits & 1);
        b.bits >>= 1;
        --b.nbits;
        i = t.kids[2 * i + bit];
    }
    int s = t.kids[2 * i];
    if (!t.update(s))
        b.fail();
    return s;
}

// The same by the map: the first K bits at once, the walk on below the map
// when the code is longer; the update by the rows of the map, the slots
// below it by parents. Without a map (a damaged tree), with a walk longer
// than the bits at hand, or with a full root, by the rules.
template <int N, int K>
__attribute__((always_inline)) inline int symbol(slot_tree<N, K> &t, bit_input &b)
{
    if (b.nbits < 32)
        b.refill();
    if (__builtin_expect(!t.mapped || t.full(), 0)) {
        bit_input c = b;
        int s = symbol_by_rules(t, c);
        b = c;
        return s;
    }
    uint64_t bits = b.bits;
    const unsigned idx = unsigned(bits) & unsigned(t.entries - 1);
    const typename slot_tree<N, K>::top_entry e = t.top[idx];
    int i = e.slot;
    unsigned d = e.bits;
    bits >>= d;
    if (!e.leaf) {
        // Slot i's left field is kids[2 i], its right one kids[2 i + 1]:
        // the row of the bit read is picked before the slot is known, so
        // that each level waits for one load only.
        const int16_t *const right = t.kids + 1;
        while (right[2 * i] != -1) {
            if (__builtin_expect(d >= b.nbits, 0)) {
                bit_input c = b;
                int s = symbol_by_rules(t, c);
                b = c;
                return s;
            }
            i = (t.kids + (bits & 1))[2 * i];
            bits >>= 1;
            ++d;
        }
    }
    b.bits = bits;
    b.nbits -= d;
    const int s = t.kids[2 * i];
    int steps = 0, depth = int(d);
    if (depth > K) {
        // The levels below the map, by parents, up to the slot where the
        // first K bits led.
        for (int q = depth - K; q > 0; --q) {
            if (__builtin_expect(t.weights[i] >= t.weights[i + 1], 0)) {
                if (!t.finish(i, depth - K - q + 1))
                    b.fail();
                return s;
            }
            ++t.weights[i];
            i = t.links[i];
        }
        steps = depth - K;
        depth = K;
    }
    const int p = t.row_climb(t.rows[idx], depth, steps);
    if (__builtin_expect(p >= 0, 0) && !t.finish(p, steps))
        b.fail();
    return s;
}

// A count of 16 or more: v and the digits that follow it, with the escapes
// (symbol 31) before them; at most 7 escapes.
template <int K>
__attribute__((noinline)) uint64_t escaped_count(slot_tree<32, K> &counts, bit_input &b, int v)
{
    int k = 0;
    while (v == 31 && !b.failed) {
        if (++k > 7) {
            b.fail();
            break;
        }
        v = symbol(counts, b);
    }
    uint64_t value = uint64_t(v - 16);
    if (v < 16)
        b.fail();
    for (int i = 0; i < k && !b.failed; ++i) {
        int digit = symbol(counts, b);
        if (digit < 16)
            b.fail();
        value = value * 16 + uint64_t(digit - 16);
    }
    return value + 16;
}

// The byte of that rank in a move-to-front table, moved to the front: the
// entries before it shift up by one. Where SSE2 is at hand (every x86_64),
// sixteen entries at a time from the top down, each block made of its old
// bytes and the last byte of the block below it (t[0] is set last), the
// block that holds the rank keeping what lies above it; else the library's
// move.
inline uint8_t take_from_front(uint8_t *t, unsigned rank)
{
#if defined(__SSE2__)
    const uint8_t c = t[rank];
    static constexpr uint8_t ones[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned k = rank & ~15u;
    // Bytes 0 to rank % 16 of the top block take the shifted bytes.
    const __m128i take = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ones + 15 - (rank & 15)));
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + k));
    __m128i below = k ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + k - 16)) : _mm_setzero_si128();
    __m128i moved = _mm_or_si128(_mm_slli_si128(cur, 1), _mm_srli_si128(below, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(t + k), _mm_or_si128(_mm_and_si128(take, moved), _mm_andnot_si128(take, cur)));
    while (k) {
        k -= 16;
        cur = below;
        below = k ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + k - 16)) : _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(t + k), _mm_or_si128(_mm_slli_si128(cur, 1), _mm_srli_si128(below, 15)));
    }
    t[0] = c;
    return c;
#else
    return move_to_front(t, int(rank));
#endif
}

struct distance_code {
    uint16_t base;
    uint8_t extra;
};
constexpr std::array<distance_code, 30> distance_codes = [] {
    std::array<distance_code, 30> t{};
    for (int c = 0; c < 30; ++c)
        t[size_t(c)] = {uint16_t(c < 4 ? c : (2 + (c & 1)) << (c / 2 - 1)), uint8_t(c < 4 ? 0 : c / 2 - 1)};
    return t;
}();

// n bytes of a match within the window, from `source` (which wraps) to
// `write` (which does not). A source that overlaps the bytes being written
// repeats them.
inline void copy_match(uint8_t *ring, size_t &write, size_t &source, size_t n)
{
    constexpr size_t window = size_t(archive_window);
    while (n) {
        const size_t run = std::min(n, window - source);
        uint8_t *to = ring + write;
        const uint8_t *from = ring + source;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (run <= 8 && (from + run <= to || to + run <= from)) {
            // A short run apart from its source: one word, its bytes past
            // the run written back as they were (the window has room for
            // the word past its end).
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, to, 8);
            const uint64_t m = ~uint64_t(0) >> (64 - 8 * run);
            b = (a & m) | (b & ~m);
            std::memcpy(to, &b, 8);
        } else
#endif
        if (run >= 8 && (from + 8 <= to || to + run <= from)) {
            // Eight bytes at a time, the last eight again at the end: with
            // the source 8 or more bytes behind, each word reads only bytes
            // that a byte at a time would have read, written or not.
            for (size_t k = 0; k + 8 < run; k += 8)
                std::memcpy(to + k, from + k, 8);
            std::memcpy(to + run - 8, from + run - 8, 8);
        } else {
            for (size_t k = 0; k < run; ++k)
                to[k] = from[k];
        }
        n -= run;
        write += run;
        source += run;
        if (source == window)
            source = 0;
    }
}

} // namespace

size_t archive_decoder::decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity,
                               bool more_input)
{
    constexpr size_t window = size_t(archive_window);
    // Positions count from the start of this block; the reader presents the
    // unconsumed bytes again at the start of the next one. The bits of the
    // byte begun are in the buffer already. Before each byte: with more
    // input to come, at most 16 bytes may lie ahead; without, a fetch past
    // the end ends it (the byte is kept).
    bit_input b{in, have, used, bits_, nbits_, more_input ? (have > 16 ? have - 16 : 0) : have + 1, 0, false};
    b.set_thr();
    tables &m = *tables_;
    uint8_t *const ring = m.ring;
    size_t write = size_t(write_), source = size_t(source_);
    uint32_t match_left = match_left_;
    uint64_t literals_left = literals_left_;
    bool after_literals = after_literals_;
    if (failed_)
        b.fail();
    // The bytes go to the window only; what the window holds since `seg` is
    // copied out when it wraps and at the end. `limit`: where the window
    // ends or the output is full.
    size_t seg = write, left = capacity;
    uint8_t *o = out;
    size_t limit = std::min(window, seg + left);
    for (;;) {
        if (write >= limit) {
            if (write < window)
                break;
            std::memcpy(o, ring + seg, window - seg);
            o += window - seg;
            left -= window - seg;
            ring[-1] = ring[window - 1];
            write = seg = 0;
            limit = std::min(window, left);
            if (!limit)
                break;
        }
        if (b.at_stop())
            break;
        if (match_left) {
            // A copy fetches nothing: the rest of the match (or what fits).
            size_t n = std::min<size_t>(match_left, limit - write);
            match_left -= uint32_t(n);
            copy_match(ring, write, source, n);
            continue;
        }
        if (literals_left) {
            --literals_left;
        } else {
            // The start of a group: a run count (unless its literals are
            // behind us), then a literal or the match.
            uint64_t count = 0;
            if (!after_literals) {
                int v = symbol(m.counts, b);
                count = uint64_t(v);
                if (v >= 16) {
                    bit_input c = b;
                    count = escaped_count(m.counts, c, v);
                    b = c;
                }
            }
            if (!count) {
                after_literals = false;
                int length = symbol(m.lengths, b);
                int code = symbol(m.distances, b);
                const distance_code &dc = distance_codes[size_t(code)];
                size_t d = dc.base | b.take(dc.extra);
                // The source lies d + 1 bytes back, at most 32768: a window
                // and a bit.
                source = write + 2 * window - 1 - d;
                source -= source >= 2 * window ? 2 * window : 0;
                source -= source >= window ? window : 0;
                // The first byte now; the rest once the margin is checked
                // again, as a byte at a time would (a copy fetches nothing,
                // so that one check holds for all of it).
                match_left = uint32_t(length + 2);
                ring[write++] = ring[source];
                if (++source == window)
                    source = 0;
                if (write < limit && !b.at_stop()) {
                    size_t n = std::min<size_t>(match_left, limit - write);
                    match_left -= uint32_t(n);
                    copy_match(ring, write, source, n);
                }
                continue;
            }
            after_literals = true;
            literals_left = count - 1;
        }
        // A literal: the byte of that rank in the table of the byte before
        // it, moved to the front.
        const int rank = symbol(m.literals, b);
        ring[write] = take_from_front(m.mtf[ring[std::ptrdiff_t(write) - 1]], unsigned(rank));
        ++write;
    }
    std::memcpy(o, ring + seg, write - seg);
    o += write - seg;
    failed_ = b.failed;
    if (b.started() > have)
        underrun_ = true;
    size_t started = b.started();
    used = started < have ? started : have;
    // Only the bits of the byte begun carry over.
    nbits_ = b.nbits % 8;
    bits_ = b.bits & ((uint64_t(1) << nbits_) - 1);
    write_ = int(write);
    source_ = int(source);
    match_left_ = match_left;
    literals_left_ = literals_left;
    after_literals_ = after_literals;
    return size_t(o - out);
}

void archive_decode_member(archive_decoder &d, uint8_t *in, size_t in_size, uint8_t *out, size_t out_size,
                           uint64_t csize, uint64_t usize, const std::function<size_t(uint8_t *, size_t)> &top_up,
                           const std::function<bool(const uint8_t *, size_t)> &take)
{
    uint64_t left = csize, produced = 0;
    size_t have = 0;
    bool stopped = false;
    while (!stopped && !d.failed()) {
        size_t want = size_t(std::min<uint64_t>(left + have, in_size));
        size_t got = top_up(in + have, have < want ? want - have : 0);
        have += got;
        left -= got;
        if (!got || !left)
            break;
        // While more input is to come, decode only while more than 16 bytes
        // lie ahead, so that no code runs past the buffer.
        size_t used = 0;
        for (;;) {
            size_t n = d.decode(in, have, used, out, out_size, true);
            produced += n;
            if (!take(out, n)) {
                stopped = true;
                break;
            }
            if (!n || d.failed())
                break;
        }
        std::memmove(in, in + used, have - used);
        have -= used;
    }
    if (stopped)
        return;
    // The final pass over the rest: the stream has no end mark, the size
    // ends it.
    size_t used = 0;
    while (produced < usize && !d.failed()) {
        size_t want = size_t(std::min<uint64_t>(out_size, usize - produced));
        size_t n = d.decode(in, have, used, out, want, false);
        if (!n || d.failed())
            break;
        produced += n;
        if (!take(out, n))
            break;
    }
}

bool archive_decode_blocks(const std::vector<uint8_t> &packed, size_t size, size_t block, std::vector<uint8_t> &out)
{
    block = std::max<size_t>(block, 17);
    archive_decoder d{uint32_t(size)};
    std::vector<uint8_t> in(block), buf(block);
    size_t next = 0;
    out.clear();
    archive_decode_member(
        d, in.data(), block, buf.data(), block, packed.size(), size,
        [&](uint8_t *to, size_t room) {
            size_t n = std::min(room, packed.size() - next);
            if (n)
                std::memcpy(to, packed.data() + next, n);
            next += n;
            return n;
        },
        [&](const uint8_t *data, size_t n) {
            out.insert(out.end(), data, data + n);
            return out.size() <= size;
        });
    return !d.failed() && out.size() == size;
}
