// ICMP echo and TCP connection tracking for traffic shaping (see
// ppp/cts_tracking.h).
#include "ppp/cts_tracking.h"

#include "ppp/cts_control.h"
#include "ppp/ppp_frame.h"

#include <algorithm>

namespace {

// Removes every record of this identifier and sequence; the send time when
// exactly one matched.
bool echo_match(cts_state *c, uint32_t ours, uint32_t target, uint16_t ident, uint16_t seq, uint64_t *sent)
{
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
    return matched == 1;
}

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
    const bool outgoing = (f->direction & 3) == ppp_dir_tx;
    const uint64_t now = cts_now(c);
    const uint32_t local = c->link->local_addr;
    switch (icmp[0]) {
    case 8:
        if (!outgoing)
            return;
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
        if (echo_match(c, dst, src, ident, seq, &sent)) {
            const uint64_t f_hz = c->link->host->hrtime_frequency();
            const uint64_t us = now > sent ? us_of_ticks(f_hz, now - sent) : 0;
            stat_add(c->echo_stats.echo_time, us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us));
            count_answer(c, now);
            ++c->echo_stats.echo_answers;
            c->echo_stats.last_responder = src;
        }
        if (dst == local && cts_probe_answer(c, ident, seq))
            f->drop = 1;
        return;
    }
    case 11: {
        if (outgoing || f->ip_total_len < 36 || f->transport_len < 8 + 20)
            return;
        // The quoted datagram may be cut anywhere after its IP header.
        const uint8_t *q = icmp + 8;
        const uint32_t qn = f->transport_len - 8;
        const uint32_t hl = (q[0] & 0x0F) * 4u;
        if (q[0] >> 4 != 4 || hl < 20 || q[9] != 1 || qn < hl + 8)
            return;
        const uint8_t *qi = q + hl;
        if (qi[0] != 8 || qi[1] != 0)
            return;
        const uint32_t qsrc = ppp_get32(q + 12), qdst = ppp_get32(q + 16);
        const uint16_t ident = ppp_get16(qi + 4), seq = ppp_get16(qi + 6);
        uint64_t sent = 0;
        if (echo_match(c, qsrc, qdst, ident, seq, &sent)) {
            ++c->echo_stats.ttl_answers;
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

void cts_tcp_segment(cts_state *, const cts_key &, ppp_frame *, uint64_t) {}

uint32_t cts_kill_idle(cts_state *c, uint64_t, bool not_established_too)
{
    if (not_established_too) {
        for (auto it = c->conns.begin(); it != c->conns.end();)
            it = cts_conn_established(*it->second) ? std::next(it) : c->conns.erase(it);
    }
    return uint32_t(c->conns.size());
}

void cts_drop_all(cts_state *c)
{
    c->conns.clear();
    c->echoes.clear();
}

void cts_purge_pings(cts_state *c)
{
    const uint64_t now = cts_now(c), age = cts_ms(c, 7000);
    for (auto it = c->echoes.begin(); it != c->echoes.end();) {
        it->second.remove_if([&](const cts_echo &e) { return now > e.sent && now - e.sent > age; });
        it = it->second.empty() ? c->echoes.erase(it) : std::next(it);
    }
}

bool cts_conn_established(const cts_conn &k) { return (k.in.flags & 0x10) && (k.out.flags & 0x10) && !(k.flags & 1); }

uint32_t cts_conn_mss(const cts_conn &k)
{
    const uint32_t mss = std::min(k.in.mss, k.out.mss);
    return mss ? mss : 536;
}

uint32_t cts_window_by_delay(const cts_state *c, uint32_t window, uint32_t rate, uint32_t mss)
{
    if (!mss || !rate || !c->window_by_delay)
        return window;
    uint64_t cap = uint64_t(c->window_by_delay) * rate / 1000000;
    if (cap < 2ull * mss)
        return window; // a cap below two segments would stall the connection
    cap = std::min<uint64_t>(cap / (2ull * mss) * (2ull * mss), 0xFFFFFFFFu);
    return window == 0 || window > cap ? uint32_t(cap) : window;
}
