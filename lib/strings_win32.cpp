// The parts of the text helpers that need Windows: conversions with the ANSI
// code page, the system's character-type query and the run-time library's
// wide printf. A native build of the text helpers supplies these instead.
#include "lib/strings.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>

#include "lib/aw.h"

namespace {

// Narrowing uses WC_COMPOSITECHECK and no default character, widening
// MB_PRECOMPOSED, both with code page 0.
int to_narrow(const wchar_t *text, int len, char *buf, int cap)
{
    return WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, text, len, buf, cap, nullptr, nullptr);
}

int to_wide(const char *text, int len, wchar_t *buf, int cap)
{
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, len, buf, cap);
}

// A conversion into a caller's buffer: the needed count for cap 0; a result
// that does not fit is converted aside, cut to cap and terminated.
template <typename S, typename D>
int convert_bounded(int (*convert)(const S *, int, D *, int), const S *text, int len, D *buf, int cap)
{
    if (!text)
        return 0;
    if (!buf || cap <= 0)
        return convert(text, len, nullptr, 0);
    int need = convert(text, len, nullptr, 0);
    if (need <= cap)
        return convert(text, len, buf, cap);
    std::unique_ptr<D[]> tmp(new (std::nothrow) D[need]);
    if (!tmp || convert(text, len, tmp.get(), need) <= 0)
        return 0;
    std::char_traits<D>::copy(buf, tmp.get(), size_t(cap));
    buf[cap - 1] = 0;
    return cap;
}

// A whole conversion into a string: len -1 measures up to the terminator
// (which the result does not keep), else exactly len characters.
template <typename S, typename D>
std::basic_string<D> convert_all(int (*convert)(const S *, int, D *, int), const S *text, int len)
{
    if (!text || len == 0)
        return {};
    int need = convert(text, len, nullptr, 0);
    if (need <= 0)
        return {};
    std::unique_ptr<D[]> tmp(new (std::nothrow) D[need]);
    if (!tmp)
        return {};
    int got = convert(text, len, tmp.get(), need);
    if (got <= 0)
        return {};
    if (len < 0 && tmp[got - 1] == 0)
        --got;
    return std::basic_string<D>(tmp.get(), size_t(got));
}

int clamp_count(size_t n) { return n > size_t(INT_MAX) ? INT_MAX : int(n); }

} // namespace

int str_a2w(const char *text, int len, wchar_t *buf, int cap) { return convert_bounded(to_wide, text, len, buf, cap); }

int str_w2a(const wchar_t *text, int len, char *buf, int cap)
{
    return convert_bounded(to_narrow, text, len, buf, cap);
}

std::string str_narrow(const std::wstring &text) { return convert_all(to_narrow, text.c_str(), -1); }
std::string str_narrow_cstr(const wchar_t *text) { return convert_all(to_narrow, text, -1); }

std::string str_narrow_n(const wchar_t *text, size_t count)
{
    return convert_all(to_narrow, text, clamp_count(count));
}

char *str_narrow_dup(const wchar_t *text)
{
    if (!text)
        return nullptr;
    int need = to_narrow(text, -1, nullptr, 0);
    if (need <= 0)
        return nullptr;
    char *buf = static_cast<char *>(malloc(size_t(need)));
    if (!buf)
        return nullptr;
    if (to_narrow(text, -1, buf, need) <= 0) {
        free(buf);
        return nullptr;
    }
    buf[need - 1] = 0;
    return buf;
}

std::wstring str_widen_string(const std::string &text) { return convert_all(to_wide, text.c_str(), -1); }
std::wstring str_widen(const char *text) { return convert_all(to_wide, text, -1); }

bool str_is_space_wide_system(wchar_t c)
{
    if (aw_use_wide) { // NT: the wide query, which Windows 9x only stubs
        WORD type = 0;
        return GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & C1_SPACE);
    }
    // Windows 9x: the character in the ANSI code page (or its best fit there:
    // U+3000 becomes a space in code page 1252), classified there; one that
    // the code page cannot show is no white space.
    char bytes[4];
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, int(sizeof bytes), nullptr, &lost);
    WORD types[4] = {};
    return n > 0 && !lost && GetStringTypeA(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, bytes, n, types) &&
           (types[0] & C1_SPACE);
}

bool str_is_lead_byte(uint8_t b)
{
    return IsDBCSLeadByte(b) != 0;
}

// Formats with a limit of capacity - 1 characters, doubling the capacity from
// 1024 while the text does not fit; at 32768 the text is cut at 32767.
std::wstring str_vformat(const wchar_t *format, va_list args)
{
    if (!format)
        return {};
    const size_t last_cap = 32768;
    for (size_t cap = 1024;; cap *= 2) {
        std::unique_ptr<wchar_t[]> buf(new (std::nothrow) wchar_t[cap]());
        if (!buf)
            return {};
        va_list copy;
        va_copy(copy, args);
        int n = _vsnwprintf(buf.get(), cap - 1, format, copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < cap)
            return std::wstring(buf.get(), size_t(n));
        if (cap >= last_cap) {
            buf[cap - 1] = 0;
            return std::wstring(buf.get(), wcsnlen(buf.get(), cap - 1));
        }
    }
}

char thousands_separator()
{
    static char separator = 0;
    if (!separator) {
        char buf[5] = {};
        int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buf, sizeof buf);
        separator = n == 2 && buf[0] ? buf[0] : ' ';
    }
    return separator;
}
