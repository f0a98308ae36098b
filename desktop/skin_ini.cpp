/*
 * Turns the bytes of a skin file into a lookup table. parse decodes them to wide text, walks it
 * line by line and fills two stores: the headers in file order, and a map from section and key to
 * value. get_value folds its arguments the same way parse folds the stored names, so the two must
 * change together.
 */
#include "desktop/skin_ini.h"

#include <cwctype>

namespace {

bool is_space(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring trimmed(const std::wstring &s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a]))
        ++a;
    while (b > a && is_space(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

std::wstring lower(std::wstring s)
{
    for (wchar_t &c : s)
        c = wchar_t(std::towlower(c));
    return s;
}

// UTF-8 where the sequence is valid, otherwise the byte as Latin-1.
std::wstring decode(const unsigned char *p, size_t n)
{
    std::wstring out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
        if (c < 0x80 || len == 1 || i + size_t(len) > n) {
            out += wchar_t(c);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: for E2 82 AC it leaves 2, and the two
        // following bytes bring cp to 0x82 and then 0x20AC.
        unsigned cp = c & (0x3F >> (len - 1));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = cp << 6 | (p[i + size_t(k)] & 0x3F);
        }
        // Overlong forms are refused, such as E0 80 AF, which would give 0x2F. Only the first byte
        // is consumed, so decoding resumes at the next one.
        if (!ok || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            out += wchar_t(c);
            ++i;
            continue;
        }
        // With a 16-bit wchar_t a surrogate pair is needed: U+1F600 becomes D83D DE00.
        if (cp > 0xFFFF && sizeof(wchar_t) == 2) {
            cp -= 0x10000;
            out += wchar_t(0xD800 + (cp >> 10));
            out += wchar_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += wchar_t(cp);
        }
        i += size_t(len);
    }
    return out;
}

} // namespace

void skin_ini_text::parse(const char *data, size_t size)
{
    sections_.clear();
    values_.clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3, size -= 3;
    std::wstring text = decode(p, size);
    bool in_section = false;
    std::wstring section;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(L"\r\n", i);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring ln = text.substr(i, end - i);
        // Steps over one line-end character; CR LF therefore yields an extra empty line, which the
        // blank test drops.
        i = end + 1;
        size_t a = 0;
        while (a < ln.size() && is_space(ln[a]))
            ++a;
        if (a == ln.size() || ln[a] == L';')
            continue;
        if (ln[a] == L'[') {
            size_t close = ln.find(L']', a + 1);
            // A header without its closing bracket takes the rest of the line as its name.
            sections_.push_back(trimmed(ln.substr(a + 1, close == std::wstring::npos ? std::wstring::npos : close - a - 1)));
            section = lower(sections_.back());
            in_section = true;
            continue;
        }
        size_t eq = ln.find(L'=', a);
        if (eq == std::wstring::npos)
            continue;
        std::wstring value = ln.substr(eq + 1);
        for (wchar_t &c : value)
            if (is_space(c))
                c = L' ';
        // emplace leaves an existing entry alone, which is what makes the first value win; key
        // lines before the first header are dropped.
        if (in_section)
            values_.emplace(std::make_pair(section, lower(trimmed(ln.substr(a, eq - a)))), trimmed(value));
    }
}

bool skin_ini_text::get_value(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    auto it = values_.find(std::make_pair(lower(trimmed(section)), lower(trimmed(key))));
    if (it == values_.end())
        return false;
    value = it->second;
    return true;
}

bool skin_ini_text::get_sections(std::vector<std::wstring> &names)
{
    names = sections_;
    return true;
}
