#include "setup/install/archive_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

constexpr uint32_t free_weight = 0xFFFF;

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

bool huff_tree::rebuild()
{
    ++rebuilds;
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
    if (nodes[size_t(root)].weight >= 0x3FFF) {
        for (int s = 0; s < n; ++s) {
            node &x = nodes[size_t(leaf[size_t(s)])];
            x.weight = x.weight / 2 + 1;
        }
        if (!rebuild())
            return false;
    }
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

uint8_t archive_model::byte_of(uint8_t context, int rank)
{
    auto &t = mtf[context];
    uint8_t b = t[size_t(rank)];
    std::memmove(&t[1], &t[0], size_t(rank));
    t[0] = b;
    return b;
}

int archive_distance_extra(int code) { return code < 4 ? 0 : code / 2 - 1; }

uint32_t archive_distance_base(int code) { return code < 4 ? uint32_t(code) : uint32_t(2 + (code & 1)) << (code / 2 - 1); }

int archive_distance_code(uint32_t d)
{
    int c = 0;
    while (c < 29 && archive_distance_base(c + 1) <= d)
        ++c;
    return c;
}

archive_decoder::archive_decoder(uint32_t) : ring_(size_t(archive_window), 0) {}

int archive_decoder::bit()
{
    mask_ <<= 1;
    if (mask_ < 256)
        return (cur_ & mask_) ? 1 : 0;
    if (pos_ < have_) {
        cur_ = in_[pos_];
    } else {
        cur_ = 0;
        underrun_ = true;
    }
    ++pos_;
    mask_ = 1;
    return int(cur_ & 1);
}

int archive_decoder::symbol(huff_tree &t)
{
    int i = t.root;
    for (int depth = 0; t.nodes[size_t(i)].right != -1; ++depth) {
        if (depth >= 2 * t.n) {
            failed_ = true;
            return 0;
        }
        i = bit() ? t.nodes[size_t(i)].right : t.nodes[size_t(i)].left;
    }
    int s = t.nodes[size_t(i)].left;
    if (!t.update(s))
        failed_ = true;
    return s;
}

int archive_decoder::byte()
{
    uint8_t out;
    if (!match_left_ && !literals_left_) {
        uint64_t count = 0;
        if (!after_literals_) {
            int v = symbol(model_.counts);
            if (v < 16) {
                count = uint64_t(v);
            } else {
                int k = 0;
                while (v == 31 && !failed_) {
                    if (++k > 7) {
                        failed_ = true;
                        break;
                    }
                    v = symbol(model_.counts);
                }
                uint64_t value = uint64_t(v - 16);
                if (v < 16)
                    failed_ = true;
                for (int i = 0; i < k && !failed_; ++i) {
                    int digit = symbol(model_.counts);
                    if (digit < 16)
                        failed_ = true;
                    value = value * 16 + uint64_t(digit - 16);
                }
                count = value + 16;
            }
        }
        if (count > 0) {
            after_literals_ = true;
            literals_left_ = count - 1;
            out = model_.byte_of(ring_[size_t((write_ + archive_window - 1) % archive_window)], symbol(model_.literals));
        } else {
            after_literals_ = false;
            int m = symbol(model_.lengths);
            match_left_ = uint32_t(m + 2);
            int c = symbol(model_.distances);
            uint32_t d = archive_distance_base(c);
            for (int b = 0; b < archive_distance_extra(c); ++b)
                d |= uint32_t(bit()) << b;
            source_ = int((int64_t(write_) - 1 - int64_t(d) + 2 * int64_t(archive_window)) % archive_window);
            out = ring_[size_t(source_)];
            source_ = (source_ + 1) % archive_window;
        }
    } else if (literals_left_) {
        --literals_left_;
        out = model_.byte_of(ring_[size_t((write_ + archive_window - 1) % archive_window)], symbol(model_.literals));
    } else {
        out = ring_[size_t(source_)];
        source_ = (source_ + 1) % archive_window;
        --match_left_;
    }
    ring_[size_t(write_)] = out;
    write_ = (write_ + 1) % archive_window;
    return out;
}

size_t archive_decoder::decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity,
                               bool more_input)
{
    // Positions count from the start of this block; the reader presents the
    // unconsumed bytes again at the start of the next one.
    in_ = in;
    have_ = have;
    pos_ = used;
    size_t produced = 0;
    while (produced < capacity && !failed()) {
        if (more_input && pos_ + 16 >= have_)
            break;
        out[produced++] = uint8_t(byte());
        if (!more_input && pos_ > have_)
            break;
    }
    used = pos_ < have_ ? pos_ : have_;
    return produced;
}

bool archive_decode_blocks(const std::vector<uint8_t> &packed, size_t size, size_t block, std::vector<uint8_t> &out)
{
    block = std::max<size_t>(block, 17);
    archive_decoder d{uint32_t(size)};
    std::vector<uint8_t> in(block), buf(block);
    size_t next = 0, have = 0;
    out.clear();
    for (;;) {
        size_t got = std::min(block - have, packed.size() - next);
        if (got)
            std::memcpy(in.data() + have, packed.data() + next, got);
        next += got;
        have += got;
        if (next == packed.size())
            break;
        size_t used = 0;
        for (;;) {
            size_t n = d.decode(in.data(), have, used, buf.data(), buf.size(), true);
            out.insert(out.end(), buf.begin(), buf.begin() + long(n));
            if (!n || d.failed() || out.size() > size)
                break;
        }
        if (d.failed() || out.size() > size)
            return false;
        std::memmove(in.data(), in.data() + used, have - used);
        have -= used;
    }
    size_t used = 0;
    while (out.size() < size && !d.failed()) {
        size_t n = d.decode(in.data(), have, used, buf.data(), std::min(buf.size(), size - out.size()), false);
        if (!n)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    }
    return !d.failed() && out.size() == size;
}

