// The message-waiting record (see modem/mwi_record.h).
#include "modem/mwi_record.h"

namespace {

uint16_t le16(const uint8_t *b)
{
    return uint16_t(b[0] | b[1] << 8);
}

// The content of the structure at `at` of [0, len): false when its length
// byte or its content lies outside.
bool structure_at(const uint8_t *b, size_t len, size_t at, size_t &start, size_t &size)
{
    if (at >= len)
        return false;
    size = b[at];
    start = at + 1;
    if (size == 0xFF)
        return false; // the long form is not used here
    return start + size <= len;
}

} // namespace

bool mwi_record_read(const uint8_t *params, size_t len, bool national_prefix, mwi_record &out)
{
    out = mwi_record{};
    // A refused suspend (the other selector-3 answer) is the dispatcher's.
    if (!params || len < 3 || le16(params) != 3)
        return false;
    size_t at = 0, n = 0;
    if (!structure_at(params, len, 2, at, n) || n < 2)
        return false;
    const uint8_t *f = params + at;
    if (le16(f) != 0x8014 || n < 14)
        return false;
    // Service, count, status and reference, then the number structure.
    out.service = le16(f + 3);
    out.count = uint32_t(le16(f + 5)) | uint32_t(le16(f + 7)) << 16;
    out.status = int16_t(le16(f + 9));
    out.reference = le16(f + 11);
    size_t ns = 0, nn = 0;
    if (!structure_at(f, n, 13, ns, nn) || nn <= 3)
        return false;
    out.number.assign(reinterpret_cast<const char *>(f + ns + 3), nn - 3);
    if (f[ns] == 1 && national_prefix && !out.number.empty() && out.number[0] != '0') {
        const unsigned kind = (f[ns + 1] >> 4) & 7;
        if (kind == 1)
            out.number.insert(0, "00");
        else if (kind == 2)
            out.number.insert(0, "0");
    }
    size_t ss = 0, sn = 0, ts = 0, tn = 0;
    if (structure_at(f, n, ns + nn, ss, sn) && structure_at(f, n, ss + sn, ts, tn) && tn > 1)
        out.text.assign(reinterpret_cast<const char *>(f + ts + 1), tn - 1);
    return true;
}
