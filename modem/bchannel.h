// The B-channel data path and channel bundling: moves a connected call's
// data between the port's rings and the line within the channel's window,
// holds back received blocks while the receive ring is full, and joins extra
// channels into a bundle under a main port.
//
// A port alone is a bundle of its own: its ring holds only itself.
//
// Threads: under win_mutex (CAPI thread, driver thread, ticks).
#pragma once

#include <cstdint>
#include "modem/bundle_fields.h"

struct port;

// Sends what the windows allow (main port): true when a block went out.
bool b3_send_next(port *main);
// Answers the oldest held-back received block after delivering its data
// (release 0) or without delivering (release 1); the blocks still held.
// On a main port the delivery follows the ring of its channels (the channel
// whose turn it is); the count is then the whole bundle's.
uint32_t b3_resp(port *p, int release);
// Received blocks held back: a main port's count is its bundle's.
uint32_t b3_held(const port *p);
// The port's call has ended with received blocks still held back: they go
// with it. A DSL line's blocks go back to the driver; CAPI's belong to a
// connection that is gone (after an unload, to memory that is gone), so
// they are neither answered nor delivered.
void b3_held_drop(port *p);
// A received block of a DSL line (driver event 18): delivered as a
// DATA_B3_IND would be; answered with request 17 when taken.
void b3_data_ind_block(port *p, const uint8_t *data, uint32_t length, uintptr_t block);
// A connected extra channel joins the ring right after its main port (the
// cursors start again at the main port); an ending one leaves it.
void conn_link_channel(port *main, port *channel);
// The call of an extra channel has ended: the blocks its line had not
// confirmed count as unsent again, and the next sends give them to the
// channels left, oldest first, before any new data.
void b3_channel_ended(port *channel);
