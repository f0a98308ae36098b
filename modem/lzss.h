// The channel compression between two systems of this kind: an LZSS coder
// with a 4096-byte window and a binary search tree, wrapped in a
// byte-stuffed transparent mode.
//
// Stream: in transparent mode data bytes go as they are; a byte equal to the
// current escape goes as escape, 0x01; escape, 0x00 switches to compressed
// mode (both sides reset their dictionaries). Compressed mode is a bit
// stream, most significant bit first: 0 + 8 bits is a literal, 1 + 16 bits a
// match (upper 4 bits length - 3, lower 12 bits the window position); the
// length field 15 carries commands: 0xF000 back to transparent mode (window
// kept), 0xF001 dictionary reset and end of the block; after a command the
// encoder pads to a byte boundary with 0 bits. After every data byte equal
// to the escape, on both sides and in both modes, the escape moves on by
// 0x33.
//
// The encoder sends plainly while compression would not pay; every 2048
// bits of either cost it compares what the data cost plainly and packed and
// switches when the other form saves more than 32 bits.
//
// Pure code: no Windows call, no port. Output bytes go to a sink; the
// decoder reads from the record's input pointer and length.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t lzss_window = 4096;    // N
constexpr uint32_t lzss_lookahead = 17;   // F, the longest match
constexpr uint32_t lzss_nil = 4096;       // no tree node
constexpr uint32_t lzss_start_pos = 4079; // N - F
constexpr uint32_t lzss_check_bits = 2048;

// Where encoder output goes: put for each byte, kick after each group of
// bits (the transmit side starts).
struct lzss_sink {
    void (*put)(void *ctx, uint8_t byte);
    void (*kick)(void *ctx);
    void *ctx;
};

// One coder (encoder and decoder use the same record; the decoder only the
// window and its own fields).
struct lzss_coder {
    uint8_t window[lzss_window + 16]; // plus mirrors of positions 0-15
    uint16_t left[lzss_window + 1];
    uint16_t right[lzss_window + 257]; // 4097-4352: the roots, one per first byte
    uint16_t parent[lzss_window + 1];
    uint16_t match_pos;
    uint16_t match_len;
    uint8_t bit_byte;
    uint8_t bit_count;
    uint8_t escape;
    uint8_t mode; // 0 transparent, 1 compressed
    uint32_t plain_cost;
    uint32_t packed_cost;
    uint16_t dec_match_pos;
    uint16_t dec_match_left;
    uint16_t look_len;
    uint8_t first_fill;
    uint16_t r;
    uint16_t s;
    uint16_t taken;    // bytes taken of the current token
    uint16_t last_len; // the current token's length
    uint8_t dec_bits;
    uint32_t dec_buf;
    // The escape was the last byte of a block: the first byte of the next
    // decides.
    uint8_t dec_escape_pending;
    // Input of the decoder: the rest of the received block.
    const uint8_t *in_ptr;
    size_t in_len;
    // Commands the decoder did not know (after the escape in transparent
    // mode): their count and the last one.
    uint32_t bad_commands;
    uint32_t last_bad_command;
    // Told of each such command as it is read, when set (the caller's log);
    // lzss_start leaves it.
    void (*on_bad_command)(void *ctx, uint8_t code);
    void *bad_command_ctx;
};

// The coder for a new connection: bit state, escape, costs and decoder
// state cleared, dictionary reset (transparent mode).
void lzss_start(lzss_coder *c);
// Dictionary reset: tree links NIL, window 0-4078 blank, r = 4079, s = 0,
// look-ahead empty, first fill, match 0, transparent mode.
void lzss_reset(lzss_coder *c);

// Encoder: one byte of sent data.
void lzss_encode_byte(lzss_coder *c, const lzss_sink &out, uint8_t byte);
// Encoder: ends the current compressed block (at idle): the look-ahead is
// encoded, then 0xF001 and the padding; back to transparent mode. Nothing
// happens in transparent mode.
void lzss_flush(lzss_coder *c, const lzss_sink &out);
// Encoder: the bytes of sent data not yet in the output (the look-ahead of
// the compressed mode).
inline bool lzss_has_pending(const lzss_coder *c)
{
    return c->mode == 1 && c->look_len > 0;
}

// Decoder: the next decoded character (0-255), or -1 when the input
// (in_ptr, in_len) is used up; buffered bits and a pending escape stay for
// the next block.
int lzss_decode_char(lzss_coder *c);
// Decoder: a match is still being copied (characters come without input).
inline bool lzss_decoder_busy(const lzss_coder *c)
{
    return c->mode == 1 && c->dec_match_left > 0;
}
