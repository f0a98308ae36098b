// The decisions of channel bundling: the bundle's throughput per channel,
// measured over periods of at least 18 ticks, and whether the main port
// asks for a channel more or fewer (by S64, S65, S67, S68, S69 and the time
// to the next charge unit). The change itself (dialling an extra channel,
// the peer's drop) is the bundle's; this module only decides.
//
// A measurement is kept until the next period completes: on the ticks in
// between the decision sees the last completed one (a tick without a new
// measurement is not a throughput of 0, which would make every such tick
// look like a reason to drop a channel).
//
// Pure arithmetic on the values given, no Win32 call; under win_mutex for a
// port's state.
#pragma once

#include <cstdint>

#include "modem/bundle_fields.h"

// The values of one tick.
struct bundle_tick {
    uint64_t rx_bytes, tx_bytes; // the connection's counters
    uint32_t channels;           // channels running (at least 1)
    uint32_t charge_units;       // charge units counted
    int64_t eta_seconds;         // seconds to the next charge unit of the next channel
    uint16_t s64, s65, s67, s69; // drop below, add from (bytes/s per channel), window, hold-off (s)
};

// Adds the ticks to the period; a period of 18 ticks or more completes a
// measurement. Returns the per-channel rate of the last completed period.
uint32_t bundle_rate(bundle_state &b, const bundle_tick &t, uint32_t ticks);

// One tick of the decision for an outgoing call with bundling on (AT&M1):
// near a charge unit (within the larger of S67 and 5 seconds) a bundle of 2
// or more channels whose rate fell below S64, once charge units are counted,
// asks the peer to drop one; otherwise a wanted channel is asked for when
// the rate reached S65, attempts are left and the hold-off has run out (the
// hold-off then starts from S69). The hold-off counts down by the ticks
// while no change is pending.
// True when no change is pending afterwards (the limits are then checked).
bool bundle_decide(bundle_state &b, const bundle_tick &t, uint32_t ticks);

// What a port's time and charge limits ask for.
enum bundle_limit_result : uint8_t {
    bundle_limit_none = 0,
    bundle_limit_end_call = 1,    // a main port ends its call (cause 13, "TiCh")
    bundle_limit_drop_channel = 2, // an extra channel asks its main port to drop a channel
};

// The values a port's limits are checked against.
struct bundle_limit_values {
    bool extra_channel;     // an extra channel of a bundle (else a main port)
    uint64_t online_ticks;  // ticks the port's call has been connected
    uint32_t charge_units;  // the port's charge units
    int64_t eta_seconds;    // seconds to the port's next charge unit
    uint16_t s60, s61;      // charge limit in units: main port, extra channel (0: none)
    uint16_t s62, s63;      // online limit in seconds: main port, extra channel (0: none)
    uint16_t s67;           // the charge-unit window
};

// The online-time limit (S62 or S63, in seconds of online ticks) and the
// charge limit (S60 or S61, in units; only within the charge-unit window,
// so that the unit already paid for is used up).
bundle_limit_result bundle_limits(const bundle_limit_values &v);
