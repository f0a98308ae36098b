// The program's two formatters.
//
// dbg_format_core is the printf engine of the log, the AT answers and the
// call log: a narrow printf with the program's own conversions ("%I" IPv4
// address, "%.*b" a counted run of bytes, "%Lu"/"%llu" 64 bits, "%ls"/"%S"
// wide text). It allocates nothing and probes every text argument, so a bad
// pointer prints "(data error)" instead of crashing.
//
// fmt_object is the typed formatter: the format is given once, then every
// value is inserted by a typed call that consumes the next directive, so the
// value's type, not the directive, decides how much is read. Its sinks write
// to a string, the caller's string, or a fixed narrow or wide buffer.
//
// Both are reentrant; the only shared state they read is the address name
// list (lib/addr_names.h), which has its own lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// The printf engine

// Output callback: called once per produced character.
typedef void (*dbg_output_fn)(char c, void *context);

// Formats `format` with `args`.
// Callback mode (buffer null): every character goes to out(c, context); the
// result is the number of characters produced.
// Buffer mode (buffer not null): the characters are stored in the buffer, at
// most `capacity` of them (the rest is cut); nothing is terminated and the
// callback is not called; the result is the number of characters stored.
// "%n" receives the same count as far as the text has got.
int dbg_format_core(dbg_output_fn out, void *context, char *buffer, size_t capacity,
                    const char *format, va_list args);

// Buffer mode into a buffer of `size` places: at most size - 1 characters and
// a terminator behind them (nothing at all when size is 0). Returns the number
// of characters stored, without the terminator.
// (No printf format checking: the compiler does not know "%I" and "%b".)
int dbg_sprintf(char *buffer, size_t size, const char *format, ...);
int dbg_vsprintf(char *buffer, size_t size, const char *format, va_list args);

// Context of out_to_bounded_buffer: the next place to write and the number of
// places left including the one for the terminator.
struct bounded_buffer {
    char *pos;
    size_t left;
};

// Output callback for a fixed buffer: stores the character and advances only
// while at least two places are left, so a buffer of n places receives at
// most n - 1 characters and keeps room for the terminator (which the caller
// writes at pos).
void out_to_bounded_buffer(char c, void *context);

// ---------------------------------------------------------------------------
// The typed formatter

// Where a typed formatter's text goes.
template <class C>
struct fmt_basic_sink {
    virtual void put_repeated(C c, size_t count) = 0;
    virtual void put_text(const C *text, size_t count) = 0;
    virtual void take_result(std::basic_string<C> &out) { out.clear(); }

protected:
    ~fmt_basic_sink() = default;
};
using fmt_sink = fmt_basic_sink<char>;
using fmt_wsink = fmt_basic_sink<wchar_t>;

// The directive machinery shared by the narrow and the wide formatter. Not
// used directly: see fmt_object and fmt_wobject.
template <class C>
class fmt_core {
public:
    fmt_core(const fmt_core &) = delete;
    fmt_core &operator=(const fmt_core &) = delete;

    // Flag bits of the current directive.
    enum : uint8_t {
        flag_left = 1,       // '-'
        flag_plus = 2,       // '+'
        flag_blank = 4,      // ' '
        flag_alt = 8,        // '#'
        flag_group = 16,     // '\''
        flag_star_width = 32,
        flag_star_prec = 64,
        flag_kept = 128      // stays set when a directive is reset
    };

    // Writes the rest of the format; directives left without a value produce
    // nothing. Values inserted after the last directive are ignored.
    void finish();

protected:
    fmt_core(fmt_basic_sink<C> *sink, const C *format);
    ~fmt_core() = default;

    // An integer value in both forms; default_conv ('d', 'u' or 'p') stands
    // for the conversion 'i'.
    void insert_int(int64_t signed_form, uint64_t unsigned_form, char default_conv);
    // Text inserts: first the pointer (conversion 'p', or "(null)"); true
    // when that settled the insert.
    bool insert_pointer_or_null(const void *address);
    void insert_text(const C *text, size_t length);

    fmt_basic_sink<C> *sink_;

private:
    void fmt_copy_literal();
    void fmt_parse_directive();
    bool fmt_take_star(int64_t value);
    void next_directive();
    void fmt_put_padded(const C *prefix, size_t prefix_len, const C *text, size_t len, bool numeric);
    void put_number(uint64_t value, bool negative, char conv);

    const C *pos_;      // at a directive's conversion character, or the format's end
    uint8_t width_ = 0;
    int8_t precision_ = -1;
    uint8_t flags_ = flag_kept;
    C pad_ = ' ';
    bool directive_ = false; // pos_ rests on a parsed directive's conversion
};

// The narrow typed formatter.
class fmt_object : public fmt_core<char> {
public:
    fmt_object &fmt_arg_i8(int8_t value);
    fmt_object &fmt_arg_u8(uint8_t value);
    fmt_object &fmt_arg_u16(uint16_t value);
    fmt_object &fmt_arg_int(int32_t value);
    fmt_object &fmt_arg_uint(uint32_t value);
    // A pointer-sized value; 'i' means p.
    fmt_object &fmt_arg_ptr(const void *value);
    fmt_object &fmt_arg_cstr(const char *text);
    // Wide texts are narrowed with the system's ANSI code page.
    fmt_object &fmt_arg_wcstr(const wchar_t *text);
    fmt_object &fmt_arg_wstring(const std::wstring &text);

    friend void fmt_result(fmt_object &f, std::string &out);

protected:
    fmt_object(fmt_sink *sink, const char *format) : fmt_core(sink, format) {}
    ~fmt_object() = default;

private:
    void insert_wide(const wchar_t *text, size_t count);
};

// Writes the rest of the format and hands over the text (empty for every sink
// but fmt_string_sink).
void fmt_result(fmt_object &f, std::string &out);

// The wide typed formatter (wide format, wide output).
class fmt_wobject : public fmt_core<wchar_t> {
public:
    fmt_wobject &fmt_arg_wuint(uint32_t value);
    fmt_wobject &fmt_arg_wtext(const wchar_t *text);

protected:
    fmt_wobject(fmt_wsink *sink, const wchar_t *format) : fmt_core(sink, format) {}
    ~fmt_wobject() = default;
};

namespace fmt_detail {
struct string_state : fmt_sink {
    std::string text;
    void put_repeated(char c, size_t count) override { text.append(count, c); }
    void put_text(const char *t, size_t count) override { text.append(t, count); }
    void take_result(std::string &out) override { out = std::move(text); text.clear(); }
};
struct append_state : fmt_sink {
    std::string *text;
    explicit append_state(std::string &t) : text(&t) {}
    void put_repeated(char c, size_t count) override { text->append(count, c); }
    void put_text(const char *t, size_t count) override { text->append(t, count); }
};
template <class C>
struct buffer_state : fmt_basic_sink<C> {
    C *pos;
    C *end; // the last place, kept for the terminator
    buffer_state(C *buffer, size_t capacity);
    void put_repeated(C c, size_t count) override;
    void put_text(const C *t, size_t count) override;
};
} // namespace fmt_detail

// Formats into its own string; fmt_result hands it over.
class fmt_string_sink : private fmt_detail::string_state, public fmt_object {
public:
    explicit fmt_string_sink(const char *format) : fmt_object(this, format) {}
};

inline fmt_string_sink fmt_to_string(const char *format) { return fmt_string_sink(format); }

// Appends to the caller's string; destroying it writes the rest of the format.
class fmt_append_sink : private fmt_detail::append_state, public fmt_object {
public:
    fmt_append_sink(std::string &text, const char *format)
        : append_state(text), fmt_object(this, format) {}
    ~fmt_append_sink() { finish(); }
};

// Writes into a fixed buffer of `size` bytes, never more than size - 1
// characters; the buffer is kept terminated (when size is not 0), and
// destroying the sink writes the rest of the format.
class fmt_buffer_sink : private fmt_detail::buffer_state<char>, public fmt_object {
public:
    fmt_buffer_sink(char *buffer, size_t size, const char *format)
        : buffer_state(buffer, size), fmt_object(this, format) {}
    ~fmt_buffer_sink() { finish(); }
};

// The same for wide text; capacity in characters.
class fmt_wbuffer_sink : private fmt_detail::buffer_state<wchar_t>, public fmt_wobject {
public:
    fmt_wbuffer_sink(wchar_t *buffer, size_t capacity, const wchar_t *format)
        : buffer_state(buffer, capacity), fmt_wobject(this, format) {}
    ~fmt_wbuffer_sink() { finish(); }
};

// Writes the rest of the format; the buffer is terminated when a place is left.
void fmt_wbuffer_end(fmt_wbuffer_sink &f);
