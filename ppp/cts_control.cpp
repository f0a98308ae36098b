// Traffic shaping control (see ppp/cts_control.h).
#include "ppp/cts_control.h"

#include "ppp/cts_tracking.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_send.h"

#include <algorithm>
#include <cstring>

namespace {

// Meters the traffic, paces what is sent and steers the queueing delay. Frames pass through
// cts_on_frame, which feeds the rate meters, charges sent bytes against a credit and hands TCP and
// ICMP to the tracking. Elapsed time earns the credit back at tx_bandwidth, and cts_tx_permitted
// and cts_flush_queue hold back while it is negative. On a busy line the port timer sends a probe
// about once a second; its answer reaches cts_adjust, which either resizes TCP receive windows or
// lowers the transmit rate.
void complain(void *context, uint64_t now, uint64_t from)
{
    ppp_logf(static_cast<cts_state *>(context)->link, "now=%Lu (%Lx), then=%Lu (%Lx)\n", now, now, from, from);
}

uint32_t recent(cts_state *c, const rate_meter &m, uint32_t ms)
{
    return rate_meter_recent(m, cts_clock(c), ms, complain, c);
}

bool listed(const std::vector<uint16_t> &list, uint16_t port)
{
    return std::find(list.begin(), list.end(), port) != list.end();
}

// Every 500 ms: whether the downstream is saturated with TCP.
void rx_decision(cts_state *c)
{
    const uint32_t rx = recent(c, c->rx_meter, 2000);
    if (rx > c->rx_bandwidth) {
        cts_trace(c, "rx bandwidth increased from %u to %u\n", unsigned(c->rx_bandwidth), unsigned(rx));
        c->rx_bandwidth = rx;
    }
    // The product is formed in 64 bits, since rx * 100 would overflow 32 bits above about 42.9
    // million. An idle line gives share 0 instead of a division by zero.
    const uint32_t share = rx ? uint32_t(uint64_t(recent(c, c->rx_tcp_meter, 2000)) * 100 / rx) : 0;
    const uint64_t bw = c->rx_bandwidth;
    // On and off thresholds differ so the state does not flap. With 96000 as bandwidth it goes on
    // from 90000 with more than 60 % TCP, and off below 84000 or under 40 %.
    if (c->rx_engaged && (rx < (bw * 14 >> 4) || share < 40)) {
        cts_trace(c, "rx cts switched off%s\n", rx < (bw * 14 >> 4) ? "" : " (too few TCP traffic)");
        c->rx_engaged = 0;
        c->link->cts_line_delay_ms = 0;
    }
    // Also runs right after a switch-off; the conditions above rule out switching on again in the
    // same call, so taming is cleared at once.
    if (!c->rx_engaged) {
        if (rx >= (bw * 15 >> 4) && share > 60) {
            cts_trace(c, "rx cts switched on\n");
            c->rx_engaged = 1;
            // The average starts at the target, so an old value cannot trigger taming.
            c->delay_avg = c->dest_delay;
        } else {
            c->taming = 0;
            c->next_adjust = 0;
        }
    }
}

void ip_frame(cts_state *c, ppp_frame *f, uint64_t now)
{
    // A failed parse is counted and its error made more specific; a nonzero fragment offset tells
    // a fragment from a bad TCP header.
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_udp | ppp_fl_tcp | ppp_fl_icmp)) {
        ++c->bad_ip_frames;
        if (f->error) {
            if (!f->transport)
                f->error = "IP header bad";
            else if (f->ip_protocol == 6)
                f->error = ppp_get16(f->payload + 6) & 0x1FFF ? "datagram fragmented" : "TCP header bad";
        }
        return;
    }
    if (!f->transport)
        return;
    if (f->ip_protocol == 1) {
        cts_on_icmp(c, f);
    } else if (f->ip_protocol == 6) {
        const uint8_t *ip = f->payload;
        const uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
        const bool out = (f->direction & 3) == ppp_dir_tx;
        // The local end comes first in both directions, so sent and received segments of a
        // connection share one entry. cts_is_fast_out builds its key in the same order.
        const cts_key key = out ? cts_key{src, dst, f->src_port, f->dst_port}
                                : cts_key{dst, src, f->dst_port, f->src_port};
        cts_tcp_segment(c, key, f, now);
    }
}

// Transmit shaping with no rate left cannot pace: it goes off.
bool tx_rate_gone(cts_state *c)
{
    // True only in the call that switches shaping off. Callers run this before dividing by
    // tx_bandwidth.
    if (!c->tx_on || c->tx_bandwidth)
        return false;
    c->tx_on = 0;
    c->link->cts_queue_delay_ms = 0;
    ppp_logf(c->link, "cts tx on, but bandwidth == 0!\n");
    return true;
}

// A new taming limit for one connection (total and n over all measured).
uint32_t tamed_limit(const cts_state *c, const cts_conn &k, int64_t excess, uint64_t total, uint64_t n)
{
    const uint64_t mss = cts_conn_mss(k);
    // The first round starts from the window the connection advertises, later rounds from the
    // limit set before.
    const uint64_t base = c->taming && k.window_limit ? k.window_limit : k.adv_window;
    uint64_t limit = base;
    if (excess > 0) {
        // Half the average rate separates slow connections from fast ones. receive_rule ensures n
        // > 0 and total / n >= 2, so half is at least 1.
        const uint64_t half = total / n / 2;
        if (k.rate < half) {
            // A slow connection gains up to one segment even while others shrink: 8760 with an MSS
            // of 1460 becomes 10220.
            limit = (base + mss) / mss * mss;
        } else {
            // The cut grows with the rate above half but takes at most half the window. For total
            // 100000, n 2, rate 80000 and excess 20000 it is 55000 * 20000 / 100000 = 11000; a
            // base of 65535 then rounds up to 55480 at an MSS of 1460.
            const uint64_t cut = std::min<uint64_t>((k.rate - half) * uint64_t(excess) / total, base / 2);
            limit = (base - cut + mss - 1) / mss * mss;
        }
    } else if (excess < 0) {
        const uint64_t grow = std::min<uint64_t>(uint64_t(-excess) / n, base / 2);
        limit = (base + grow + mss - 1) / mss * mss;
    }
    limit = std::min<uint64_t>(limit, k.out.win_max);
    // Applied after the upper bound, so one segment remains the minimum even if win_max is
    // smaller.
    limit = std::max<uint64_t>(limit, mss);
    return cts_window_by_delay(c, uint32_t(std::min<uint64_t>(limit, 0xFFFFFFFFu)), c->rx_bandwidth, uint32_t(mss));
}

// The receive rule: the average queueing delay against the target, the
// windows of the measured connections shrunk or grown to match.
void receive_rule(cts_state *c, uint32_t q, uint64_t now)
{
    c->tx_strikes = 0;
    // delay_weight is the percentage kept from the old average and must not exceed 100. With
    // weight 90, an average of 20000 and a new 60000 give 24000.
    c->delay_avg = uint32_t(((100 - uint64_t(c->delay_weight)) * q + uint64_t(c->delay_avg) * c->delay_weight) / 100);
    c->link->cts_line_delay_ms = c->delay_avg / 1000;
    if (!c->rx_on)
        return; // no receive shaping: the line delay is only shown
    // Turns the delay above target into bytes waiting on the line: 50000 µs at 96000 bytes/s are
    // 4800. A negative value lets the windows grow. It has to be computed before delay_avg is
    // reset below.
    const int64_t excess = (int64_t(c->delay_avg) - int64_t(c->dest_delay)) * int64_t(c->rx_bandwidth) / 1000000;
    if (!c->taming) {
        if (c->delay_avg < c->start_delay)
            return;
        cts_trace(c, "rx taming switched on\n");
    } else if (now < c->next_adjust) {
        return;
    }
    // Back to the target, so the next round judges only delays measured after this adjustment.
    c->delay_avg = c->dest_delay;
    const rate_clock clock = cts_clock(c);
    const uint64_t second = cts_ms(c, 1000);
    uint64_t total = 0, n = 0;
    for (auto &entry : c->conns) {
        cts_conn &k = *entry.second;
        if (k.adv_window > 0 && cts_conn_established(k)) {
            const uint64_t from = now > second ? now - second : 0;
            k.rate = rate_meter_rate(k.rx_meter, clock, now, from, from, complain, c);
            // Connections at or below 1 % of the bandwidth are left out of total and n, and an
            // established one keeps its present limit.
            if (k.rate > c->rx_bandwidth / 100) {
                total += k.rate;
                ++n;
            } else {
                k.rate = 0;
            }
        } else {
            k.rate = 0;
            k.window_limit = cts_window_by_delay(c, 0, c->rx_bandwidth, cts_conn_mss(k));
        }
    }
    // Limits need the totals over all measured connections, hence the second pass. The test of n
    // comes before the division.
    if (total >= 1000 && n > 0 && total / n >= 2) {
        for (auto &entry : c->conns) {
            cts_conn &k = *entry.second;
            if (k.rate > 0)
                k.window_limit = tamed_limit(c, k, excess, total, n);
        }
        // Set only after the loop, because tamed_limit reads taming to choose its base and the
        // whole first round must use the advertised windows.
        c->taming = 1;
        // New windows need time to show: 2500 ms, plus the time the present queue takes to drain
        // when there is an excess. A q of 400000 µs makes 2900 ms.
        c->next_adjust = now + cts_ms(c, (excess > 0 ? q / 1000 : 0) + 2500);
    } else {
        c->next_adjust = now;
    }
}

} // namespace

void cts_on_frame(cts_state *c, ppp_frame *f)
{
    const uint64_t now = cts_now(c);
    const rate_clock clock = cts_clock(c);
    ppp_link *l = c->link;
    const bool is_ip = f->payload_protocol == 0x21 && f->payload;
    if ((f->direction & 3) == ppp_dir_rx) {
        const uint32_t w = cts_wire_size(c, f->frame_len);
        rate_meter_add(c->rx_meter, clock, now, w);
        if (is_ip && ppp_frame_parse_ip(f, ppp_fl_ip) && f->transport && f->ip_protocol == 6)
            rate_meter_add(c->rx_tcp_meter, clock, now, w);
    } else {
        // The guard keeps a frame shorter than 2 bytes from wrapping to a huge length.
        const uint32_t w = cts_wire_size(c, f->frame_len >= 2 ? f->frame_len - 2 : 0);
        rate_meter_add(c->tx_meter, clock, now, w);
        // The whole frame is charged at once, so the credit may go negative; later frames wait
        // until refills have paid it back.
        c->tx_credit -= int32_t(w);
    }
    if (!c->last_rx_check)
        c->last_rx_check = now;
    // The first comparison keeps the unsigned difference from wrapping if the clock reads earlier
    // than the last check.
    if (now >= c->last_rx_check && now - c->last_rx_check >= cts_ms(c, 500)) {
        c->last_rx_check = now;
        if (c->rx_on && !l->calibrating)
            rx_decision(c);
    }
    if (is_ip)
        ip_frame(c, f, now);
}

bool cts_account_raw(cts_state *c, const uint8_t *bytes, uint32_t n)
{
    uint8_t copy[ppp_buf_size + 8];
    // Longer input is cut to the buffer, and the metered length is then the cut one.
    n = std::min<uint32_t>(n, sizeof copy);
    memcpy(copy, bytes, n);
    // A Van Jacobson frame was decompressed once already; a second pass
    // would apply its changes twice to the decompressor's slots.
    uint32_t at = n >= 4 && copy[0] == 0xFE && copy[1] == 0xFE && copy[2] == 0x03 && copy[3] == 0xCF ? 4 : 0;
    if (at + 2 <= n && copy[at] == 0xFF && copy[at + 1] == 0x03)
        at += 2;
    // An odd first byte is a compressed one-byte protocol field, so 21 and 00 21 both give 0x21.
    // Too few bytes give 0.
    const uint32_t protocol = at < n && (copy[at] & 1) ? copy[at] : at + 1 < n ? ppp_get16(copy + at) : 0;
    ppp_frame f;
    if (protocol == 0x2D || protocol == 0x2F) {
        // Clearing leaves payload null, so cts_on_frame meters the frame and charges the credit
        // but does not track it.
        memset(&f, 0, sizeof f);
        f.frame = copy;
        f.frame_len = n;
        f.direction = ppp_dir_tx;
        f.protocol = protocol;
    } else {
        ppp_link *l = c->link;
        ppp_parse_frame(l, copy, n, ppp_dir_tx, &f, l->lcp_line.short_seq != 0);
    }
    cts_on_frame(c, &f);
    return cts_refused(&f);
}

bool cts_is_fast_out(cts_state *c, ppp_frame *f)
{
    if (!ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_udp | ppp_fl_tcp) || !f->transport)
        return false;
    if (f->ip_protocol == 17)
        return f->udp_valid && (listed(c->fast_udp_sport, f->src_port) || listed(c->fast_udp_dport, f->src_port));
    if (f->ip_protocol != 6 || !f->tcp_valid)
        return false;
    if (listed(c->fast_tcp_sport, f->src_port) || listed(c->fast_tcp_dport, f->src_port))
        return true;
    const uint8_t *ip = f->payload, *t = f->transport;
    auto it = c->conns.find({ppp_get32(ip + 12), ppp_get32(ip + 16), f->src_port, f->dst_port});
    // A connection not yet tracked gets no preference at this point.
    if (it == c->conns.end())
        return false;
    const cts_half &out = it->second->out;
    // A segment with FIN or RST goes ahead only if its sequence number equals the tracked one.
    if ((t[13] & 0x05) && ppp_get32(t + 4) == out.seq)
        return true;
    // Young connections go ahead while both bounds hold: 4 segments with 2000 bytes pass, a count
    // of 5 does not.
    return out.segments.count < 5 && out.segments.sum < 2048;
}

void cts_tx_refill(cts_state *c)
{
    const uint64_t now = cts_now(c), f = c->link->host->hrtime_frequency();
    if (!f)
        return;
    // At most 250 ms count, so a long idle time earns no large burst; a clock that went back earns
    // nothing.
    const uint64_t elapsed = std::min(now > c->last_refill ? now - c->last_refill : 0, cts_ms(c, 250));
    // The remainder is carried over, so frequent calls lose no rate. At 10 MHz and 14490 bytes/s,
    // 10000 ticks yield 14 bytes and leave 4900000 for the next call.
    const uint64_t acc = elapsed * c->tx_bandwidth + c->tx_credit_frac;
    const int64_t credit = int64_t(c->tx_credit) + int64_t(acc / f);
    c->tx_credit_frac = acc % f;
    c->last_refill = now;
    c->tx_credit = int32_t(std::clamp<int64_t>(credit, c->tx_credit_min, c->tx_credit_max));
}

bool cts_tx_permitted(cts_state *c)
{
    // tx_rate_gone comes before the division by tx_bandwidth below; without a rate the frame
    // simply passes.
    if (!c->tx_on || c->link->calibrating || tx_rate_gone(c))
        return true;
    cts_tx_refill(c);
    // Time the queue needs at the present rate: 4500 bytes at 14490 bytes/s show as 310 ms.
    c->link->cts_queue_delay_ms = uint32_t(uint64_t(c->link->queue_bytes) * 1000 / c->tx_bandwidth);
    return c->tx_credit >= 0;
}

void cts_flush_queue(cts_state *c)
{
    // With shaping off the credit is ignored, so frames queued earlier still go out.
    if (c->tx_on) {
        cts_tx_refill(c);
        if (c->tx_credit < 0)
            return;
    }
    if (!c->link->queue.empty())
        ppp_queue_flush(c->link);
}

void cts_port_timer(cts_state *c, uint64_t now)
{
    if (now >= c->next_housekeeping) {
        cts_kill_idle(c, now, false);
        cts_purge_pings(c);
        c->next_housekeeping = now + cts_ms(c, 5000);
    }
    cts_flush_queue(c);
    cts_probe_timer(c, now);
    rate_meter_prune(c->rx_meter, now);
    rate_meter_prune(c->rx_tcp_meter, now);
    rate_meter_prune(c->tx_meter, now);
}

void cts_on_disconnect(cts_state *c)
{
    cts_drop_all(c);
    cts_save_settings(c);
    // An answer that arrives after the disconnect then finds no match in cts_probe_answer.
    c->probes.clear();
    rate_meter_clear(c->rx_meter);
    rate_meter_clear(c->rx_tcp_meter);
    rate_meter_clear(c->tx_meter);
}

void cts_probe_timer(cts_state *c, uint64_t now)
{
    if (c->link->calibrating) {
        c->tx_strikes = 0;
        return;
    }
    // Probes go out only under load: receive engaged, or sending at half the rate or more over 2
    // s. An idle line also ends a run of strikes.
    if (!c->rx_engaged && (!c->tx_on || recent(c, c->tx_meter, 2000) < c->tx_bandwidth / 2)) {
        c->tx_strikes = 0; // the line is not busy
        return;
    }
    if (now < c->next_probe)
        return;
    c->next_probe = now + cts_ms(c, 1000);
    cts_send_probe(c, cts_probe_target, c->xhops);
}

void cts_send_probe(cts_state *c, uint32_t target, uint32_t hops)
{
    ppp_link *l = c->link;
    const uint16_t seq = uint16_t(l->ping_seq++);
    // The entry must exist before ppp_ping, so that cts_probe_sent can find it. A clear lowest bit
    // marks the time of queueing, a set one the time of sending.
    c->probes.push_back({cts_probe_ident, seq, cts_now(c) & ~1ull});
    ppp_ping(l, 0, uint8_t(hops), target, seq);
}

void cts_probe_sent(cts_state *c, uint16_t ident, uint16_t seq)
{
    if (ident != cts_probe_ident)
        return;
    for (cts_probe &p : c->probes)
        if (p.seq == seq)
            p.sent = cts_now(c) | 1;
}

bool cts_probe_answer(cts_state *c, uint16_t ident, uint16_t seq)
{
    if (ident != cts_probe_ident)
        return false;
    const uint64_t now = cts_now(c), f = c->link->host->hrtime_frequency();
    for (auto it = c->probes.begin(); it != c->probes.end();) {
        const uint64_t us = now > it->sent ? us_of_ticks(f, now - it->sent) : 0;
        // Clamped so that a very long wait does not wrap to a short delay in 32 bits.
        const uint32_t age = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us);
        if (it->seq == seq) {
            c->probes.erase(it);
            if (age < c->ping_delay) {
                cts_trace(c, "delay lowered from %u to %u\n", unsigned(c->ping_delay), unsigned(age));
                // Lowered before cts_adjust runs: with 30000 stored and an age of 28000 the
                // queueing delay comes out as zero, not negative.
                c->ping_delay = age;
            }
            cts_adjust(c, age);
            return true;
        }
        // Only entries passed on the way to the match expire after 5 s; a matching probe is used
        // whatever its age.
        it = age > 5000000 ? c->probes.erase(it) : std::next(it);
    }
    return false;
}

void cts_adjust(cts_state *c, uint32_t delay)
{
    ppp_link *l = c->link;
    // Both checks come first because the code below divides by the two bandwidths while their
    // switches are on.
    tx_rate_gone(c);
    if (c->rx_on && !c->rx_bandwidth) {
        c->taming = c->rx_engaged = c->rx_on = 0;
        ppp_logf(l, "cts rx on, but bandwidth == 0!\n");
    }
    // What remains after the base delay and the probe's own transfer times is queueing. It is
    // signed because those deductions may exceed the measured delay; such a result counts as zero.
    int64_t q = int64_t(delay) - int64_t(c->ping_delay);
    if (c->rx_on)
        q -= int64_t(uint64_t(cts_wire_size(c, 38)) * 1000000 / c->rx_bandwidth);
    if (c->tx_on)
        q -= int64_t(uint64_t(cts_wire_size(c, 30)) * 1000000 / c->tx_bandwidth);
    const uint32_t queued = q < 0 || q > 0x7FFFFFFF ? 0 : uint32_t(q);
    const uint64_t now = cts_now(c);
    if (!(c->rx_on && c->tx_on && !c->rx_engaged)) {
        receive_rule(c, queued, now);
        return;
    }
    // The downstream is not saturated: a delay must come from the upstream.
    c->taming = 0;
    const uint32_t frame = cts_wire_size(c, l->mtu + 2);
    // One full frame each way may be in progress ahead of a probe. With 1500 wire bytes, 96000
    // down and 16000 up this allows 15625 + 93750 µs, plus the burst time.
    const uint64_t allowed = uint64_t(frame) * 1000000 / c->rx_bandwidth +
                             uint64_t(frame) * 1000000 / c->tx_bandwidth + uint64_t(cts_burst_ms) * 1000;
    // Noticeable receive traffic in the last 200 ms could explain the delay too, so the upstream
    // is not blamed.
    if (queued <= allowed || recent(c, c->rx_meter, 200) >= c->tx_bandwidth / 6) {
        c->tx_strikes = 0;
        return;
    }
    // It takes three bad answers in a row. The count is not reset after a reduction, so further
    // bad answers lower the rate again until a good one arrives.
    if (++c->tx_strikes < 3)
        return;
    const uint32_t old = c->tx_bandwidth;
    if (c->tx_low < old && old < c->tx_high) {
        cts_trace(c, "decreasing upper tx bound from %u to %u\n", unsigned(c->tx_high), unsigned(old));
        c->tx_high = old;
    }
    // Takes off 0.2 %, 100000 becoming 99800. Rounding down makes even small rates shrink; 1
    // becomes 0, which the tx_rate_gone below handles.
    const uint32_t lowered = uint32_t(uint64_t(old) * 998 / 1000);
    if (lowered < old) {
        cts_trace(c, "decreasing tx bandwidth from %u to %u (max_diff=%u)\n", unsigned(old), unsigned(lowered),
                  unsigned(allowed));
        c->tx_bandwidth = lowered;
        // The excess already queued on the line is paid back.
        const int64_t payback = int64_t((queued - allowed) * lowered / 1000000);
        // An excess of 50000 µs at 99800 bytes/s costs 4990 bytes of credit, so sending pauses
        // while the line drains, but never below tx_credit_min.
        c->tx_credit = int32_t(std::max<int64_t>(int64_t(c->tx_credit) - payback, c->tx_credit_min));
        tx_rate_gone(c);
    }
}
