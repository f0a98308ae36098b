/*
 * Formats wide printf-style text into a std::wstring. dbg_wformat wraps its arguments and hands
 * them to dbg_wvformat, which parses the format in one pass, copying literal text and handling one
 * directive at a time. Texts and characters are laid out here from a wide_directive; numbers,
 * pointers and addresses go to dbg_sprintf through a narrow copy of the directive, and the result
 * is widened. Flags, width and precision are therefore recorded twice, and a change to the parsing
 * must keep both records in step.
 */
#include "lib/format_wide.h"

#include "lib/format.h"
#include "lib/mem_probe.h"
#include "lib/strings.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// Layout for text and characters. A precision of -1 means none was given, which differs from 0, an
// empty text.
struct wide_directive {
    bool left = false;
    size_t width = 0;
    int precision = -1;
    wchar_t pad = L' ';
};

size_t read_count(const wchar_t *&f)
{
    size_t v = 0;
    while (*f >= L'0' && *f <= L'9') {
        size_t d = size_t(*f++ - L'0');
        // Sticks at INT_MAX instead of overflowing, so callers may cast to int: for 2147483648, v
        // is 214748364 at the last digit 8, above the limit of 214748363. The remaining digits are
        // still consumed.
        v = v > (size_t(INT_MAX) - d) / 10 ? size_t(INT_MAX) : v * 10 + d;
    }
    return v;
}

void put_text(std::wstring &out, const wide_directive &d, const wchar_t *text, size_t len)
{
    // The comparison keeps the unsigned subtraction from wrapping when the text is longer than the
    // field.
    size_t fill = d.width > len ? d.width - len : 0;
    if (!d.left)
        out.append(fill, d.pad);
    // Padding on the left may be zeros; on the right it is blanks, whatever the pad flag says.
    out.append(text, len);
    if (d.left)
        out.append(fill, L' ');
}

void put_wide(std::wstring &out, const wide_directive &d, const wchar_t *s)
{
    if (uintptr_t(s) < 0x1000)
        return put_text(out, d, L"(null)", 6);
    // Must come before the length scan, which reads through s.
    if (!mem_readable_word(s))
        return put_text(out, d, L"(data error)", 12);
    // With a precision the scan stops after that many characters, so the text then needs no
    // terminator.
    size_t len = d.precision >= 0 ? wcsnlen(s, size_t(d.precision)) : wcslen(s);
    put_text(out, d, s, len);
}

void put_narrow(std::wstring &out, const wide_directive &d, const char *s)
{
    if (uintptr_t(s) < 0x1000)
        return put_text(out, d, L"(null)", 6);
    if (!mem_readable_byte(s))
        return put_text(out, d, L"(data error)", 12);
    // The precision counts bytes of the narrow text, but the width is applied to the widened
    // length.
    size_t len = d.precision >= 0 ? strnlen(s, size_t(d.precision)) : strlen(s);
    std::wstring w = str_widen_string(std::string(s, len));
    put_text(out, d, w.data(), w.size());
}

} // namespace

std::wstring dbg_wvformat(const wchar_t *format, va_list args)
{
    std::wstring out;
    if (!format)
        return out;
    va_list ap;
    // Arguments are taken from a copy, so the caller's list does not advance; the caller still
    // ends its own.
    va_copy(ap, args);
    const wchar_t *f = format;
    for (;;) {
        const wchar_t *lit = f;
        while (*f && *f != L'%')
            ++f;
        out.append(lit, size_t(f - lit));
        if (!*f)
            break;
        // Remembers the percent sign so that an unknown directive can be echoed whole.
        const wchar_t *start = f++;
        if (*f == L'%') {
            out += L'%';
            ++f;
            continue;
        }
        // The directive as the narrow engine reads it (ASCII only).
        std::string narrow_directive = "%";
        wide_directive d;
        for (;; ++f) {
            if (*f == L'-')
                d.left = true;
            else if (*f == L'0')
                d.pad = L'0';
            else if (*f != L' ' && *f != L'#' && *f != L'+')
                break;
            narrow_directive += char(*f);
        }
        if (*f == L'*') {
            ++f;
            int w = va_arg(ap, int);
            if (w < 0) {
                d.left = true;
                // INT_MIN has no positive counterpart in int, so it is replaced before the
                // negation would overflow.
                w = w == INT_MIN ? INT_MAX : -w;
                // Added while the narrow copy still holds flags alone: "%*d" with -5 becomes
                // "%-5d".
                narrow_directive += '-';
            }
            d.width = size_t(w);
        } else {
            d.width = read_count(f);
        }
        // A width of 0 is left out, since a written 0 would be read as the zero-padding flag.
        if (d.width)
            narrow_directive += std::to_string(d.width);
        if (*f == L'.') {
            ++f;
            if (*f == L'*') {
                ++f;
                int p = va_arg(ap, int);
                d.precision = p < 0 ? -1 : p;
            } else {
                d.precision = int(read_count(f));
            }
            if (d.precision >= 0)
                narrow_directive += "." + std::to_string(d.precision);
        }
        char length = 0;
        if (*f == L'h' || *f == L'l' || *f == L'L' || *f == L'I') {
            // "%I64u" is the Microsoft spelling of "%llu"; a bare "%I" is the
            // engine's address conversion.
            if (*f == L'I' && f[1] == L'6' && f[2] == L'4') {
                length = 'L';
                f += 3;
            } else if (*f != L'I') {
                length = char(*f++);
                if (length == 'l' && *f == L'l') {
                    length = 'L';
                    ++f;
                }
            }
        }
        wchar_t conv = *f;
        // The format ended inside a directive: the unfinished part prints nothing, and va_end is
        // still reached.
        if (!conv)
            break;
        ++f;
        char buf[96];
        switch (conv) {
        case L's':
            if (length == 'h')
                put_narrow(out, d, va_arg(ap, const char *));
            else
                put_wide(out, d, va_arg(ap, const wchar_t *));
            break;
        case L'S':
            if (length == 'l')
                put_wide(out, d, va_arg(ap, const wchar_t *));
            else
                put_narrow(out, d, va_arg(ap, const char *));
            break;
        case L'c': {
            // Through unsigned char, a negative char such as -1 becomes 0xFF instead of being
            // sign-extended to 0xFFFF.
            wchar_t c = length == 'h' ? wchar_t((unsigned char)va_arg(ap, int)) : wchar_t(va_arg(ap, int));
            put_text(out, d, &c, 1);
            break;
        }
        case L'C': {
            char c = char(va_arg(ap, int));
            std::wstring w = length == 'l' ? std::wstring(1, wchar_t(c)) : str_widen_string(std::string(1, c));
            put_text(out, d, w.data(), w.size());
            break;
        }
        case L'd':
        case L'i':
            if (length == 'L') {
                dbg_sprintf(buf, sizeof buf, (narrow_directive + "lld").c_str(), va_arg(ap, long long));
            } else {
                int v = va_arg(ap, int);
                // Arguments shorter than int arrive promoted, so the 16-bit range is restored
                // here: 65535 prints as -1.
                if (length == 'h')
                    v = short(v);
                dbg_sprintf(buf, sizeof buf, (narrow_directive + "d").c_str(), v);
            }
            out += str_widen(buf);
            break;
        case L'u':
        case L'x':
        case L'X':
        case L'o':
        case L'I':
        case L'p': {
            char c = char(conv);
            if (length == 'L' && c != 'I' && c != 'p') {
                dbg_sprintf(buf, sizeof buf, (narrow_directive + "ll" + c).c_str(), va_arg(ap, unsigned long long));
            } else if (c == 'p') {
                // Fetched as a pointer, not as unsigned, so that the full pointer size is taken
                // from the list.
                dbg_sprintf(buf, sizeof buf, (narrow_directive + "p").c_str(), va_arg(ap, void *));
            } else {
                unsigned v = va_arg(ap, unsigned);
                if (length == 'h')
                    v &= 0xFFFF;
                dbg_sprintf(buf, sizeof buf, (narrow_directive + c).c_str(), v);
            }
            out += str_widen(buf);
            break;
        }
        case L'n': {
            // The count is of wide characters produced so far, not of narrow bytes.
            int *where = va_arg(ap, int *);
            if (where && mem_readable_word(where))
                *where = out.size() > size_t(INT_MAX) ? INT_MAX : int(out.size());
            break;
        }
        // No argument is taken for the conversion itself, though a '*' before it has already used
        // one.
        default:
            // Not a conversion: echo the directive as written.
            out.append(start, size_t(f - start));
            break;
        }
    }
    va_end(ap);
    return out;
}

std::wstring dbg_wformat(const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::wstring s = dbg_wvformat(format, ap);
    va_end(ap);
    return s;
}
