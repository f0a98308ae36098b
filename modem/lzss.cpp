// The channel compression's LZSS coder (see modem/lzss.h).
#include "modem/lzss.h"

#include <cstring>

namespace {

// Codes and decodes a stream byte by byte, all state living in one lzss_coder that lzss_start must
// prepare. The encoder slides each byte through a ring window whose strings sit in search trees;
// inserting the string at r finds the longest match, which becomes the next token. It does this in
// transparent mode too, where tokens are only priced, so that the two forms can be compared. The
// decoder refills a window at the same positions, since matches name absolute ones. Both sides
// must see the same data bytes, or their escapes drift apart.
constexpr uint32_t mask = lzss_window - 1;
constexpr uint32_t shortest = 3;
constexpr uint16_t code_end_block = 0xF001;

// ---------------------------------------------------------------- tree

void tree_insert(lzss_coder *c, uint32_t r)
{
    // Comparisons run straight on without masking: for r = 4095 they read up to 4111, which is why
    // positions 0-15 are mirrored behind the window.
    const uint8_t *key = &c->window[r];
    // The root for first byte 65 is node 4097 + 65 = 4162. A root has only a right child, hence
    // cmp starts at 1.
    uint32_t p = lzss_window + 1 + key[0];
    int cmp = 1;
    c->right[r] = c->left[r] = uint16_t(lzss_nil);
    c->match_len = 0;
    for (;;) {
        if (cmp >= 0) {
            if (c->right[p] != lzss_nil) {
                p = c->right[p];
            } else {
                c->right[p] = uint16_t(r);
                c->parent[r] = uint16_t(p);
                return;
            }
        } else {
            if (c->left[p] != lzss_nil) {
                p = c->left[p];
            } else {
                c->left[p] = uint16_t(r);
                c->parent[r] = uint16_t(p);
                return;
            }
        }
        // All strings below one root share their first byte, so comparing starts at the second.
        uint32_t i = 1;
        for (; i < lzss_lookahead; ++i)
            if ((cmp = int(key[i]) - int(c->window[p + i])) != 0)
                break;
        // Only a longer match replaces the one found, so among equal lengths the node nearest the
        // root wins.
        if (i > c->match_len) {
            c->match_pos = uint16_t(p);
            c->match_len = uint16_t(i);
            if (i >= lzss_lookahead)
                break;
        }
    }
    // A full-length match: the new string takes the old node's place.
    c->parent[r] = c->parent[p];
    c->left[r] = c->left[p];
    c->right[r] = c->right[p];
    // A missing child is node 4096; its parent entry exists as a spare slot, so the write needs no
    // test.
    c->parent[c->left[p]] = uint16_t(r);
    c->parent[c->right[p]] = uint16_t(r);
    if (c->right[c->parent[p]] == p)
        c->right[c->parent[p]] = uint16_t(r);
    else
        c->left[c->parent[p]] = uint16_t(r);
    // A NIL parent marks p as out of the tree; when s later reaches p, tree_delete returns at
    // once.
    c->parent[p] = uint16_t(lzss_nil);
}

// Unlinks the string at p before its bytes are overwritten. With two children, its place goes to
// the largest node of the left subtree, which keeps the order of the tree.
void tree_delete(lzss_coder *c, uint32_t p)
{
    // Positions not yet inserted, or displaced by an equal string, are not in the tree.
    if (c->parent[p] == lzss_nil)
        return;
    uint32_t q;
    if (c->right[p] == lzss_nil) {
        q = c->left[p];
    } else if (c->left[p] == lzss_nil) {
        q = c->right[p];
    } else {
        q = c->left[p];
        if (c->right[q] != lzss_nil) {
            do
                q = c->right[q];
            while (c->right[q] != lzss_nil);
            // q has no right child, so its left subtree can take its place under its old parent.
            c->right[c->parent[q]] = c->left[q];
            c->parent[c->left[q]] = c->parent[q];
            c->left[q] = c->left[p];
            c->parent[c->left[p]] = uint16_t(q);
        }
        c->right[q] = c->right[p];
        c->parent[c->right[p]] = uint16_t(q);
    }
    // q may be NIL when p was a leaf; this then writes the spare entry.
    c->parent[q] = c->parent[p];
    if (c->right[c->parent[p]] == p)
        c->right[c->parent[p]] = uint16_t(q);
    else
        c->left[c->parent[p]] = uint16_t(q);
    c->parent[p] = uint16_t(lzss_nil);
}

// ---------------------------------------------------------------- encoder output

void put_bits(lzss_coder *c, const lzss_sink &out, uint32_t value, uint32_t count)
{
    while (count--) {
        // The highest of the count bits goes first: value 5 in 3 bits comes out as 1, 0, 1. An
        // unfinished byte waits in bit_byte for the next call.
        c->bit_byte = uint8_t(c->bit_byte << 1 | ((value >> count) & 1));
        if (++c->bit_count == 8) {
            out.put(out.ctx, c->bit_byte);
            c->bit_byte = 0;
            c->bit_count = 0;
        }
    }
    if (out.kick)
        out.kick(out.ctx);
}

void put_plain(const lzss_sink &out, uint8_t byte)
{
    out.put(out.ctx, byte);
    if (out.kick)
        out.kick(out.ctx);
}

// The token for the string at r; its bits are written in compressed mode
// only and count into the packed cost in both modes.
void encode_token(lzss_coder *c, const lzss_sink &out)
{
    uint32_t len = c->match_len;
    // During a flush the comparison also covers bytes behind the look-ahead's end; the token must
    // not claim them.
    if (len > c->look_len)
        len = c->look_len;
    if (len >= shortest) {
        if (c->mode == 1) {
            put_bits(c, out, 1, 1);
            // Length 5 at position 100 gives 2 << 12 | 100 = 0x2064. The longest match, 17, gives
            // a length field of 14, so 15 stays free for commands.
            put_bits(c, out, (len - shortest) << 12 | (c->match_pos & mask), 16);
        }
        c->packed_cost += 17;
    } else {
        len = 1;
        if (c->mode == 1) {
            put_bits(c, out, 0, 1);
            put_bits(c, out, c->window[c->r], 8);
        }
        c->packed_cost += 9;
    }
    // The next token is due when this many further bytes have moved r past the present one.
    c->last_len = uint16_t(len);
    c->taken = 0;
}

// The first fill is complete: the strings before r (the one furthest back
// first) and the string at r go into the tree, and the first token follows.
// The order decides which of equal strings stays in the tree (the one put
// in last), and so the positions the matches name.
void first_fill_done(lzss_coder *c, const lzss_sink &out)
{
    // With r = 4079 these are the blank strings at 4062 to 4078, so a run of spaces can match from
    // the first token on.
    for (uint32_t i = lzss_lookahead; i >= 1; --i)
        tree_insert(c, (c->r - i) & mask);
    tree_insert(c, c->r);
    c->first_fill = 0;
    encode_token(c, out);
}

void store_at_s(lzss_coder *c, uint8_t byte)
{
    c->window[c->s] = byte;
    if (c->s < 16)
        c->window[c->s + lzss_window] = byte;
}

} // namespace

// Leaves the escape, the costs and the bit state alone: the escape runs on across blocks. The mode
// becomes transparent, so a caller that wants compressed mode must set it afterwards.
void lzss_reset(lzss_coder *c)
{
    for (uint32_t i = 0; i <= lzss_window; ++i)
        c->left[i] = c->parent[i] = uint16_t(lzss_nil);
    // This array is longer than the others because the 256 roots follow the NIL entry.
    for (uint32_t i = 0; i < lzss_window + 257; ++i)
        c->right[i] = uint16_t(lzss_nil);
    memset(c->window, ' ', lzss_start_pos);
    // The mirrors of positions 0-15 are blank as the positions are.
    memset(c->window + lzss_window, ' ', 16);
    c->r = uint16_t(lzss_start_pos);
    c->s = 0;
    c->look_len = 0;
    c->first_fill = 1;
    c->match_pos = c->match_len = 0;
    c->taken = c->last_len = 0;
    c->dec_match_left = c->dec_match_pos = 0;
    c->mode = 0;
}

void lzss_start(lzss_coder *c)
{
    c->bit_byte = c->bit_count = 0;
    c->escape = 0;
    c->plain_cost = c->packed_cost = 0;
    c->dec_bits = 0;
    c->dec_buf = 0;
    c->dec_escape_pending = 0;
    c->in_ptr = nullptr;
    c->in_len = 0;
    c->bad_commands = 0;
    c->last_bad_command = 0;
    lzss_reset(c);
}

// ---------------------------------------------------------------- encoder

void lzss_encode_byte(lzss_coder *c, const lzss_sink &out, uint8_t byte)
{
    // Checked before the byte is handled, so a switch falls between two data bytes and this byte
    // already travels in the new form.
    if (c->plain_cost >= lzss_check_bits || c->packed_cost >= lzss_check_bits) {
        if (c->mode == 0) {
            // At a plain cost of 2048, the packed cost must be below 2016 to switch. The margin
            // keeps near-equal costs from causing a switch.
            if (c->packed_cost + 32 < c->plain_cost) {
                put_plain(out, c->escape);
                put_plain(out, 0x00);
                // The look-ahead dropped here has already gone out plainly, so no data is lost.
                lzss_reset(c);
                c->mode = 1;
            }
        } else if (c->plain_cost + 32 < c->packed_cost) {
            lzss_flush(c, out);
        }
        c->plain_cost = c->packed_cost = 0;
    }
    if (c->mode == 0) {
        put_plain(out, byte);
        if (byte == c->escape)
            put_plain(out, 0x01);
    }
    // The escape moves only after the stuffing above has compared with the old value. The extra 8
    // bits are the cost of the 0x01.
    if (byte == c->escape) {
        c->plain_cost += 8;
        c->escape = uint8_t(c->escape + 0x33);
    }
    c->plain_cost += 8;

    if (c->first_fill) {
        // The first 17 bytes fill positions 4079 to 4095, so no wrap or mirror is involved.
        c->window[c->r + c->look_len] = byte;
        if (++c->look_len == lzss_lookahead)
            first_fill_done(c, out);
        return;
    }
    // The string at s must leave the tree while its bytes still stand; the store changes the order
    // it was filed under.
    tree_delete(c, c->s);
    store_at_s(c, byte);
    c->s = uint16_t((c->s + 1) & mask);
    c->r = uint16_t((c->r + 1) & mask);
    // From here s is 17 positions ahead of r, modulo 4096, so the string at r is complete only now
    // that the new byte is stored.
    tree_insert(c, c->r);
    if (++c->taken >= c->last_len)
        encode_token(c, out);
}

void lzss_flush(lzss_coder *c, const lzss_sink &out)
{
    if (c->mode != 1)
        return;
    if (c->first_fill && c->look_len > 0) {
        // A block shorter than 17 bytes has no tree or token yet; both are made from what is
        // there.
        first_fill_done(c, out);
    }
    // The rest of the look-ahead, token by token.
    while (c->look_len > 0) {
        // Moves r to the end of the token already written. No byte comes in, so the look-ahead
        // shrinks, and an empty one is not inserted.
        while (c->taken < c->last_len && c->look_len > 0) {
            tree_delete(c, c->s);
            c->s = uint16_t((c->s + 1) & mask);
            c->r = uint16_t((c->r + 1) & mask);
            if (--c->look_len)
                tree_insert(c, c->r);
            ++c->taken;
        }
        if (c->look_len > 0)
            encode_token(c, out);
    }
    put_bits(c, out, 1, 1);
    put_bits(c, out, code_end_block, 16);
    if (c->bit_count)
        put_bits(c, out, 0, 8 - c->bit_count);
    // Padding has emptied the bit byte, so the plain bytes that follow start on a byte boundary.
    lzss_reset(c);
}

// ---------------------------------------------------------------- decoder

namespace {

bool next_input(lzss_coder *c, uint8_t &byte)
{
    if (!c->in_len || !c->in_ptr)
        return false;
    byte = *c->in_ptr++;
    --c->in_len;
    return true;
}

void dec_store(lzss_coder *c, uint8_t byte)
{
    c->window[c->r] = byte;
    c->r = uint16_t((c->r + 1) & mask);
}

void dec_reset(lzss_coder *c)
{
    lzss_reset(c);
    c->dec_bits = 0;
    c->dec_buf = 0;
}

// A token of the bit stream: 0 literal (value the byte), 1 code, -1 wait.
int get_token(lzss_coder *c, uint32_t &value)
{
    uint8_t b;
    // At most 16 bits are held before a read, so 24 are the most after it and the mask loses
    // nothing. Input taken here counts as used even if its token is incomplete.
    while (c->dec_bits < 17 && next_input(c, b)) {
        c->dec_buf = (c->dec_buf << 8 | b) & 0xFFFFFFu;
        c->dec_bits = uint8_t(c->dec_bits + 8);
    }
    if (!c->dec_bits)
        return -1;
    const uint32_t top = (c->dec_buf >> (c->dec_bits - 1)) & 1;
    if (!top && c->dec_bits >= 9) {
        c->dec_bits = uint8_t(c->dec_bits - 9);
        value = (c->dec_buf >> c->dec_bits) & 0xFF;
        return 0;
    }
    if (top && c->dec_bits >= 17) {
        c->dec_bits = uint8_t(c->dec_bits - 17);
        value = (c->dec_buf >> c->dec_bits) & 0xFFFF;
        return 1;
    }
    return -1;
}

// The encoder moves its escape as a byte enters, the decoder as it comes out; they agree again at
// the block's end, when the look-ahead is empty.
uint8_t moved_escape(lzss_coder *c, uint8_t byte)
{
    if (byte == c->escape)
        c->escape = uint8_t(c->escape + 0x33);
    return byte;
}

} // namespace

int lzss_decode_char(lzss_coder *c)
{
    // Each turn of the loop takes input or ends: bounded by the block.
    for (;;) {
        if (c->mode == 0) {
            uint8_t b;
            if (!c->dec_escape_pending) {
                if (!next_input(c, b))
                    return -1;
                if (b != c->escape) {
                    dec_store(c, b);
                    return b;
                }
                c->dec_escape_pending = 1;
            }
            // After the escape the next byte decides, also when it comes
            // with the next block.
            if (!next_input(c, b))
                return -1;
            c->dec_escape_pending = 0;
            if (b == 1) {
                const uint8_t e = c->escape;
                // The escape itself is the data byte; the 0x01 is dropped, and the escape moves as
                // it did in the encoder.
                dec_store(c, e);
                c->escape = uint8_t(e + 0x33);
                return e;
            }
            if (b == 0) {
                // The reset sets transparent mode, so the mode has to be set after it.
                dec_reset(c);
                c->mode = 1;
                continue;
            }
            ++c->bad_commands;
            c->last_bad_command = b;
            if (c->on_bad_command)
                c->on_bad_command(c->bad_command_ctx, b);
            continue;
        }
        if (c->dec_match_left) {
            // Read before the store and one byte at a time, so a match may overlap its own output:
            // distance 1 repeats the last byte.
            const uint8_t b = moved_escape(c, c->window[c->dec_match_pos]);
            c->dec_match_pos = uint16_t((c->dec_match_pos + 1) & mask);
            --c->dec_match_left;
            dec_store(c, b);
            return b;
        }
        uint32_t value = 0;
        const int kind = get_token(c, value);
        if (kind < 0)
            return -1;
        if (kind == 0) {
            const uint8_t b = moved_escape(c, uint8_t(value));
            dec_store(c, b);
            return b;
        }
        // Up to 7 bits can remain after a 17-bit code, all from its last byte, so clearing them
        // drops just the padding.
        if (value == code_end_block) {
            // The encoder's flush leaves it in transparent mode: so does
            // the decoder (the reset's mode).
            dec_reset(c);
            continue;
        }
        if (value == 0xF000) {
            c->dec_bits = 0;
            c->dec_buf = 0;
            c->mode = 0;
            continue;
        }
        // No byte is returned yet; the next turn copies the first. 0x2064 gives 2 + 3 = 5 bytes
        // from position 100.
        c->dec_match_left = uint16_t((value >> 12) + shortest);
        c->dec_match_pos = uint16_t(value & mask);
    }
}
