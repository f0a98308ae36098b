#include "setup/install/archive_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t free_weight = 0xFFFF;

// The byte of that rank in a move-to-front table, moved to the front.
uint8_t move_to_front(std::array<uint8_t, 256> &t, int rank)
{
    uint8_t b = t[size_t(rank)];
    std::memmove(&t[1], &t[0], size_t(rank));
    t[0] = b;
    return b;
}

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
// the first levels. Rebuilds go through the rules' own tree.
class slot_tree {
public:
    static constexpr int max_symbols = 256;
    slot_tree(int symbols, int map_bits) : n(symbols), top_bits(map_bits), rules(symbols) { load(); }

    bool update(int symbol) { return rescale() && climb(leaves[symbol], 0); }
    // The halving and rebuild when the root is full (false: no tree came of
    // it); the increments from slot i up, `steps` of them taken already
    // (false: the cap); the exchange that an increment to w calls for, and
    // the slot where i's node went.
    bool rescale() { return weights[root] < 0x3FFF || halve_and_rebuild(); }
    bool climb(int i, int steps);
    int raise(int i, uint32_t w)
    {
        int j = i + 1;
        while (weights[j + 1] < w)
            ++j;
        exchange(i, j);
        return j;
    }

    const int n;
    const int top_bits;
    int root = 0;
    // kids[2 * slot] is the left field, kids[2 * slot + 1] the right one
    // (-1: a leaf, the left field its symbol).
    int16_t kids[4 * max_symbols];
    int16_t parents[2 * max_symbols];
    uint32_t weights[2 * max_symbols + 1];
    int16_t leaves[max_symbols];

    // Every inner node's children name it as their parent, the root has
    // none, no node leads to the sentinel, and every symbol's leaf position
    // holds its leaf. The pairing and a rebuild by weights leave the tree
    // so, and an exchange keeps it (whatever the two slots are to each
    // other: the parents stay with the slots and the children are pointed
    // to their new slot), unless the sentinel's slot takes part, which only
    // a damaged stream brings about. While it holds, the slots a walk from
    // the root passes are those that the update climbs from the leaf, and
    // the slots that the root reaches form a tree.
    bool whole = false;

    // The map of the tree's first `top_bits` levels, kept in step with every
    // exchange and rebuild: the walk takes the next top_bits bits at once,
    // and the update finds the slots above a slot of the map without
    // following parents. An exchange moves the nodes below the two slots,
    // never the slots: only the map below an exchanged slot of the map is
    // drawn again. It needs a whole tree; an exchange of a slot of the map
    // with one below it (only in trees that an earlier exchange with a child
    // has cut) ends it until the next rebuild.
    struct top_entry {
        int16_t slot; // where the bits lead: a leaf, or a slot top_bits deep
        uint8_t bits; // the bits taken to it
        uint8_t leaf; // 1: the slot holds a leaf
    };
    bool mapped() const { return top_ok && whole; }
    // By the next top_bits bits (the first one lowest).
    top_entry top[256];
    // By place: the root at 1, the children of place p at 2p and 2p + 1
    // (by the bit), for the levels above top_bits.
    int16_t top_slot[256];
    // Per slot: 0 not on the map, 1 above top_bits deep, 2 top_bits deep;
    // its place, depth and code (the bits to it, the first one lowest).
    uint8_t top_kind[2 * max_symbols];
    uint16_t top_place[2 * max_symbols];
    uint8_t top_depth[2 * max_symbols];
    uint8_t top_code[2 * max_symbols];

private:
    huff_tree rules;
    bool top_ok = false;

    void load();
    void store();
    bool halve_and_rebuild();
    bool check_whole() const;
    void exchange(int i, int j);
    void swap_slots(int i, int j);
    void map_below(int slot, int place, int depth, unsigned code);
    void unmap_below(int slot, int depth);
    bool on_map_below(int slot, int above) const;
};

// The slots from the rules' tree, and the map drawn again.
void slot_tree::load()
{
    const int slots = 2 * n;
    for (int k = 0; k < slots; ++k) {
        const huff_tree::node &x = rules.nodes[size_t(k)];
        parents[k] = int16_t(x.parent);
        kids[2 * k] = int16_t(x.left);
        kids[2 * k + 1] = int16_t(x.right);
        weights[k] = x.weight;
    }
    weights[slots] = UINT32_MAX;
    for (int s = 0; s < n; ++s)
        leaves[s] = int16_t(rules.leaf[size_t(s)]);
    root = rules.root;
    whole = check_whole();
    top_ok = true;
    std::memset(top_kind, 0, sizeof top_kind);
    if (whole)
        map_below(root, 1, 0, 0);
}

void slot_tree::store()
{
    for (int k = 0; k < 2 * n; ++k)
        rules.nodes[size_t(k)] = {parents[k], kids[2 * k], kids[2 * k + 1], weights[k]};
    for (int s = 0; s < n; ++s)
        rules.leaf[size_t(s)] = leaves[s];
    rules.root = root;
}

bool slot_tree::halve_and_rebuild()
{
    store();
    bool made = rules.halve_and_rebuild();
    load();
    return made;
}

bool slot_tree::check_whole() const
{
    const int sentinel = 2 * n - 1;
    if (root < 0 || root >= sentinel || parents[root] != -1)
        return false;
    for (int k = 0; k < sentinel; ++k) {
        const int left = kids[2 * k], right = kids[2 * k + 1];
        if (right == -1) {
            if (left < 0 || left >= n || leaves[left] != k)
                return false;
        } else if (left < 0 || left >= sentinel || right < 0 || right >= sentinel || parents[left] != k ||
                   parents[right] != k) {
            return false;
        }
    }
    return true;
}

// Draws the map below a slot of it (or from the root), marking each slot
// with its place.
void slot_tree::map_below(int slot, int place, int depth, unsigned code)
{
    top_place[slot] = uint16_t(place);
    top_depth[slot] = uint8_t(depth);
    top_code[slot] = uint8_t(code);
    const bool leaf = kids[2 * slot + 1] == -1;
    if (depth == top_bits) {
        top_kind[slot] = 2;
        top[code] = {int16_t(slot), uint8_t(depth), uint8_t(leaf)};
        return;
    }
    top_kind[slot] = 1;
    top_slot[place] = int16_t(slot);
    if (leaf) {
        for (unsigned idx = code; idx < (1u << top_bits); idx += 1u << depth)
            top[idx] = {int16_t(slot), uint8_t(depth), 1};
        return;
    }
    map_below(kids[2 * slot], 2 * place, depth + 1, code);
    map_below(kids[2 * slot + 1], 2 * place + 1, depth + 1, code | 1u << depth);
}

void slot_tree::unmap_below(int slot, int depth)
{
    top_kind[slot] = 0;
    if (depth == top_bits || kids[2 * slot + 1] == -1)
        return;
    unmap_below(kids[2 * slot], depth + 1);
    unmap_below(kids[2 * slot + 1], depth + 1);
}

// Whether a slot of the map lies below another one.
bool slot_tree::on_map_below(int slot, int above) const
{
    int d = top_depth[slot] - top_depth[above];
    return d > 0 && top_place[slot] >> d == top_place[above];
}

void slot_tree::exchange(int i, int j)
{
    if (j == 2 * n - 1 || i == 2 * n - 1)
        whole = false;
    const int ki = mapped() ? top_kind[i] : 0, kj = mapped() ? top_kind[j] : 0;
    if (ki && kj && (on_map_below(i, j) || on_map_below(j, i)))
        top_ok = false;
    if (ki == 1)
        unmap_below(i, top_depth[i]);
    if (kj == 1)
        unmap_below(j, top_depth[j]);
    swap_slots(i, j);
    if (!mapped())
        return;
    if (ki == 1)
        map_below(i, top_place[i], top_depth[i], top_code[i]);
    if (kj == 1)
        map_below(j, top_place[j], top_depth[j], top_code[j]);
    // A slot at the map's edge stays where the map leads; only whether it
    // holds a leaf changed.
    if (ki == 2)
        top[top_code[i]].leaf = uint8_t(kids[2 * i + 1] == -1);
    if (kj == 2)
        top[top_code[j]].leaf = uint8_t(kids[2 * j + 1] == -1);
}

void slot_tree::swap_slots(int i, int j)
{
    auto point = [&](int a, int to) {
        if (kids[2 * a + 1] == -1) {
            leaves[kids[2 * a]] = int16_t(to);
        } else {
            parents[kids[2 * a]] = int16_t(to);
            parents[kids[2 * a + 1]] = int16_t(to);
        }
    };
    point(i, j);
    point(j, i);
    std::swap(kids[2 * i], kids[2 * j]);
    std::swap(kids[2 * i + 1], kids[2 * j + 1]);
    std::swap(weights[i], weights[j]);
}

// The run of lighter slots ends at the sentinel, or at the guard behind it:
// the search needs no bound.
bool slot_tree::climb(int i, int steps)
{
    const int cap = 4 * n;
    for (; i >= 0; i = parents[i]) {
        if (++steps > cap)
            return false;
        uint32_t w = ++weights[i];
        if (w > weights[i + 1])
            i = raise(i, w);
    }
    return true;
}

} // namespace

// The trees by their map's depth: what a walk mostly takes at once.
struct archive_decoder::tables {
    slot_tree literals{256, 6}, distances{30, 6}, lengths{64, 7}, counts{32, 6};
    std::array<std::array<uint8_t, 256>, 256> mtf;
    uint8_t ring[archive_window] = {};

    tables()
    {
        for (auto &t : mtf)
            for (int i = 0; i < 256; ++i)
                t[size_t(i)] = uint8_t(i);
    }
    uint8_t byte_of(uint8_t context, int rank) { return move_to_front(mtf[context], rank); }
};

archive_decoder::archive_decoder(uint32_t) : tables_(std::make_unique<tables>()) {}

archive_decoder::~archive_decoder() = default;

namespace {

// The decoder's hot state in locals, so that it lives in registers: the bit
// buffer (least significant bit next) and the block read.
struct bit_input {
    const uint8_t *in;
    size_t have;
    size_t load; // the next byte to load into the buffer
    uint64_t bits;
    unsigned nbits; // 0 to 63

    // Bytes begun: loaded, less the whole ones still in the buffer.
    size_t started() const { return load - nbits / 8; }

    // At least 56 bits; zeros past the block, which started() then shows.
    void refill()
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
            return;
        }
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
int symbol_by_rules(slot_tree &t, bit_input &b, bool &failed)
{
    const int cap = 2 * t.n;
    int i = t.root;
    for (int depth = 0; t.kids[2 * i + 1] != -1; ++depth) {
        if (depth >= cap) {
            failed = true;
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
        failed = true;
    return s;
}

// The climb of a mapped tree from slot i: by parents to the map, then by
// the map, each exchange's slot going on by its parent; the rules' climb
// once the map is gone or the cap is near.
__attribute__((always_inline)) inline bool climb_by_map(slot_tree &t, intptr_t i)
{
    const int cap = 4 * t.n;
    int steps = 0;
    uint32_t *const weights = t.weights;
    for (;;) {
        if (t.top_kind[i]) {
            if (steps + t.top_depth[i] >= cap)
                return t.climb(int(i), steps);
            unsigned place = t.top_place[i], from = place;
            for (;;) {
                uint32_t w = ++weights[i];
                if (w > weights[i + 1]) {
                    steps += int(std::bit_width(from) - std::bit_width(place)) + 1;
                    i = t.raise(int(i), w);
                    break;
                }
                place >>= 1;
                if (!place)
                    return true;
                i = t.top_slot[place];
            }
        } else {
            if (++steps > cap)
                return false;
            uint32_t w = ++weights[i];
            if (w > weights[i + 1])
                i = t.raise(int(i), w);
        }
        i = t.parents[i];
        if (i < 0)
            return true;
        if (!t.mapped())
            return t.climb(int(i), steps);
    }
}

// The same by the map: the first bits at once, the walk on below the map
// when the code is longer, the climb by the map. Without a map (a damaged
// tree), or with a walk longer than the bits at hand, by the rules.
__attribute__((always_inline)) inline int symbol(slot_tree &t, bit_input &b, bool &failed)
{
    if (!t.mapped())
        return symbol_by_rules(t, b, failed);
    if (b.nbits < 56)
        b.refill();
    uint64_t bits = b.bits;
    const slot_tree::top_entry e = t.top[bits & ((1u << t.top_bits) - 1)];
    intptr_t i = e.slot;
    unsigned d = e.bits;
    bits >>= d;
    if (!e.leaf) {
        // Slot i's left field is kids[2 i], its right one kids[2 i + 1]:
        // the row of the bit read is picked before the slot is known, so
        // that each level waits for one load only.
        const int16_t *const right = t.kids + 1;
        while (right[2 * i] != -1) {
            if (d == 56)
                return symbol_by_rules(t, b, failed);
            i = (t.kids + (bits & 1))[2 * i];
            bits >>= 1;
            ++d;
        }
    }
    b.bits = bits;
    b.nbits -= d;
    int s = t.kids[2 * i];
    // The halving and rebuild come first and redraw the map.
    if (t.weights[t.root] >= 0x3FFF) {
        if (!t.update(s))
            failed = true;
    } else if (!climb_by_map(t, i)) {
        failed = true;
    }
    return s;
}

// A count of 16 or more: v and the digits that follow it, with the escapes
// (symbol 31) before them; at most 7 escapes.
uint64_t escaped_count(slot_tree &counts, bit_input &b, bool &failed, int v)
{
    int k = 0;
    while (v == 31 && !failed) {
        if (++k > 7) {
            failed = true;
            break;
        }
        v = symbol(counts, b, failed);
    }
    uint64_t value = uint64_t(v - 16);
    if (v < 16)
        failed = true;
    for (int i = 0; i < k && !failed; ++i) {
        int digit = symbol(counts, b, failed);
        if (digit < 16)
            failed = true;
        value = value * 16 + uint64_t(digit - 16);
    }
    return value + 16;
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

} // namespace

size_t archive_decoder::decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity,
                               bool more_input)
{
    // Positions count from the start of this block; the reader presents the
    // unconsumed bytes again at the start of the next one. The bits of the
    // byte begun are in the buffer already.
    bit_input b{in, have, used, bits_, nbits_};
    tables &m = *tables_;
    uint8_t *const ring = m.ring;
    size_t write = size_t(write_), source = size_t(source_);
    uint8_t prev = ring[write ? write - 1 : archive_window - 1];
    size_t produced = 0;
    // Before each byte: with more input to come, at most 16 bytes may lie
    // ahead; without, a fetch past the end ends it (the byte is kept).
    const size_t stop = more_input ? (have > 16 ? have - 16 : 0) : have + 1;
    while (produced < capacity && !failed_) {
        size_t started = b.started();
        if (started >= stop) {
            if (started > have)
                underrun_ = true;
            break;
        }
        if (match_left_) {
            // A copy fetches nothing: the rest of the match (or what fits).
            // A source that overlaps the bytes being written repeats them.
            size_t n = std::min<size_t>(match_left_, capacity - produced);
            match_left_ -= uint32_t(n);
            uint8_t *o = out + produced;
            produced += n;
            while (n) {
                size_t run = std::min({n, size_t(archive_window) - source, size_t(archive_window) - write});
                uint8_t *to = ring + write;
                const uint8_t *from = ring + source;
                if (from + run <= to || to + run <= from) {
                    std::memcpy(to, from, run);
                    std::memcpy(o, from, run);
                } else {
                    for (size_t k = 0; k < run; ++k)
                        o[k] = to[k] = from[k];
                }
                o += run;
                n -= run;
                source += run;
                write += run;
                if (source == size_t(archive_window))
                    source = 0;
                if (write == size_t(archive_window))
                    write = 0;
            }
            prev = o[-1];
            continue;
        }
        uint8_t c;
        if (literals_left_) {
            --literals_left_;
            c = m.byte_of(prev, symbol(m.literals, b, failed_));
        } else {
            // The start of a group: a run count (unless its literals are
            // behind us), then a literal or the match.
            uint64_t count = 0;
            if (!after_literals_) {
                int v = symbol(m.counts, b, failed_);
                count = v < 16 ? uint64_t(v) : escaped_count(m.counts, b, failed_, v);
            }
            if (count) {
                after_literals_ = true;
                literals_left_ = count - 1;
                c = m.byte_of(prev, symbol(m.literals, b, failed_));
            } else {
                after_literals_ = false;
                int length = symbol(m.lengths, b, failed_);
                int code = symbol(m.distances, b, failed_);
                const distance_code &dc = distance_codes[size_t(code)];
                size_t d = dc.base | b.take(dc.extra);
                // The source lies d + 1 bytes back, at most 32768: a window
                // and a bit.
                source = write + 2 * size_t(archive_window) - 1 - d;
                source -= source >= 2 * size_t(archive_window) ? 2 * size_t(archive_window) : 0;
                source -= source >= size_t(archive_window) ? size_t(archive_window) : 0;
                // The first byte now; the rest after the margin is checked
                // again, as a byte at a time would.
                match_left_ = uint32_t(length + 2);
                c = ring[source];
                if (++source == size_t(archive_window))
                    source = 0;
            }
        }
        ring[write] = c;
        if (++write == size_t(archive_window))
            write = 0;
        out[produced++] = c;
        prev = c;
    }
    if (b.started() > have)
        underrun_ = true;
    size_t started = b.started();
    used = started < have ? started : have;
    // Only the bits of the byte begun carry over.
    nbits_ = b.nbits % 8;
    bits_ = b.bits & ((uint64_t(1) << nbits_) - 1);
    write_ = int(write);
    source_ = int(source);
    return produced;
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
