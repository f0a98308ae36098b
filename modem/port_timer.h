// The port timer: the per-tick work of every port, run by the 55 ms tick
// with the number of elapsed 18.2 Hz ticks: the data paths' hand-over and
// receive hold, RING and RINGING, the delayed CONNECT, budgets, bundling,
// the inactivity, connect and clearing timers, online and charge counting,
// and the program's traffic totals.
//
// Threads: the timer-service thread, under win_mutex (held by the caller);
// the totals are read under the same lock.
#pragma once

#include <cstdint>

void port_timer(uint32_t ticks);

// What the program's calls carried since start: the bytes received and sent
// by every main port's calls, and the ticks during which any port was
// connected.
struct program_totals {
    uint64_t rx_bytes, tx_bytes;
    uint64_t online_ticks;
};
program_totals port_timer_totals();
