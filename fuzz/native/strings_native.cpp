// The native build's stand-in for lib/strings_win32.cpp: the ANSI code page
// is Latin-1 (every byte is the character of the same number; a character
// above U+00FF narrows to '?'), white space is the C library's, and the wide
// printf is the C library's.
#include "lib/strings.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

namespace {

// The Windows conversion contract: len -1 converts up to and with the
// terminator; cap 0 asks for the count; a result that does not fit gives 0.
template <typename S, typename D, typename Map>
int convert(const S *text, int len, D *buf, int cap, Map map)
{
    size_t n = 0;
    if (len < 0) {
        while (text[n])
            ++n;
        ++n;
    } else
        n = size_t(len);
    if (n > size_t(INT_MAX))
        return 0;
    if (cap == 0)
        return int(n);
    if (size_t(cap) < n)
        return 0;
    for (size_t i = 0; i < n; ++i)
        buf[i] = map(text[i]);
    return int(n);
}

char narrow1(wchar_t c) { return uint32_t(c) < 0x100 ? char(c) : '?'; }
wchar_t wide1(char c) { return wchar_t(uint8_t(c)); }

template <typename S, typename D, typename Map>
int convert_bounded(const S *text, int len, D *buf, int cap, Map map)
{
    if (!text)
        return 0;
    if (!buf || cap <= 0)
        return convert(text, len, static_cast<D *>(nullptr), 0, map);
    int need = convert(text, len, static_cast<D *>(nullptr), 0, map);
    if (need <= cap)
        return convert(text, len, buf, cap, map);
    std::unique_ptr<D[]> tmp(new D[need]);
    convert(text, len, tmp.get(), need, map);
    std::char_traits<D>::copy(buf, tmp.get(), size_t(cap));
    buf[cap - 1] = 0;
    return cap;
}

template <typename S, typename D, typename Map>
std::basic_string<D> convert_all(const S *text, int len, Map map)
{
    if (!text || len == 0)
        return {};
    int need = convert(text, len, static_cast<D *>(nullptr), 0, map);
    if (need <= 0)
        return {};
    std::basic_string<D> out(size_t(need), D{});
    convert(text, len, out.data(), need, map);
    if (len < 0 && !out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

int clamp_count(size_t n) { return n > size_t(INT_MAX) ? INT_MAX : int(n); }

} // namespace

int str_a2w(const char *text, int len, wchar_t *buf, int cap) { return convert_bounded(text, len, buf, cap, wide1); }
int str_w2a(const wchar_t *text, int len, char *buf, int cap) { return convert_bounded(text, len, buf, cap, narrow1); }
std::string str_narrow(const std::wstring &text) { return convert_all<wchar_t, char>(text.c_str(), -1, narrow1); }
std::string str_narrow_cstr(const wchar_t *text) { return convert_all<wchar_t, char>(text, -1, narrow1); }
std::string str_narrow_n(const wchar_t *text, size_t count)
{
    return convert_all<wchar_t, char>(text, clamp_count(count), narrow1);
}
char *str_narrow_dup(const wchar_t *text)
{
    if (!text)
        return nullptr;
    std::string s = str_narrow_cstr(text);
    char *buf = static_cast<char *>(malloc(s.size() + 1));
    if (buf)
        std::char_traits<char>::copy(buf, s.c_str(), s.size() + 1);
    return buf;
}
std::wstring str_widen_string(const std::string &text) { return convert_all<char, wchar_t>(text.c_str(), -1, wide1); }
std::wstring str_widen(const char *text) { return convert_all<char, wchar_t>(text, -1, wide1); }
bool str_is_space_wide_system(wchar_t c) { return std::iswspace(wint_t(c)) != 0; }
bool str_is_lead_byte(uint8_t) { return false; }
// The user's thousands separator of the native build: US English.
char thousands_separator() { return ','; }

// The user's language of the native build (lib/os_language.h): US English.
#include "lib/os_language.h"
uint16_t os_user_language() { return 1033; }
std::wstring str_vformat(const wchar_t *format, va_list args)
{
    if (!format)
        return {};
    const size_t cap = 32768;
    std::unique_ptr<wchar_t[]> buf(new wchar_t[cap]());
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(buf.get(), cap, format, copy);
    va_end(copy);
    if (n < 0)
        return std::wstring(buf.get(), wcsnlen(buf.get(), cap - 1));
    return std::wstring(buf.get(), size_t(n));
}
