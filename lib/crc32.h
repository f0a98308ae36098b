// CRC-32 (IEEE 802.3, as zip and gzip use it) and its 16-bit fold, the check
// of every package archive record. Pure code: builds natively too.
#pragma once

#include <cstddef>
#include <cstdint>

// The plain table-driven update, without the initial and final complement
// (callers start from 0xFFFFFFFF and complement the result).
uint32_t crc32_update(const void *data, size_t length, uint32_t crc);
// The complete CRC-32 of the bytes.
uint32_t crc32_of(const void *data, size_t length);
// (CRC XOR (CRC >> 16)) AND 0xFFFF of the complete CRC-32.
uint16_t crc16_fold(const void *data, size_t length);
