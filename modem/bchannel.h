// The B-channel data path and channel bundling: moves a connected call's
// data between the port's rings and the line within the channel's window,
// holds back received blocks while the receive ring is full, and joins extra
// channels into a bundle under a main port.
//
// One channel per call so far: every port is a bundle of its own.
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
uint32_t b3_resp(port *p, int release);
