// Text helpers that need nothing of Windows (see strings_win32.cpp for the rest).
#include "lib/strings.h"

#include <climits>
#include <cstring>
#include <cwchar>

// ---- bounded copies and lists ----

wchar_t *str_copy_w(wchar_t *buf, const wchar_t *text, size_t cap)
{
    if (!buf || cap == 0)
        return buf;
    if (!text)
        text = L"";
    wcsncpy(buf, text, cap);
    buf[cap - 1] = 0;
    return buf;
}

char *str_copy_a(char *buf, const char *text, size_t cap)
{
    if (!buf || cap == 0)
        return buf;
    if (!text)
        text = "";
    strncpy(buf, text, cap);
    buf[cap - 1] = 0;
    return buf;
}

namespace {

template <typename C>
size_t multi_sz_length(const C *list)
{
    if (!list)
        return 0;
    size_t i = 0;
    while (list[i] != 0 || list[i + 1] != 0)
        ++i;
    return i + 2;
}

} // namespace

size_t multi_sz_len(const wchar_t *list) { return multi_sz_length(list); }
size_t multi_sz_len_a(const char *list) { return multi_sz_length(list); }

// ---- character classes ----

namespace {

bool c_locale_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower(char c) { return str_lower_char_a(c); }
wchar_t lower(wchar_t c) { return str_lower_char_w(c); }

} // namespace

bool str_is_space_a(char c) { return c_locale_space(static_cast<unsigned char>(c)); }

bool str_is_space_w(wchar_t c)
{
    if (static_cast<unsigned>(c) < 256)
        return c_locale_space(static_cast<unsigned>(c));
    return str_is_space_wide_system(c);
}

// ---- trimming and case ----

void str_trim_right(std::wstring &text)
{
    size_t n = text.size();
    while (n > 0 && str_is_space_w(text[n - 1]))
        --n;
    text.erase(n);
}

void str_trim_left(std::wstring &text)
{
    size_t n = 0;
    while (n < text.size() && str_is_space_w(text[n]))
        ++n;
    text.erase(0, n);
}

void str_trim(std::wstring &text)
{
    str_trim_right(text);
    str_trim_left(text);
}

char *str_cut_front_a(char *text, size_t n)
{
    if (!text || n == 0)
        return text;
    size_t len = strlen(text);
    if (n > len)
        n = len;
    memmove(text, text + n, len - n + 1);
    return text;
}

char *str_trim_left_cstr(char *text)
{
    if (!text)
        return text;
    size_t n = 0;
    while (text[n] && str_is_space_a(text[n]))
        ++n;
    return str_cut_front_a(text, n);
}

char *str_trim_right_cstr(char *text)
{
    if (!text)
        return text;
    size_t n = strlen(text);
    while (n > 0 && str_is_space_a(text[n - 1]))
        --n;
    text[n] = 0;
    return text;
}

char *str_trim_cstr(char *text) { return str_trim_left_cstr(str_trim_right_cstr(text)); }

void str_to_lower(std::wstring &text)
{
    for (wchar_t &c : text)
        c = str_lower_char_w(c);
}

void str_to_lower_a(std::string &text)
{
    for (char &c : text)
        c = str_lower_char_a(c);
}

std::wstring str_lower_copy(const std::wstring &text)
{
    std::wstring copy = text;
    str_to_lower(copy);
    return copy;
}

// ---- searching and comparing ----

namespace {

template <typename C>
const C *find_nocase(const C *text, const C *pattern)
{
    if (!text || !*text)
        return nullptr;
    if (!pattern || !*pattern)
        return text;
    for (const C *start = text; *start; ++start) {
        const C *t = start;
        const C *p = pattern;
        while (*p && *t && lower(*t) == lower(*p)) {
            ++t;
            ++p;
        }
        if (!*p)
            return start;
        if (!*t)
            break; // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

// Folded comparison of the first n characters of a and b.
int compare_folded(const wchar_t *a, const wchar_t *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int d = int(lower(a[i])) - int(lower(b[i]));
        if (d != 0)
            return d;
    }
    return 0;
}

int length_order(size_t a, size_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The difference of two lengths, saturated to the range of int.
int length_difference(size_t a, size_t b)
{
    if (a >= b)
        return a - b > size_t(INT_MAX) ? INT_MAX : int(a - b);
    return b - a > size_t(INT_MAX) ? INT_MIN : -int(b - a);
}

} // namespace

const char *str_find_nocase_a(const char *text, const char *pattern) { return find_nocase(text, pattern); }

const wchar_t *str_find_nocase_w(const wchar_t *text, const wchar_t *pattern)
{
    return find_nocase(text, pattern);
}

int str_compare_trimmed_nocase_n(const wchar_t *a, size_t alen, const wchar_t *b, size_t blen)
{
    if (!a)
        alen = 0;
    if (!b)
        blen = 0;
    while (alen > 0 && str_is_space_w(a[0])) {
        ++a;
        --alen;
    }
    while (alen > 0 && str_is_space_w(a[alen - 1]))
        --alen;
    while (blen > 0 && str_is_space_w(b[0])) {
        ++b;
        --blen;
    }
    while (blen > 0 && str_is_space_w(b[blen - 1]))
        --blen;
    int d = compare_folded(a, b, alen < blen ? alen : blen);
    return d != 0 ? d : length_difference(alen, blen);
}

int str_compare_trimmed_nocase(const std::wstring &a, const std::wstring &b)
{
    return str_compare_trimmed_nocase_n(a.data(), a.size(), b.data(), b.size());
}

int wide_string_compare(const wchar_t *a, const wchar_t *b)
{
    size_t alen = a ? wcslen(a) : 0;
    size_t blen = b ? wcslen(b) : 0;
    int d = compare_folded(a, b, alen < blen ? alen : blen);
    return d != 0 ? d : length_order(alen, blen);
}

int wide_string_compare(const std::wstring &a, const std::wstring &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int d = compare_folded(a.data(), b.data(), n);
    return d != 0 ? d : length_order(a.size(), b.size());
}

// ---- splitting and tokenising ----

size_t str_next_token(const std::wstring &text, size_t start, std::wstring &token, wchar_t sep, bool trim)
{
    token.clear();
    if (start >= text.size())
        return 0;
    wchar_t quote = 0;
    size_t i = start;
    while (i < text.size()) {
        wchar_t c = text[i++];
        if (!quote) {
            if (c == sep)
                break;
            if (c == L'"' || c == L'\'')
                quote = c;
        } else if (c == quote) {
            quote = 0;
        }
        token += c;
    }
    if (trim)
        str_trim(token);
    return i - start;
}

void str_split(const std::wstring &text, std::vector<std::wstring> &list, wchar_t sep, bool trim)
{
    list.clear();
    std::wstring token;
    size_t pos = 0;
    while (pos < text.size()) {
        pos += str_next_token(text, pos, token, sep, trim);
        list.push_back(token);
    }
}

std::vector<std::wstring> &str_split_char(std::vector<std::wstring> &list, const std::wstring &text,
                                          const std::wstring &seps, unsigned flags)
{
    list.clear();
    const size_t n = text.size();
    auto add = [&](size_t from, size_t to) {
        list.push_back(text.substr(from, to - from));
        if (flags & str_split_trim)
            str_trim(list.back());
    };
    size_t pos = 0;
    if (flags & str_split_keep_empty) {
        while (pos < n) {
            size_t end = text.find_first_of(seps, pos);
            if (end == std::wstring::npos) {
                add(pos, n);
                break;
            }
            add(pos, end);
            pos = end + 1;
            if (pos == n)
                add(n, n); // the text ends directly behind a separator
        }
    } else {
        for (;;) {
            pos = text.find_first_not_of(seps, pos);
            if (pos == std::wstring::npos)
                break;
            size_t end = text.find_first_of(seps, pos);
            if (end == std::wstring::npos)
                end = n;
            add(pos, end);
            pos = end;
        }
    }
    return list;
}

const wchar_t *str_skip_sep(const wchar_t *text, std::wstring &word, wchar_t sep, bool skip_after)
{
    word.clear();
    if (!text)
        return text;
    if (sep)
        while (*text == sep)
            ++text;
    const wchar_t *start = text;
    while (*text && *text != sep)
        ++text;
    word.assign(start, text);
    if (skip_after && sep)
        while (*text == sep)
            ++text;
    return text;
}

// ---- numbers ----

namespace {

template <typename T, typename C>
T decimal(const C *text)
{
    T v = 0;
    if (text)
        for (; *text >= C('0') && *text <= C('9'); ++text)
            v = v * 10 + T(*text - C('0'));
    return v;
}

int hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

} // namespace

unsigned str_atou_a(const char *text) { return decimal<unsigned>(text); }
unsigned str_atou_w(const wchar_t *text) { return decimal<unsigned>(text); }
uint64_t str_atou64_a(const char *text) { return decimal<uint64_t>(text); }

unsigned str_hextou_w(const wchar_t *text)
{
    unsigned v = 0;
    if (text)
        for (int d; (d = hex_digit(*text)) >= 0; ++text)
            v = v << 4 | unsigned(d);
    return v;
}

unsigned char str_hexbyte(const char *text)
{
    auto nibble = [](char ch) {
        unsigned c = static_cast<unsigned char>(ch);
        return c < ':' ? c - '0' : (c - 7) & 15;
    };
    return static_cast<unsigned char>(nibble(text[0]) << 4 | nibble(text[1]));
}

unsigned str_version_to_u32(const std::wstring &text)
{
    size_t i = 0;
    unsigned major = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        major = major * 10 + unsigned(text[i] - L'0');
    unsigned minor = 0;
    if (i < text.size() && text[i] == L'.') {
        ++i;
        for (size_t end = i + 2; i < end && i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
            minor = minor * 10 + unsigned(text[i] - L'0');
    }
    return major * 100 + minor;
}

// ---- substitution ----

namespace {

std::wstring subst(const std::wstring &format, const std::wstring *const *args, size_t count)
{
    std::wstring out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        wchar_t c = format[i];
        if (c != L'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        wchar_t d = format[++i];
        if (d == L'%')
            out += L'%';
        else if (d >= L'1' && size_t(d - L'1') < count)
            out += *args[d - L'1'];
    }
    return out;
}

} // namespace

std::wstring str_subst_1(const std::wstring &format, const std::wstring &arg1)
{
    const std::wstring *args[1] = {&arg1};
    return subst(format, args, 1);
}

std::wstring str_subst_2(const std::wstring &format, const std::wstring &arg1, const std::wstring &arg2)
{
    const std::wstring *args[2] = {&arg1, &arg2};
    return subst(format, args, 2);
}

std::wstring str_escape_ampersands(const std::wstring &text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out += c;
        if (c == L'&')
            out += L'&';
    }
    return out;
}

std::wstring str_format(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring s = str_vformat(format, args);
    va_end(args);
    return s;
}

bool wstr_not_equal(const std::wstring &a, const wchar_t *b)
{
    return a != (b ? b : L"");
}

std::wstring str_pad(const std::wstring &text, wchar_t c)
{
    return text + c;
}

std::string str_concat_a(const std::string &a, const char *b)
{
    return a + (b ? b : "");
}

std::wstring int_to_wtext(int32_t value, int radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    bool negative = radix == 10 && value < 0;
    uint32_t v = negative ? 0u - uint32_t(value) : uint32_t(value);
    std::wstring out;
    do {
        unsigned d = v % unsigned(radix);
        out.insert(out.begin(), wchar_t(d < 10 ? L'0' + d : L'a' + d - 10));
        v /= unsigned(radix);
    } while (v);
    if (negative)
        out.insert(out.begin(), L'-');
    return out;
}

std::string group_thousands(const std::string &digits, char separator)
{
    size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    std::string out = digits.substr(0, start);
    size_t n = digits.size() - start;
    for (size_t i = 0; i < n; ++i) {
        if (i && (n - i) % 3 == 0)
            out += separator;
        out += digits[start + i];
    }
    return out;
}

std::string int_to_grouped_text(int32_t value)
{
    return group_thousands(std::to_string(value), thousands_separator());
}

std::string int64_to_grouped_text(int64_t value)
{
    return group_thousands(std::to_string(value), thousands_separator());
}

std::wstring uint_to_text(uint32_t value)
{
    wchar_t buf[12];
    wchar_t *p = buf + 11;
    *p = 0;
    do {
        *--p = wchar_t(L'0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

wchar_t *str_copy_w_from_a(wchar_t *buf, const char *text, size_t cap)
{
    if (!buf || cap == 0)
        return buf;
    return str_copy_w(buf, str_widen(text).c_str(), cap);
}

char *str_copy_a_from_w(char *buf, const wchar_t *text, size_t cap)
{
    if (!buf || cap == 0)
        return buf;
    return str_copy_a(buf, str_narrow_cstr(text).c_str(), cap);
}
