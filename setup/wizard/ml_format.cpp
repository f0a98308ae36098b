/*
 * Fills a translated text with the program's values without handing it to printf. parse turns the
 * format into a list of conversions, ml_format compares their kinds and number with the values,
 * and only a full match is rendered, through number_text and padded. A mismatch, or a conversion
 * parse refuses, yields the raw text with the values behind it, so no value is read as the wrong
 * kind.
 */
#include "setup/wizard/ml_format.h"

namespace {

struct conversion {
    size_t start, end; // the conversion's characters in the format
    bool text;
    wchar_t kind;      // s, d, u, x, X (i as d)
    bool left = false, zero = false;
    int width = 0;
};

// The conversions in order; false for a conversion not understood.
bool parse(const std::wstring &f, std::vector<conversion> &out)
{
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%')
            continue;
        conversion c{};
        c.start = i++;
        if (i < f.size() && f[i] == L'%') {
            c.kind = L'%';
            c.end = i + 1;
            out.push_back(c);
            continue;
        }
        for (; i < f.size() && (f[i] == L'-' || f[i] == L'0'); ++i)
            (f[i] == L'-' ? c.left : c.zero) = true;
        for (; i < f.size() && f[i] >= L'0' && f[i] <= L'9'; ++i) {
            c.width = c.width * 10 + (f[i] - L'0');
            // Checked after each digit, so a long run of digits is refused before width can
            // overflow.
            if (c.width >= 100)
                return false;
        }
        // Length letters are skipped, as every number arrives as long long; a third l reaches the
        // switch and is refused.
        for (int l = 0; i < f.size() && f[i] == L'l' && l < 2; ++i, ++l) {
        }
        // A format that ends inside a conversion, such as a lone % at the end, is refused.
        if (i >= f.size())
            return false;
        switch (f[i]) {
        case L's':
        case L'S':
            c.text = true;
            c.kind = L's';
            break;
        case L'd':
        case L'i':
            c.kind = L'd';
            break;
        case L'u':
        case L'x':
        case L'X':
            c.kind = f[i];
            break;
        default:
            return false;
        }
        c.end = i + 1;
        out.push_back(c);
    }
    return true;
}

std::wstring number_text(const conversion &c, long long n)
{
    std::wstring digits;
    bool negative = false;
    unsigned long long u;
    if (c.kind == L'd') {
        negative = n < 0;
        // Negated as unsigned, because negating the smallest long long would overflow.
        u = negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    } else {
        // Unsigned kinds show the low 32 bits: -1 gives 4294967295 with %u and ffffffff with %x.
        u = static_cast<unsigned long long>(n) & 0xFFFFFFFFULL;
    }
    const unsigned base = c.kind == L'x' || c.kind == L'X' ? 16 : 10;
    const wchar_t *set = c.kind == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
    do {
        digits.insert(digits.begin(), set[u % base]);
        u /= base;
    } while (u);
    return (negative ? L"-" : L"") + digits;
}

std::wstring padded(const conversion &c, std::wstring text)
{
    if (static_cast<int>(text.size()) >= c.width)
        return text;
    const size_t pad = static_cast<size_t>(c.width) - text.size();
    // Left wins over zero, since zeros behind a number would change its value.
    if (c.left)
        return text + std::wstring(pad, L' ');
    if (c.zero && !c.text) {
        // Zeros go behind the sign: -42 in %05d becomes -0042.
        const size_t at = !text.empty() && text[0] == L'-' ? 1 : 0;
        return text.insert(at, std::wstring(pad, L'0'));
    }
    return std::wstring(pad, L' ') + text;
}

} // namespace

std::wstring ml_format(const std::wstring &format, const std::vector<ml_value> &values, bool *fits)
{
    std::vector<conversion> conversions;
    bool ok = parse(format, conversions);
    size_t used = 0;
    if (ok) {
        for (const conversion &c : conversions) {
            if (c.kind == L'%')
                continue;
            if (used >= values.size() || values[used].is_text != c.text) {
                ok = false;
                break;
            }
            ++used;
        }
        // Surplus values fail too, else the text would silently drop one.
        ok = ok && used == values.size();
    }
    if (fits)
        *fits = ok;
    std::wstring out;
    if (!ok) {
        // The text "%d files" with the text value "C:" comes back as "%d files C:".
        out = format;
        for (const ml_value &v : values)
            out += L" " + (v.is_text ? v.text : std::to_wstring(v.number));
        return out;
    }
    size_t at = 0, next = 0;
    for (const conversion &c : conversions) {
        out.append(format, at, c.start - at);
        at = c.end;
        if (c.kind == L'%') {
            out += L'%';
            continue;
        }
        const ml_value &v = values[next++];
        out += padded(c, v.is_text ? v.text : number_text(c, v.number));
    }
    out.append(format, at, std::wstring::npos);
    return out;
}
