// The Windows 9x sub-entry record (see desktop/ras_subentry_record.h).
#include "desktop/ras_subentry_record.h"

#include <cstring>

namespace {

// Cuts the two texts out of a decoded record at fixed offsets and computes the byte that decodes
// it.
constexpr size_t record_min = 284;
constexpr size_t device_at = 25, number_at = 154, text_max = 128;

std::string text_at(const uint8_t *data, size_t at)
{
    const char *s = reinterpret_cast<const char *>(data + at);
    size_t n = 0;
    // The bound keeps unterminated texts inside the 284 bytes: the number's last possible byte is
    // 154 + 127 = 281.
    while (n < text_max && s[n])
        ++n;
    return std::string(s, n);
}

} // namespace

uint8_t ras_win9x_subentry_key(const std::wstring &key_name)
{
    unsigned sum = 0;
    for (wchar_t c : key_name)
        sum += unsigned(c) & 0xFF;
    // Only the low 8 bits count: "abc" sums to 294 and gives 38.
    return uint8_t(sum);
}

bool ras_win9x_subentry_parse(const uint8_t *data, size_t size, std::string &device, std::string &number)
{
    if (!data || size < record_min)
        return false;
    uint32_t record_size = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    if (record_size < record_min || record_size > size)
        return false;
    device = text_at(data, device_at);
    number = text_at(data, number_at);
    return true;
}
