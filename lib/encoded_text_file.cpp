/*
 * Reads and writes text as UTF-16 units over a file stored as ANSI, UTF-8, UTF-16 or UTF-32.
 * Opening looks for a byte-order mark, or writes one when there is nothing to read, and this fixes
 * the encoding and the mark length. After that, characters, strings and lines pass through
 * read_char and write_char. A code point beyond 16 bits needs two units, so half of a pair may
 * wait in a pending field between calls; close() writes out a waiting high half. Positions are
 * given relative to the end of the mark.
 */
#include "lib/encoded_text_file.h"

#include <cstring>

#include "lib/strings.h"

// Indexed by the encoding number, so the rows must keep the order of the enumeration. The length
// is stored separately because zero bytes can be part of a mark.
const bom_entry bom_table[6] = {
    {{0, 0, 0, 0}, 0},             // ANSI
    {{0xEF, 0xBB, 0xBF, 0}, 3},    // UTF-8
    {{0xFF, 0xFE, 0, 0}, 2},       // UTF-16 little-endian
    {{0xFE, 0xFF, 0, 0}, 2},       // UTF-16 big-endian
    {{0xFF, 0xFE, 0x00, 0x00}, 4}, // UTF-32 little-endian
    {{0x00, 0x00, 0xFE, 0xFF}, 4}, // UTF-32 big-endian
};

namespace {
constexpr wchar_t replacement_char = 0xFFFD;
constexpr uint64_t read_all_limit = 0x8000000; // 128 MiB

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The character a byte that is not part of any UTF-8 sequence stands for.
wchar_t stray_byte_char(uint8_t b)
{
    // A lead byte of a double-byte code page means nothing without its second byte, so it cannot
    // be converted alone.
    if (str_is_lead_byte(b))
        return replacement_char;
    char ch = static_cast<char>(b);
    wchar_t w = 0;
    if (str_a2w(&ch, 1, &w, 1) == 1 && w != 0)
        return w;
    return replacement_char;
}

// RFC 2279 encoding of a code point (up to 31 bits) into at most six bytes.
size_t utf8_encode_char(uint32_t cp, uint8_t *out)
{
    if (cp <= 0x7F) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    size_t n;
    uint8_t lead;
    if (cp <= 0x7FF)
        n = 2, lead = 0xC0;
    else if (cp <= 0xFFFF)
        n = 3, lead = 0xE0;
    else if (cp <= 0x1FFFFF)
        n = 4, lead = 0xF0;
    else if (cp <= 0x3FFFFFF)
        n = 5, lead = 0xF8;
    else
        n = 6, lead = 0xFC;
    // The bytes are filled from the last to the first, six bits each. U+20AC takes three: 0xAC,
    // then 0x82, and the remaining 2 joins the lead to give 0xE2.
    for (size_t i = n - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<uint8_t>(lead | cp);
    return n;
}
} // namespace

encoded_text_file::~encoded_text_file()
{
    // A high surrogate still held at this point is written by this class's close().
    encoded_text_file::close();
}

void encoded_text_file::clear_pending()
{
    pending_read_char = 0;
    pending_write_surrogate = 0;
    pending_narrow_byte = 0;
}

bool encoded_text_file::close()
{
    bool ok = true;
    // Text that ends in a high surrogate has no partner to wait for, so the half is written alone.
    // The mode test keeps a file opened for reading untouched.
    if (pending_write_surrogate && is_open() && (mode & mode_writable)) {
        uint16_t high = pending_write_surrogate;
        pending_write_surrogate = 0;
        ok = write_code_point(high);
    }
    clear_pending();
    // The base close comes first in the expression, so the file is closed even when the write
    // above failed.
    return text_file::close() && ok;
}

bool encoded_text_file::read_line(std::wstring &out)
{
    // The line reader takes its units from read_char, so line ends are found after decoding, not
    // in the raw bytes.
    return read_line_units(out, [this](wchar_t &c) { return read_char(c); });
}

bool encoded_text_file::read_line_a(std::string &out)
{
    std::wstring line;
    bool got = encoded_text_file::read_line(line);
    out = str_narrow(line);
    return got;
}

int64_t encoded_text_file::seek(int64_t offset, int origin)
{
    // Only an offset from the start needs the mark added: in a UTF-8 file with a mark, offset 0
    // becomes byte 3.
    if (origin == 0)
        offset += mark_len;
    int64_t pos = text_file::seek(offset, origin);
    if (pos == -1)
        return -1;
    // These halves belong to the old position; they are dropped only once the move has succeeded.
    pending_read_char = 0;
    pending_narrow_byte = 0;
    return pos - mark_len;
}

int64_t encoded_text_file::tell()
{
    int64_t pos = text_file::tell();
    return pos == -1 ? -1 : pos - mark_len;
}

bool encoded_text_file::write_string(const std::wstring &text)
{
    for (wchar_t c : text)
        if (!write_char(c))
            return false;
    return true;
}

bool encoded_text_file::write_string_a(const std::string &text)
{
    return write_string(str_widen_string(text));
}

bool encoded_text_file::put_char(wchar_t c)
{
    return write_char(c);
}

bool encoded_text_file::put_char_a(char c)
{
    const char b[2] = {c, 0};
    wchar_t w[2];
    str_copy_w_from_a(w, b, 2);
    return write_char(w[0]);
}

bool encoded_text_file::get_char(wchar_t &c)
{
    return read_char(c);
}

bool encoded_text_file::get_char_a(char &c)
{
    // In a double-byte code page one character can give two bytes; the second is handed out here
    // before anything more is read.
    if (pending_narrow_byte) {
        c = static_cast<char>(pending_narrow_byte);
        pending_narrow_byte = 0;
        return true;
    }
    wchar_t w[2] = {0, 0};
    if (!read_char(w[0]))
        return false;
    // Room for a lead byte, a trail byte and the terminator.
    char b[3];
    str_copy_a_from_w(b, w, sizeof b);
    c = b[0];
    // For a one-byte character b[1] is the terminator, and its 0 means that nothing is pending. If
    // b[0] is already the terminator, b[1] may never have been written.
    if (b[0])
        pending_narrow_byte = static_cast<uint8_t>(b[1]);
    return true;
}

bool encoded_text_file::deliver_code_point(uint32_t cp, wchar_t &c)
{
    if (cp > 0x10FFFF) {
        c = L' ';
    } else if (cp > 0xFFFF) {
        // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D, returned now, and its lower
        // ten give 0xDE00, which the next read_char returns.
        cp -= 0x10000;
        c = static_cast<wchar_t>(0xD800 + (cp >> 10));
        pending_read_char = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        c = static_cast<wchar_t>(cp);
    }
    return true;
}

bool encoded_text_file::utf8_decode_char(wchar_t &c)
{
    uint8_t b;
    if (read(&b, 1) != 1)
        return false;
    if (b < 0x80) {
        c = b;
        return true;
    }
    // n counts the continuation bytes that follow the lead byte, so the whole sequence is n + 1
    // bytes long.
    size_t n;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0)
        n = 1, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0)
        n = 2, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0)
        n = 3, cp = b & 0x07;
    else if ((b & 0xFC) == 0xF8)
        n = 4, cp = b & 0x03;
    else if ((b & 0xFE) == 0xFC)
        n = 5, cp = b & 0x01;
    else { // a continuation byte out of place, FE or FF
        // With keep_stray_bytes the byte 0xE9 becomes 0xDCE9, which write_char turns back into the
        // single byte 0xE9, so malformed text survives a round trip.
        c = keep_stray_bytes ? wchar_t(0xDC00 + b) : stray_byte_char(b);
        return true;
    }
    // The continuation bytes are only looked at: when the sequence is broken,
    // the lead byte stands alone and the next byte starts the next character.
    const uint8_t *p;
    size_t got = peek(n, p);
    for (size_t i = 0; i < n; ++i) {
        // A sequence cut short by the end of the file (got < n) counts as broken, just like one
        // with a wrong byte.
        if (i >= got || (p[i] & 0xC0) != 0x80) {
            c = keep_stray_bytes ? wchar_t(0xDC00 + b) : stray_byte_char(b);
            return true;
        }
        // For E2 82 AC, cp goes from 2 to 0x82 and then to 0x20AC.
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if (keep_stray_bytes) {
        // Only a character that is written back as these very bytes is
        // taken; otherwise the lead byte stands alone (and so will the
        // continuation bytes after it).
        uint8_t again[6];
        // Overlong forms fail the length test: C0 80 decodes to 0, which encodes in one byte, not
        // two. Surrogate values are refused because they would mix with the units that carry stray
        // bytes.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || utf8_encode_char(cp, again) != n + 1 ||
            again[0] != b || memcmp(again + 1, p, n) != 0) {
            c = wchar_t(0xDC00 + b);
            return true;
        }
    }
    // The sequence is accepted only here, so the bytes seen through peek are now really taken.
    consume(n);
    if (n <= 2) { // the two- and three-byte forms as they stand
        c = static_cast<wchar_t>(cp);
        return true;
    }
    return deliver_code_point(cp, c);
}

bool encoded_text_file::read_char(wchar_t &c)
{
    // The low half of a pair has no bytes of its own left in the file, so it must go out before
    // the next read.
    if (pending_read_char) {
        c = static_cast<wchar_t>(pending_read_char);
        pending_read_char = 0;
        return true;
    }
    uint8_t b[4];
    int got;
    switch (enc) {
    case text_ansi:
        return file::get_char(c);
    case text_utf8:
        return utf8_decode_char(c);
    case text_utf16le:
    case text_utf16be:
        got = read(b, 2);
        if (got == 2) {
            c = static_cast<wchar_t>(enc == text_utf16le ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
            return true;
        }
        break;
    case text_utf32le:
    case text_utf32be:
        got = read(b, 4);
        if (got == 4) {
            uint32_t cp = enc == text_utf32le
                              ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                              : uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
            return deliver_code_point(cp, c);
        }
        break;
    default:
        return false;
    }
    // Nothing read means the end of the file or an error; one to three left-over bytes still give
    // a character, so that a damaged end shows in the text.
    if (got < 1)
        return false;
    c = replacement_char; // the file ends inside a unit
    return true;
}

bool encoded_text_file::write_code_point(uint32_t cp)
{
    uint8_t b[6];
    size_t n;
    switch (enc) {
    case text_utf8:
        n = utf8_encode_char(cp, b);
        break;
    case text_utf32le:
        b[0] = uint8_t(cp), b[1] = uint8_t(cp >> 8), b[2] = uint8_t(cp >> 16), b[3] = uint8_t(cp >> 24);
        n = 4;
        break;
    case text_utf32be:
        b[3] = uint8_t(cp), b[2] = uint8_t(cp >> 8), b[1] = uint8_t(cp >> 16), b[0] = uint8_t(cp >> 24);
        n = 4;
        break;
    // ANSI and UTF-16 do not use this path; write_char deals with them itself.
    default:
        return false;
    }
    return write(b, n) == static_cast<int>(n);
}

bool encoded_text_file::write_char(wchar_t c)
{
    uint16_t u = static_cast<uint16_t>(c);
    switch (enc) {
    case text_ansi:
        return file::put_char(c);
    case text_utf16le:
    case text_utf16be: {
        uint8_t b[2];
        // U+20AC is stored as AC 20 in little-endian order and as 20 AC in big-endian order.
        b[enc == text_utf16le ? 0 : 1] = uint8_t(u);
        b[enc == text_utf16le ? 1 : 0] = uint8_t(u >> 8);
        return write(b, 2) == 2;
    }
    case text_utf8:
    case text_utf32le:
    case text_utf32be:
        // The field is cleared before anything is written, so a failed write does not leave the
        // old half to be paired with a later unit.
        if (pending_write_surrogate) {
            uint16_t high = pending_write_surrogate;
            pending_write_surrogate = 0;
            // 0xD83D and 0xDE00 give 0x3D << 10 = 0xF400, plus 0x200, plus 0x10000, which is
            // U+1F600.
            if (is_low_surrogate(u))
                return write_code_point(((high - 0xD800u) << 10) + (u - 0xDC00u) + 0x10000);
            // A high surrogate without its low half is written as it stands.
            if (!write_code_point(high))
                return false;
        }
        // True is returned although nothing has reached the file yet; an error with this half
        // shows only at the next write or at close(). If a lone high half was just written above,
        // the current unit is still handled from here on.
        if (is_high_surrogate(u)) {
            pending_write_surrogate = u;
            return true;
        }
        // The range starts at 0xDC80 because bytes below 0x80 are complete characters and never
        // stray.
        if (keep_stray_bytes && enc == text_utf8 && u >= 0xDC80 && u <= 0xDCFF) {
            const uint8_t b = uint8_t(u);
            return write(&b, 1) == 1;
        }
        return write_code_point(u);
    default:
        return false;
    }
}

bool encoded_text_file::open(const std::wstring &name, unsigned open_flags, unsigned share_flags)
{
    // UTF-16 little-endian applies only when no first byte can be read; otherwise the content
    // decides.
    return open_as(name, open_flags, text_utf16le, share_flags);
}

bool encoded_text_file::open_as(const std::wstring &name, unsigned open_flags, unsigned default_encoding,
                                unsigned share_flags)
{
    if (!file::open(name, open_flags, share_flags, nullptr))
        return false;
    return detect_encoding(default_encoding);
}

bool encoded_text_file::set_encoding(unsigned encoding)
{
    // The check protects the table lookup below; the argument is unsigned, so an upper limit is
    // enough.
    if (encoding > text_utf32be)
        return false;
    enc = static_cast<text_encoding>(encoding);
    mark_len = bom_table[encoding].length;
    return true;
}

bool encoded_text_file::detect_encoding(unsigned default_encoding)
{
    // The state of an earlier file has to go first: seek() adds mark_len, so only with a length of
    // 0 does it reach the first byte of the file.
    clear_pending();
    enc = text_ansi;
    mark_len = 0;
    seek(0, 0);
    uint8_t first;
    // A file with content but no known mark stays ANSI, whatever default the caller gave.
    if ((mode & mode_readable) && read(&first, 1) == 1) {
        auto next_is = [this](uint8_t want) {
            // The byte is consumed even when it does not match; the seek after the switch makes up
            // for that.
            uint8_t b;
            return read(&b, 1) == 1 && b == want;
        };
        switch (first) {
        case 0xEF:
            if (next_is(0xBB) && next_is(0xBF))
                set_encoding(text_utf8);
            break;
        case 0xFE:
            if (next_is(0xFF))
                set_encoding(text_utf16be);
            break;
        case 0xFF:
            if (next_is(0xFE)) {
                // The UTF-16 mark is the beginning of the UTF-32 one, so it is accepted first and
                // replaced only if two zero bytes follow. A single zero byte leaves UTF-16 in
                // force.
                set_encoding(text_utf16le);
                if (next_is(0) && next_is(0))
                    set_encoding(text_utf32le);
            }
            break;
        case 0x00:
            if (next_is(0) && next_is(0xFE) && next_is(0xFF))
                set_encoding(text_utf32be);
            break;
        default:
            break;
        }
        seek(0, 0); // just behind the mark
    } else if (mode & mode_writable) {
        set_encoding(default_encoding);
        write_bom();
    }
    return true;
}

bool encoded_text_file::write_bom()
{
    sync();
    // This goes to byte 0 of the handle itself; the class's own seek would land behind the mark
    // that is about to be written.
    if (file_seek(handle, 0, 0) == -1)
        return false;
    const bom_entry &m = bom_table[enc];
    if (m.length == 0)
        return true;
    bool ok = write(m.bytes, m.length) == static_cast<int>(m.length);
    // sync() stands first so that it runs even after a failed write.
    return sync() && ok;
}

std::wstring text_file_read_all(const std::wstring &name)
{
    encoded_text_file f;
    if (!f.open(name, _O_RDONLY | _O_BINARY, _SH_DENYRW))
        return std::wstring();
    int64_t size = f.size();
    // A file over the limit gives an empty string, as does one that cannot be opened; the caller
    // cannot tell these from an empty file.
    if (size > static_cast<int64_t>(read_all_limit))
        return std::wstring();
    std::wstring text;
    // The byte count is room enough for the Unicode encodings, which give at most one unit per
    // byte: four UTF-8 bytes make two units.
    if (size > 0)
        text.reserve(static_cast<size_t>(size));
    wchar_t c;
    while (f.read_char(c))
        text += c;
    return text;
}
