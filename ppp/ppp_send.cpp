// IP rewriting and the line send path (see ppp/ppp_send.h).
#include "ppp/ppp_send.h"

#include "lib/checksum.h"
#include "ppp/cts_control.h"
#include "ppp/cts_tracking.h"
#include "ppp/ppp_decode.h"
#include "ppp/ppp_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A segment the connection tracking refused (over the limits, not part of
// a tracked connection) does not leave while the port filters.
bool refused_by_tracking(const ppp_link *l, const ppp_frame *f, bool forced)
{
    // The verdict of the tracking counts only while inspect_level is set. Forced frames and
    // calibration pass whatever it says.
    return !forced && l->inspect_level && !l->calibrating && cts_refused(f);
}

// Stands in front of the PPP frame in mode 2, where a leading FF 03 is taken off first.
const uint8_t llc_header[4] = {0xFE, 0xFE, 0x03, 0xCF};

void send_now(ppp_link *l, const uint8_t *bytes, uint32_t n)
{
    if (!l->host->data_phase())
        return;
    // A frame taken only in part counts as failed and is not tried again here.
    if (l->host->line_write(bytes, n) == n) {
        ++l->tx_frames;
        l->tx_bytes += n;
    } else {
        ++l->tx_failures;
    }
}

// Stores a copy of the bytes, so the caller's buffer may be reused at once. queue_bytes counts
// what is stored, in mode 2 with the LLC header.
void push(ppp_link *l, const uint8_t *bytes, uint32_t n, bool urgent, bool tracked = false)
{
    ppp_packet p{std::make_shared<std::vector<uint8_t>>(bytes, bytes + n), urgent, tracked};
    l->queue_bytes += n;
    if (urgent) {
        // Urgent frames go before the first ordinary one, thus behind the urgent ones already
        // waiting, which keeps their order.
        auto at = std::find_if(l->queue.begin(), l->queue.end(), [](const ppp_packet &q) { return !q.urgent; });
        if (at != l->queue.end()) {
            l->queue.insert(at, std::move(p));
            return;
        }
        p.urgent = false;
    }
    l->queue.push_back(std::move(p));
}

void pop(ppp_link *l)
{
    // The size has to be read before the frame is removed. The queue must not be empty here.
    l->queue_bytes -= uint32_t(l->queue.front().bytes->size());
    l->queue.pop_front();
}

// A frame larger than the whole transmit ring never fits.
bool never_fits(ppp_link *l, uint32_t n)
{
    // n is the length without the LLC header, which mode 2 adds here; callers must not count it
    // themselves.
    uint32_t need = n + (l->mode == 2 ? 4 : 0);
    return need > l->host->tx_ring().capacity;
}

// Writes a 20-byte IPv4 header without options. total includes the header, addresses are in host
// order, and each call uses up one IP identification. The checksum comes last because it covers
// the other fields.
void put_ip_header(uint8_t *ip, uint32_t total, uint8_t protocol, uint32_t src, uint32_t dst, bool df, uint8_t ttl)
{
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ppp_put16(ip + 2, total);
    ppp_put16(ip + 4, ++ppp_ip_ident);
    if (df)
        ip[6] = 0x40;
    ip[8] = ttl;
    ip[9] = protocol;
    ppp_put32(ip + 12, src);
    ppp_put32(ip + 16, dst);
    inet_checksum_store(ip, 20, ip + 10);
}

// The IP header options that go into every fragment after the first.
uint32_t copied_options(const uint8_t *ip, uint32_t hl, uint8_t *out)
{
    // Walks the options from byte 20 to the end of the header. An IPv4 header has at most 60
    // bytes, so out needs room for 40.
    uint32_t n = 0;
    for (uint32_t at = 20; at < hl;) {
        uint8_t t = ip[at];
        if (t == 0)
            break;
        if (t == 1) {
            out[n++] = 1;
            ++at;
            continue;
        }
        // An option whose length is missing, below 2 or beyond the header ends the walk; what was
        // copied before it is kept.
        if (at + 1 >= hl || ip[at + 1] < 2 || ip[at + 1] > hl - at)
            break;
        uint32_t olen = ip[at + 1];
        // The top bit of the option type is the IPv4 "copied" flag. Options without it stay in the
        // first fragment only.
        if (t & 0x80) {
            memcpy(out + n, ip + at, olen);
            n += olen;
        }
        at += olen;
    }
    // The header length counts 32-bit words, so a single 7-byte option is padded to 8 with
    // end-of-list bytes.
    while (n % 4)
        out[n++] = 0;
    return n;
}

} // namespace

// Tells whether a frame of n bytes (without LLC header) can enter the transmit ring now: 1 yes, 0
// no. It changes nothing, and report only governs whether the ordinary reasons to wait are traced.
int en_block(ppp_link *l, uint32_t n, bool report)
{
    ppp_tx_ring r = l->host->tx_ring();
    bool say = report && l->host->trace_level() >= 1;
    if (n > r.capacity) {
        ppp_logf(l, " en_block: too big: %u/%u\n", unsigned(r.capacity), unsigned(n));
        return 0;
    }
    if (r.blocks_in_flight >= r.window) {
        if (say)
            ppp_logf(l, " en_block: winsize: %u/%u\n", unsigned(r.blocks_in_flight), unsigned(r.window));
        return 0;
    }
    uint32_t need = n + (l->mode == 2 ? 4 : 0);
    // The write position; the test keeps a ring of capacity 0 from dividing by zero.
    uint32_t wr = r.capacity ? (r.rd + r.count) % r.capacity : 0;
    uint32_t room = r.capacity - wr;
    // A frame has to lie in one piece before the end of the ring. With capacity 4096, rd 3000 and
    // count 600 the write position is 3600, so 500 bytes are refused for 496 of room although 3496
    // are free.
    if (room < need) {
        if (say)
            ppp_logf(l, " en_block: wraparound: %u/%u/%u/%u/%u\n", unsigned(room), unsigned(need), unsigned(r.count),
                     unsigned(r.window), unsigned(r.blocks_in_flight));
        return 0;
    }
    if (r.capacity - r.count >= need)
        return 1;
    if (say)
        ppp_logf(l, " en_block: buffer full: %u/%u\n", unsigned(r.capacity - r.count), unsigned(need));
    return 0;
}

// Sends, queues or drops one frame toward the line. The result is true in each of these cases, so
// it does not tell whether the frame left.
bool ppp_to_line(ppp_link *l, ppp_frame *f, bool forced)
{
    if (!l->host->data_phase())
        return true;
    // This comes before the drops below, so a frame thrown away there still reloads the idle
    // timer.
    if (ppp_is_activity(l, f))
        l->host->idle_tx_load();
    const uint8_t *bytes = f->frame;
    uint32_t n = f->frame_len;
    if (l->host->ether() && !l->host->pppoa()) {
        // PPPoE carries no FF 03, so these bytes do not count. An IP packet of 1492 bytes with its
        // 2-byte protocol field gives 1494 and still passes.
        uint32_t body = n >= 2 && bytes[0] == 0xFF && bytes[1] == 0x03 ? n - 2 : n;
        if (body > 1494) {
            ppp_logf(l, "oversize PPPoE block thrown away\n");
            return true;
        }
    }
    cts_state *c = l->cts.get();
    const bool shaping = c && c->tx_on;
    bool urgent = shaping && !(f->flags & (ppp_fl_vj | ppp_fl_mp)) && ppp_is_urgent(l, f);
    // Over the limit only ordinary frames are dropped; urgent and forced ones, and all during
    // calibration, are still taken.
    if (!l->calibrating && !forced && !urgent && l->queue_bytes > cts_queue_limit(c))
        return true;
    // A VJ frame about to wait in the queue goes through connection tracking
    // now: only the parsed frame holds its decompressed header, and a queued
    // copy cannot be decompressed a second time.
    bool tracked = false;
    // Returns true when the frame must be dropped. The tracked mark stops the flush from
    // accounting the same frame again.
    const auto track_vj = [&]() {
        if (!c || !(f->flags & ppp_fl_vj) || tracked)
            return false;
        tracked = true;
        cts_on_frame(c, f);
        return refused_by_tracking(l, f, forced);
    };
    if (l->mode == 2) {
        if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0x03) {
            bytes += 2;
            n -= 2;
        }
        uint8_t framed[ppp_buf_size + 8];
        n = std::min<uint32_t>(n, sizeof framed - 4);
        memcpy(framed, llc_header, 4);
        memcpy(framed + 4, bytes, n);
        if (never_fits(l, n)) {
            ++l->tx_failures;
            return true;
        }
        if (track_vj())
            return true;
        // Mode 2 has no direct path: each frame passes through the queue, and the flush sends it
        // at once if the ring and the shaping allow.
        push(l, framed, n + 4, urgent, tracked);
        ppp_queue_flush(l);
        return true;
    }
    if (en_block(l, n, !l->calibrating)) {
        // An ordinary frame may go directly only when nothing waits, or it would overtake older
        // ones. An urgent frame needs neither an empty queue nor leave from the shaping.
        if (urgent || (l->queue.empty() && (!c || cts_tx_permitted(c)))) {
            if (c) {
                // A frame sent directly is tracked here, a queued one when it leaves the queue,
                // except VJ frames, which are tracked on entry.
                cts_on_frame(c, f);
                if (refused_by_tracking(l, f, forced))
                    return true;
            }
            send_now(l, bytes, n);
            // Negotiation is followed when a frame goes out, not when it is queued, so a waiting
            // or dropped frame does not change the state early.
            ppp_track_negotiation(l, bytes, n, ppp_dir_tx);
        } else {
            if (track_vj())
                return true;
            // Urgent frames took the branch above, so this one is ordinary.
            push(l, bytes, n, false, tracked);
            ppp_queue_flush(l);
        }
        return true;
    }
    if (never_fits(l, n)) {
        // It would stop the queue for the rest of the call.
        ++l->tx_failures;
        return true;
    }
    if (track_vj())
        return true;
    // The ring has no place now, so the frame waits for a later ppp_queue_flush.
    push(l, bytes, n, urgent, tracked);
    return true;
}

// Sends from the head until the queue is empty or the head has to wait. Outside the data phase the
// frames are discarded unsent.
void ppp_queue_flush(ppp_link *l)
{
    while (!l->queue.empty()) {
        // The copy shares the bytes with the queue entry, so b stays valid after pop.
        ppp_packet head = l->queue.front();
        const std::vector<uint8_t> &b = *head.bytes;
        if (l->host->data_phase()) {
            // In LLC mode the queued packet carries its LLC header already.
            uint32_t n = uint32_t(b.size()) - (l->mode == 2 ? 4 : 0);
            // A head that can never fit is counted and removed, otherwise it would block all
            // frames behind it.
            if (l->mode == 2 ? b.size() > l->host->tx_ring().capacity : never_fits(l, n)) {
                ++l->tx_failures;
                pop(l);
                continue;
            }
            // The head stays in place, which keeps the order. en_block does not trace here, since
            // the same frame may be tried many times.
            if (!en_block(l, n, false) || (!head.urgent && l->cts && !cts_tx_permitted(l->cts.get())))
                return;
            // The order of the tests matters: a frame already tracked is not accounted twice,
            // while one not yet tracked is accounted even when inspection is off. A true result
            // drops the frame only with inspection on and outside calibration.
            if (!l->cts || head.tracked || !cts_account_raw(l->cts.get(), b.data(), uint32_t(b.size())) ||
                !l->inspect_level || l->calibrating) {
                send_now(l, b.data(), uint32_t(b.size()));
                ppp_track_negotiation(l, b.data(), uint32_t(b.size()), ppp_dir_tx);
            }
        }
        pop(l);
    }
}

void ppp_queue_clear(ppp_link *l)
{
    l->queue.clear();
    l->queue_bytes = 0;
}

// Edits the options of a TCP SYN in place: lowers an MSS above the link's and may blank the
// timestamp option. The segment keeps its length, and the checksum is adjusted with each changed
// word.
void ppp_mss_clamp(ppp_link *l, ppp_frame *f)
{
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_tcp) || f->ip_protocol != 6 || !f->tcp_valid)
        return;
    uint8_t *t = f->transport;
    // MSS and window scale are announced only in segments with SYN, so others are left alone.
    if (!(t[13] & 0x02))
        return;
    // The header length comes from the packet itself and is cut to the bytes present, which bounds
    // the walk below.
    uint32_t thl = (t[12] >> 4) * 4u;
    if (thl > f->transport_len)
        thl = f->transport_len;
    const uint8_t *ip = f->payload;
    uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
    const char *prefix = ppp_dir_prefix(f->direction & 3);
    uint32_t trace = l->host->trace_level();
    bool have_mss = false, changed = false;
    int wscale = -1;
    uint32_t ts_at = 0;
    for (uint32_t at = 20; at < thl;) {
        uint8_t kind = t[at];
        if (kind == 0)
            break;
        if (kind == 1) {
            ++at;
            continue;
        }
        if (at + 1 >= thl || t[at + 1] < 2 || t[at + 1] > thl - at)
            break;
        uint32_t olen = t[at + 1];
        if (kind == 2 && olen == 4) {
            have_mss = true;
            uint32_t v = ppp_get16(t + at + 2);
            // The value is only ever lowered: with mss 1452 an announced 1460 becomes 1452, while
            // 1400 stays.
            if (v > l->mss) {
                inet_checksum_replace16(t, f->transport_len, t + at + 2, uint16_t(l->mss), t + 16);
                changed = true;
                if (trace > 1)
                    ppp_logf(l, "%sTCP MSS %u -> %u [%I:%u to %I:%u]\n", prefix, unsigned(v), unsigned(l->mss), src,
                             unsigned(f->src_port), dst, unsigned(f->dst_port));
            } else if (v < std::min<uint32_t>(l->mss, 1360) && trace >= 2 && !(ppp_debug_options & 1)) {
                ppp_logf(l, "%sperformance warning: TCP MSS=%u [%I:%u to %I:%u]\n", prefix, unsigned(v), src,
                         unsigned(f->src_port), dst, unsigned(f->dst_port));
            } else if (trace >= 3) {
                ppp_logf(l, "%sTCP MSS=%u [%I:%u to %I:%u]\n", prefix, unsigned(v), src, unsigned(f->src_port), dst,
                         unsigned(f->dst_port));
            }
        } else if (kind == 3 && olen == 3) {
            wscale = t[at + 2];
        } else if (kind == 8 && olen == 10) {
            ts_at = at;
        }
        at += olen;
    }
    // Options start at byte 20, so ts_at 0 means no timestamp was seen. A wscale of -1, no window
    // scaling, also passes the test.
    if (ppp_handle_ts_opt && ts_at && wscale < 3) {
        // Ten NOP bytes take the option's place, so nothing behind it moves. Without the option in
        // the SYN the connection does not agree on timestamps.
        for (uint32_t i = 0; i < 10; i += 2)
            inet_checksum_replace16(t, f->transport_len, t + ts_at + i, 0x0101, t + 16);
        changed = true;
        if (trace > 2)
            ppp_logf(l, "%sTCP TSopt switched off [%I:%u to %I:%u]\n", prefix, src, unsigned(f->src_port), dst,
                     unsigned(f->dst_port));
    }
    if (!have_mss && trace >= 2 && !(ppp_debug_options & 1))
        ppp_logf(l, "%sNo TCP MSS announcement [%I:%u to %I:%u]\n", prefix, src, unsigned(f->src_port), dst,
                 unsigned(f->dst_port));
    if (changed && l->host->cp_trace_level() > 1 && trace > 1) {
        char keep[sizeof l->log_prefix];
        // The changed frame is traced as a generated one; prefix and direction are put back
        // afterwards because the frame is still in use.
        memcpy(keep, l->log_prefix, sizeof keep);
        uint32_t dir = f->direction;
        snprintf(l->log_prefix, sizeof l->log_prefix, "%s", ppp_dir_prefix((dir & 3) | ppp_dir_generated));
        f->direction = (dir & 3) | ppp_dir_generated;
        ppp_log_frame(l, f);
        f->direction = dir;
        memcpy(l->log_prefix, keep, sizeof keep);
    }
}

// Returns 1 when the packet was dealt with here, as fragments or by refusal, and 0 when the frame
// is still to be sent by the caller.
int ppp_fragment(ppp_link *l, ppp_frame *f)
{
    uint8_t *ip = f->payload;
    // The code copies the PPP header from the frame itself, so the IP packet must lie inside it; a
    // VJ frame is left alone.
    if (f->vj_packet || !f->frame || ip < f->frame)
        return 0;
    uint32_t n = f->payload_len;
    if (n < 20 || ip[0] >> 4 != 4)
        return 0;
    uint32_t hl = (ip[0] & 0x0F) * 4u;
    uint32_t total = ppp_get16(ip + 2);
    if (hl < 20 || total > n || total < hl)
        return 0;
    // A packet that fits only loses the padding behind its IP length: 46 bytes with a total length
    // of 40 are cut by 6.
    if (total <= l->mtu) {
        uint32_t cut = n - total;
        f->frame_len -= cut;
        f->remaining -= cut;
        f->payload_len = total;
        return 0;
    }
    uint32_t frag = ppp_get16(ip + 6);
    bool first = (frag & 0x1FFF) == 0;
    bool echo_request = ip[9] == 1 && total > hl && ip[hl] == 8;
    // Too small an MTU for 8 data bytes behind the header is answered as DF.
    if ((frag & 0x4000) || l->mtu < hl + 8) {
        // ICMP errors are sent only about first fragments, and about ICMP itself only for echo
        // requests. Type 3 code 4 tells the sender the MTU to use.
        if (first && (ip[9] != 1 || echo_request))
            ppp_icmp_error(l, ip, total, 3, 4, l->mtu);
        else if (l->host->trace_level() > 0)
            ppp_logf(l, " IP fragmentation needed, DF set, not handled; frag=%04x, prot=%d\n", unsigned(frag), int(ip[9]));
        return 1;
    }
    uint32_t ppp_len = uint32_t(ip - f->frame);
    uint8_t later_opts[60];
    // Later fragments may have a shorter header than the first, since only the copied options go
    // along.
    uint32_t later_hl = 20 + copied_options(ip, hl, later_opts);
    // The packet may itself be a fragment, so counting goes on from its own offset, in units of 8
    // bytes.
    uint32_t offset = frag & 0x1FFF;
    const uint8_t *data = ip + hl;
    uint32_t left = total - hl;
    uint32_t cur_hl = hl;
    uint8_t out[ppp_buf_size + 64];
    while (left) {
        // All fragments but the last carry a multiple of 8 bytes. At MTU 1500 a 3000-byte packet
        // without options has 2980 data bytes, sent as 1480, 1480 and 20 at offsets 0, 185 and
        // 370.
        uint32_t d = (l->mtu - cur_hl) & ~7u;
        bool last = left <= l->mtu - cur_hl;
        if (last)
            d = left;
        memcpy(out, f->frame, ppp_len);
        uint8_t *h = out + ppp_len;
        memcpy(h, ip, 20);
        if (cur_hl > 20) {
            if (cur_hl == hl)
                memcpy(h + 20, ip + 20, hl - 20);
            else
                memcpy(h + 20, later_opts, cur_hl - 20);
        }
        h[0] = uint8_t(0x40 | cur_hl / 4);
        ppp_put16(h + 2, cur_hl + d);
        // The packet's own flags are kept, so the last piece of a middle fragment still says that
        // more follow.
        uint32_t flags = frag & 0xE000;
        if (!last)
            flags |= 0x2000;
        ppp_put16(h + 6, flags | offset);
        inet_checksum_store(h, cur_hl, h + 10);
        memcpy(h + cur_hl, data, d);
        ppp_inject(l, ppp_dir_tx, out, ppp_len + cur_hl + d);
        data += d;
        left -= d;
        offset += d / 8;
        // From the second fragment on the header may be smaller, and the next round works out its
        // room from it.
        cur_hl = later_hl;
    }
    if (l->host->trace_level() > 0)
        ppp_logf(l, " IP fragmentation fully done\n");
    return 1;
}

// Answers the sender of a refused packet on the application side. Packets that allow no ICMP error
// are passed over silently: later fragments, and ICMP other than echo requests.
void ppp_icmp_error(ppp_link *l, const uint8_t *ip, uint32_t ip_len, uint8_t type, uint8_t code, uint32_t extra)
{
    if (ip_len < 20)
        return;
    uint32_t hl = (ip[0] & 0x0F) * 4u;
    if (hl < 20 || hl > ip_len || (ppp_get16(ip + 6) & 0x1FFF))
        return;
    if (ip[9] == 1 && !(ip_len > hl && ip[hl] == 8))
        return;
    // The refused header and up to 8 of its data bytes, as far as present.
    uint32_t quote = std::min(hl + 8, ip_len);
    // 68 is the longest IP header, 60 bytes, plus 8 data bytes.
    uint8_t out[4 + 20 + 8 + 68];
    out[0] = 0xFF;
    out[1] = 0x03;
    out[2] = 0x00;
    out[3] = 0x21;
    uint8_t *h = out + 4, *icmp = h + 20;
    memcpy(icmp + 8, ip, quote);
    // The addresses are swapped, so the error seems to come from the host the packet was meant
    // for.
    put_ip_header(h, 20 + 8 + quote, 1, ppp_get32(ip + 16), ppp_get32(ip + 12), false, 240);
    icmp[0] = type;
    icmp[1] = code;
    // Only code 4 has a use for this field, the MTU; other codes send zero.
    ppp_put32(icmp + 4, code == 4 ? extra : 0);
    inet_checksum_store(icmp, 8 + quote, icmp + 2);
    ppp_inject(l, ppp_dir_rx, out, 4 + 28 + quote);
}

void ppp_tcp_reset(ppp_link *l, ppp_frame *f)
{
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_tcp) || !f->tcp_valid)
        return;
    const uint8_t *ip = f->payload, *t = f->transport;
    uint8_t out[44] = {0xFF, 0x03, 0x00, 0x21};
    uint8_t *h = out + 4, *r = h + 20;
    put_ip_header(h, 40, 6, ppp_get32(ip + 16), ppp_get32(ip + 12), false, 240);
    ppp_put16(r, ppp_get16(t + 2));
    ppp_put16(r + 2, ppp_get16(t));
    // A SYN takes up one sequence number: sequence 1000 is acknowledged with 1001. The reset's own
    // sequence number stays 0 from the initializer.
    ppp_put32(r + 8, ppp_get32(t + 4) + 1);
    r[12] = 0x50;
    // 0x14 is RST with ACK.
    r[13] = 0x14;
    inet_checksum_pseudo_store(h, 40, 20, r + 16);
    // The reset goes back to the side the segment came from.
    ppp_inject(l, (f->direction & 3) == ppp_dir_tx ? ppp_dir_rx : ppp_dir_tx, out, sizeof out);
}

bool ppp_is_urgent(ppp_link *l, ppp_frame *f)
{
    if (f->protocol == 0xC021)
        return true;
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_udp | ppp_fl_tcp | ppp_fl_icmp) || !f->transport)
        return false;
    // The mask takes in the more-fragments bit and the offset, so no fragment is urgent, not even
    // the first.
    if (ppp_get16(f->payload + 6) & 0x3FFF)
        return false;
    const uint8_t *t = f->transport;
    switch (f->ip_protocol) {
    // Small ICMP only: with the 8-byte header, up to 68 data bytes.
    case 1: return f->icmp_valid && f->transport_len < 77;
    case 6: {
        if (!f->tcp_valid)
            return false;
        uint32_t thl = (t[12] >> 4) * 4u;
        uint32_t data = f->transport_len > thl ? f->transport_len - thl : 0;
        // Segments without data, such as bare ACKs and SYNs, are urgent unless they carry FIN or
        // RST (0x05).
        if (!data && !(t[13] & 0x05))
            return true;
        if (f->dst_port == 21 || f->dst_port == 22 || f->dst_port == 23)
            return true;
        // The length test comes first so that the comparison stays within the segment.
        if (f->dst_port == 80 && data > 4 && memcmp(t + thl, "GET ", 4) == 0)
            return true;
        return l->cts && cts_is_fast_out(l->cts.get(), f);
    }
    case 17: return f->udp_valid && (f->dst_port == 53 || (l->cts && cts_is_fast_out(l->cts.get(), f)));
    default: return false;
    }
}

// Decides whether a frame keeps the idle timer from running out. What cannot be judged as IP
// counts as activity.
bool ppp_is_activity(ppp_link *l, ppp_frame *f)
{
    if (f->protocol == 0xC021) {
        if (f->remaining < 8)
            return false;
        uint8_t c = f->cursor[0];
        // LCP Echo (9, 10) and Terminate (5, 6) packets do not count, or keep-alives alone would
        // hold an idle call open.
        return !(c == 9 || c == 10 || c == 5 || c == 6);
    }
    if (f->payload_protocol != 0x21 || !f->parsed)
        return true;
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_tcp | ppp_fl_icmp) || !f->transport)
        return true;
    // Unlike the test for urgency, this mask leaves out the more-fragments bit, so a first
    // fragment is still judged by its contents.
    if (ppp_get16(f->payload + 6) & 0x1FFF)
        return false;
    if (f->ip_protocol == 1 && f->transport_len >= 8) {
        uint8_t type = f->transport[0];
        // Only ICMP requests count: echo, timestamp and information. Replies and errors do not.
        return f->transport[1] == 0 && (type == 8 || type == 13 || type == 15);
    }
    // The application's reset to a connection attempt it never answered
    // is no activity of the user's.
    if (f->ip_protocol == 6 && f->tcp_valid && (f->transport[13] & 0x04) && l->cts) {
        const uint8_t *ip = f->payload;
        return !cts_conn_query(l->cts.get(), ppp_get32(ip + 12), ppp_get32(ip + 16), f->src_port, f->dst_port, 4);
    }
    return true;
}
