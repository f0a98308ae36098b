// The B-channel window and bundle field group of the port record
// (modem/port.h). Standard headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

struct port;
struct port_sreg_fields;

// What bundling asks for.
enum : uint8_t {
    bundle_no_change = 0, bundle_asked = 1, bundle_may_proceed = 2, bundle_done = 3, // bundle_change
};
enum : uint8_t {
    bundle_op_add = 0, bundle_op_drop_timer = 1, bundle_op_drop_peer = 2, bundle_op_none = 3, // bundle_op
};

// The main port's bundle state (all zero: nothing measured, no change).
struct bundle_state {
    uint32_t rate_ticks;      // ticks of the running period
    uint64_t last_rx, last_tx; // the counters at the last measurement
    uint32_t rate_avg;        // smoothed bytes per second of the connection (the monitor's)
    uint32_t rate_channel;    // per channel, of the last completed period
    int32_t holdoff;          // ticks before a channel may be added again (S69)
    uint32_t extra_wanted;    // channels still wanted (extra_channels)
    uint32_t add_attempts;    // attempts left to add one (S68)
    uint8_t change;          // bundle_no_change ... bundle_done
    uint8_t op;              // bundle_op_add ... bundle_op_none
};

// One held-back received block: the data from its data pointer on.
struct b3_held_block {
    const uint8_t *data;
    uint32_t length;
    uint32_t handle;
    uint32_t flags;
    uintptr_t block; // a DSL line's received block (answered with it), else 0
};

// One block of the main port's transmit ring that went to a line, in ring
// order. A block whose channel ended before confirming it has no line: it
// is sent again on a channel left, before any new data.
struct b3_flight_block {
    uint32_t sent;     // send order on the main port: a channel confirms its blocks in this order
    uint16_t length;
    uint8_t channel;   // the index of the port whose line has it, b3_no_line when none
    uint8_t confirmed; // its DATA_B3_CONF came (its bytes go once every earlier block's did)
};
constexpr uint8_t b3_no_line = 0xFF;
// Eight channels of 32 blocks each.
constexpr uint32_t b3_flight_max = 256;

// The window and bundle fields of the port record.
struct port_bundle_fields {
    port *main_port;      // the main port of the bundle (the port itself when alone)
    port *ring_prev;      // the ring of channels
    port *ring_next;
    port *rx_owner;       // main port: the channel whose held data is delivered next
    port *send_cursor;    // the channel that sends next
    uint32_t win_count;   // blocks of this channel in the main port's flight record
    b3_flight_block flight[b3_flight_max]; // main port: the blocks in flight, oldest at flight_first
    uint32_t flight_first, flight_num, flight_sent;
    uint32_t tx_resend;   // main port: bytes of blocks without a line (not in tx_inflight)
    b3_held_block rx_held[8]; // held-back received blocks, oldest at rx_held_first
    uint32_t rx_held_first, rx_held_num;
    uint16_t channel_kind;  // 0 a main port, 0x7E01 an extra channel of a bundle
    uint8_t rx_hold_all;    // every received block goes through the ordered path
    uint8_t bundle_started; // main port: the extra channels came up with the call
    uint8_t answered;       // main port: its offered call was accepted
    uint32_t rx_skip;       // extra channel: data blocks still to drop (the peer's control block 1)
    uint32_t channel_count; // main port: channels connected
    bundle_state bundle;    // main port: throughput and the add/drop decisions
    uint32_t bundle_settle; // main port: ticks since the change may proceed
    port *drop_mark;        // main port: the channel its time or charge limit asks to drop
    port_sreg_fields *settings_backup; // an extra channel's own settings while it serves a bundle
};
