// The line calibration's measurements (see ppp/calib_measure.h).
#include "ppp/calib_measure.h"

#include <algorithm>

namespace {

// This cap bounds both the computed wait in calib_wait_us and the polling limit in
// calib_get_nstats, so a very low rate or a long delay cannot stall the worker for longer in one
// of them.
constexpr uint64_t max_sleep_us = 20000000;

// Runs before each send and each statistics read, so a dropped link ends the run with reason 23
// instead of being taken for lost answers.
void offline_check(calib &c)
{
    if (!c.host->online())
        throw calib_err{0, 23, nullptr, {}};
}

// Shown progress: "<b_calib> 12.3%", at most 16 characters.
void show_progress(calib &c)
{
    if (!c.phases) {
        c.host->set_text(std::wstring());
        return;
    }
    // The value is in millionths and is truncated, not rounded: 123456 gives 12 before the point
    // and 123 % 10 = 3 after it.
    const uint32_t p = calib_progress(c);
    std::wstring t = c.host->text("b_calib") + L" " + calib_num(p / 10000) + L"." + calib_num((p / 1000) % 10) + L"%";
    if (t.size() > 16)
        t.resize(16);
    c.host->set_text(t);
}

} // namespace

std::wstring calib_num(int64_t v)
{
    return std::to_wstring(v);
}

void calib_log(calib &c, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    c.host->vlog(format, args);
    va_end(args);
}

void calib_trace(calib &c, uint32_t level, const char *format, ...)
{
    if (c.host->trace_level() < level)
        return;
    va_list args;
    va_start(args, format);
    c.host->vlog(format, args);
    va_end(args);
}

// Every field goes back to its default first, so nothing of an earlier run survives. The first
// target is kept apart because the MTU phase points the current one at a router for a while.
void calib_init(calib &c, calib_host *host)
{
    c = calib{};
    c.host = host;
    c.first_target = c.target = host->target();
    uint32_t v = 0;
    c.pppoe = host->port_value(1, v) ? int32_t(v) : -1;
    // The largest int32_t, not the largest uint32_t: the phases read these slots as signed
    // numbers, and an unmeasured slot must stay above real times.
    c.t_min.fill(0x7FFFFFFF);
}

bool calib_start_port(calib &c)
{
    // The flag stays in the context because later sends, reads and clears pass c.flags along with
    // their own bits.
    c.flags = calib_stats_calibrating;
    return c.host->calib_stats(0xFFFFFFFFu, 0, c.flags, 0, 0, nullptr) == 0;
}

bool calib_stop_port(calib &c)
{
    c.flags = 0;
    return c.host->calib_stats(0xFFFFFFFFu, 0, 0, 0, 0, nullptr) == 0;
}

void calib_send(calib &c, uint32_t size, uint32_t count, uint32_t ttl, uint32_t address)
{
    calib_trace(c, 3, "send(%u,%u,%u)\n", size, count, ttl);
    offline_check(c);
    if (!ttl)
        ttl = c.hops > 0 ? uint32_t(c.hops) : 1;
    if (!address)
        address = c.target;
    // Counted before the request, so a request that fails is included in the total.
    c.sent += count;
    // The TTL is limited before it is narrowed to eight bits; 256 would otherwise become 0.
    if (c.host->calib_stats(size, count, c.flags, address, uint8_t(std::min<uint32_t>(ttl, 255)), nullptr))
        throw calib_code{205};
}

// One and a half times the sending time of the packets with 75 bytes added to each. 16 bytes at
// 7000 bytes/s give 91 x 3000000 / 7000 / 2 = 19500 µs. A rate of 0 is taken as 1 to avoid
// dividing by zero.
uint64_t calib_wait_us(uint32_t size, uint32_t count, uint32_t up_rate)
{
    // (size + 75) x 3 x 10^6 passes 2^31 from size 641: 64 bits throughout.
    const uint64_t us = (uint64_t(size) + 75) * count * 3 * 1000000 / std::max<uint32_t>(up_rate, 1) / 2;
    return std::min(us, max_sleep_us);
}

void calib_wait(calib &c, uint32_t size, uint32_t count)
{
    calib_trace(c, 3, "wait(%u,%u)\n", size, count);
    c.host->sleep_us(calib_wait_us(size, count, c.up_rate));
}

void calib_get_stats(calib &c, uint32_t out[9], uint32_t flags)
{
    calib_trace(c, 3, "get_stats\n");
    offline_check(c);
    if (c.host->calib_stats(0xFFFFFFFFu, 0, c.flags | flags, 0, 0, out))
        throw calib_code{209};
    // Reads that do not clear see the same frames again: only the growth
    // counts.
    const uint32_t answers = out[cs_echo_answers] + out[cs_ttl_answers];
    // Subtracting the smaller of the two figures makes the growth 0 when a counter has gone back,
    // where a plain unsigned subtraction would wrap. With 3 seen before, 5 adds 2 and 2 adds
    // nothing.
    c.unsolicited += out[cs_other] - std::min(out[cs_other], c.last_other);
    c.received += answers - std::min(answers, c.last_received);
    // After a clearing read the next figures start from zero, so the remembered ones must too.
    const bool cleared = flags & calib_stats_clear_last;
    c.last_received = cleared ? 0 : answers;
    c.last_other = cleared ? 0 : out[cs_other];
}

// Polls every half delay until n answers are in or the limit has passed. A delay of 200000 and a
// factor of 5 poll every 100 ms for about 1 s. Running out of time is no error: the caller must
// look at out. Sleeping comes first, so at least one read is made.
void calib_get_nstats(calib &c, uint32_t out[9], uint32_t n, uint32_t delay, uint32_t factor)
{
    calib_trace(c, 3, "get_nstats(%u,%u,%u)\n", n, delay, factor);
    const uint64_t limit = std::min<uint64_t>(uint64_t(delay) * factor, max_sleep_us);
    const uint64_t start = c.host->now_us();
    for (;;) {
        c.host->sleep_us(std::max<uint32_t>(delay / 2, 1));
        calib_get_stats(c, out, 0);
        if (out[cs_echo_answers] + out[cs_ttl_answers] >= n)
            return;
        if (c.host->now_us() - start >= limit)
            return;
    }
}

void calib_clear_stats(calib &c)
{
    calib_trace(c, 3, "clear_stats\n");
    if (c.host->calib_stats(0xFFFFFFFFu, 0, c.flags | calib_stats_clear_first, 0, 0, nullptr))
        throw calib_code{193};
    // These must be reset together with the port's counters, or the next answers would be held
    // against old figures and not counted.
    c.last_received = c.last_other = 0;
}

// Each level divides the share of the one above, and the numbers count from 1. Phase 2 of 5 starts
// at 200000, step 3 of 10 adds 40000 and sub-step 2 of 4 adds 5000: 245000, shown as 24.5%.
uint32_t calib_progress(const calib &c)
{
    if (!c.phases)
        return 0;
    uint64_t u = 1000000 / c.phases;
    uint64_t p = (uint64_t(c.phase ? c.phase - 1 : 0) * 1000000) / c.phases;
    if (c.steps > 0) {
        p += uint64_t(c.step ? c.step - 1 : 0) * u / c.steps;
        u /= c.steps;
    }
    if (c.subs > 0)
        p += uint64_t(c.sub ? c.sub - 1 : 0) * u / c.subs;
    return uint32_t(std::min<uint64_t>(p, 1000000));
}

// A total of 0 keeps the one set before, and phase 0 ends the display by clearing the total. The
// finer counters restart, since they belong to the phase just left.
void calib_set_phase(calib &c, uint32_t phase, uint32_t phases)
{
    c.phase = phase;
    if (phases)
        c.phases = phases;
    if (!phase)
        c.phases = 0;
    c.step = c.steps = c.sub = c.subs = 0;
    show_progress(c);
}

void calib_set_step(calib &c, uint32_t step, uint32_t steps)
{
    c.step = step;
    if (steps)
        c.steps = steps;
    show_progress(c);
}

void calib_set_sub(calib &c, uint32_t sub, uint32_t subs)
{
    if (subs)
        c.subs = subs;
    // Loops without a fixed end may count past their total; they are then held near the end of the
    // step, as 25 of 20 becomes 19.
    c.sub = c.subs && sub > c.subs ? c.subs - 1 : sub;
    show_progress(c);
}

// Sends one probe at a time and collects answers as they come; only the last read waits for
// stragglers. The count can pass n when several answers arrive together, and can stay below it
// after losses. Callers add up the counts and ask for the rest, so n may be zero or negative, and
// min is then left alone.
uint32_t calib_measure_series(calib &c, uint32_t size, int32_t n, uint32_t &min, uint32_t ttl, uint32_t address)
{
    if (n < 1)
        return 0;
    calib_clear_stats(c);
    c.last_received = 0;
    uint32_t count = 0, outstanding = 0;
    bool last = false;
    uint32_t out[9] = {};
    // At most four probes per wanted answer, so loss or foreign traffic cannot keep the series
    // going for ever.
    for (int64_t sends = 0; sends < int64_t(n) * 4; ++sends) {
        if (c.mode == 1)
            calib_set_sub(c, count + 1, uint32_t(n));
        // The downstream measurement runs in mode 3 and sets no deadline of its own, so an old one
        // must not stop it. In the other modes the mode is also reported as the place of the
        // error.
        if (c.mode != 3 && c.host->now_us() >= c.deadline)
            throw calib_err{c.mode, 14, "Measurement takes too long!", {}};
        calib_send(c, size, 1, ttl, address);
        ++outstanding;
        calib_wait(c, size, 1);
        // Remembered before the flag changes below, so that the series ends only after a read that
        // really waited.
        const bool blocking = last;
        if (!last)
            calib_get_stats(c, out, calib_stats_clear_last | calib_stats_keep_echoes);
        else
            calib_get_nstats(c, out, outstanding, c.delay, 10);
        calib_trace(c, 3, "ex=%u rx=%u\n", out[cs_ttl_answers], out[cs_echo_answers]);
        const uint32_t answers = out[cs_echo_answers] + out[cs_ttl_answers];
        if (answers > 0 && out[cs_min] != 0) {
            min = std::min(min, out[cs_min]);
            // Samples taken while other traffic arrived are not counted; nor
            // are answers beyond the probes still out (a confused driver's
            // figures), so the count never passes what was sent.
            if (!out[cs_other])
                count += std::min(answers, outstanding);
        }
        // More answers than open probes must not wrap the unsigned figure.
        outstanding -= std::min(outstanding, answers);
        if (c.mode == 1)
            calib_trace(c, 1, "min=%u, x=%u/%u/%u, tmin=%u/%u\n", out[cs_min], out[cs_sent], answers, out[cs_other],
                        min, count);
        if (blocking)
            return count;
        if (count + 1 >= uint32_t(n))
            last = true;
    }
    return count;
}

void calib_measure_downstream(calib &c)
{
    const int32_t mtu = c.mtu > 0 ? c.mtu : 1400;
    // Whole cells in about half an MTU: 1500 gives (750 - 56) / 48 = 14 and a payload of 700. An
    // echo is then 728 bytes, and a time-exceeded message quoting the IP header and eight bytes is
    // 56, so the two answers differ by exactly 14 x 48 bytes.
    const int32_t k = (mtu / 2 - 56) / 48;
    if (k < 1)
        throw calib_err{7, 24, "Measurements confused!", {}};
    const uint32_t size = uint32_t(48 * k + 28);
    c.mode = 3;
    uint32_t t1 = 0xFFFFFFFFu, t2 = 0xFFFFFFFFu, count1 = 0, count2 = 0;
    for (uint32_t r = 1; r <= 3; ++r) {
        calib_set_sub(c, r, 3);
        // The goals of 8, 16 and 24 are totals, so each round asks only for what is still missing.
        // Taking turns spreads both kinds of probe over the same stretch of time.
        const int32_t n = int32_t(8 * r);
        // Requests that expire at the router come back as short
        // time-exceeded messages; echoes the router returns at full size.
        count1 += calib_measure_series(c, size, n - int32_t(count1), t1, c.router_hop, c.first_target);
        count2 += calib_measure_series(c, size, n - int32_t(count2), t2, 255, c.router);
    }
    calib_log(c, "min_time(%d,%d)=%u, %u samples\n", int(size), int(c.router_hop), t1, count1);
    calib_log(c, "min_time(%d,%d)=%u, %u samples\n", int(size), 255, t2, count2);
    const int64_t d = int64_t(t2) - int64_t(t1);
    if (!count1 || !count2 || d < 1)
        throw calib_err{7, 24, "Measurements confused!", {}};
    // The extra cells divided by the extra time: 14 cells in 14000 µs are 48000 bytes/s.
    const int64_t rate = int64_t(k) * 48000000 / d;
    if (rate < 7000)
        throw calib_err{7, 6, "Downstream thruput too low!", {}};
    if (rate > 1000000)
        throw calib_err{7, 7, "Downstream thruput too high!", {}};
    c.down_rate = int32_t(rate);
    calib_log(c, "downstream thruput=%d\n", c.down_rate);
}

uint32_t calib_tcp_rate(uint32_t rate, int32_t metric, int32_t mtu, bool pppoe)
{
    if (mtu == -1)
        mtu = 1500;
    if (metric == -1)
        metric = pppoe ? 32 : 0;
    // -1 stands for a value not measured and was replaced above. With MTU 1500, metric 32 and
    // PPPoE the divisor is 1540, so 16000 bytes/s carry 1460 x 16000 / 1540 = 15168 of payload.
    const int64_t den = int64_t(mtu) + metric + 1 + (pppoe ? 7 : 0);
    if (mtu <= 40 || den <= 0)
        return 0;
    return uint32_t((int64_t(mtu) - 40) * rate / den);
}

uint32_t calib_payload_ppm(int32_t payload, int32_t metric)
{
    // Adds 48 bytes and the metric, then rounds up to whole cells; 47 of the 95 do the rounding.
    // Payload 1460 with metric 32 takes 1587 / 48 = 33 cells or 1584 bytes, which is 921717
    // millionths.
    const int64_t line = (int64_t(payload) + 95 + metric) / 48 * 48;
    if (payload <= 0 || line <= 0)
        return 0;
    return uint32_t(int64_t(payload) * 1000000 / line);
}
