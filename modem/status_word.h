// The program's status word: bit 0 receive and bit 1 send activity, bit 2 a
// port has DCD. Each port tick clears it and sets these anew, then hands it
// to the tray (modem/port_events.h); in between the CAPI dispatcher sets
// bits through status_flags_set (bit 0: the exchange reported a redirected
// call), which the next tick clears again.
//
// Threads: under win_mutex (the ticks, the receive thread).
#pragma once

#include <cstdint>

extern uint32_t global_status_word;

// Sets the bits in the status word and asks the monitor windows to show
// their values again.
void status_flags_set(uint32_t bits);
