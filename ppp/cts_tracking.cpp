// ICMP echo and TCP connection tracking for traffic shaping (see
// ppp/cts_tracking.h).
#include "ppp/cts_tracking.h"

#include "ppp/cts_control.h"
#include "lib/checksum.h"
#include "ppp/ppp_frame.h"

#include <algorithm>
#include <cstring>

namespace {

// Removes every record of this identifier and sequence; the send time when
// exactly one matched.
bool echo_match(cts_state *c, uint32_t ours, uint32_t target, uint16_t ident, uint16_t seq, uint64_t *sent)
{
    // The key is (our address, target), the order an outgoing request is stored under. A caller
    // holding a reply must therefore swap the packet's addresses, while the addresses quoted by an
    // error message already fit.
    auto it = c->echoes.find({ours, target});
    if (it == c->echoes.end())
        return false;
    uint32_t matched = 0;
    for (auto e = it->second.begin(); e != it->second.end();) {
        if (e->ident == ident && e->seq == seq) {
            *sent = e->sent;
            ++matched;
            e = it->second.erase(e);
        } else {
            ++e;
        }
    }
    // When several records share the identifier and sequence it is unclear which send was
    // answered, so the result is false even though all of them are gone and *sent was written. An
    // emptied list stays in the map until cts_purge_pings removes it.
    return matched == 1;
}

// The echo request an ICMP error message quotes (its IP header and at
// least the 8 bytes of the echo header; the quote may be cut after them).
struct quoted_echo {
    uint32_t src, dst;
    uint16_t ident, seq;
};
bool quoted_echo_request(const ppp_frame *f, quoted_echo &out)
{
    // At least 8 bytes of ICMP error header and 20 of quoted IP header must be present before q[0]
    // to q[19] are read below.
    if (f->ip_total_len < 36 || f->transport_len < 8 + 20)
        return false;
    const uint8_t *q = f->transport + 8;
    const uint32_t qn = f->transport_len - 8;
    const uint32_t hl = (q[0] & 0x0F) * 4u;
    // The quoted header may carry options, so the length is tested again with its real size. With
    // hl = 24 the quote needs 32 bytes, which makes a transport_len of at least 40.
    if (q[0] >> 4 != 4 || hl < 20 || q[9] != 1 || qn < hl + 8)
        return false;
    const uint8_t *qi = q + hl;
    if (qi[0] != 8 || qi[1] != 0)
        return false;
    out = {ppp_get32(q + 12), ppp_get32(q + 16), ppp_get16(qi + 4), ppp_get16(qi + 6)};
    return true;
}

// A first_answer of 0 means that nothing has been answered yet, so it is written once, while
// last_answer moves with each answer. Echo replies and time-exceeded messages both end up here.
void count_answer(cts_state *c, uint64_t now)
{
    if (!c->echo_stats.first_answer)
        c->echo_stats.first_answer = now;
    c->echo_stats.last_answer = now;
}

} // namespace

void cts_on_icmp(cts_state *c, ppp_frame *f)
{
    if (!f->icmp_valid || !f->transport)
        return;
    const uint8_t *ip = f->payload, *icmp = f->transport;
    const uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
    // Only the low two bits of direction are compared, so other bits set there do not disturb the
    // test.
    const bool outgoing = (f->direction & 3) == ppp_dir_tx;
    const uint64_t now = cts_now(c);
    const uint32_t local = c->link->local_addr;
    switch (icmp[0]) {
    case 8:
        if (!outgoing)
            return;
        // Clearing the lowest bit moves the stored time back by one tick at most, so it is not
        // later than the clock value it came from. Records pile up here until an answer matches
        // them or cts_purge_pings finds them too old.
        c->echoes[{src, dst}].push_back({ppp_get16(icmp + 4), ppp_get16(icmp + 6), now & ~1ull});
        ++c->echo_stats.echo_sent;
        if (src == local)
            cts_probe_sent(c, ppp_get16(icmp + 4), ppp_get16(icmp + 6));
        return;
    case 0: {
        if (outgoing)
            return;
        const uint16_t ident = ppp_get16(icmp + 4), seq = ppp_get16(icmp + 6);
        uint64_t sent = 0;
        // A reply travels the other way, so its destination is our address and its source the
        // target. Looking up (src, dst) unswapped would miss the record of the request.
        if (echo_match(c, dst, src, ident, seq, &sent)) {
            const uint64_t f_hz = c->link->host->hrtime_frequency();
            // The comparison keeps the unsigned difference from wrapping when the clock is not
            // past the send time. Times beyond 32 bits of microseconds are recorded as 0xFFFFFFFF
            // instead of being cut to a small value.
            const uint64_t us = now > sent ? us_of_ticks(f_hz, now - sent) : 0;
            stat_add(c->echo_stats.echo_time, us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us));
            count_answer(c, now);
            ++c->echo_stats.echo_answers;
            c->echo_stats.last_responder = src;
        }
        // Whether this was a delay probe is asked apart from the echo match. The statistics above
        // therefore include probe answers, and a probe answer is dropped even if its echo record
        // was ambiguous or already gone.
        if (dst == local && cts_probe_answer(c, ident, seq))
            f->drop = 1;
        return;
    }
    case 3:
    case 4:
    case 5:
    case 11:
    case 12: {
        if (outgoing)
            return;
        quoted_echo qe;
        if (!quoted_echo_request(f, qe))
            return;
        const uint32_t qsrc = qe.src, qdst = qe.dst;
        const uint16_t ident = qe.ident, seq = qe.seq;
        // An error about one of the program's own delay probes is not for
        // the application.
        if (icmp[0] != 11) {
            if (dst == local && qsrc == local && cts_probe_answer(c, ident, seq))
                f->drop = 1;
            return;
        }
        uint64_t sent = 0;
        if (echo_match(c, qsrc, qdst, ident, seq, &sent)) {
            // A router's answer times the way to it as an echo reply does.
            const uint64_t f_hz = c->link->host->hrtime_frequency();
            const uint64_t us = now > sent ? us_of_ticks(f_hz, now - sent) : 0;
            stat_add(c->echo_stats.echo_time, us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us));
            count_answer(c, now);
            ++c->echo_stats.ttl_answers;
            // This is the router that sent the message, not the target of the quoted request.
            c->echo_stats.last_responder = src;
        }
        if (dst == local && qsrc == local && cts_probe_answer(c, ident, seq))
            f->drop = 1;
        return;
    }
    default:
        return;
    }
}

namespace {

constexpr const char *refusal_texts[] = {"connection non-active", "connections exhausted", "syn-flood protection",
                                         "invalid RST"};
// Early segments one half keeps: the line's peer decides how many arrive.
constexpr size_t ooo_limit = 32;

// The signed difference keeps the order right across the 32-bit wrap. For a = 5 and b = 0xFFFFFFF0
// the difference is 21, so a counts as later. This holds only for values less than 2^31 apart.
bool after(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

uint32_t ms_of(const cts_state *c, uint64_t now)
{
    // The result wraps after 2^32 milliseconds, so two such times may only be compared by signed
    // difference, as passed does.
    return uint32_t(us_of_ticks(c->link->host->hrtime_frequency(), now) / 1000);
}

// A deadline or close time (never 0) against the millisecond clock.
bool passed(uint32_t deadline, uint32_t now_ms) { return deadline && int32_t(now_ms - deadline) > 0; }

// The information a segment carries, its bytes bounded by the frame.
struct segment {
    uint8_t *t;
    uint32_t hl, payload, seq, ack;
    uint16_t window;
    uint8_t flags;
    bool outgoing;
    uint32_t frame_len;
};

void parse_options(cts_half &h, const segment &g)
{
    const bool syn = g.flags & 0x02;
    const uint8_t *p = g.t;
    // Scale, SACK permission and MSS are agreed by the SYN alone, so each SYN starts again from
    // the defaults and a repeated one leaves nothing behind. Other segments only raise the
    // counters.
    if (syn) {
        h.wscale = 0;
        h.flags &= uint8_t(~0x0C);
        h.mss = 536;
    }
    for (uint32_t i = 20; i < g.hl;) {
        const uint8_t kind = p[i];
        if (kind == 0)
            break;
        if (kind == 1) {
            ++i;
            continue;
        }
        // The length byte must lie inside the header, be at least 2 so that the loop advances, and
        // not reach past the header. Otherwise parsing stops, and what was read so far is kept.
        if (i + 1 >= g.hl || p[i + 1] < 2 || p[i + 1] > g.hl - i)
            break;
        const uint32_t n = p[i + 1];
        if (kind == 5)
            ++h.sack_options;
        else if (kind == 8)
            ++h.ts_options;
        else if (syn && kind == 2 && n >= 4)
            h.mss = ppp_get16(p + i + 2) ? ppp_get16(p + i + 2) : 536;
        else if (syn && kind == 3 && n >= 3) {
            // 14 is the largest shift TCP allows. Flag 0x08 records that the option was present at
            // all, since an offered shift of 0 still counts as an offer when the two sides are
            // compared.
            h.wscale = std::min<uint8_t>(p[i + 2], 14);
            h.flags |= 0x08;
        } else if (syn && kind == 4)
            h.flags |= 0x04;
        else if (syn)
            ++h.odd_syn_options;
        else
            ++h.odd_options;
        i += n;
    }
}

void window_stat(cts_half &h, uint32_t w, bool first)
{
    // A SYN restarts the statistics with its own window as the only sample, so minimum and maximum
    // do not carry over from an earlier attempt.
    if (first) {
        h.win_first = h.win_min = h.win_max = w;
        h.win_count = 1;
        h.win_sum = w;
        return;
    }
    h.win_min = std::min(h.win_min, w);
    h.win_max = std::max(h.win_max, w);
    ++h.win_count;
    h.win_sum += w;
}

// Writes a new window into the segment, the checksum kept right. A window
// that is not 0 stays at least 1 after the shift.
void write_window(segment &g, uint32_t value, uint8_t shift)
{
    // Rounding up keeps a small window from becoming 0. With shift 3 a value of 5 gives field 1,
    // which the peer reads as 8, and 1001 gives 126, read as 1008.
    uint32_t field = (value + (1u << shift) - 1) >> shift;
    if (!value)
        field = 0;
    field = std::min<uint32_t>(field, 0xFFFF);
    inet_checksum_replace_word(g.t + 14, uint16_t(field), g.t + 16);
    // The segment's copy must follow the packet, because cts_tcp_segment computes the granted
    // window edge from g.window after the rewrite.
    g.window = uint16_t(field);
}

void window_rewrite(cts_state *c, cts_conn &k, cts_half &rcv, cts_half &snd, segment &g, bool rewrite)
{
    const uint32_t w = uint32_t(g.window) << snd.wscale;
    if (g.outgoing) {
        uint32_t nw = w;
        if (rewrite) {
            if (c->taming && k.window_limit && w > k.window_limit) {
                // d is how far this ACK moves beyond the last one, so the caller must not have
                // updated rcv.acked yet. An older ACK gives a negative d, which leaves both grow
                // and the reduction at 0.
                int32_t d = int32_t(g.ack - rcv.acked);
                const uint32_t grow = d >= 0 && w > k.adv_window ? w - k.adv_window : 0;
                if (d < 1)
                    d = 0;
                // Taking off both the newly acknowledged bytes and the growth holds the right edge
                // still. With 20000 advertised before, 24000 now and 3000 bytes acknowledged, grow
                // is 4000 and nw 17000, so the edge is where it was. window_limit is the floor.
                const uint64_t sum = uint64_t(uint32_t(d)) + grow;
                nw = sum < w ? uint32_t(w - sum) : 0;
                nw = std::max(nw, k.window_limit);
            }
            nw = cts_window_by_delay(c, nw, c->rx_bandwidth, cts_conn_mss(k));
            if (nw != w)
                write_window(g, nw, snd.wscale);
        }
        // The value before rounding to the scale is remembered, also when rewriting is off,
        // because the next outgoing segment measures its growth against it.
        k.adv_window = nw;
    } else if (rewrite) {
        // The window a peer advertises limits what we send, so it is capped with the transmit
        // rate, while our own window above is capped with the receive rate.
        const uint32_t nw = cts_window_by_delay(c, w, c->tx_bandwidth, cts_conn_mss(k));
        if (nw != w)
            write_window(g, nw, snd.wscale);
    }
}

void account(cts_state *c, cts_half &snd, uint32_t s, uint32_t length, uint32_t header_bytes, uint64_t now)
{
    // Only bytes beyond the expected sequence number count. With snd.seq = 1000, a segment at 900
    // of length 300 adds 200.
    const uint32_t ahead = s - snd.seq + length;
    stat_add(snd.segments, ahead);
    if (!snd.first_data)
        snd.first_data = now;
    if (s == snd.seq) {
        // An in-order segment is charged at least 46 bytes plus the metric, rounded up to a
        // multiple of 48, so 1500 becomes 1536. An overlapping one adds just its new bytes,
        // without header or rounding.
        const uint64_t raw = std::max<uint64_t>(46, uint64_t(header_bytes) + length) + c->metric;
        snd.line_bytes += (raw + 47) / 48 * 48;
    } else {
        snd.line_bytes += ahead;
    }
    snd.seq = s + length;
}

// One in-order or overlapping segment processed: accounted, its FIN and
// options noted.
void process(cts_state *c, cts_half &snd, uint32_t s, uint32_t length, const uint8_t *t, uint32_t hl,
             uint32_t header_bytes, uint64_t now)
{
    account(c, snd, s, length, header_bytes, now);
    if (t[13] & 0x01) {
        // A FIN takes one sequence number of its own. Without this step the acknowledgement of the
        // FIN would never equal snd.seq and the connection would not be seen as finished.
        ++snd.seq;
        snd.flags |= 0x02;
    }
    // The options of a SYN were already read by cts_tcp_segment, and a second pass would count
    // them twice. The small segment built here lets parse_options work on a live header and on a
    // kept copy alike.
    if (!(t[13] & 0x02)) {
        segment g{};
        g.t = const_cast<uint8_t *>(t);
        g.hl = hl;
        g.flags = t[13];
        parse_options(snd, g);
    }
}

void half_queue(cts_state *c, cts_half &snd, const segment &g, uint32_t s, uint32_t header_bytes, uint64_t now)
{
    const uint32_t len = g.payload;
    const uint32_t end = s + len;
    // A segment is taken when it starts exactly at the expected number, even with no payload, or
    // when it starts earlier but ends beyond it.
    if (s == snd.seq || (after(snd.seq, s) && after(end, snd.seq))) {
        process(c, snd, s, len, g.t, g.hl, header_bytes, now);
    } else if (!after(s, snd.seq)) {
        return; // wholly before what we expect
    } else {
        // Kept only within the window granted and while the list has room.
        if (snd.ooo.size() < ooo_limit && !after(s, snd.win_end)) {
            // Only the header and the numbers are copied. The payload is not needed, because the
            // frame itself goes its own way and tracking only follows the sequence.
            cts_ooo_segment o{};
            o.seq = s;
            o.length = len;
            o.header_len = std::min<uint32_t>(g.hl, sizeof o.header);
            memcpy(o.header, g.t, o.header_len);
            snd.ooo.push_back(o);
        }
        return;
    }
    // Each processed segment moves snd.seq, which can make an entry already passed over fit, so
    // the search starts again from the front. It ends because every round that continues has
    // removed one entry.
    for (bool more = true; more;) {
        more = false;
        for (auto it = snd.ooo.begin(); it != snd.ooo.end();) {
            const uint32_t oe = it->seq + it->length;
            // An empty segment sitting exactly at snd.seq, such as a bare FIN, has no bytes beyond
            // it but must still be processed. The second condition keeps it from being thrown away
            // as old.
            if (!after(oe, snd.seq) && it->seq != snd.seq) {
                it = snd.ooo.erase(it);
                continue;
            }
            if (it->seq == snd.seq || (after(snd.seq, it->seq) && after(oe, snd.seq))) {
                // The copy is needed because the erase destroys the entry whose header process
                // still reads.
                const cts_ooo_segment o = *it;
                snd.ooo.erase(it);
                process(c, snd, o.seq, o.length, o.header, o.header_len, header_bytes, now);
                more = true;
                break;
            }
            ++it;
        }
    }
}

uint32_t max_window(const cts_half &h) { return h.win_max; }

bool rst_valid(cts_state *c, cts_half &rcv, uint32_t seq, uint32_t ack, cts_half &snd, uint8_t flags)
{
    // Before any segment has been counted in either half there are no sequence numbers to judge
    // by, so the reset is accepted.
    if (!rcv.segments.count && !snd.segments.count)
        return true;
    // One of three distances has to fit the largest window seen: the ACK behind what the other
    // side sent, the sequence behind what was acknowledged, or ahead of what is expected. With
    // snd.seq = 5000 and a largest window of 8192, a reset at 13192 still passes the last test.
    const int32_t a = int32_t(rcv.seq - ack), b = int32_t(snd.acked - seq), d = int32_t(seq - snd.seq);
    if ((a >= 0 && uint32_t(a) <= max_window(snd)) || (b >= 0 && uint32_t(b) <= max_window(rcv)) ||
        (d >= 0 && uint32_t(d) <= max_window(rcv)))
        return true;
    ppp_logf(c->link, "RST: incoming: s=%u a=%u tfl=%02x\n", unsigned(seq), unsigned(ack), unsigned(flags));
    ppp_logf(c->link, "RST: bx: seq=%u, acked=%u, winend=%u, max_win=%u, cnt=%u\n", unsigned(rcv.seq),
             unsigned(rcv.acked), unsigned(rcv.win_end), unsigned(rcv.win_max), unsigned(rcv.segments.count));
    ppp_logf(c->link, "RST: ax: seq=%u, acked=%u, winend=%u, max_win=%u, cnt=%u\n", unsigned(snd.seq),
             unsigned(snd.acked), unsigned(snd.win_end), unsigned(snd.win_max), unsigned(snd.segments.count));
    return false;
}

void mark_closed(cts_state *c, cts_conn &k, uint64_t now)
{
    k.flags |= 1;
    // Only the first close sets the times, so closing again does not extend the 60 seconds after
    // which cts_kill_idle may remove the entry.
    if (!k.closed_time) {
        k.closed_time = ms_of(c, now) | 1;
        k.deadline = (ms_of(c, now) + 60000) | 1;
    }
}

} // namespace

bool cts_refused(const ppp_frame *f)
{
    for (const char *text : refusal_texts)
        if (f->error == text)
            return true;
    return false;
}

void cts_conn_close(cts_state *c, cts_conn &k, bool learn, uint64_t now)
{
    mark_closed(c, k, now);
    // Flag 2 lets the part below run once per connection, so an upload cannot teach the bounds
    // twice. The entry stays in c->conns; removing it is left to the caller or to cts_kill_idle.
    if (k.flags & 2)
        return;
    k.flags |= 2;
    if (!learn || !k.out.first_data)
        return;
    const uint64_t f_hz = c->link->host->hrtime_frequency();
    const int64_t elapsed = now > k.out.first_data ? int64_t(us_of_ticks(f_hz, now - k.out.first_data) / 1000) : 0;
    const int64_t t = elapsed - (c->tx_on ? int64_t(c->ping_delay / 1000) : 0);
    // Only transfers of more than 10 seconds are used. The rate is in bytes per second: 600000
    // line bytes in 20000 ms give 30000.
    if (t <= 10000)
        return;
    uint64_t rate = k.out.line_bytes * 1000 / uint64_t(t);
    if (c->tx_on)
        rate += uint64_t(cts_wire_size(c, c->overhead + 28)) * 1000 / (c->ping_delay / 1000 + 1200);
    const uint32_t s83 = c->link->host->sreg(83);
    // s83 is the divisor below, so a register value of 0 skips this share.
    if (c->link->echo_timer && s83)
        rate += cts_wire_size(c, c->overhead + 10) / s83;
    const uint32_t sum = uint32_t(std::min<uint64_t>(rate, 0xFFFFFFFFu));
    if (sum <= c->tx_low)
        return;
    cts_trace(c, "increasing lower tx bound from %u to %u\n", unsigned(c->tx_low), unsigned(sum));
    c->tx_low = sum;
    // Raising the upper bound along with the lower one keeps tx_low from exceeding tx_high.
    if (c->tx_high < sum) {
        cts_trace(c, "increasing upper tx bound from %u to %u\n", unsigned(c->tx_high), unsigned(sum));
        c->tx_high = sum;
    }
    c->tx_strikes = 0;
    // The bandwidth is set 3 percent above the lower bound but not above the upper one, so a bound
    // of 30000 gives at most 30900. It is only ever raised here.
    const uint32_t bw = std::min<uint32_t>(uint32_t(uint64_t(c->tx_low) * 103 / 100), c->tx_high);
    if (c->tx_on && bw > c->tx_bandwidth) {
        cts_trace(c, "increasing tx bandwidth from %u to %u\n", unsigned(c->tx_bandwidth), unsigned(bw));
        c->tx_bandwidth = bw;
    }
}

void cts_tcp_segment(cts_state *c, const cts_key &key, ppp_frame *f, uint64_t now)
{
    if (!f->tcp_valid || !f->transport)
        return;
    segment g{};
    g.t = f->transport;
    // The header length comes from the packet, so it is cut to the bytes present. That keeps the
    // payload subtraction below from wrapping.
    g.hl = std::min<uint32_t>((g.t[12] >> 4) * 4u, f->transport_len);
    if (g.hl < 20)
        return;
    g.payload = f->transport_len - g.hl;
    g.flags = g.t[13];
    g.outgoing = (f->direction & 3) == ppp_dir_tx;
    g.frame_len = f->frame_len;
    auto it = c->conns.find(key);
    if (it == c->conns.end()) {
        // Without an entry only a SYN without ACK may start one. Anything else, a SYN-ACK
        // included, is refused.
        if ((g.flags & 0x12) != 0x02) {
            f->error = refusal_texts[0];
            return;
        }
        const uint8_t *ip = f->payload;
        // The table is cleaned only when full, and then every connection not established goes as
        // well. The new one is refused if the established ones alone still fill it.
        if (c->conns.size() >= c->max_connections && cts_kill_idle(c, now, true) >= c->max_connections) {
            ppp_logf(c->link, "tcp: %u connections exhausted: %I:%u to %I:%u\n", unsigned(c->max_connections),
                     unsigned(ppp_get32(ip + 12)), unsigned(f->src_port), unsigned(ppp_get32(ip + 16)),
                     unsigned(f->dst_port));
            f->error = refusal_texts[1];
            return;
        }
        if (!g.outgoing && cts_count_half_open(c) > c->max_half_open) {
            ppp_logf(c->link, "tcp: more than %u incoming half-open connections: %I:%u to %I:%u\n",
                     unsigned(c->max_half_open), unsigned(ppp_get32(ip + 12)), unsigned(f->src_port),
                     unsigned(ppp_get32(ip + 16)), unsigned(f->dst_port));
            f->error = refusal_texts[2];
            return;
        }
    }
    g.seq = ppp_get32(g.t + 4);
    g.ack = ppp_get32(g.t + 8);
    g.window = ppp_get16(g.t + 14);
    if (it == c->conns.end()) {
        auto k = std::make_shared<cts_conn>();
        rate_meter_init(k->rx_meter, cts_clock(c), 1400, 200);
        if (c->link->vj_offered)
            k->flags &= uint8_t(~0x04);
        it = c->conns.emplace(key, std::move(k)).first;
    }
    // This reference keeps the connection alive while k is in use, even after the reset branch
    // erases its map entry.
    std::shared_ptr<cts_conn> hold = it->second;
    cts_conn &k = *hold;
    if (!g.outgoing)
        rate_meter_add(k.rx_meter, cts_clock(c), now, g.payload);
    // A closed connection keeps its entry until its deadline. Its segments pass without an error
    // and without further tracking.
    if (k.flags & 1)
        return;
    // As long as all bits of 0x38 are set, the opener has not been noted. The first segment
    // decides it: 0x08 for ours, 0 for the remote side's, which is what cts_count_half_open looks
    // for.
    if ((k.flags & 0x38) == 0x38)
        k.flags = uint8_t((k.flags & ~0x38) | (g.outgoing ? 0x08 : 0));
    cts_half &snd = g.outgoing ? k.out : k.in, &rcv = g.outgoing ? k.in : k.out;
    if (g.flags & 0x04) {
        if (rst_valid(c, rcv, g.seq, g.ack, snd, g.flags)) {
            cts_conn_close(c, k, false, now);
            c->conns.erase(it);
        } else {
            f->error = refusal_texts[3];
        }
        return;
    }
    uint32_t s = g.seq;
    const bool syn = g.flags & 0x02;
    if (syn) {
        const uint32_t now_ms = ms_of(c, now);
        if (!k.syn_time)
            k.syn_time = now_ms | 1;
        k.deadline = (now_ms + 5000) | 1;
        // The SYN takes one sequence number, so data starts at seq + 1. Leaving acked at seq makes
        // the ACK of the SYN count as progress, which sets flag 0x10 below.
        snd.seq = g.seq + 1;
        snd.acked = snd.win_end = g.seq;
        snd.flags |= 0x01;
        s = g.seq + 1;
        parse_options(snd, g);
        window_stat(snd, g.window, true);
        if (rcv.flags & 0x01) {
            // Window scaling applies only if both SYNs offered it. If one did not, both shifts
            // return to 0 and later windows are read as they stand.
            if (!((snd.flags & 0x08) && (rcv.flags & 0x08)))
                snd.wscale = rcv.wscale = 0;
            if (k.in.wscale > 8)
                k.flags &= uint8_t(~0x04);
        }
    } else {
        window_stat(snd, uint32_t(g.window) << snd.wscale, false);
    }
    if (!(snd.flags & 0x01) || !(rcv.flags & 0x01)) {
        stat_add(snd.segments, 0);
        return;
    }
    if (g.flags & 0x10) {
        // This has to run before rcv.acked moves, because the rewrite measures the ACK's progress
        // against the old value.
        window_rewrite(c, k, rcv, snd, g, (k.flags & 0x04) && !syn);
        const uint32_t window = uint32_t(g.window) << snd.wscale;
        if (after(g.ack, rcv.acked)) {
            rcv.acked = g.ack;
            rcv.flags |= 0x10;
            if (after(g.ack, rcv.seq))
                ppp_logf(c->link, "they ACK more than we expect! ack=%u acked=%u seq=%u\n", unsigned(g.ack),
                         unsigned(rcv.acked), unsigned(rcv.seq));
        }
        // The granted edge only moves forward, so a shrinking window does not take back what the
        // peer was already allowed to send.
        if (after(rcv.acked + window, rcv.win_end))
            rcv.win_end = rcv.acked + window;
    }
    // Once both directions are acknowledged the 5 second limit from the SYN ends. The FIN test
    // below may set a new deadline, so it has to come after this.
    if ((k.in.flags & 0x10) && (k.out.flags & 0x10))
        k.deadline = 0;
    const uint32_t header_bytes = c->overhead + f->frame_len - g.payload - (g.outgoing ? 2 : 0);
    half_queue(c, snd, g, s, header_bytes, now);
    if ((k.in.flags & 0x02) && (k.out.flags & 0x02)) {
        // seq already includes each FIN, so equality means that both FINs were acknowledged. Until
        // then each further segment renews the 60 second limit.
        if (k.in.seq == k.in.acked && k.out.seq == k.out.acked)
            cts_conn_close(c, k, true, now);
        else
            k.deadline = (ms_of(c, now) + 60000) | 1;
    }
}

bool cts_conn_query(cts_state *c, uint32_t local, uint32_t remote, uint16_t lport, uint16_t rport, uint32_t kind)
{
    auto it = c->conns.find({local, remote, lport, rport});
    if (it == c->conns.end())
        return false;
    const cts_conn &k = *it->second;
    switch (kind) {
    case 1: return cts_conn_established(k);
    case 2: return (k.in.flags & 1) && (k.out.flags & 1) && !(k.flags & 1);
    case 3: return !((k.in.flags & 0x10) && (k.out.flags & 0x10));
    case 4: return (k.in.flags & 1) && !(k.out.flags & 1);
    default: return true;
    }
}

bool cts_conn_exists(cts_state *c, uint32_t local, uint32_t remote, uint16_t lport, uint16_t rport,
                     bool established_only)
{
    for (const auto &e : c->conns) {
        const cts_key &k = e.first;
        // Ports of 0 act as wildcards, which a lookup by key cannot express, so the whole table is
        // walked.
        if (k.local_addr == local && k.remote_addr == remote && (!lport || k.local_port == lport) &&
            (!rport || k.remote_port == rport) && (!established_only || cts_conn_established(*e.second)))
            return true;
    }
    return false;
}

void cts_forget_unanswered(cts_state *c, ppp_frame *f)
{
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_tcp) || f->ip_protocol != 6 || !f->tcp_valid)
        return;
    const uint8_t *ip = f->payload;
    const uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
    const bool out = (f->direction & 3) == ppp_dir_tx;
    // The key starts with the local side, so an incoming frame has its addresses and ports
    // swapped.
    const cts_key key = out ? cts_key{src, dst, f->src_port, f->dst_port} : cts_key{dst, src, f->dst_port, f->src_port};
    auto it = c->conns.find(key);
    if (it == c->conns.end())
        return;
    const cts_conn &k = *it->second;
    // The remote side sent a SYN, while no SYN of ours was seen and nothing was acknowledged. A
    // connection that got any further is left alone.
    if ((k.in.flags & 0x01) && !(k.in.flags & 0x10) && !(k.out.flags & 0x01))
        c->conns.erase(it);
}

uint32_t cts_count_half_open(const cts_state *c)
{
    uint32_t n = 0;
    for (const auto &e : c->conns) {
        const cts_conn &k = *e.second;
        if ((k.flags & 0x38) == 0 && !((k.in.flags & 0x10) && (k.out.flags & 0x10)))
            ++n;
    }
    return n;
}

uint32_t cts_kill_idle(cts_state *c, uint64_t now, bool not_established_too)
{
    const uint32_t now_ms = ms_of(c, now);
    for (auto it = c->conns.begin(); it != c->conns.end();) {
        cts_conn &k = *it->second;
        // With not_established_too this also takes closed connections still waiting for their
        // deadline, because cts_conn_established is false for them.
        if (passed(k.deadline, now_ms) || (not_established_too && !cts_conn_established(k))) {
            cts_conn_close(c, k, false, now);
            it = c->conns.erase(it);
        } else {
            ++it;
        }
    }
    return uint32_t(c->conns.size());
}

void cts_drop_all(cts_state *c)
{
    const uint64_t now = cts_now(c);
    for (auto &e : c->conns)
        cts_conn_close(c, *e.second, false, now);
    c->conns.clear();
    c->echoes.clear();
}

void cts_purge_pings(cts_state *c)
{
    const uint64_t now = cts_now(c), age = cts_ms(c, 7000);
    for (auto it = c->echoes.begin(); it != c->echoes.end();) {
        // The first comparison guards the unsigned subtraction, so a record sent at or after now
        // is kept.
        it->second.remove_if([&](const cts_echo &e) { return now > e.sent && now - e.sent > age; });
        it = it->second.empty() ? c->echoes.erase(it) : std::next(it);
    }
}

bool cts_conn_established(const cts_conn &k) { return (k.in.flags & 0x10) && (k.out.flags & 0x10) && !(k.flags & 1); }

uint32_t cts_conn_mss(const cts_conn &k)
{
    const uint32_t mss = std::min(k.in.mss, k.out.mss);
    // A half whose MSS is still 0 makes the minimum 0, and 536 is used instead, so callers can
    // divide by the result.
    return mss ? mss : 536;
}

uint32_t cts_window_by_delay(const cts_state *c, uint32_t window, uint32_t rate, uint32_t mss)
{
    if (!mss || !rate || !c->window_by_delay)
        return window;
    uint64_t cap = uint64_t(c->window_by_delay) * rate / 1000000;
    if (cap < 2ull * mss)
        return window; // a cap below two segments would stall the connection
    // The cap is rounded down to whole pairs of segments. For a window_by_delay of 200000, a rate
    // of 100000 and an MSS of 1460, the cap of 20000 becomes 6 × 2920 = 17520.
    cap = std::min<uint64_t>(cap / (2ull * mss) * (2ull * mss), 0xFFFFFFFFu);
    return window == 0 || window > cap ? uint32_t(cap) : window;
}
