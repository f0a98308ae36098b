// The address block that a port on a shared line puts into the NCPI of its
// CONNECT_B3_REQ, and the check of a peer's block against a port's extra
// bytes. The block: length byte, flags (S45 bit 0), two bytes from S46; when
// S46 is 0 the address follows: one byte with the dialled number's digit
// count in the low and the MSN's in the high nibble, the digits packed two
// to a byte (high nibble first, MSN digits first), one zero byte; then the
// port's extra bytes as their count and the bytes.
//
// Pure byte work, no Win32 call; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Digits that a nibble of the address block can count.
constexpr size_t linkshare_digits_max = 15;
// Room for the longest block.
constexpr size_t linkshare_block_max = 64;

// Builds the block into out (room for linkshare_block_max bytes): its bytes
// including the length byte, or 0 when the number or the MSN has more digits
// than a nibble counts or the extra bytes do not fit.
size_t linkshare_number_block(const char *msn, const char *dialled, uint16_t s45, uint16_t s46,
                              const uint8_t *extra, size_t extra_len, uint8_t *out);

// A peer's NCPI (the structure's content, without its length byte) matches
// the port's extra bytes: true for a port without extra bytes, an NCPI of
// fewer than 4 bytes or not longer than the address, or an extra count of
// 0; otherwise the count and the bytes must equal the port's. A block that
// claims more than it holds matches nothing.
bool linkshare_extra_match(const uint8_t *ncpi, size_t len, const uint8_t *extra, size_t extra_len);
