#include "lib/checksum.h"
#include "lib/early_init.h"

#include <bit>
#include <cstring>

uint16_t fcs16_table[256];

uint16_t fcs16_update_bitwise(uint16_t fcs, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        fcs ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            fcs = (fcs & 1) ? uint16_t((fcs >> 1) ^ 0x8408) : uint16_t(fcs >> 1);
    }
    return fcs;
}

void fcs16_table_init()
{
    // Entry i: start from i and shift right eight times, XOR-ing 0x8408
    // whenever the bit shifted out was 1.
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t b = uint8_t(i);
        fcs16_table[i] = fcs16_update_bitwise(0, &b, 1);
    }
}

namespace {
struct fcs16_table_builder {
    fcs16_table_builder() { fcs16_table_init(); }
};
ZV_INIT(zv_init_fcs_table) fcs16_table_builder fcs16_table_built;
} // namespace

uint16_t fcs16_update(uint16_t fcs, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        fcs = uint16_t((fcs >> 8) ^ fcs16_table[(fcs ^ data[i]) & 0xFF]);
    return fcs;
}

bool fcs16_check(const uint8_t *frame, size_t length)
{
    return fcs16_update(fcs16_start, frame, length) == fcs16_good_residue;
}

namespace {

uint16_t load16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void store16(uint8_t *p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// End-around carry down to 16 bits; 0 only for a sum of zeros.
uint16_t fold(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// One's-complement sum of the buffer as big-endian words, folded.
// The sum does not depend on byte order except for a final swap (RFC 1071),
// so it adds the buffer in native 32-bit pieces into a 64-bit accumulator
// and swaps the folded result on a little-endian machine.
uint16_t ones_sum(const uint8_t *p, size_t n)
{
    uint64_t sum = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        sum += (v & 0xFFFFFFFF) + (v >> 32);
    }
    for (; n >= 2; p += 2, n -= 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        sum += v;
    }
    if (n) {
        uint8_t pad[2] = {p[0], 0};
        uint16_t v;
        memcpy(&v, pad, 2);
        sum += v;
    }
    uint16_t s = fold(sum);
    if constexpr (std::endian::native == std::endian::little)
        s = uint16_t(s << 8 | s >> 8);
    return s;
}

// RFC 1624, equation 3: HC' = ~(~HC + ~m + m').
void checksum_adjust(uint8_t *checksum_field, uint16_t m, uint16_t m_new)
{
    uint32_t sum = uint16_t(~load16(checksum_field)) + uint32_t(uint16_t(~m)) + m_new;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    store16(checksum_field, uint16_t(~sum));
}

// Length of the IP header at ip when it and transport_length bytes after it
// fit in available bytes; 0 when they do not.
size_t pseudo_header_fits(const uint8_t *ip, size_t available, size_t transport_length)
{
    if (!ip || available < 20)
        return 0;
    size_t header = size_t(ip[0] & 0x0F) * 4;
    if (header < 20 || header > available || transport_length > available - header ||
        transport_length > 0xFFFF)
        return 0;
    return header;
}

bool inside(const uint8_t *base, size_t length, const uint8_t *p, size_t bytes)
{
    // Compared as addresses: p may be any pointer the caller has.
    uintptr_t b = uintptr_t(base), q = uintptr_t(p);
    return q >= b && length >= bytes && q - b <= length - bytes;
}

} // namespace

uint16_t inet_checksum(const uint8_t *data, size_t length)
{
    return uint16_t(~ones_sum(data, length));
}

void inet_checksum_store(uint8_t *data, size_t length, uint8_t *field)
{
    store16(field, 0);
    store16(field, inet_checksum(data, length));
}

int inet_checksum_pseudo(const uint8_t *ip, size_t available, size_t transport_length)
{
    size_t header = pseudo_header_fits(ip, available, transport_length);
    if (!header)
        return -1;
    uint64_t sum = uint64_t(load16(ip + 12)) + load16(ip + 14) + load16(ip + 16) + load16(ip + 18) +
                   ip[9] + transport_length + ones_sum(ip + header, transport_length);
    return uint16_t(~fold(sum));
}

int inet_checksum_pseudo_store(uint8_t *ip, size_t available, size_t transport_length,
                               uint8_t *field)
{
    size_t header = pseudo_header_fits(ip, available, transport_length);
    if (!header || !inside(ip + header, transport_length, field, 2))
        return -1;
    store16(field, 0);
    int value = inet_checksum_pseudo(ip, available, transport_length);
    store16(field, unsigned(value));
    return value;
}

void inet_checksum_replace_word(uint8_t *word, uint16_t new_value, uint8_t *checksum_field)
{
    uint16_t old = load16(word);
    store16(word, new_value);
    checksum_adjust(checksum_field, old, new_value);
}

bool inet_checksum_replace16(uint8_t *packet, size_t length, uint8_t *field, uint16_t new_value,
                             uint8_t *checksum_field)
{
    if (!packet || !inside(packet, length, field, 2) || !inside(packet, length, checksum_field, 2) ||
        (checksum_field - packet) % 2)
        return false;
    if ((field - packet) % 2 == 0) {
        inet_checksum_replace_word(field, new_value, checksum_field);
        return true;
    }
    // The field's first byte is the low half of one word (the byte before it
    // is the high half), its second byte the high half of the next.
    uint8_t high = uint8_t(new_value >> 8), low = uint8_t(new_value);
    uint8_t before = field[-1];
    checksum_adjust(checksum_field, uint16_t(before << 8 | field[0]), uint16_t(before << 8 | high));
    field[0] = high;
    uint8_t after = field + 2 < packet + length ? field[2] : 0;
    checksum_adjust(checksum_field, uint16_t(field[1] << 8 | after), uint16_t(low << 8 | after));
    field[1] = low;
    return true;
}
