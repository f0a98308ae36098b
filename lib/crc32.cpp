/*
 * Computes CRC-32 a byte at a time from a table built at compile time, and folds the result to 16
 * bits.
 */
#include "lib/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // For i = 0x80 seven shifts bring the bit down to 1 and the eighth step gives 0xEDB88320,
        // which is table[0x80].
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> table = make_table();

} // namespace

uint32_t crc32_update(const void *data, size_t length, uint32_t crc)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32_of(const void *data, size_t length)
{
    // Empty input leaves the start value as it is, so its CRC is 0.
    return ~crc32_update(data, length, 0xFFFFFFFFu);
}

uint16_t crc16_fold(const void *data, size_t length)
{
    uint32_t c = crc32_of(data, length);
    return static_cast<uint16_t>((c ^ (c >> 16)) & 0xFFFF);
}
