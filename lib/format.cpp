/*
 * Implements two formatters on a common base of digit conversion, prefix building and padding.
 * dbg_format_core walks the whole format in one loop, collects each directive's settings and pulls
 * its value from the va_list, writing through an emitter. fmt_core instead rests on one directive
 * at a time: an insert call supplies the value, writes it and runs on through the literal text to
 * the next directive. The inserts must therefore come in the order of the directives, with one
 * more integer for each '*'.
 */
#include "lib/format.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "lib/addr_names.h"

// What the formatters need of the platform: the readability probes of the
// printf engine and the narrowing of wide text with the ANSI code page. The
// rest of this file is plain C++ and builds natively as well (for fuzzing),
// where every pointer counts as readable and wide text narrows to its low
// bytes.
#ifdef _WIN32
#include "lib/mem_probe.h"
#include "lib/strings.h"
namespace {
bool probe_byte(const void *p) { return mem_readable_byte(p); }
bool probe_word(const void *p) { return mem_readable_word(p); }
bool probe_range(const void *p, size_t n) { return mem_probe(p, n, nullptr); }
// Narrows count wide characters into buf (capacity cap); returns the number
// of bytes needed, which may exceed cap (then buf holds nothing useful).
size_t narrow_into(const wchar_t *text, size_t count, char *buf, size_t cap)
{
    if (count == 0 || count > INT_MAX)
        return 0;
    // The count is cast to int here, which is why larger counts are refused above. This call only
    // measures; the second one runs when the result fits, so a short buffer stays untouched and
    // the caller can retry with the returned size.
    int need = str_w2a(text, int(count), nullptr, 0);
    if (need <= 0)
        return 0;
    if (size_t(need) <= cap)
        str_w2a(text, int(count), buf, int(cap));
    return size_t(need);
}
} // namespace
#else
namespace {
bool probe_byte(const void *) { return true; }
bool probe_word(const void *) { return true; }
bool probe_range(const void *, size_t) { return true; }
size_t narrow_into(const wchar_t *text, size_t count, char *buf, size_t cap)
{
    // One character gives one byte here, so the needed size equals count. Characters from 0x100 up
    // become '?'.
    if (count <= cap)
        for (size_t i = 0; i < count; ++i)
            buf[i] = text[i] < 0x100 ? char(text[i]) : '?';
    return count;
}
} // namespace
#endif

namespace {

// ---------------------------------------------------------------------------
// Shared by both formatters

// Large enough for a grouped 64-bit number in any base (22 octal digits and
// 5 separators), a dotted address, and a sign.
constexpr size_t conv_size = 32;
// Longest address name shown by "%I".
constexpr size_t name_size = 64;

const char lower_digits[] = "0123456789abcdef";
const char upper_digits[] = "0123456789ABCDEF";

// Writes the digits of v backwards so that they end at `end`, with `sep`
// before every group of `every` digits counted from the right (no separator
// when sep is 0). Only digits are grouped: the sign is never part of the
// text. Returns the first character.
template <unsigned Base>
char *put_digits(char *end, uint64_t v, const char *set, char sep, unsigned every)
{
    char *p = end;
    // Without a separator the counter starts too high to run out. A separator is written only when
    // another digit follows, so none ever leads the text: with groups of 3, 123 stays 123 and
    // 1234567 becomes 1,234,567.
    unsigned left = sep ? every : UINT_MAX; // digits until the next separator
    auto digit = [&](unsigned d) {
        if (left == 0) {
            *--p = sep;
            left = every;
        }
        *--p = set[d];
        --left;
    };
    // 32-bit steps where the value allows: 64-bit division is a library call
    // on the 32-bit target.
    while (v > UINT32_MAX) {
        digit(unsigned(v % Base));
        v /= Base;
    }
    uint32_t w = uint32_t(v);
    // The loop body runs at least once, so zero still gives the digit 0. p and left carry over
    // from the loop above, which keeps the grouping unbroken.
    do {
        digit(w % Base);
        w /= Base;
    } while (w);
    return p;
}

// The text runs from the returned pointer up to end and has no terminator; callers take its length
// as end minus the result. Any letter without a case of its own, 'd' and 'u' included, gives
// decimal.
char *put_number_text(char *end, uint64_t v, char conv, char sep)
{
    switch (conv) {
    case 'x':
    case 'p':
        return put_digits<16>(end, v, lower_digits, sep, 4);
    case 'X':
        return put_digits<16>(end, v, upper_digits, sep, 4);
    case 'o':
        return put_digits<8>(end, v, lower_digits, sep, 4);
    default:
        return put_digits<10>(end, v, lower_digits, sep, 3);
    }
}

// The layout of one directive: pad characters up to the width when not
// left-justified, the prefix (sign, then "0x" or "0"), the zeros, the text,
// then blanks up to the width when left-justified. With the pad character
// '0' the missing places become zeros behind the prefix. Texts come with no
// prefix and no zeros and are padded the same way.
template <class Out, class C>
void lay_out(Out &out, const C *prefix, size_t prefix_len, size_t zeros, const C *text,
             size_t len, size_t width, bool left, C pad)
{
    // With prefix "-", text "42", width 6 and pad '0', total is 3, so zeros grows by 3 and the
    // output is -00042. Raising total to width also switches off the fill in front, which would
    // otherwise put zeros before the sign.
    size_t total = prefix_len + zeros + len;
    if (pad == C('0') && !left && total < width) {
        zeros += width - total;
        total = width;
    }
    if (!left && total < width)
        out.repeat(pad, width - total);
    if (prefix_len)
        out.text(prefix, prefix_len);
    if (zeros)
        out.repeat(C('0'), zeros);
    if (len)
        out.text(text, len);
    // The fill on the right is blank even when pad is '0', since zeros behind a number would
    // change its value.
    if (left && total < width)
        out.repeat(C(' '), width - total);
}

// Sign and base prefix of a number (at most three characters); returns
// the length.
size_t number_prefix(char *prefix, bool negative, bool plus, bool blank, bool base_prefix,
                     char conv)
{
    // Only one sign character is written: minus wins over plus, and plus over blank.
    size_t n = 0;
    if (negative)
        prefix[n++] = '-';
    else if (plus)
        prefix[n++] = '+';
    else if (blank)
        prefix[n++] = ' ';
    if (base_prefix) {
        prefix[n++] = '0';
        // Every base but octal gets a lower-case "0x", also when the digits are upper-case.
        if (conv != 'o')
            prefix[n++] = 'x';
    }
    return n;
}

// ---------------------------------------------------------------------------
// The printf engine

const char null_text[] = "(null)";
const char data_error_text[] = "(data error)";

// Where the engine's characters go.
struct emitter {
    dbg_output_fn out;
    void *context;
    // A non-null buffer selects storing; with null, each character goes to out.
    char *buffer;
    size_t capacity;
    size_t count = 0; // stored, or handed to the callback

    void text(const char *p, size_t n)
    {
        // count never passes capacity in this mode, so the subtraction cannot wrap. Once the
        // buffer is full, n becomes 0 and further text is dropped.
        if (buffer) {
            if (n > capacity - count)
                n = capacity - count;
            memcpy(buffer + count, p, n);
            count += n;
        } else {
            for (size_t i = 0; i < n; ++i)
                out(p[i], context);
            count += n;
        }
    }
    void repeat(char c, size_t n)
    {
        if (buffer) {
            if (n > capacity - count)
                n = capacity - count;
            memset(buffer + count, c, n);
            count += n;
        } else {
            for (size_t i = 0; i < n; ++i)
                out(c, context);
            count += n;
        }
    }
};

// One directive of the engine.
struct directive {
    bool left = false, plus = false, blank = false, alt = false;
    char pad = ' ';
    size_t width = 0;
    int precision = -1; // none
    char length = 0;    // 'h', 'l' or 'L'
};

// Reads decimal digits, saturating instead of overflowing.
int read_number(const char *&f)
{
    // Without any digit the result is 0 and f does not move.
    int v = 0;
    while (*f >= '0' && *f <= '9') {
        int d = *f++ - '0';
        // v * 10 + d fits exactly when v is at most (INT_MAX - d) / 10. For d = 7 that limit is
        // 214748364, so 2147483647 is read exactly; for d = 8 it is 214748363, so 2147483648
        // saturates. Further digits are still consumed and leave the value at INT_MAX.
        v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
    }
    return v;
}

// The precision is not applied here; callers that honour it have already cut len.
void emit_text(emitter &e, const directive &d, const char *text, size_t len)
{
    lay_out<emitter, char>(e, nullptr, 0, 0, text, len, d.width, d.left, d.pad);
}

void emit_number(emitter &e, const directive &d, uint64_t v, bool negative, char conv)
{
    char buf[conv_size];
    char *end = buf + sizeof buf;
    // '#' has two meanings: it groups decimals, so 1234567 becomes 1,234,567, and it adds the base
    // prefix to the others, so 255 under 'x' becomes 0xff. A zero gets no base prefix.
    char sep = d.alt && (conv == 'd' || conv == 'u') ? ',' : 0;
    // 'X' is mapped to 'x', so this engine writes lower-case digits for both; put_number below
    // passes 'X' on and gets upper-case ones.
    char *text = put_number_text(end, v, conv == 'X' ? 'x' : conv, sep);
    char prefix[3];
    size_t plen = number_prefix(prefix, negative, d.plus, d.blank, d.alt && v != 0 && conv != 'd' && conv != 'u',
                                conv);
    size_t len = size_t(end - text);
    // The precision is a minimum length: 42 with precision 5 has len 2 and gets 3 zeros, giving
    // 00042. Separators count towards len.
    size_t zeros = d.precision > 0 && size_t(d.precision) > len ? size_t(d.precision) - len : 0;
    lay_out<emitter, char>(e, prefix, plen, zeros, text, len, d.width, d.left, d.pad);
}

// "%I": the address's name unless '#' is given, else the dotted form; both
// laid out as numbers.
void emit_address(emitter &e, const directive &d, uint32_t addr)
{
    char buf[name_size];
    size_t len;
    if (!d.alt && ppp_addr_names.lookup(addr, buf, sizeof buf)) {
        len = strlen(buf);
    } else {
        char *end = buf + conv_size;
        char *p = end;
        // The lowest byte is written first and the text grows to the left, so 0x0A000001 gives
        // 10.0.0.1.
        for (int i = 0; i < 4; ++i) {
            if (i)
                *--p = '.';
            p = put_digits<10>(p, addr & 0xFF, lower_digits, 0, 3);
            addr >>= 8;
        }
        len = size_t(end - p);
        // The dotted text was built to end at conv_size; moving it to the front leaves it where a
        // looked-up name would be, so the layout below serves both.
        memmove(buf, p, len);
    }
    char prefix[1];
    size_t plen = number_prefix(prefix, false, d.plus, d.blank, false, 'u');
    // The precision does not cut a name; a text shorter than it gets zeros in front.
    size_t zeros = d.precision > 0 && size_t(d.precision) > len ? size_t(d.precision) - len : 0;
    lay_out<emitter, char>(e, prefix, plen, zeros, buf, len, d.width, d.left, d.pad);
}

void emit_narrow(emitter &e, const directive &d, const char *s)
{
    // The first 4096 addresses count as null, which also catches a small integer passed as a
    // pointer. Testing this before the probe makes them print "(null)" rather than "(data error)".
    if (uintptr_t(s) < 0x1000)
        return emit_text(e, d, null_text, sizeof null_text - 1);
    if (!probe_byte(s))
        return emit_text(e, d, data_error_text, sizeof data_error_text - 1);
    // A positive precision bounds the search for the terminator as well as the output, so a text
    // without one can be printed by giving its length. Precision 0 counts as none and prints the
    // whole text.
    size_t len = d.precision > 0 ? strnlen(s, size_t(d.precision)) : strlen(s);
    emit_text(e, d, s, len);
}

// A wide text is produced one byte per character: each character's low byte.
void emit_wide(emitter &e, const directive &d, const wchar_t *s)
{
    if (uintptr_t(s) < 0x1000)
        return emit_text(e, d, null_text, sizeof null_text - 1);
    if (!probe_word(s))
        return emit_text(e, d, data_error_text, sizeof data_error_text - 1);
    size_t len = d.precision > 0 ? wcsnlen(s, size_t(d.precision)) : wcslen(s);
    // The padding is done here because lay_out wants the whole text in one piece, while this text
    // is narrowed in chunks of 64 to need neither a large buffer nor an allocation.
    size_t fill = d.width > len ? d.width - len : 0;
    if (!d.left)
        e.repeat(d.pad, fill);
    char chunk[64];
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof chunk ? len - done : sizeof chunk;
        for (size_t i = 0; i < n; ++i)
            chunk[i] = char(s[done + i] & 0xFF);
        e.text(chunk, n);
        done += n;
    }
    if (d.left)
        e.repeat(' ', fill);
}

// "%.*b": exactly `precision` bytes, unchanged.
void emit_bytes(emitter &e, const directive &d, const char *p)
{
    // No terminator is searched for, so zero bytes within the run are written like any others.
    // Without a positive precision the count is 0.
    size_t count = d.precision > 0 ? size_t(d.precision) : 0;
    if (uintptr_t(p) < 0x1000)
        return emit_text(e, d, null_text, sizeof null_text - 1);
    // The length is known in advance, so the whole run is probed before any of it is written.
    if (!probe_range(p, count))
        return emit_text(e, d, data_error_text, sizeof data_error_text - 1);
    emit_text(e, d, p, count);
}

} // namespace

int dbg_format_core(dbg_output_fn out, void *context, char *buffer, size_t capacity,
                    const char *format, va_list args)
{
    emitter e{out, context, buffer, buffer ? capacity : 0};
    // Without a buffer the emitter would call out, so at least one of the two must be there.
    if (!format || (!buffer && !out))
        return 0;
    va_list ap;
    // Reading goes through a copy, so the caller's args does not advance. Each va_arg below must
    // match the type really passed, or this value and the later ones are misread.
    va_copy(ap, args);
    const char *f = format;
    for (;;) {
        const char *lit = f;
        while (*f && *f != '%')
            ++f;
        if (f != lit)
            e.text(lit, size_t(f - lit));
        if (!*f)
            break;
        ++f; // the '%'
        // Only a '%' directly behind the first is handled here. One that follows flags or a width
        // reaches the default case, which echoes it without padding.
        if (*f == '%') {
            e.repeat('%', 1);
            ++f;
            continue;
        }
        directive d;
        // Flags may come in any order and repeat. A '0' is a flag only before the width starts: in
        // "%010d" the first 0 sets the pad and 10 is the width.
        for (;; ++f) {
            if (*f == ' ')
                d.blank = true;
            else if (*f == '#')
                d.alt = true;
            else if (*f == '+')
                d.plus = true;
            else if (*f == '-')
                d.left = true;
            else if (*f == '0')
                d.pad = '0';
            else
                break;
        }
        if (*f == '*') {
            ++f;
            int w = va_arg(ap, int);
            if (w < 0) {
                d.left = true;
                // Unsigned negation gives the magnitude for INT_MIN too, where -w would overflow.
                // A width of -8 becomes 8, left-justified.
                d.width = 0u - unsigned(w);
            } else {
                d.width = unsigned(w);
            }
        } else {
            d.width = unsigned(read_number(f));
        }
        if (*f == '.') {
            ++f;
            // A precision cancels the '0' flag, so "%08.3d" with 5 gives five blanks and 005.
            d.pad = ' ';
            if (*f == '*') {
                ++f;
                int p = va_arg(ap, int);
                d.precision = p < 0 ? -1 : p;
            } else {
                // A '.' without digits reads as 0, which the emitters treat like no precision.
                d.precision = read_number(f);
            }
        }
        // Kept for the default case: "%lq" has no conversion 'q' and prints lq, while the '%',
        // flags and width vanish.
        const char *modifier = f;
        if (*f == 'h' || *f == 'l' || *f == 'L') {
            d.length = *f++;
            // "ll" is folded into 'L', so the 64-bit test below has one letter to check. A single
            // 'l' still reads a 32-bit integer, the size of long on Windows.
            if (d.length == 'l' && *f == 'l') {
                d.length = 'L';
                ++f;
            }
        }
        size_t modifier_len = size_t(f - modifier);
        char conv = *f;
        if (!conv)
            break; // the format ends inside a directive: nothing more
        ++f;
        bool wide64 = d.length == 'L';
        switch (conv) {
        case 'd':
        case 'i': {
            int64_t v = wide64 ? va_arg(ap, long long) : va_arg(ap, int);
            // Negating in unsigned arithmetic also works for the most negative value:
            // -9223372036854775808 gives 9223372036854775808, where -v would overflow.
            uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
            emit_number(e, d, mag, v < 0, 'd');
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v = wide64 ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
            if (conv == 'o' && d.length == 'h')
                v &= 0xFFFF;
            emit_number(e, d, v, false, conv);
            break;
        }
        case 'p': {
            // Pointer-sized: 64 bits on the 64-bit build.
            uint64_t v = wide64 ? va_arg(ap, unsigned long long) : uintptr_t(va_arg(ap, void *));
            // Written as 'x', so a pointer gets its "0x" only with '#'. The typed formatter adds
            // it to any non-zero 'p'.
            emit_number(e, d, v, false, 'x');
            break;
        }
        case 'c': {
            char c = char(va_arg(ap, int));
            // The length is given as 1, so a zero character is written too and does not count as
            // an empty text.
            emit_text(e, d, &c, 1);
            break;
        }
        case 's':
            if (d.length == 'l')
                emit_wide(e, d, va_arg(ap, const wchar_t *));
            else
                emit_narrow(e, d, va_arg(ap, const char *));
            break;
        case 'S':
            emit_wide(e, d, va_arg(ap, const wchar_t *));
            break;
        case 'b':
            emit_bytes(e, d, va_arg(ap, const char *));
            break;
        case 'I':
            emit_address(e, d, va_arg(ap, unsigned));
            break;
        case 'n': {
            int *where = va_arg(ap, int *);
            if (where)
                *where = int(e.count);
            break;
        }
        default:
            // Not a conversion: echo it, after the length modifier if one was read.
            e.text(modifier, modifier_len);
            e.repeat(conv, 1);
            break;
        }
    }
    va_end(ap);
    // In callback mode the count can pass what an int holds, so it is capped instead of turning
    // negative.
    return int(e.count > INT_MAX ? INT_MAX : e.count);
}

int dbg_vsprintf(char *buffer, size_t size, const char *format, va_list args)
{
    if (!buffer || size == 0)
        return 0;
    // Holding back one place keeps n at most size - 1, so the terminator always lands inside the
    // buffer. A null format stores nothing and leaves an empty string.
    int n = dbg_format_core(nullptr, nullptr, buffer, size - 1, format, args);
    buffer[n] = '\0';
    return n;
}

int dbg_sprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_vsprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

void out_to_bounded_buffer(char c, void *context)
{
    bounded_buffer *b = static_cast<bounded_buffer *>(context);
    if (b->left >= 2) {
        *b->pos++ = c;
        --b->left;
    }
}

// ---------------------------------------------------------------------------
// The typed formatter

namespace {

// Gives a sink the member names that lay_out calls on its Out, so both formatters share one layout
// routine.
template <class C>
struct sink_out {
    fmt_basic_sink<C> *sink;
    void repeat(C c, size_t n) { sink->put_repeated(c, n); }
    void text(const C *p, size_t n) { sink->put_text(p, n); }
};

// Replaces a null format, so pos_ is never null and the parser meets the end at once. The array is
// static because pos_ keeps pointing to it.
template <class C>
const C *empty_format()
{
    static const C empty[1] = {0};
    return empty;
}

// There is no terminator in the array, so its size is exactly the six characters to write. Single
// character constants let one definition serve both character types.
template <class C>
constexpr C typed_null_text[] = {'(', 'n', 'u', 'l', 'l', ')'};

} // namespace

// Text is already written during construction, so the sink must be complete by then. The sink
// classes therefore name their state base before the formatter base; swapping the two would write
// into an unconstructed sink.
template <class C>
fmt_core<C>::fmt_core(fmt_basic_sink<C> *sink, const C *format)
    : sink_(sink), pos_(format ? format : empty_format<C>())
{
    fmt_copy_literal();
}

// Writes the literal text up to the next directive and parses it.
template <class C>
void fmt_core<C>::fmt_copy_literal()
{
    for (;;) {
        const C *lit = pos_;
        while (*pos_ && *pos_ != C('%'))
            ++pos_;
        if (pos_ != lit)
            sink_->put_text(lit, size_t(pos_ - lit));
        // At the end of the format directive_ becomes false, which makes every later insert return
        // without effect.
        if (!*pos_) {
            directive_ = false;
            return;
        }
        // Looking one character ahead is allowed because *pos_ is '%': at worst pos_[1] is the
        // terminator.
        if (pos_[1] == C('%')) {
            sink_->put_repeated(C('%'), 1);
            pos_ += 2;
            continue;
        }
        ++pos_;
        fmt_parse_directive();
        return;
    }
}

// Starts just behind the '%' and leaves pos_ on the conversion character. The value for a '*' is
// not known yet, so it is only marked in flags_ and filled in by fmt_take_star during the next
// inserts.
template <class C>
void fmt_core<C>::fmt_parse_directive()
{
    for (;; ++pos_) {
        C c = *pos_;
        if (c == C(' '))
            flags_ |= flag_blank;
        else if (c == C('#'))
            flags_ |= flag_alt;
        else if (c == C('\''))
            flags_ |= flag_group;
        else if (c == C('+'))
            flags_ |= flag_plus;
        else if (c == C('-'))
            flags_ |= flag_left;
        else if (c == C('0'))
            pad_ = C('0');
        else
            break;
    }
    auto digits = [this](unsigned limit) {
        unsigned v = 0;
        while (*pos_ >= C('0') && *pos_ <= C('9')) {
            // Capping after each digit keeps v small enough never to overflow and makes the result
            // fit its narrow field: a width of 300 goes 3, 30, 300 and ends as 255, a precision
            // stops at 127.
            v = v * 10 + unsigned(*pos_++ - C('0'));
            if (v > limit)
                v = limit;
        }
        return v;
    };
    if (*pos_ == C('*')) {
        flags_ |= flag_star_width;
        ++pos_;
    } else {
        width_ = uint8_t(digits(UINT8_MAX));
    }
    if (*pos_ == C('.')) {
        ++pos_;
        pad_ = C(' ');
        if (*pos_ == C('*')) {
            flags_ |= flag_star_prec;
            ++pos_;
        } else {
            precision_ = int8_t(digits(INT8_MAX));
        }
    }
    // Length modifiers are stepped over and not stored. Were "I64" not skipped, pos_ would rest on
    // the 'I' and "64d" would come out as literal text.
    C c = *pos_;
    if (c == C('h') || c == C('l') || c == C('L')) {
        pos_ += pos_[1] == C('l') ? 2 : 1;
    } else if (c == C('I') && pos_[1] == C('6') && pos_[2] == C('4')) {
        pos_ += 3;
    }
    // A format that ends inside a directive counts as having none. next_directive steps over the
    // conversion character, so a true value here would carry pos_ past the terminator.
    directive_ = *pos_ != 0;
}

// A value for a pending '*': the width (negative: its magnitude, left-
// justified) or the precision (negative: none).
template <class C>
bool fmt_core<C>::fmt_take_star(int64_t value)
{
    // The width is served before the precision, so "%*.*d" takes three inserts: width, precision,
    // then the number. Each call clears just one mark.
    if (flags_ & flag_star_width) {
        flags_ &= uint8_t(~flag_star_width);
        if (value < 0) {
            flags_ |= flag_left;
            value = -value;
        }
        width_ = uint8_t(value > UINT8_MAX ? UINT8_MAX : value);
        return true;
    }
    if (flags_ & flag_star_prec) {
        flags_ &= uint8_t(~flag_star_prec);
        precision_ = int8_t(value < 0 ? -1 : value > INT8_MAX ? INT8_MAX : value);
        return true;
    }
    // No star is pending, so the value belongs to the conversion itself.
    return false;
}

template <class C>
void fmt_core<C>::next_directive()
{
    // Call this only while directive_ is true, so that the step leaves a conversion character and
    // not the terminator. The fields must be reset before fmt_copy_literal, which parses the next
    // directive into them.
    ++pos_;
    width_ = 0;
    precision_ = -1;
    flags_ = flag_kept;
    pad_ = C(' ');
    directive_ = false;
    fmt_copy_literal();
}

template <class C>
void fmt_core<C>::finish()
{
    // A second call does nothing, since directive_ is false by then; a sink's destructor may thus
    // follow fmt_wbuffer_end or fmt_result.
    while (directive_)
        next_directive();
}

template <class C>
void fmt_core<C>::fmt_put_padded(const C *prefix, size_t prefix_len, const C *text, size_t len,
                             bool numeric)
{
    // The precision is a minimum for numbers and a maximum for text: with precision 3, 7 becomes
    // 007 and "hello" becomes "hel". Zero changes neither.
    size_t zeros = 0;
    if (numeric) {
        if (precision_ > 0 && size_t(precision_) > len)
            zeros = size_t(precision_) - len;
    } else if (precision_ > 0 && size_t(precision_) < len) {
        len = size_t(precision_);
    }
    sink_out<C> out{sink_};
    lay_out(out, prefix, prefix_len, zeros, text, len, width_, (flags_ & flag_left) != 0, pad_);
}

template <class C>
void fmt_core<C>::put_number(uint64_t value, bool negative, char conv)
{
    char buf[conv_size];
    char *end = buf + sizeof buf;
    bool hex_like = conv == 'x' || conv == 'X' || conv == 'p' || conv == 'o';
    // Hexadecimal and octal digits are grouped by ':' in fours, decimals by ',' in threes:
    // 0x12345678 under 'x' gives 1234:5678.
    char sep = flags_ & flag_group ? (hex_like ? ':' : ',') : 0;
    char *text = put_number_text(end, value, conv, sep);
    bool base_prefix = value != 0 && hex_like && (conv == 'p' || (flags_ & flag_alt));
    char prefix[3];
    size_t plen = number_prefix(prefix, negative, flags_ & flag_plus, flags_ & flag_blank,
                                base_prefix, conv);
    size_t len = size_t(end - text);
    // The digits and prefixes are plain ASCII, so casting them one by one is enough to get wide
    // text.
    C wtext[conv_size], wprefix[3];
    for (size_t i = 0; i < len; ++i)
        wtext[i] = C(text[i]);
    for (size_t i = 0; i < plen; ++i)
        wprefix[i] = C(prefix[i]);
    fmt_put_padded(wprefix, plen, wtext, len, true);
}

template <class C>
void fmt_core<C>::insert_int(int64_t signed_form, uint64_t unsigned_form, char default_conv)
{
    // A value taken by a star does not advance the directive; the next insert still belongs to it.
    if (!directive_ || fmt_take_star(signed_form))
        return;
    char conv = char(*pos_);
    // Without this test a wide character could match a letter by its low byte: 0x178 would be cut
    // to 0x78, which is 'x'.
    if (C(conv) != *pos_) // not a character of the narrow range
        conv = 'd';
    if (conv == 'i')
        conv = default_conv;
    switch (conv) {
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'p':
        put_number(unsigned_form, false, conv);
        break;
    case 'c': {
        // Only the low byte is used, in the wide formatter as well.
        C c = C(uint8_t(unsigned_form));
        fmt_put_padded(nullptr, 0, &c, 1, false);
        break;
    }
    // Any other letter, 's' included, prints the signed decimal form, so a mismatched directive
    // still shows the number.
    default: {
        uint64_t mag = signed_form < 0 ? 0 - uint64_t(signed_form) : uint64_t(signed_form);
        put_number(mag, signed_form < 0, 'd');
        break;
    }
    }
    next_directive();
}

// A text insert's pointer: with the conversion 'p' the pointer itself is
// written; a null pointer or one below 4096 gives "(null)". Returns true when
// the insert is done (also when no directive is left for it).
template <class C>
bool fmt_core<C>::insert_pointer_or_null(const void *address)
{
    if (!directive_)
        return true;
    // A pointer cannot supply a width or precision, so pending stars are dropped and those fields
    // keep what parsing left in them.
    flags_ &= uint8_t(~(flag_star_width | flag_star_prec));
    if (*pos_ == C('p')) {
        put_number(uintptr_t(address), false, 'p');
        next_directive();
        return true;
    }
    if (uintptr_t(address) < 4096) {
        // insert_text already moves on to the next directive. Callers must not insert again after
        // true, or they would use up a second directive.
        insert_text(typed_null_text<C>, sizeof typed_null_text<C> / sizeof(C));
        return true;
    }
    return false;
}

// The conversion letter is not looked at: text under 'd' is still written as text.
template <class C>
void fmt_core<C>::insert_text(const C *text, size_t length)
{
    if (!directive_)
        return;
    fmt_put_padded(nullptr, 0, text, length, false);
    next_directive();
}

// The member templates are defined in this file alone, so both character types are instantiated
// here for the files that use them.
template class fmt_core<char>;
template class fmt_core<wchar_t>;

fmt_object &fmt_object::fmt_arg_i8(int8_t value)
{
    // Both forms keep the width of the argument: -1 prints as ff under 'x', because the unsigned
    // form is 255 and not a sign-extended value.
    insert_int(value, uint8_t(value), 'd');
    return *this;
}

fmt_object &fmt_object::fmt_arg_u8(uint8_t value)
{
    // 200 prints as 200 under 'u' or 'i', but as -56 under 'd', which uses the signed form.
    insert_int(int8_t(value), value, 'u');
    return *this;
}

fmt_object &fmt_object::fmt_arg_u16(uint16_t value)
{
    insert_int(int16_t(value), value, 'u');
    return *this;
}

fmt_object &fmt_object::fmt_arg_int(int32_t value)
{
    insert_int(value, uint32_t(value), 'd');
    return *this;
}

fmt_object &fmt_object::fmt_arg_uint(uint32_t value)
{
    insert_int(int32_t(value), value, 'u');
    return *this;
}

fmt_object &fmt_object::fmt_arg_ptr(const void *value)
{
    insert_int(intptr_t(value), uintptr_t(value), 'p');
    return *this;
}

fmt_object &fmt_object::fmt_arg_cstr(const char *text)
{
    // There is no readability probe here: from 4096 up the pointer must lead to terminated text.
    // strlen runs to the terminator even when a precision will cut the output.
    if (!insert_pointer_or_null(text))
        insert_text(text, strlen(text));
    return *this;
}

void fmt_object::insert_wide(const wchar_t *text, size_t count)
{
    char local[256];
    size_t need = narrow_into(text, count, local, sizeof local);
    // A need of 0, from an empty text or a failed narrowing, also comes this way, so the directive
    // is used up and its padding written.
    if (need <= sizeof local) {
        insert_text(local, need);
    } else {
        std::string big(need, '\0');
        need = narrow_into(text, count, big.data(), big.size());
        // A result above the buffer size means big was not filled, so an empty text is inserted
        // instead.
        insert_text(big.data(), need <= big.size() ? need : 0);
    }
}

fmt_object &fmt_object::fmt_arg_wcstr(const wchar_t *text)
{
    if (!insert_pointer_or_null(text))
        insert_wide(text, wcslen(text));
    return *this;
}

fmt_object &fmt_object::fmt_arg_wstring(const std::wstring &text)
{
    if (!insert_pointer_or_null(text.c_str()))
        insert_wide(text.data(), text.size());
    return *this;
}

void fmt_result(fmt_object &f, std::string &out)
{
    // Finishing comes first; otherwise the literal text behind the last inserted value would be
    // missing from the result.
    f.finish();
    f.sink_->take_result(out);
}

fmt_wobject &fmt_wobject::fmt_arg_wuint(uint32_t value)
{
    insert_int(int32_t(value), value, 'u');
    return *this;
}

fmt_wobject &fmt_wobject::fmt_arg_wtext(const wchar_t *text)
{
    if (!insert_pointer_or_null(text))
        insert_text(text, wcslen(text));
    return *this;
}

void fmt_wbuffer_end(fmt_wbuffer_sink &f) { f.finish(); }

namespace fmt_detail {

template <class C>
buffer_state<C>::buffer_state(C *buffer, size_t capacity)
    : pos(capacity && buffer ? buffer : nullptr), end(pos ? buffer + capacity - 1 : nullptr)
{
    if (pos)
        *pos = 0;
}

template <class C>
void buffer_state<C>::put_repeated(C c, size_t count)
{
    if (!pos)
        return;
    // end is the terminator's place, so room leaves it out: a buffer of 4 takes 3 characters and
    // then has room 0.
    size_t room = size_t(end - pos);
    if (count > room)
        count = room;
    for (size_t i = 0; i < count; ++i)
        pos[i] = c;
    // The terminator is renewed after each write, so the buffer holds a valid string between
    // inserts too.
    pos += count;
    *pos = 0;
}

template <class C>
void buffer_state<C>::put_text(const C *t, size_t count)
{
    if (!pos)
        return;
    size_t room = size_t(end - pos);
    if (count > room)
        count = room;
    // memcpy counts bytes, hence the factor for wide characters.
    memcpy(pos, t, count * sizeof(C));
    pos += count;
    *pos = 0;
}

template struct buffer_state<char>;
template struct buffer_state<wchar_t>;

} // namespace fmt_detail
