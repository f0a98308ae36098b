// The decisions of channel bundling (see modem/bundle_control.h).
#include "modem/bundle_control.h"

#include <algorithm>

// Turns byte counters and elapsed ticks into a smoothed rate per channel, and that rate into a
// request to add or drop one. bundle_decide calls bundle_rate before anything else, so measuring
// goes on even while a change is pending. Its requests are left in change and op of the caller's
// bundle_state. bundle_limits keeps no state and works from its argument alone.
uint32_t bundle_rate(bundle_state &b, const bundle_tick &t, uint32_t ticks)
{
    b.rate_ticks += ticks;
    if (b.rate_ticks < 18)
        return b.rate_channel;
    uint64_t rx = t.rx_bytes >= b.last_rx ? t.rx_bytes - b.last_rx : 0;
    uint64_t tx = t.tx_bytes >= b.last_tx ? t.tx_bytes - b.last_tx : 0;
    uint64_t rate = std::max(rx, tx) * 18 / b.rate_ticks;
    // A new measurement weighs two thirds: an average of 12000 followed by an idle period falls to
    // 4000.
    uint64_t avg = (uint64_t(b.rate_avg) + 2 * rate) / 3;
    b.rate_avg = uint32_t(std::min<uint64_t>(avg, 0xFFFFFFFFu));
    b.rate_channel = b.rate_avg / std::max<uint32_t>(t.channels, 1);
    b.last_rx = t.rx_bytes;
    b.last_tx = t.tx_bytes;
    b.rate_ticks = 0;
    return b.rate_channel;
}

bool bundle_decide(bundle_state &b, const bundle_tick &t, uint32_t ticks)
{
    uint32_t rate = bundle_rate(b, t, ticks);
    if (b.change == bundle_asked || b.change == bundle_may_proceed)
        return false; // the hold-off waits while a change runs
    int64_t window = std::max<int64_t>(t.s67, 5);
    if (b.holdoff > 0)
        b.holdoff = b.holdoff > int32_t(ticks) ? b.holdoff - int32_t(ticks) : 0;
    if (t.eta_seconds <= window && rate < t.s64 && t.charge_units > 0 && t.channels >= 2) {
        b.change = bundle_asked;
        b.op = bundle_op_drop_peer;
        return false;
    }
    if (b.extra_wanted > 0 && rate >= t.s65 && b.add_attempts >= 1 && b.holdoff <= 0) {
        b.change = bundle_asked;
        b.op = bundle_op_add;
        // Seconds become ticks at about 18.2 a second, rounded down: an S69 of 10 gives 182.
        b.holdoff = int32_t(uint64_t(t.s69) * 19663 / 1080);
        return false;
    }
    return true;
}

bundle_limit_result bundle_limits(const bundle_limit_values &v)
{
    const uint16_t time_limit = v.extra_channel ? v.s63 : v.s62;
    const uint16_t unit_limit = v.extra_channel ? v.s61 : v.s60;
    // 1165 ticks make 64 s, and the fraction is cut: 1164 ticks are still 63.
    const uint64_t seconds = v.online_ticks * 64 / 1165;
    bool reached = time_limit && seconds >= time_limit;
    if (!reached && unit_limit && v.eta_seconds <= std::max<int64_t>(v.s67, 5))
        reached = v.charge_units >= unit_limit;
    if (!reached)
        return bundle_limit_none;
    return v.extra_channel ? bundle_limit_drop_channel : bundle_limit_end_call;
}
