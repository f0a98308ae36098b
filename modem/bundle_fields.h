// The B-channel window and bundle field group of the port record
// (modem/port.h). Standard headers only, so that port.h includes no module.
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
