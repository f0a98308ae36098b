// The printf engine and the typed formatter with any format text. Input: a
// byte of buffer size, 16 bytes of argument choices, then the format. The
// engine gets numbers only (the conversions that take a pointer are turned
// into 'd'); the typed formatter gets numbers and one valid text.
#include "lib/format.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int engine(char *buffer, size_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_format_core(nullptr, nullptr, buffer, capacity, format, args);
    va_end(args);
    return n;
}

void count_char(char, void *context) { ++*static_cast<size_t *>(context); }

int engine_counting(size_t *count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_format_core(count_char, count, nullptr, 0, format, args);
    va_end(args);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 17)
        return 0;
    const size_t capacity = data[0];
    const uint8_t *choice = data + 1;
    std::string format(reinterpret_cast<const char *>(data + 17), size - 17);
    // Each directive takes at most three arguments (width, precision,
    // value): five directives of sixteen values, the rest of the text cut.
    std::string numeric = format;
    for (size_t i = 0, directives = 0; i < numeric.size(); ++i)
        if (numeric[i] == '%' && ++directives > 5) {
            numeric.resize(i);
            break;
        }
    for (char &c : numeric)
        if (c == 's' || c == 'S' || c == 'b' || c == 'n' || c == 'Z')
            c = 'd';
    long long v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = (long long)((uint64_t)(int64_t)(int8_t)choice[i] * 0x01010101u * ((choice[i] & 1) ? 1u : 0x100000001u));

    // Buffer mode: never more than the capacity; callback mode counts the same
    // characters as an unbounded buffer holds.
    std::unique_ptr<char[]> buffer(new char[capacity ? capacity : 1]);
    int stored = engine(capacity ? buffer.get() : nullptr, capacity, numeric.c_str(), v[0], v[1], v[2], v[3], v[4], v[5],
                        v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    if (capacity && (stored < 0 || size_t(stored) > capacity))
        abort();
    // Callback mode counts what an unbounded buffer holds. A width from an
    // argument may ask for 2^31 characters, which the callback gets one by
    // one (correct, but no input for a fuzz run): only texts under 64 KiB.
    static char big[65536];
    int whole = engine(big, sizeof big, numeric.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                       v[10], v[11], v[12], v[13], v[14], v[15]);
    if (whole < 0 || size_t(whole) > sizeof big)
        abort();
    if (size_t(whole) < sizeof big) {
        size_t counted = 0;
        int produced = engine_counting(&counted, numeric.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                       v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
        if (produced < 0 || size_t(produced) != counted || counted != size_t(whole))
            abort();
        if (capacity && size_t(stored) != std::min(capacity, counted))
            abort();
    }

    // The bounded sprintf keeps its terminator.
    char small[40];
    memset(small, 'x', sizeof small);
    const size_t small_size = choice[0] % sizeof small;
    int s = dbg_sprintf(small, small_size, numeric.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                        v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    if (small_size && (s < 0 || size_t(s) >= small_size || small[s] != 0))
        abort();

    // The typed formatter: each value's type comes from the choice bytes.
    static const std::wstring wide = L"wide \x00e9"; // one address for both ("%p")
    std::unique_ptr<char[]> fixed(new char[capacity + 1]);
    {
        fmt_buffer_sink b(fixed.get(), capacity + 1, format.c_str());
        fmt_string_sink f(format.c_str());
        for (int i = 0; i < 16; ++i) {
            const uint8_t c = choice[i];
            switch (c % 7) {
            case 0: f.fmt_arg_int(int32_t(v[i])); b.fmt_arg_int(int32_t(v[i])); break;
            case 1: f.fmt_arg_uint(uint32_t(v[i])); b.fmt_arg_uint(uint32_t(v[i])); break;
            case 2: f.fmt_arg_u8(c); b.fmt_arg_u8(c); break;
            case 3: f.fmt_arg_i8(int8_t(c)); b.fmt_arg_i8(int8_t(c)); break;
            case 4: f.fmt_arg_u16(uint16_t(v[i])); b.fmt_arg_u16(uint16_t(v[i])); break;
            case 5: f.fmt_arg_cstr(c & 8 ? nullptr : "text"); b.fmt_arg_cstr(c & 8 ? nullptr : "text"); break;
            default: f.fmt_arg_wstring(wide); b.fmt_arg_wstring(wide); break;
            }
        }
        std::string text;
        fmt_result(f, text);
        b.finish();
        // The fixed buffer holds the start of the same text, terminated.
        const size_t held = strlen(fixed.get());
        if (held > capacity || text.compare(0, held, fixed.get(), held) != 0) {
            fprintf(stderr, "the fixed buffer holds '%s', the string '%s'\n", fixed.get(), text.c_str());
            abort();
        }
    }
    return 0;
}
