/*
 * Unpacks one stream a bit at a time, updating each Huffman tree after every symbol read from it,
 * and checks the result against the fast decoder. decode() calls byte() for each output byte;
 * byte() takes it from a literal run or a match, reading through symbol() and bit(). The run
 * lengths, the ring and the half-read input byte live in members, so a stream can be split across
 * calls. The comparison gives both decoders identical calls and stops at the first difference.
 */
#include "testtools/archive_reference_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Bits come lowest first. mask_ starts at 128, so the very first call shifts it to 256 and loads a
// byte. Past the end it yields zeros but still advances pos_, which lets decode() see the overrun.
int archive_reference_decoder::bit()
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

int archive_reference_decoder::symbol(huff_tree &t)
{
    int i = t.root;
    // A node whose right is -1 is a leaf, with the symbol in left. The depth bound turns a damaged
    // tree into a failure instead of an endless walk.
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

uint8_t archive_reference_decoder::byte()
{
    const int window = archive_window;
    uint8_t out;
    if (!match_left_ && !literals_left_) {
        uint64_t count = 0;
        // A match always follows a literal run, so no count is read then. After a match, a count
        // of 0 means another match.
        if (!after_literals_) {
            int v = symbol(model_.counts);
            if (v < 16) {
                count = uint64_t(v);
            } else {
                int k = 0;
                // Each leading 31 adds one base-16 digit, at most seven. Symbols 31, 18, 21 give k
                // = 1, value 2, then 2 * 16 + 5 = 37 and a count of 53; a lone 20 gives 20.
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
            out = model_.byte_of(ring_[size_t((write_ + window - 1) % window)], symbol(model_.literals));
        } else {
            after_literals_ = false;
            // This call returns the first byte itself, so match_left_ is one less than the match
            // length: symbol 0 is a match of 3.
            match_left_ = uint32_t(symbol(model_.lengths) + 2);
            int c = symbol(model_.distances);
            uint32_t d = archive_distance_base(c);
            for (int b = 0; b < archive_distance_extra(c); ++b)
                d |= uint32_t(bit()) << b;
            // Distance 0 is the byte just written. The two added windows keep the left side of %
            // from going negative: write_ 0 with d 0 gives window - 1.
            source_ = int((int64_t(write_) - 1 - int64_t(d) + 2 * int64_t(window)) % window);
            out = ring_[size_t(source_)];
            source_ = (source_ + 1) % window;
        }
    } else if (literals_left_) {
        --literals_left_;
        out = model_.byte_of(ring_[size_t((write_ + window - 1) % window)], symbol(model_.literals));
    } else {
        out = ring_[size_t(source_)];
        source_ = (source_ + 1) % window;
        --match_left_;
    }
    // Stored before the next byte is produced, so a match may overlap its own output; distance 0
    // repeats the last byte.
    ring_[size_t(write_)] = out;
    write_ = (write_ + 1) % window;
    return out;
}

size_t archive_reference_decoder::decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out,
                                         size_t capacity, bool more_input)
{
    in_ = in;
    have_ = have;
    pos_ = used;
    size_t produced = 0;
    while (produced < capacity && !failed()) {
        // With more to come, a byte is begun only while over 16 input bytes are unread: with have_
        // 17, at pos_ 0 but not at 1.
        if (more_input && pos_ + 16 >= have_)
            break;
        out[produced++] = byte();
        if (!more_input && pos_ > have_)
            break;
    }
    // A byte partly read into cur_ counts as used, so the next call must continue from here.
    used = pos_ < have_ ? pos_ : have_;
    return produced;
}

std::string archive_compare_decoders(const std::vector<uint8_t> &packed, size_t size, size_t block, uint32_t seed,
                                     std::vector<uint8_t> *out, bool *failed, archive_model *model)
{
    // With 16 bytes or fewer decode() would wait for more input, and a smaller block could never
    // supply it.
    block = std::max<size_t>(block, 17);
    archive_decoder fast{uint32_t(size)};
    archive_reference_decoder rules;
    std::vector<uint8_t> in(block), a(block), b(block);
    size_t next = 0, have = 0, total = 0, calls = 0;
    uint32_t x = seed;
    auto room = [&](size_t most) {
        if (!seed)
            return most;
        x = x * 1103515245u + 12345u;
        // About a third of the calls get 1 to most bytes; most must not be 0.
        return (x >> 8) % 3 ? most : 1 + (x >> 16) % most;
    };
    std::string why;
    if (out)
        out->clear();
    // One call of each on the same input; false when they differ.
    auto step = [&](size_t &used, size_t capacity, bool more) {
        size_t used_rules = used;
        size_t n = fast.decode(in.data(), have, used, a.data(), capacity, more);
        size_t m = rules.decode(in.data(), have, used_rules, b.data(), capacity, more);
        ++calls;
        // The lengths are compared first, so memcmp sees only bytes that both wrote.
        if (n != m || used != used_rules || fast.failed() != rules.failed() || std::memcmp(a.data(), b.data(), n)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "call %zu after %zu bytes: %zu/%zu bytes, used %zu/%zu, failed %d/%d (room %zu, have %zu%s)",
                          calls, total, n, m, used, used_rules, int(fast.failed()), int(rules.failed()), capacity,
                          have, more ? ", more to come" : "");
            why = text;
            return false;
        }
        if (out)
            out->insert(out->end(), a.begin(), a.begin() + long(n));
        total += n;
        return true;
    };
    bool done = false;
    for (;;) {
        size_t got = std::min(block - have, packed.size() - next);
        if (got)
            std::memcpy(in.data() + have, packed.data() + next, got);
        next += got;
        have += got;
        if (!got || next == packed.size())
            break;
        size_t used = 0;
        for (;;) {
            size_t before = total;
            if (!step(used, room(block), true))
                return why;
            // A call without output or failure leaves at most 16 bytes unread, so the next top-up
            // finds room in the block.
            if (total == before || fast.failed() || total > size)
                break;
        }
        if (fast.failed() || total > size) {
            done = true;
            break;
        }
        std::memmove(in.data(), in.data() + used, have - used);
        have -= used;
    }
    size_t used = 0;
    while (!done && total < size && !fast.failed()) {
        size_t before = total;
        if (!step(used, std::min(room(block), size - total), false))
            return why;
        if (total == before)
            break;
    }
    // A mismatch returns earlier and leaves *failed and *model untouched.
    if (failed)
        *failed = fast.failed();
    if (model)
        *model = rules.model();
    return why;
}
