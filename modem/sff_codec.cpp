// SFF writer and reader (see sff_codec.h).
#include "modem/sff_codec.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t dle = 0x10;
constexpr uint8_t etx = 0x03;

// An end of line and a white line of 1728 pixels, as SFF holds them (least
// significant bit first).
constexpr uint8_t eol_bytes[2] = {0x00, 0x80};
constexpr uint8_t white_line[4] = {0xB2, 0x59, 0x01, 0x80};

struct reverse_table {
    uint8_t v[256];
    constexpr reverse_table() : v()
    {
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r = uint8_t(r | (0x80 >> b));
            v[i] = r;
        }
    }
};
constexpr reverse_table reversed;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Room a ring must have free for `need`: never more than the ring holds, so
// that a small ring still moves (it is empty then).
uint32_t bounded(uint32_t need, uint32_t size)
{
    return std::min(need, size);
}

// What goes to the line after a page's last record without the writer's
// room check: the next page's block and page header, or the end of the
// document.
constexpr uint32_t after_page_room = sff_page_gap_size + sff_page_header_size + 2;

// The longest line the writer keeps for a ring of `size` bytes: the record
// (line, three header bytes), a short record after it and what follows a
// page's end fit an empty ring, so nothing that goes to the line is refused.
uint32_t line_limit(uint32_t size)
{
    constexpr uint32_t reserve = 8 + after_page_room;
    if (size >= sff_line_max + reserve)
        return sff_line_max;
    return size > reserve + 8 ? size - reserve : 8;
}

void append_byte(sff_writer_state &w, uint8_t b, sff_line_sink &out, uint32_t limit)
{
    w.buf[3 + w.count++] = b;
    if (w.count >= limit) {
        out.overflow();
        sff_flush(w, out);
    }
}

void add_bit(sff_writer_state &w, uint8_t bit, sff_line_sink &out, uint32_t limit)
{
    w.bit_acc = uint8_t((w.bit_acc >> 1) | (bit << 7));
    if (++w.bit_count == 8) {
        const uint8_t b = w.bit_acc;
        w.bit_acc = 0;
        w.bit_count = 0;
        append_byte(w, b, out, limit);
    }
}

// One byte of page data, bit by bit from the least significant.
void data_byte(sff_writer_state &w, uint8_t b, sff_line_sink &out, uint32_t limit)
{
    for (int i = 0; i < 8; ++i) {
        const uint8_t bit = (b >> i) & 1;
        if (!bit) {
            add_bit(w, 0, out, limit);
            if (w.zero_run < 255)
                ++w.zero_run;
            continue;
        }
        if (w.zero_run >= 11) {
            // An end of line: its zeros stay in the line, padded to a byte.
            if (w.bit_count) {
                const uint8_t last = uint8_t(w.bit_acc >> (8 - w.bit_count));
                w.bit_acc = 0;
                w.bit_count = 0;
                append_byte(w, last, out, limit);
            }
            sff_flush(w, out);
            if (w.eol_count < 255)
                ++w.eol_count;
        } else {
            add_bit(w, 1, out, limit);
            w.eol_count = 0;
        }
        w.zero_run = 0;
    }
}

} // namespace

void sff_doc_header(uint8_t out[sff_doc_header_size])
{
    memset(out, 0, sff_doc_header_size);
    memcpy(out, "Sfff", 4);
    out[4] = 1;   // version
    put16(out + 10, sff_doc_header_size); // first page header
}

void sff_page_header(uint8_t out[sff_page_header_size], uint8_t vr, uint16_t line_length)
{
    memset(out, 0, sff_page_header_size);
    out[0] = 254;
    out[1] = 16;
    out[2] = vr;
    put16(out + 6, line_length);
}

const uint8_t sff_page_gap[sff_page_gap_size] = {
    // A line record: its length (40) and 40 bytes.
    0x28, 0xB2, 0x59, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x01, 0x00, 0x01, 0x00};

uint16_t sff_line_length(uint8_t wd)
{
    switch (wd) {
    case 0: return 1728;
    case 1: return 2048;
    case 2: return 2432;
    default: return 0;
    }
}

uint8_t sff_reverse(uint8_t b)
{
    return reversed.v[b];
}

// ---------------------------------------------------------------- writer

void sff_writer_reset(sff_writer_state &w)
{
    w.count = 0;
    w.dle = 0;
    w.zero_run = 0;
    w.bit_acc = 0;
    w.bit_count = 0;
    w.eol_count = 0;
}

void sff_flush(sff_writer_state &w, sff_line_sink &out)
{
    w.zero_run = 0;
    if (!w.count || !w.buf)
        return;
    if (w.count <= 216) {
        w.buf[2] = uint8_t(w.count);
        out.put(w.buf + 2, w.count + 1);
    } else {
        w.buf[0] = 0;
        put16(w.buf + 1, w.count);
        out.put(w.buf, w.count + 3);
    }
    w.count = 0;
}

uint32_t sff_write(sff_writer_state &w, const uint8_t *data, uint32_t len, bool class20, sff_line_sink &out,
                   sff_page_end &end)
{
    end = sff_end_none;
    if (!w.buf)
        return 0;
    const uint32_t size = out.size(), limit = line_limit(size);
    uint32_t i = 0;
    while (i < len && out.room() >= bounded(w.count + 256, size)) {
        const uint8_t b = data[i++];
        if (w.dle) {
            w.dle = 0;
            if (b == dle)
                data_byte(w, dle, out, limit);
            else if (b == etx)
                end = sff_end_etx;
            else if (class20 && b == ',')
                end = sff_end_mps;
            else if (class20 && b == ';')
                end = sff_end_eom;
            else if (class20 && b == '.')
                end = sff_end_eop;
            if (end) {
                sff_flush(w, out);
                return i;
            }
        } else if (b == dle) {
            w.dle = 1;
        } else {
            data_byte(w, b, out, limit);
        }
    }
    return i;
}

// ---------------------------------------------------------------- reader

void sff_reader_reset(sff_reader_state &r)
{
    r.state = 0;
    r.count = sff_doc_header_size;
    r.offset_low = 0;
    r.page_status = 0;
}

uint32_t sff_read(sff_reader_state &r, const uint8_t *data, uint32_t len, bool reverse, sff_page_sink &out)
{
    const uint32_t size = out.size();
    auto page_byte = [&](uint8_t b) { out.put(reverse ? reversed.v[b] : b); };
    auto data_byte = [&](uint8_t b) {
        const uint8_t sent = reverse ? reversed.v[b] : b;
        if (sent == dle)
            out.put(dle);
        out.put(sent);
    };
    auto eol = [&] {
        page_byte(eol_bytes[0]);
        page_byte(eol_bytes[1]);
    };
    auto white_lines = [&](uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            for (uint8_t b : white_line)
                page_byte(b);
    };
    auto has = [&](uint32_t need) { return out.room() >= bounded(need, size); };

    uint32_t i = 0;
    while (i < len) {
        if (r.state == 8) { // white lines that wait for room
            while (r.count && has(8)) {
                white_lines(1);
                --r.count;
            }
            if (r.count)
                return i;
            r.state = 2;
        }
        const uint8_t b = data[i];
        switch (r.state) {
        case 0: { // document header
            const uint32_t pos = sff_doc_header_size - r.count;
            if (pos == 10)
                r.offset_low = b;
            --r.count;
            if (pos == 11) {
                const uint32_t offset = r.offset_low | uint32_t(b) << 8;
                if (offset > sff_doc_header_size) {
                    // The bytes up to the offset are skipped as bytes, not
                    // read as the header's fields again.
                    r.state = 9;
                    r.count = offset - 12;
                    break;
                }
            }
            if (!r.count) {
                r.state = 1;
                r.count = sff_page_header_size;
            }
            break;
        }
        case 9: // the rest of a document header that goes on to its offset
            if (!--r.count) {
                r.state = 1;
                r.count = sff_page_header_size;
            }
            break;
        case 1: // the rest of a page header
            if (r.count <= 1) {
                if (!has(24))
                    return i;
                eol();
                r.state = 2;
                r.count = 0;
            } else {
                --r.count;
            }
            break;
        case 2: // record type
            if (b == 0) {
                r.state = 3;
                r.count = 2;
                r.offset_low = 0;
            } else if (b <= 216) {
                r.state = 4;
                r.count = b;
            } else if (b <= 253) {
                const uint32_t n = b - 216u;
                if (8 * n > size) {
                    // More than a small ring ever holds: line by line.
                    r.state = 8;
                    r.count = n;
                    ++i;
                    continue;
                }
                if (!has(8 * n))
                    return i;
                white_lines(n);
            } else if (b == 254) {
                r.state = 5;
            } else {
                r.state = 6;
            }
            break;
        case 3: // the two length bytes of a long line
            if (r.count == 2) {
                r.offset_low = b;
                r.count = 1;
            } else {
                r.count = r.offset_low | uint32_t(b) << 8;
                r.state = r.count ? 4 : 2;
            }
            break;
        case 4: // line data
            if (!has(r.count <= 1 ? 9 : 2))
                return i;
            data_byte(b);
            if (--r.count == 0) {
                eol();
                r.state = 2;
            }
            break;
        case 5: // the length byte of a page header: a page boundary
            if (!has(26))
                return i;
            for (int k = 0; k < 6; ++k)
                eol();
            out.page_end();
            if (b == 0) {
                r.state = 0;
                r.count = sff_doc_header_size;
                r.page_status = '2';
            } else {
                r.state = 1;
                r.count = b;
                r.page_status = '0';
            }
            return i + 1;
        case 6: // after 255
            if (b == 0) {
                if (!has(8))
                    return i;
                white_lines(1);
                r.state = 2;
            } else {
                r.state = 7;
                r.count = b;
            }
            break;
        case 7: // skipped bytes
            if (r.count <= 1)
                r.state = 2;
            else
                --r.count;
            break;
        default:
            r.state = 2;
            continue;
        }
        ++i;
    }
    return i;
}
