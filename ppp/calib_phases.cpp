// The line calibration's phases (see ppp/calib_phases.h).
#include "ppp/calib_phases.h"

#include <algorithm>

namespace {

// The hop search and the router search both stay below this, so TTL 5 is the highest they try.
constexpr uint32_t max_hops = 6;

uint32_t seconds_since(calib &c, uint64_t start_us)
{
    return uint32_t((c.host->now_us() - start_us) / 1000000);
}

std::wstring pair_text(int64_t a, const wchar_t *op, int64_t b)
{
    return calib_num(a) + L" " + op + L" " + calib_num(b);
}

// More samples of a payload size into its slot of the timing table.
void more(calib &c, int32_t i, int32_t n)
{
    // The slot number is the payload size. The minimum is updated in place and the count grows, so
    // repeated calls refine a slot and never make its time larger.
    c.t_count[size_t(i)] += calib_measure_series(c, uint32_t(i), n, c.t_min[size_t(i)], 0, 0);
}

// The smallest and largest minimum, their slots and their mean; good when
// every slot has samples, the jump is larger than a cell at four times the
// upstream rate and the low slot comes first.
bool evaluate(calib &c)
{
    bool all = true, any = false;
    for (int32_t i = 0; i <= 48; ++i) {
        if (!c.t_count[size_t(i)]) {
            all = false;
            continue;
        }
        const int32_t t = int32_t(c.t_min[size_t(i)]);
        // The first sampled slot sets both extremes. The strict comparisons keep the lowest slot
        // among equal times.
        if (!any || t < c.t_lo) {
            c.t_lo = t;
            c.i_lo = i;
        }
        if (!any || t > c.t_hi) {
            c.t_hi = t;
            c.i_hi = i;
        }
        any = true;
    }
    c.t_mid = int32_t((int64_t(c.t_lo) + c.t_hi) / 2);
    // At 16000 bytes/s the jump must exceed 48000000 / 64000 = 750 µs, a quarter of a real cell
    // time. The limit on the rate keeps the threshold at 48 µs or more.
    const int64_t cell = 48000000 / std::min<uint64_t>(uint64_t(c.up_rate) * 4, 1000000);
    return all && int64_t(c.t_hi) - c.t_lo > cell && c.i_lo < c.i_hi;
}

// Prints each time's distance from c.t_mid, so the midpoint must be set before. The unconditional
// form is used ahead of errors, when the table is needed to explain them.
void log_table(calib &c, bool always)
{
    for (int32_t i = 0; i <= 48; ++i) {
        if (!c.t_count[size_t(i)])
            continue;
        const int32_t t = int32_t(c.t_min[size_t(i)]);
        if (always)
            calib_log(c, "T(%d) = %d, %d [m=%d]\n", i, t, t - c.t_mid, int(c.t_count[size_t(i)]));
        else
            calib_trace(c, 2, "T(%d) = %d, %d [m=%d]\n", i, t, t - c.t_mid, int(c.t_count[size_t(i)]));
    }
}

// A time equal to the midpoint is neither below nor above it, so a flat table shows no edge at
// all.
bool below_mid(const calib &c, int32_t i) { return int32_t(c.t_min[size_t(i)]) < c.t_mid; }
bool above_mid(const calib &c, int32_t i) { return int32_t(c.t_min[size_t(i)]) > c.t_mid; }

// The full search of the cell boundary: the payload size after which the
// echo time jumps by one cell.
int32_t full_boundary_search(calib &c)
{
    calib_set_step(c, 1, 3);
    for (int32_t r = 0; r < 3; ++r) {
        calib_set_sub(c, uint32_t(r + 1), 3);
        // Slot 0 may hold samples from the upstream phase and is topped up only while it is short
        // of 20, 40 or 60.
        if (c.t_count[0] < uint32_t(20 * (r + 1)))
            more(c, 0, 20);
        more(c, 48, 20);
        more(c, 28, 20);
        more(c, 29, 20);
    }
    const auto &t = c.t_min;
    c.t_lo = int32_t(std::min(t[0], t[28]));
    c.t_hi = int32_t(std::min(t[29], t[48]));
    c.t_mid = int32_t((int64_t(c.t_lo) + c.t_hi) / 2);
    const int64_t jump = int64_t(c.t_hi) - c.t_lo;
    // The jump must lie between half and twice the expected cell time: at 16000 bytes/s a cell
    // takes 3000 µs and 1500 to 6000 is accepted.
    const int64_t lower = 48000000 / std::min<uint64_t>(uint64_t(c.up_rate) * 2, 1000000);
    const int64_t upper = 48000000 / std::max<uint32_t>(c.up_rate / 2, 7000);
    // The shortcut: if 0 and 28 are fast, 29 and 48 slow and the jump fits one cell, the boundary
    // is 28 and the sweep over all sizes is not needed.
    if (below_mid(c, 0) && below_mid(c, 28) && above_mid(c, 29) && above_mid(c, 48) && lower < jump && jump < upper)
        return 28;

    calib_set_step(c, 2, 0);
    bool good = false;
    for (uint32_t pass = 0; pass < 2 && !good; ++pass) {
        for (int32_t i = 0; i <= 48; ++i) {
            // 196 is two passes of two sweeps over 49 slots. The second pass runs only if the
            // table is not good after the first.
            calib_set_sub(c, 98 * pass + 1 + uint32_t(i), 196);
            more(c, i, 10);
        }
        for (int32_t i = 0; i <= 48; ++i) {
            calib_set_sub(c, 98 * pass + 50 + uint32_t(i), 0);
            more(c, i, 10);
        }
        good = evaluate(c);
    }
    if (!good) {
        log_table(c, true);
        throw calib_err{0, 15, "Boundary timings bad!", {}};
    }
    calib_set_step(c, 3, 0);
    // Bounded by the phase's deadline: every series checks it.
    for (uint32_t k = 1;; ++k) {
        calib_set_sub(c, k, 20);
        evaluate(c);
        uint32_t samples = 0;
        for (uint32_t m : c.t_count)
            samples += m;
        calib_trace(c, 1, "min T(%d)=%d, max T(%d)=%d, avg=%d, cnt=%d\n", c.i_lo, c.t_lo, c.i_hi, c.t_hi, c.t_mid,
                    int(samples));
        uint32_t edges = 0, rising = 0;
        int32_t e = 0;
        for (int32_t i = 0; i < 48; ++i) {
            if (below_mid(c, i) && above_mid(c, i + 1)) {
                calib_trace(c, 1, "%s edge at %u-%u\n", "rising", unsigned(i), unsigned(i + 1));
                // An edge gets new samples on its slow side, here and in the falling case. A
                // minimum can only drop, so a slot that was slow by chance falls back and its
                // false edge goes away.
                more(c, i + 1, 10);
                e = i;
                ++edges;
                ++rising;
            } else if (above_mid(c, i) && below_mid(c, i + 1)) {
                calib_trace(c, 1, "%s edge at %u-%u\n", "falling", unsigned(i), unsigned(i + 1));
                more(c, i, 10);
                ++edges;
            } else {
                continue;
            }
            // The new samples may have moved the midpoint, and the next pair must be compared with
            // the current one.
            evaluate(c);
        }
        if (!edges) {
            log_table(c, true);
            throw calib_err{0, 16, "All measurements are uniform!", {}};
        }
        if (edges == 1 && rising == 1) {
            calib_trace(c, 1, "%s edge at %u-%u\n", "checking", unsigned(e), unsigned(e + 1));
            // The candidate counts only if the extra samples below leave this midpoint unchanged;
            // otherwise the loop starts another round.
            const int32_t mid = c.t_mid;
            if (e % 2 == 0) {
                more(c, e, 20);
                more(c, e + 1, 20);
            } else {
                // An odd edge is at least 1, so the slot before it exists.
                more(c, e - 1, 100);
                more(c, e, 100);
                more(c, e + 1, 100);
            }
            const bool ok = evaluate(c);
            if (c.t_mid == mid && below_mid(c, e) && above_mid(c, e + 1)) {
                if (!ok) {
                    log_table(c, true);
                    throw calib_err{0, 18, nullptr, {}};
                }
                return e;
            }
        }
        // Reached when the edges were not a single rising one or the candidate did not hold. A bad
        // table is logged but does not end the search.
        if (!evaluate(c)) {
            log_table(c, true);
            calib_log(c, "data degenerated; continue anyway\n");
        }
    }
}

} // namespace

// Finds the lowest TTL at which a router sends a time-exceeded answer. After a hit, the TTL just
// below is tried again, in case its answer was lost. If TTL 2 answers first, TTL 1 gets three more
// tries before 2 is accepted; each lower hit restarts that count.
void calib_phase_hops(calib &c)
{
    // A slow rate and a long delay to start with: nothing is known of the line yet, and these make
    // the waits long enough for a slow one.
    c.up_rate = 7000;
    c.delay = 200000;
    uint32_t t = 1, best = max_hops, passes = 0, k = 1;
    bool bounced = false;
    uint32_t out[9] = {};
    for (;;) {
        ++passes;
        while (t < best) {
            calib_set_sub(c, k++, 18);
            calib_clear_stats(c);
            calib_send(c, 16, 1, t, c.target);
            calib_wait(c, 16, 1);
            calib_get_nstats(c, out, 1, c.delay, 5);
            if (out[cs_ttl_answers]) {
                calib_trace(c, 1, "TTL %u bounces\n", t);
                bounced = true;
                if (t < best) {
                    best = t;
                    passes = 0;
                }
                break;
            }
            ++t;
        }
        // No router sent a time-exceeded answer below the hop limit.
        if (!bounced)
            throw calib_err{1, 10, "Too many hops, none answering", {}};
        if (t == 1)
            break;
        --t;
        if (passes >= 3)
            break;
    }
    c.hops = int32_t(best);
}

// Compares the fastest round trips of 720-byte and empty payloads. They differ by exactly 15
// cells, so the fixed overhead cancels out. Five rounds tighten both minima, and the rate and
// delay found steer the waits of the next round. Only the last round decides: an earlier failure
// is forgotten, and a failure there throws.
void calib_phase_upstream(calib &c)
{
    const uint64_t start = c.host->now_us();
    c.deadline = start + 84 * 1000000ull;
    calib_log(c, "timeout is %u secs\n", 84u);
    c.mode = 1;
    c.up_rate = 7000;
    c.delay = 200000;
    uint32_t large_count = 0, small_count = 0;
    uint32_t large_min = 0xFFFFFFFFu, small_min = 0xFFFFFFFFu;
    int32_t n = 0, pd = -1;
    calib_err failed;
    bool passed = false;
    for (uint32_t j = 0; j < 5; ++j) {
        // Goals for the running totals: 6, 22, 38, 54 and 70 answers.
        n += j ? 16 : 6;
        calib_set_step(c, 2 * j + 1, 10);
        large_count += calib_measure_series(c, 720, n - int32_t(large_count), large_min, 0, 0);
        calib_set_step(c, 2 * j + 2, 10);
        small_count += calib_measure_series(c, 0, n - int32_t(small_count), small_min, 0, 0);
        passed = false;
        if (large_count < 4 || small_count < 4) {
            failed = {3, 25, "Not enough samples!", calib_num(small_count) + L", " + calib_num(large_count)};
            continue;
        }
        const int64_t d = int64_t(large_min) - int64_t(small_min);
        if (large_min < small_min || d < 1000 || large_min < 1000) {
            failed = {3, 3, "Times too short",
                      calib_num(small_min) + L", " + calib_num(large_min) + L", " + calib_num(int32_t(d))};
            continue;
        }
        // With 55000 and 10000 µs the difference is 45000, which gives 16000 bytes/s.
        const int64_t rate = 720000000 / d;
        if (rate == 0) {
            // More than 720 s between the two series: no line that slow
            // answers at all, the delay below would divide by it.
            failed = {3, 6, "Thruput too low!", pair_text(rate, L"<", 7000)};
            continue;
        }
        // Takes the large packet's sending time off its round trip: 55000 - 748000000 / 16000 =
        // 8250 µs. An unknown connection kind (-1) is treated as not PPPoE.
        const int64_t delay = int64_t(large_min) - (748 + (c.pppoe > 0 ? 20 : 0)) * int64_t(1000000) / rate;
        if (delay < 1000) {
            failed = {3, 4, "Delay too low!", pair_text(delay, L"<", 1000)};
            continue;
        }
        if (delay > 200000) {
            failed = {3, 5, "Delay too high!", pair_text(delay, L">", 200000)};
            continue;
        }
        if (rate < 7000) {
            failed = {3, 6, "Thruput too low!", pair_text(rate, L"<", 7000)};
            continue;
        }
        if (rate > 1000000) {
            failed = {3, 7, "Thruput too high!", pair_text(rate, L">", 1000000)};
            continue;
        }
        // The bytes under way during the delay: 8250 x 16000 / 1000000 = 132, within the accepted
        // 40 to 20000.
        const int64_t product = delay * rate / 1000000;
        if (product < 40) {
            failed = {3, 8, "Bandwidth * delay too low!", pair_text(product, L"<", 40)};
            continue;
        }
        if (product > 20000) {
            failed = {3, 9, "Bandwidth * delay too high!", pair_text(product, L">", 20000)};
            continue;
        }
        passed = true;
        if (j < 4) {
            // Changes that would shorten the waits are taken only halfway, those that lengthen
            // them at once. From 7000, a measured 16000 gives 11500, so one lucky reading does not
            // make the next round too hasty.
            c.up_rate = uint32_t(rate > c.up_rate ? (c.up_rate + rate) / 2 : rate);
            c.delay = uint32_t(delay < c.delay ? (c.delay + delay) / 2 : delay);
        } else {
            c.up_rate = uint32_t(rate);
            c.delay = uint32_t(delay);
            // Takes off only 90% of the time of 720 bytes: 55000 - 40500 = 14500 µs. The smallest
            // value seen is kept.
            pd = int32_t(int64_t(large_min) - (720000000 / rate) * 90 / 100);
            if (c.ping_delay < 0 || pd < c.ping_delay)
                c.ping_delay = pd;
            // The boundary phase starts its slot for size 0 with these samples.
            c.small_min = small_min;
            c.small_count = small_count;
        }
    }
    if (!passed)
        throw failed;
    calib_log(c, "upstream thruput=%d, delay=%d, ping_delay=%d; %u secs\n", int(c.up_rate), int(c.delay), pd,
              seconds_since(c, start));
}

// First looks for a router that both sends time-exceeded answers and echoes pings, then searches
// the packet size with echoes from it. The router and its hop are kept, since
// calib_measure_downstream needs both kinds of answer from it.
void calib_phase_mtu(calib &c)
{
    uint32_t limit = 0;
    if (!c.host->port_value(0, limit))
        throw calib_code{727};
    uint32_t out[9] = {};
    uint32_t t = uint32_t(std::max(c.hops, 1)), tries = 5, k = 1;
    bool found = false;
    calib_set_step(c, 1, 2);
    while (t < max_hops && !found) {
        calib_set_sub(c, k++, 50);
        calib_clear_stats(c);
        calib_send(c, 16, 1, t, c.first_target);
        calib_wait(c, 16, 1);
        calib_get_nstats(c, out, 1, c.delay, 5);
        if (out[cs_ttl_answers] && out[cs_responder]) {
            const uint32_t responder = out[cs_responder];
            c.target = responder;
            // Some routers report expired packets but ignore pings, so the responder has to answer
            // one of five direct requests.
            for (int i = 0; i < 5 && !found; ++i) {
                calib_clear_stats(c);
                calib_send(c, 16, 1, 255, responder);
                calib_wait(c, 16, 1);
                calib_get_nstats(c, out, 1, c.delay, 5);
                if (out[cs_echo_answers]) {
                    c.router = responder;
                    c.router_hop = t;
                    calib_trace(c, 1, "%I:%d answers pings\n", responder, int(t));
                    found = true;
                }
            }
            if (found)
                break;
        }
        c.target = c.first_target;
        // Each TTL gets five attempts before the next one is tried.
        if (--tries == 0) {
            ++t;
            tries = 5;
        }
    }
    if (!found) {
        c.target = c.first_target;
        throw calib_err{2, 10, "Too many hops for MTU measurement", {}};
    }
    // Halving search with echo requests to the router.
    uint32_t size = 1024, step = 512, misses = 8;
    calib_set_step(c, 2, 0);
    k = 1;
    while (step) {
        calib_set_sub(c, k++, 88);
        bool answered = false;
        // Sizes out of range are not sent and simply count as misses, which drives the search down
        // again.
        if (size >= 28 && size <= 2048 && size <= limit) {
            // Each try on its own counts, after the packet's time on the
            // line: a late answer is not taken for the next size.
            calib_clear_stats(c);
            calib_send(c, size - 28, 1, 255, c.router);
            calib_wait(c, size - 28, 1);
            calib_get_nstats(c, out, 1, c.delay, 5);
            answered = out[cs_echo_answers] != 0;
        }
        if (answered) {
            size += step;
            step /= 2;
            misses = 8;
        } else if (--misses == 0) {
            size -= step;
            step /= 2;
            misses = 8;
        }
    }
    // The search ends one above the largest size that passed. For 1492 it goes 1024, 1536, 1280,
    // 1408, 1472, 1504, 1488, 1496, 1492, 1494 and stops at 1493.
    c.mtu = int32_t(size - 1);
    c.target = c.first_target;
    calib_log(c, "MTU is %d bytes\n", c.mtu);
    if (c.mtu < 256)
        throw calib_err{0, 11, "MTU too low!", {}};
    if (c.mtu > 2048)
        throw calib_err{0, 12, "MTU too high!", {}};
}

void calib_phase_boundary(calib &c)
{
    const uint64_t start = c.host->now_us();
    // Slow lines and long delays get more time, within 90 to 240 s. At 16000 bytes/s and 8250 µs
    // the sum is 26 + 14 = 40, raised to 90; at 7000 and 200000 it is 60 + 340, cut to 240.
    uint64_t s = (155 * 5460 / 2) / std::max<uint32_t>(c.up_rate, 1) + uint64_t(c.delay) * 1700 / 1000000;
    s = std::clamp<uint64_t>(s, 90, 240);
    c.deadline = start + s * 1000000;
    calib_log(c, "timeout is %u secs\n", unsigned(s));
    c.mode = 2;
    c.t_min.fill(0x7FFFFFFF);
    c.t_count.fill(0);
    if (c.small_count) {
        c.t_min[0] = c.small_min;
        c.t_count[0] = c.small_count;
    }
    // Without the full search the boundary is taken to be 28, and only the empty payload is timed.
    int32_t e = 28;
    if (!c.host->full_boundary()) {
        calib_set_step(c, 1, 1);
        calib_set_sub(c, 1, 1);
        if (c.t_count[0] < 40)
            more(c, 0, 40);
        // With one slot measured there is no jump; the three are set so that the delay and the
        // table log below have values.
        c.t_lo = c.t_hi = c.t_mid = int32_t(c.t_min[0]);
    } else {
        e = full_boundary_search(c);
    }
    log_table(c, false);
    // The boundary lies between 0 and 47, so the result does too: 28 gives 4736 % 48 = 32.
    c.metric = (4764 - e) % 48;
    // Takes the sending time of the smallest request's cells off its round trip. Metric 32 means
    // 115 / 48 = 2 cells, 6000 µs at 16000 bytes/s, so 15000 leaves 9000.
    const int64_t delay =
        int64_t(c.t_lo) - int64_t((c.metric + 83) / 48) * 48000000 / std::max<uint32_t>(c.up_rate, 1);
    if (c.ping_delay < 0 || c.t_lo < c.ping_delay)
        c.ping_delay = c.t_lo;
    if (c.mtu > 0) {
        const uint32_t ppm1 = calib_payload_ppm(c.mtu - 40, c.metric);
        // The largest MTU not above the measured one that fills its last cell. With 1500 and
        // metric 32, x is 1536 - 32 = 1504 and the MTU 1496. Its fill of 947916 beats 921717, a
        // gain of 28424 ppm.
        const int32_t x = (c.mtu + 8 + c.metric) / 48 * 48 - c.metric;
        const int32_t mtu2 = x - 8;
        const uint32_t ppm2 = calib_payload_ppm(x - 48, c.metric);
        calib_trace(c, 1, "payload-ppm: MTU %d: %u; MTU %d: %u\n", c.mtu, ppm1, mtu2, ppm2);
        c.best_mtu = ppm1 < ppm2 ? mtu2 : c.mtu;
        // ppm2 x 10^6 always passes 2^32.
        c.speedup_ppm = ppm1 ? int32_t(int64_t(ppm2) * 1000000 / ppm1 - 1000000) : 0;
        calib_log(c, "best MTU=%d, %d ppm speedup\n", c.best_mtu, c.speedup_ppm);
    }
    // The stored field is unsigned, so a negative result is held at 0. The checks below use the
    // unclamped value and still reject it.
    c.delay = uint32_t(std::clamp<int64_t>(delay, 0, 0x7FFFFFFF));
    calib_log(c, "delay=%d, ping_delay=%d; %u secs\n", int(delay), c.ping_delay, seconds_since(c, start));
    if (delay < 1000)
        throw calib_err{6, 4, "Delay too low!", {}};
    if (delay > 200000)
        throw calib_err{6, 5, "Delay too high!", {}};
}

// The order matters: series without a TTL use the hop count, the waits use the upstream rate and
// delay, the downstream step needs the MTU and the router, and the boundary step builds on the
// upstream samples and the MTU. A failure in a phase leaves by exception and skips the rest.
void calib_measure_all(calib &c)
{
    calib_set_phase(c, 1, 5);
    calib_phase_hops(c);
    calib_set_phase(c, 2, 0);
    calib_phase_upstream(c);
    calib_set_phase(c, 3, 0);
    calib_phase_mtu(c);
    calib_set_phase(c, 4, 0);
    calib_measure_downstream(c);
    calib_set_phase(c, 5, 0);
    calib_phase_boundary(c);
}
