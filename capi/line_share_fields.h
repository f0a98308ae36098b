// The shared-line field group of the port record (a base of `port`,
// modem/port.h). Standard headers only, so that port.h includes no module.
//
// Threads: changed under win_mutex; the main thread reads line_up for the
// display without it.
#pragma once

#include <cstdint>

struct port_line_share_fields {
    uint8_t line_share_key;        // 0 none, 1 owner (placed the call), 2 attached
    uint32_t line_up;              // the shared connection exists (the same on every port of the line)
    uint8_t share_release_pending; // release the share when the port's B3 connection ends
    uint8_t line_b3_mark;          // set while the line is connected
    uint16_t share_result;         // the &X operation awaiting its result (0xFFFF: none)
};
