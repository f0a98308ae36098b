// PPP frames (see ppp/ppp_frame.h).
#include "ppp/ppp_frame.h"

#include "lib/checksum.h"
#include "ppp/cts_control.h"
#include "ppp/ppp_decode.h"
#include "ppp/ppp_watch.h"
#include "ppp/ppp_send.h"
#include "ppp/vj.h"

#include <cstdio>
#include <cstring>

namespace {

// Carries PPP frames both ways between an application's async byte stream and a line that takes
// bare frames. Toward the line, ppp_deframe unescapes bytes until a flag, checks the FCS, then
// parses, logs, inspects and sends. From the line, ppp_from_line joins the pieces of a frame,
// parses and inspects it, and hands it to ppp_frame_to_app for framing. Partial frames, escape and
// overflow state live in ppp_link between calls, so bytes must arrive in order. Both paths fill a
// ppp_frame descriptor, which ppp_frame_parse_ip later extends with checked IP and transport
// views.
const uint8_t llc_header[4] = {0xFE, 0xFE, 0x03, 0xCF};

bool starts_llc(const uint8_t *p, uint32_t n) { return n >= 4 && memcmp(p, llc_header, 4) == 0; }

// The framer's output before it goes into the receive ring in one piece.
struct app_out {
    // Worst case: ppp_buf_size + 4 frame bytes, FF 03 and two FCS bytes, all escaped to two bytes
    // each, plus the two flags. The raw and escaped writers check no bound, so the length cap in
    // ppp_frame_to_app must agree with this size.
    uint8_t buf[2 * (ppp_buf_size + 8) + 4];
    uint32_t n = 0;
    uint32_t accm;
    void raw(uint8_t b) { buf[n++] = b; }
    void escaped(uint8_t b) { n = put_escaped(buf, n, b, accm); }
    static uint32_t put_escaped(uint8_t *out, uint32_t n, uint8_t b, uint32_t accm)
    {
        // The b < 0x20 test must come first, since shifting a 32-bit map by 32 or more is
        // undefined. With bit 17 set, 0x11 goes out as 7D 31.
        if (b == 0x7D || b == 0x7E || (b < 0x20 && (accm >> b & 1))) {
            out[n++] = 0x7D;
            out[n++] = uint8_t(b ^ 0x20);
        } else {
            out[n++] = b;
        }
        return n;
    }
};

// The format must hold exactly one %s, which takes the prefix ppp_parse_frame last stored in the
// link.
void parse_fail(ppp_link *l, const char *format)
{
    ppp_logf(l, format, l->log_prefix);
}

} // namespace

// Codes 4 and 5 are ppp_dir_generated combined with rx and tx. Any other code gets four blanks,
// which keeps the log columns aligned.
const char *ppp_dir_prefix(uint32_t direction)
{
    switch (direction) {
    case 0: return "RX: ";
    case 1: return "TX: ";
    case 4: return "rx: ";
    case 5: return "tx: ";
    default: return "    ";
    }
}

uint32_t ppp_deframe(ppp_link *l, const uint8_t *data, uint32_t count)
{
    // The frame's bytes are collected in locals: stores into the buffer
    // would otherwise make the compiler reload the link's fields per byte.
    uint8_t *buf = l->app_buf;
    uint32_t len = uint32_t(l->app_len);
    bool escape = l->app_escape;
    // Read once per call: if handling a frame changes the map, the new one applies from the next
    // call.
    const uint32_t accm = l->lcp_app.active_accm;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        if (b != 0x7E) {
            // Once the buffer is full, the rest of the frame is skipped up to the next flag, and
            // app_overflow carries that across calls.
            if (len >= ppp_buf_size) {
                l->app_overflow = 1;
            } else if (escape) {
                // The escape is undone before the ACCM test, so an escaped control character
                // survives: 7D 31 gives 0x11 even when bit 17 is set.
                buf[len++] = uint8_t(b ^ 0x20);
                escape = false;
            } else if (b == 0x7D) {
                escape = true;
            } else if (b >= 0x20 || !(accm >> b & 1)) {
                buf[len++] = b;
            }
            // (A control character the application should have escaped is
            // dropped.)
            continue;
        }
        // A pending escape ends with the frame; otherwise it would alter the first byte of the
        // next one.
        escape = false;
        bool bad = false;
        if (l->app_overflow) {
            ++l->app_overflows;
            l->app_overflow = 0;
            bad = true;
        }
        uint32_t n = len;
        len = 0;
        l->app_len = 0;
        // Two flags in a row count as an empty frame, a single byte as a bad one. This also keeps
        // n - 2 below from wrapping. An overflowed frame raises both app_overflows and bad_frames
        // and never reaches the FCS check.
        if (bad || n < 2) {
            if (n == 0 && !bad)
                ++l->empty_frames;
            else
                ++l->bad_frames;
            continue;
        }
        if (!fcs16_check(buf, n)) {
            ++l->fcs_errors;
            continue;
        }
        ppp_frame f;
        // A frame that fails to parse goes unlogged but is still inspected: f.frame and
        // f.frame_len are set before any failure, and f.parsed stays 0.
        bool ok = ppp_parse_frame(l, buf, n - 2, ppp_dir_tx, &f, l->lcp_line.short_seq != 0);
        if (ok)
            ppp_log_frame(l, &f);
        // While calibrating, the application's frames are neither inspected nor sent.
        int verdict = l->calibrating ? 1 : ppp_inspect(l, &f);
        if (verdict == 0)
            ppp_to_line(l, &f, false);
    }
    l->app_len = int32_t(len);
    l->app_escape = escape;
    l->app_bytes += count;
    return count;
}

void ppp_from_line(ppp_link *l, const uint8_t *data, uint32_t count, bool more_follows)
{
    // line_len never exceeds ppp_buf_size, so the subtraction cannot wrap, whereas line_len +
    // count could. A smaller piece may still be appended after one that did not fit, so only
    // line_overflow tells that the frame has a gap.
    if (count <= ppp_buf_size - l->line_len) {
        memcpy(l->line_buf + l->line_len, data, count);
        l->line_len += count;
    } else {
        l->line_overflow = 1;
    }
    if (more_follows)
        return;
    uint32_t len = l->line_len;
    l->line_len = 0;
    if (l->line_overflow) {
        // Only part of the frame was kept: it is not passed on cut short.
        l->line_overflow = 0;
        ++l->line_overflows;
        return;
    }
    ppp_frame f;
    ppp_parse_frame(l, l->line_buf, len, ppp_dir_rx, &f, l->lcp_app.short_seq != 0);
    ppp_log_frame(l, &f);
    // Runs before inspection and the calibration test, so cts also sees frames that are then
    // withheld from the application.
    if (l->cts)
        cts_on_frame(l->cts.get(), &f);
    ++l->line_frames;
    l->line_bytes += len;
    if (ppp_inspect(l, &f) != 0)
        return;
    if (l->calibrating) {
        if (l->cts)
            ++l->cts->echo_stats.swallowed; // counted for the calibration, not delivered
        return;
    }
    ppp_track_negotiation(l, f.frame, f.frame_len, ppp_dir_rx);
    ppp_frame_to_app(l, f.frame, f.frame_len);
}

void ppp_frame_to_app(ppp_link *l, const uint8_t *frame, uint32_t length)
{
    if (length > 3 && starts_llc(frame, length)) {
        frame += 4;
        length -= 4;
    }
    // Cut before the FCS is computed, so the FCS matches the bytes sent.
    if (length > ppp_buf_size + 4)
        length = ppp_buf_size + 4;
    app_out out;
    out.accm = l->lcp_line.active_accm;
    out.raw(0x7E);
    uint16_t fcs = fcs16_start;
    // On an ether host a frame lacking address and control gets them here, inside the FCS: 00 21
    // .. becomes FF 03 00 21 .., while FF 03 C0 21 .. stays as it is.
    if (l->host->ether() && length >= 2 && !(frame[0] == 0xFF && frame[1] == 0x03)) {
        const uint8_t ac[2] = {0xFF, 0x03};
        fcs = fcs16_update(fcs, ac, 2);
        out.escaped(0xFF);
        out.escaped(0x03);
    }
    // The FCS covers the bytes before escaping.
    fcs = fcs16_update(fcs, frame, length);
    uint32_t n = out.n;
    for (uint32_t i = 0; i < length; ++i)
        n = app_out::put_escaped(out.buf, n, frame[i], out.accm);
    out.n = n;
    // The FCS goes out complemented, low byte first, and escaped like data because either byte may
    // equal a flag.
    fcs = uint16_t(~fcs);
    out.escaped(uint8_t(fcs));
    out.escaped(uint8_t(fcs >> 8));
    out.raw(0x7E);
    if (l->host->rx_blocked())
        return;
    l->app_rx_bytes += l->host->app_write(out.buf, out.n);
}

bool ppp_parse_frame(ppp_link *l, uint8_t *frame, uint32_t length, uint32_t direction, ppp_frame *f,
                     bool short_sequence)
{
    const char *dir_prefix = ppp_dir_prefix(direction);
    snprintf(l->log_prefix, sizeof l->log_prefix, "%s", dir_prefix);
    memset(f, 0, sizeof *f);
    f->frame = f->cursor = frame;
    f->frame_len = f->remaining = length;
    f->direction = direction;
    // Assumed absent until FF 03 is found, either before the multilink header or after it.
    f->flags = ppp_fl_no_acfc;
    if (length > 4 && starts_llc(frame, length)) {
        f->cursor += 4;
        f->remaining -= 4;
        f->flags |= ppp_fl_llc;
    }
    // Runs at most twice: a multilink header leads to a second pass for the inner frame, and a
    // further one is refused by ppp_fl_mp.
    for (;;) {
        if (f->remaining > 2 && f->cursor[0] == 0xFF && f->cursor[1] == 0x03) {
            f->cursor += 2;
            f->remaining -= 2;
            f->flags &= ~ppp_fl_no_acfc;
        }
        if (f->remaining < 2) {
            ppp_logf(l, "%sPPP packet too short\n", l->log_prefix[0] ? l->log_prefix : dir_prefix);
            return false;
        }
        // A set low bit marks a protocol field compressed to one byte: both 21 and 00 21 give
        // 0x21, while C0 21 gives 0xC021.
        if (f->cursor[0] & 1) {
            f->protocol = f->cursor[0];
            f->flags |= ppp_fl_pfc;
            f->cursor += 1;
            f->remaining -= 1;
        } else {
            f->protocol = ppp_get16(f->cursor);
            f->cursor += 2;
            f->remaining -= 2;
        }
        f->packet_len = f->remaining;
        if (f->protocol != 0x3D)
            break;
        if (f->flags & ppp_fl_mp) {
            parse_fail(l, "%smultilevel MP not supported\n");
            return false;
        }
        uint32_t need = short_sequence ? 2 : 4;
        if (f->remaining < need) {
            parse_fail(l, "%sMP packet too short\n");
            return false;
        }
        // Only the begin bit is tested. Without it the frame is refused at trace level 2 and up;
        // at 0 or 1 it is parsed on as if a protocol field followed.
        bool begin = f->cursor[0] & 0x80;
        if (begin) {
            snprintf(l->log_prefix, sizeof l->log_prefix, "MP: ");
        } else if (l->host->trace_level() > 1) {
            parse_fail(l, "%sMP fragmentation not supported\n");
            return false;
        }
        f->cursor += need;
        f->remaining -= need;
        f->flags |= ppp_fl_mp;
    }
    f->payload = f->cursor;
    f->payload_len = f->remaining;
    f->payload_protocol = f->protocol;
    if (f->protocol == 0x2D || f->protocol == 0x2F) {
        f->flags |= ppp_fl_vj;
        uint32_t out_len = 0;
        // VJ headers are deltas against the connection's previous packet, so frames must be parsed
        // once each and in order.
        uint8_t *ip = vj_uncompress_frame(l, f->payload, f->payload_len, f->protocol, direction == ppp_dir_rx, &out_len);
        if (!ip) {
            parse_fail(l, "%svjcompr: uncompress error\n");
            return false;
        }
        // Only the payload views move to the rebuilt packet; cursor, remaining and protocol still
        // describe the compressed one.
        f->vj_packet = f->payload = ip;
        f->payload_protocol = 0x21;
        // The IP total length, bounded by what the decompressor wrote.
        uint32_t total = ppp_get16(ip + 2);
        f->vj_len = f->payload_len = total < out_len ? total : out_len;
    }
    f->parsed = 1;
    return true;
}

void ppp_frame_from_ip(uint8_t *packet, uint32_t length, uint32_t direction, ppp_frame *f)
{
    memset(f, 0, sizeof *f);
    f->payload = f->cursor = packet;
    f->payload_len = f->remaining = length;
    f->direction = direction;
    f->protocol = f->payload_protocol = 0x21;
    f->parsed = 1;
}

// Checks the layers named in mask and keeps the results in f. The flag bits mean a layer was
// tried, not that it is valid, so a repeated call reuses the first outcome. True may also mean
// that nothing applied: the payload is not IP, or UDP was asked of a TCP packet.
bool ppp_frame_parse_ip(ppp_frame *f, uint32_t mask)
{
    bool result = true;
    if (f->payload_protocol != 0x21 || !f->payload)
        return true;
    if ((mask & (ppp_fl_ip | ppp_fl_udp | ppp_fl_tcp | ppp_fl_icmp)) && !(f->flags & ppp_fl_ip)) {
        f->flags |= ppp_fl_ip;
        f->transport = nullptr;
        const uint8_t *ip = f->payload;
        uint32_t n = f->payload_len;
        if (n >= 20 && ip[0] >> 4 == 4) {
            uint32_t total = ppp_get16(ip + 2);
            uint32_t hl = (ip[0] & 0x0F) * 4u;
            // A 30-byte piece of a 42-byte packet passes only with ppp_ip_allow_short; its
            // transport view is then 30 - 20 = 10 bytes. Bytes beyond the total length are left
            // out of the view.
            bool len_ok = total >= 20 && (total <= n || (mask & ppp_ip_allow_short));
            // The views never reach past the bytes present.
            uint32_t bounded = total < n ? total : n;
            if (len_ok && hl >= 20 && hl <= bounded) {
                // Summing a header together with its own checksum field gives 0 when it is intact.
                if (inet_checksum(ip, hl) != 0) {
                    f->error = "IP header checksum error";
                } else {
                    f->ip_total_len = total;
                    f->ip_protocol = ip[9];
                    f->transport = f->payload + hl;
                    f->transport_len = bounded - hl;
                }
            }
        }
    }
    if (!f->transport)
        return false;
    const uint8_t *ip = f->payload;
    // Only the fragment at offset 0 carries the transport header; later ones would yield data
    // bytes as ports.
    bool first = (ppp_get16(ip + 6) & 0x1FFF) == 0;
    if ((mask & ppp_fl_udp) && f->ip_protocol == 17) {
        if (!(f->flags & ppp_fl_udp)) {
            f->flags |= ppp_fl_udp;
            if (f->transport_len >= 8 && first) {
                f->udp_valid = 1;
                f->src_port = ppp_get16(f->transport);
                f->dst_port = ppp_get16(f->transport + 2);
            }
        }
        result = result && f->udp_valid;
    }
    if ((mask & ppp_fl_tcp) && f->ip_protocol == 6) {
        if (!(f->flags & ppp_fl_tcp)) {
            f->flags |= ppp_fl_tcp;
            if (f->transport_len >= 20 && first) {
                f->tcp_valid = 1;
                f->src_port = ppp_get16(f->transport);
                f->dst_port = ppp_get16(f->transport + 2);
            }
        }
        result = result && f->tcp_valid;
    }
    if ((mask & ppp_fl_icmp) && f->ip_protocol == 1) {
        if (!(f->flags & ppp_fl_icmp)) {
            f->flags |= ppp_fl_icmp;
            if (f->transport_len >= 8 && first) {
                if (inet_checksum(f->transport, f->transport_len) != 0)
                    f->error = "ICMP checksum error";
                else
                    f->icmp_valid = 1;
            }
        }
        result = result && f->icmp_valid;
    }
    return result;
}
