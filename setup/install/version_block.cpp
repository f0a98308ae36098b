#include "setup/install/version_block.h"

#include <cstring>

namespace {

const char *const keys[vb_field_count] = {"VeRsIoN=", "DeScRiPtIoN=", "CoPyRiGhT=", "FeAtUrEs=", "dAtEcoMpIlEd="};

// The length of the longest prefix of the key that ends the text matched so
// far followed by the byte ("dAtEcoMpIlEd" ends in the start of its own key).
size_t advance(const char *key, size_t matched, uint8_t byte)
{
    if (static_cast<uint8_t>(key[matched]) == byte)
        return matched + 1;
    for (size_t len = matched; len > 0; --len) {
        // Does key[0..len) equal key[matched - len + 1 .. matched) + byte?
        if (static_cast<uint8_t>(key[len - 1]) != byte)
            continue;
        if (std::memcmp(key, key + matched - len + 1, len - 1) == 0)
            return len;
    }
    return 0;
}

} // namespace

size_t version_field_limit(version_field field)
{
    return field == vb_description || field == vb_features ? 255 : 79;
}

void version_block_scanner::feed(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (collecting_ >= 0) {
            if (byte == 0 || byte == '\r' || byte == '\n') {
                collecting_ = -1;
            } else {
                std::wstring &value = block_.value[collecting_];
                if (value.size() < version_field_limit(static_cast<version_field>(collecting_)))
                    value += static_cast<wchar_t>(byte);
            }
            continue;
        }
        for (int k = 0; k < vb_field_count; ++k) {
            const char *key = keys[k];
            matched_[k] = advance(key, matched_[k], byte);
            if (key[matched_[k]] == 0) {
                for (size_t &m : matched_)
                    m = 0;
                collecting_ = k;
                block_.value[k].clear();
                block_.seen[k] = true;
                break;
            }
        }
    }
}
