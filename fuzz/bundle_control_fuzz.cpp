// Channel bundling's decisions over a run of port-timer ticks whose counters,
// channel counts, charge units, registers and events come from the input,
// as the peer's traffic and the exchange's charge information drive them.
// Each step is 16 bytes: the tick count, an event (the window emptied, the
// change ran, the channel wish changed), the byte counts received and sent
// since the last step, the channels, the charge units, the seconds to the
// next unit and S64, S65, S67, S69. The state stays within its values, a
// channel is dropped only from a bundle of two or more with charges counted,
// one is added only when wanted and allowed, a pending change is never
// overtaken, and the limits answer each port kind with its own action.
#include "fuzz_check.h"
#include "modem/bundle_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bundle_state b{};
    b.change = bundle_no_change;
    b.op = bundle_op_none;
    b.extra_wanted = 1;
    b.add_attempts = 3;
    uint64_t rx = 0, tx = 0;
    for (size_t pos = 0; pos + 16 <= size; pos += 16) {
        const uint8_t *s = data + pos;
        const uint32_t ticks = s[0];
        const uint8_t event = s[1];
        rx += uint64_t(s[2] | s[3] << 8) << (s[1] & 0x30);
        tx += uint64_t(s[4] | s[5] << 8) << ((s[1] >> 2) & 0x30);
        bundle_tick t{};
        t.rx_bytes = rx;
        t.tx_bytes = tx;
        t.channels = s[6] % 9 ? s[6] % 9 : 1;
        t.charge_units = s[7];
        t.eta_seconds = int8_t(s[8]);
        t.s64 = uint16_t(s[9] << 4);
        t.s65 = uint16_t(s[10] << 4);
        t.s67 = s[11];
        t.s69 = uint16_t(s[12] | s[13] << 8);
        switch (event & 3) {
        case 1: // the transmit window emptied
            if (b.change == bundle_asked)
                b.change = bundle_may_proceed;
            break;
        case 2: // the change ran: a channel more or fewer
            if (b.change == bundle_may_proceed) {
                b.change = bundle_done;
                if (b.op == bundle_op_add && b.extra_wanted) {
                    --b.extra_wanted;
                    --b.add_attempts;
                }
            }
            break;
        case 3: // the channel wish changed
            b.extra_wanted = s[14] & 3;
            b.add_attempts = s[15] & 7;
            break;
        }
        const bundle_state before = b;
        const bool settled = bundle_decide(b, t, ticks);
        FUZZ_CHECK(b.change <= bundle_done && b.op <= bundle_op_none);
        FUZZ_CHECK(b.holdoff >= 0 && b.holdoff <= int32_t(uint64_t(65535) * 19663 / 1080));
        FUZZ_CHECK(b.rate_ticks < 18);
        FUZZ_CHECK(b.rate_channel <= b.rate_avg);
        if (before.change == bundle_asked || before.change == bundle_may_proceed) {
            // A change in flight is not overtaken, and its hold-off waits.
            FUZZ_CHECK(!settled && b.change == before.change && b.op == before.op && b.holdoff == before.holdoff);
            continue;
        }
        if (!settled) {
            FUZZ_CHECK(b.change == bundle_asked);
            if (b.op == bundle_op_drop_peer)
                FUZZ_CHECK(t.channels >= 2 && t.charge_units > 0 && b.rate_channel < t.s64);
            else
                FUZZ_CHECK(b.op == bundle_op_add && b.extra_wanted > 0 && b.add_attempts >= 1 &&
                      b.rate_channel >= t.s65);
        }

        bundle_limit_values v{};
        v.extra_channel = s[14] & 0x80;
        v.online_ticks = uint64_t(s[2] | s[3] << 8 | s[4] << 16) * ticks;
        v.charge_units = t.charge_units;
        v.eta_seconds = t.eta_seconds;
        v.s60 = s[9];
        v.s61 = s[10];
        v.s62 = uint16_t(s[12] | s[13] << 8);
        v.s63 = uint16_t(s[13] | s[12] << 8);
        v.s67 = t.s67;
        const bundle_limit_result r = bundle_limits(v);
        FUZZ_CHECK(r == bundle_limit_none ||
              r == (v.extra_channel ? bundle_limit_drop_channel : bundle_limit_end_call));
        if (r != bundle_limit_none)
            FUZZ_CHECK((v.extra_channel ? v.s63 : v.s62) || (v.extra_channel ? v.s61 : v.s60));
    }
    return 0;
}
