/*
 * Turns small pieces of text from one form into another: UTF-8 into UTF-16, hex digits into
 * numbers, start types into names. The decoder gathers a lead byte and its followers into a code
 * point and passes it to utf16_from_codepoint, which gives one or two wide characters.
 */
#include "setup/lib/setup_text.h"

#include <cwctype>

std::wstring utf16_from_codepoint(uint32_t cp)
{
    if (cp < 0x10000)
        return std::wstring(1, wchar_t(cp));
    if (cp <= 0x10FFFF) {
        std::wstring s;
        // For 0x1F600 the high half is (0xF600 >> 10) + 0xD800 = 0xD83D and the low half 0x200 +
        // 0xDC00 = 0xDE00. The low half needs no subtraction, as the low ten bits of 0x10000 are
        // zero.
        s += wchar_t(((cp - 0x10000) >> 10) + 0xD800);
        s += wchar_t((cp & 0x3FF) + 0xDC00);
        return s;
    }
    return L"?";
}

std::wstring str_from_utf8(const std::string &bytes, bool strict)
{
    std::wstring out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += wchar_t(b);
            ++i;
            continue;
        }
        size_t more;
        uint32_t cp;
        // The lead byte's top bits give the number of followers, the rest begins the value: C3 A9
        // gives 3, then (3 << 6) | 0x29 = 0xE9.
        if ((b & 0xE0) == 0xC0) {
            more = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            cp = b & 0x07;
        } else if ((b & 0xFC) == 0xF8) {
            more = 4;
            cp = b & 0x03;
        } else if ((b & 0xFE) == 0xFC) {
            more = 5;
            cp = b & 0x01;
        } else {
            // Strict decoding stops at the first bad byte and returns the text so far; otherwise
            // the byte is skipped.
            if (strict)
                break;
            ++i;
            continue;
        }
        if (n - i - 1 < more)
            break; // the input ends inside the sequence
        bool good = true;
        for (size_t k = 1; k <= more; ++k) {
            unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) {
                good = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!good) {
            if (strict)
                break;
            ++i; // the lead byte is skipped; its followers are read anew
            continue;
        }
        out += utf16_from_codepoint(cp);
        i += more + 1;
    }
    return out;
}

bool is_hex_digit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

namespace {
unsigned hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return unsigned(c - L'0');
    if (c >= L'a' && c <= L'f')
        return unsigned(c - L'a' + 10);
    if (c >= L'A' && c <= L'F')
        return unsigned(c - L'A' + 10);
    return 0;
}
} // namespace

// '2' and 'F' give 16 * 2 + 15 = 47. Other characters count as 0, so is_hex_digit has to be asked
// beforehand.
unsigned hex_pair_value(wchar_t high, wchar_t low) { return 16 * hex_digit(high) + hex_digit(low); }

std::wstring str_trim_copy(const std::wstring &text)
{
    size_t a = 0, b = text.size();
    while (a < b && std::iswspace(wint_t(text[a])))
        ++a;
    // The test b > a ends the loop for a blank text, which becomes empty.
    while (b > a && std::iswspace(wint_t(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

std::wstring service_start_type_name(uint32_t start_type)
{
    static const wchar_t *const names[] = {L"boot", L"system", L"automatic", L"manual", L"disabled"};
    if (start_type < 5)
        return names[start_type];
    return std::to_wstring(start_type);
}
