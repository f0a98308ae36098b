// The shared line's address block (see capi/line_share_block.h).
#include "capi/line_share_block.h"

#include <cstring>

size_t linkshare_number_block(const char *msn, const char *dialled, uint16_t s45, uint16_t s46,
                              const uint8_t *extra, size_t extra_len, uint8_t *out)
{
    size_t m = msn ? strlen(msn) : 0;
    size_t n = dialled ? strlen(dialled) : 0;
    size_t pos = 1;
    out[pos++] = uint8_t(s45 & 1);
    out[pos++] = uint8_t(s46 & 0xFF);
    out[pos++] = uint8_t(s46 >> 8);
    if (s46 == 0) {
        // A nibble counts at most 15 digits: a longer number would announce
        // the wrong count (16 as 0, an MSN spilling into the number's).
        if (m > linkshare_digits_max || n > linkshare_digits_max)
            return 0;
        out[pos++] = uint8_t(n | m << 4);
        size_t digits = 0;
        auto put = [&](char c) {
            uint8_t d = uint8_t(c) & 0x0F;
            if (digits % 2 == 0)
                out[pos] = uint8_t(d << 4);
            else
                out[pos++] |= d;
            ++digits;
        };
        for (size_t i = 0; i < m; ++i)
            put(msn[i]);
        for (size_t i = 0; i < n; ++i)
            put(dialled[i]);
        if (digits % 2)
            ++pos;
        out[pos++] = 0;
    }
    if (extra_len) {
        if (pos + 1 + extra_len > linkshare_block_max || extra_len > 255)
            return 0;
        out[pos++] = uint8_t(extra_len);
        memcpy(out + pos, extra, extra_len);
        pos += extra_len;
    }
    out[0] = uint8_t(pos - 1);
    return pos;
}

bool linkshare_extra_match(const uint8_t *ncpi, size_t len, const uint8_t *extra, size_t extra_len)
{
    if (!extra_len || len < 4)
        return true;
    size_t lengths = ncpi[3];
    size_t d = ((lengths & 0x0F) + (lengths >> 4) + 1) / 2;
    if (len <= d + 5)
        return true;
    // Flags, two bytes, the lengths, d digit bytes, the zero byte: the count.
    size_t at = 4 + d + 1;
    size_t count = ncpi[at];
    if (count == 0)
        return true;
    if (count != extra_len || at + 1 + count > len)
        return false;
    return memcmp(ncpi + at + 1, extra, count) == 0;
}
