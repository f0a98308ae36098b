// The B-channel data path and channel bundling: moves a connected call's
// data between the port's rings and the line within the channel's window,
// holds back received blocks while the receive ring is full, and joins extra
// channels into a bundle under a main port.
//
// Until the B-channel data path lands no port carries a connection: nothing
// is sent, no received block is held back, and every port is a bundle of
// its own. (Filled by the B-channel data path.)
//
// Threads: under win_mutex (CAPI thread, driver thread, ticks).
#pragma once

#include <cstdint>

struct port;

// One held-back received block: the data from its data pointer on.
struct b3_held_block {
    const uint8_t *data;
    uint32_t length;
    uint32_t handle;
    uint32_t flags;
};

// The window and bundle fields of the port record.
struct port_bundle_fields {
    port *main_port;      // the main port of the bundle (the port itself when alone)
    port *ring_prev;      // the ring of channels
    port *ring_next;
    port *rx_owner;       // main port: the channel whose held data is delivered next
    port *send_cursor;    // the channel that sends next
    port *conf_cursor;    // the channel whose confirmation is due next
    uint16_t win_sizes[32]; // lengths of the blocks in flight
    uint32_t win_count, win_first;
    b3_held_block rx_held[8]; // held-back received blocks, oldest at rx_held_first
    uint32_t rx_held_first, rx_held_num;
};

// Sends what the windows allow (main port): true when a block went out.
bool b3_send_next(port *main);
// Answers the oldest held-back received block after delivering its data
// (release 0) or without delivering (release 1); the blocks still held.
uint32_t b3_resp(port *p, int release);
