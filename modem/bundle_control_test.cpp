// The bundle's throughput and its add and drop decisions on a given tick
// sequence.
#include "modem/bundle_control.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-built ticks to the rate measurement, the add and drop decision and the limit check,
// and compares the results with numbers worked out beforehand. tick_of supplies the common
// thresholds, and each case starts from a fresh bundle_state, so no result depends on an earlier
// case. The tests advance time through the ticks argument alone: a measurement appears on the call
// that brings the period to 18, and the calls before it see the previous rate.
bundle_tick tick_of(uint64_t bytes, uint32_t channels, uint32_t units, int64_t eta)
{
    bundle_tick t{};
    t.rx_bytes = bytes;
    // Half as much is sent as received, so the received bytes decide the rate.
    t.tx_bytes = bytes / 2;
    t.channels = channels;
    t.charge_units = units;
    t.eta_seconds = eta;
    t.s64 = 500;
    // Between S64 500 and S65 1000 lies a band, 500 to 999 per channel, where neither a drop nor
    // an add is asked for.
    t.s65 = 1000;
    t.s67 = 5;
    t.s69 = 10;
    return t;
}

TEST(bundle_control, rate_is_kept_between_measurements)
{
    bundle_state b{};
    // A zeroed op would read as bundle_op_add, whose value is 0, so it is set to none before
    // anything is checked.
    b.op = bundle_op_none;
    // 17 ticks leave the period one short, so the initial 0 comes back; the single tick of the
    // next call completes it.
    EXPECT_EQ(bundle_rate(b, tick_of(0, 2, 0, 99), 17), 0u) << "no period completed yet";
    // 18 ticks with 18000 bytes: 18000 bytes/s, smoothed (0 + 2 x 18000) / 3.
    EXPECT_EQ(bundle_rate(b, tick_of(18000, 2, 0, 99), 1), 6000u);
    // The average belongs to the whole connection; the 6000 returned above is this 12000 divided
    // by two channels.
    EXPECT_EQ(b.rate_avg, 12000u);
    // The tick after these 17 completes a period without new bytes: (12000 + 0) / 3 = 4000, over
    // two channels 2000.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(bundle_rate(b, tick_of(18000, 2, 0, 99), 1), 6000u) << "tick " << i << " of the next period";
    // The next period: no bytes (the larger direction counts), smoothed down.
    EXPECT_EQ(bundle_rate(b, tick_of(18000, 2, 0, 99), 1), 2000u);
    // A counter that went back (a new call) measures 0, not a wrap.
    b.rate_ticks = 17;
    // With 17 ticks preset, one more completes the period. The average of 4000 takes in a rate of
    // 0 and becomes 1333, undivided because the tick has one channel.
    EXPECT_EQ(bundle_rate(b, tick_of(10, 1, 0, 99), 1), 1333u);
}

TEST(bundle_control, adds_above_s65_and_drops_near_a_unit_below_s64)
{
    struct row {
        const char *what;
        uint64_t bytes_per_period; // the period's bytes (18 ticks)
        uint32_t channels, units;
        int64_t eta;
        uint32_t wanted, attempts;
        int32_t holdoff;
        uint8_t change, op;
    } rows[] = {
        {"rate 1500 from S65: a channel is added", 2250, 1, 0, 6, 1, 1, 0, bundle_asked, bundle_op_add},
        {"below S65: nothing", 900, 1, 0, 6, 1, 1, 0, bundle_no_change, bundle_op_none},
        {"no channel wanted", 2250, 1, 0, 6, 0, 1, 0, bundle_no_change, bundle_op_none},
        {"no attempt left", 2250, 1, 0, 6, 1, 0, 0, bundle_no_change, bundle_op_none},
        {"hold-off running", 2250, 1, 0, 6, 1, 1, 100, bundle_no_change, bundle_op_none},
        {"400 per channel near a unit: the peer drops one", 900, 2, 2, 5, 0, 0, 0, bundle_asked, bundle_op_drop_peer},
        {"400 per channel far from a unit: kept", 900, 2, 2, 30, 0, 0, 0, bundle_no_change, bundle_op_none},
        {"800 per channel near a unit: kept", 1800, 2, 2, 5, 0, 0, 0, bundle_no_change, bundle_op_none},
        {"no charge units yet: kept", 900, 2, 0, 5, 0, 0, 0, bundle_no_change, bundle_op_none},
        {"one channel is never dropped", 600, 1, 2, 5, 0, 0, 0, bundle_no_change, bundle_op_none},
    };
    for (const row &r : rows) {
        bundle_state b{};
    b.op = bundle_op_none;
        b.extra_wanted = r.wanted;
        b.add_attempts = r.attempts;
        // One tick at a time, the 36 ticks of a row bring a hold-off of 100 down to 64, so it
        // still blocks the add at the end.
        b.holdoff = r.holdoff;
        // Two periods of the same traffic (smoothed: 2/3, then 8/9 of it).
        uint64_t bytes = 0;
        // 2250 bytes a period average 1500 and then 2000; 900 bytes average 600 and then 800,
        // which is 400 for each of two channels.
        for (int period = 0; period < 2; ++period) {
            bytes += r.bytes_per_period;
            for (int i = 0; i < 18; ++i) {
                // The bytes arrive on the 18th tick, the one that completes the measurement. The
                // distant eta of 99 matters before that: the rate is still 0 then and would count
                // as below S64 near a charge unit.
                bundle_tick t = tick_of(i == 17 ? bytes : bytes - r.bytes_per_period, r.channels, r.units, 99);
                // The row's own eta applies to the very last tick, once the second measurement is
                // in, so a drop is judged on the settled rate.
                if (period == 1 && i == 17)
                    t.eta_seconds = r.eta;
                bundle_decide(b, t, 1);
            }
        }
        EXPECT_EQ(b.change, r.change) << r.what;
        EXPECT_EQ(b.op, r.op) << r.what;
        // The add is asked for at the end of the first period, when the average is already 1500.
        // The hold-off stands still while that change is pending, so 18 ticks later it is still
        // the full 182.
        if (r.op == bundle_op_add)
            EXPECT_EQ(b.holdoff, int32_t(10 * 19663 / 1080)) << r.what << ": the hold-off starts from S69";
    }
}

TEST(bundle_control, a_finished_change_lets_the_next_one_come)
{
    bundle_state b{};
    b.op = bundle_op_none;
    b.extra_wanted = 2;
    b.add_attempts = 2;
    // The two single ticks below complete no period, so both calls read this preset rate.
    b.rate_channel = 1500;
    b.change = bundle_may_proceed;
    EXPECT_FALSE(bundle_decide(b, tick_of(0, 1, 0, 99), 1)) << "a change runs";
    // bundle_done does not stop the decision as bundle_may_proceed does: with 1500 above S65 and
    // no hold-off, the next call asks at once.
    b.change = bundle_done;
    b.extra_wanted = 1;
    b.add_attempts = 1;
    EXPECT_FALSE(bundle_decide(b, tick_of(0, 1, 0, 99), 1));
    EXPECT_EQ(b.change, bundle_asked) << "the next channel is asked for";
}

TEST(bundle_control, ticks_between_measurements_do_not_drop)
{
    // A bundle at 600 bytes/s per channel (above S64) near a charge unit: the
    // ticks that complete no period see that rate, not 0.
    bundle_state b{};
    b.op = bundle_op_none;
    b.rate_channel = 600;
    b.rate_avg = 1200;
    for (int i = 0; i < 17; ++i) {
        // Two channels, counted units and an eta of 2 meet the other conditions for a drop, so the
        // kept rate of 600 is what prevents it.
        bundle_decide(b, tick_of(0, 2, 3, 2), 1);
        ASSERT_EQ(b.change, bundle_no_change) << "tick " << i;
    }
}

TEST(bundle_control, time_and_charge_limits)
{
    // 1165 ticks are 64 seconds.
    struct row {
        const char *what;
        bool extra;
        // The 60-hour row comes to 3931875 ticks, which convert back to 216000 s. Cut to 16 bits
        // that would be 19392 and miss the limit of 65535.
        uint64_t ticks;
        uint32_t units;
        int64_t eta;
        uint16_t s60, s61, s62, s63;
        bundle_limit_result want;
    } rows[] = {
        {"no limits", false, 1u << 30, 500, 0, 0, 0, 0, 0, bundle_limit_none},
        {"main: 63 s of S62 64", false, 1164, 0, 99, 0, 0, 64, 0, bundle_limit_none},
        {"main: 64 s of S62 64 ends the call", false, 1165, 0, 99, 0, 0, 64, 0, bundle_limit_end_call},
        {"main: S63 is the channels'", false, 1165, 0, 99, 0, 0, 0, 64, bundle_limit_none},
        {"extra: 64 s of S63 64 drops it", true, 1165, 0, 99, 0, 0, 0, 64, bundle_limit_drop_channel},
        {"extra: S62 is the main port's", true, 1165, 0, 99, 0, 0, 64, 0, bundle_limit_none},
        {"main: 3 units of S60 3 near the next", false, 10, 3, 5, 3, 0, 0, 0, bundle_limit_end_call},
        {"main: 3 units of S60 3, next unit far", false, 10, 3, 6, 3, 0, 0, 0, bundle_limit_none},
        {"main: 2 units of S60 3", false, 10, 2, 0, 3, 0, 0, 0, bundle_limit_none},
        {"extra: 4 units of S61 3 near the next", true, 10, 4, 0, 0, 3, 0, 0, bundle_limit_drop_channel},
        {"extra: S60 is the main port's", true, 10, 4, 0, 3, 0, 0, 0, bundle_limit_none},
        {"60 hours online do not wrap", false, 60ull * 3600 * 1165 / 64, 0, 99, 0, 0, 65535, 0,
         bundle_limit_end_call},
    };
    for (const row &r : rows) {
        bundle_limit_values v{};
        v.extra_channel = r.extra;
        v.online_ticks = r.ticks;
        v.charge_units = r.units;
        v.eta_seconds = r.eta;
        v.s60 = r.s60;
        v.s61 = r.s61;
        v.s62 = r.s62;
        v.s63 = r.s63;
        // A window of 5 equals the built-in minimum, so an eta of 5 is inside it and 6 is outside.
        v.s67 = 5;
        EXPECT_EQ(bundle_limits(v), r.want) << r.what;
    }
    // A wider charge-unit window (S67 20) checks the units earlier.
    bundle_limit_values v{};
    v.charge_units = 3;
    v.eta_seconds = 20;
    v.s60 = 3;
    v.s67 = 20;
    EXPECT_EQ(bundle_limits(v), bundle_limit_end_call);
    // The units still reach S60, but 21 s lies outside the window of 20, so the limit does not
    // apply yet.
    v.eta_seconds = 21;
    EXPECT_EQ(bundle_limits(v), bundle_limit_none);
}

TEST(bundle_control, a_drop_waits_for_the_charge_unit)
{
    // A two-channel bundle carrying 50 bytes a tick (900 bytes/s, 450 per
    // channel once smoothed: below S64 500) with units counted: kept while
    // the next unit is more than 5 s away, dropped on the first tick within
    // 5 s, whether or not that tick completes a measurement.
    for (int skew = 0; skew < 18; ++skew) {
        bundle_state b{};
        b.op = bundle_op_none;
        uint64_t bytes = 0;
        for (int i = 0; i < 4 * 18 + skew; ++i)
            bundle_decide(b, tick_of(bytes += 50, 2, 2, 30), 1);
        ASSERT_EQ(b.change, bundle_no_change) << "skew " << skew;
        // Four periods of 900 bytes average 600, 800, 866 and 888, so each channel stands at 444.
        ASSERT_LT(b.rate_channel, 500u) << "skew " << skew;
        ASSERT_GT(b.rate_channel, 400u) << "skew " << skew;
        for (int64_t eta = 29; eta > 5; --eta) {
            // True means no change is pending: the unit is too far off for a drop, and no extra
            // channel is wanted.
            EXPECT_TRUE(bundle_decide(b, tick_of(bytes += 50, 2, 2, eta), 1)) << "eta " << eta;
            ASSERT_EQ(b.change, bundle_no_change) << "skew " << skew << " eta " << eta;
        }
        EXPECT_FALSE(bundle_decide(b, tick_of(bytes += 50, 2, 2, 5), 1));
        EXPECT_EQ(b.change, bundle_asked) << "skew " << skew;
        EXPECT_EQ(b.op, bundle_op_drop_peer) << "skew " << skew;
    }
}

} // namespace
