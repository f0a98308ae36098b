// The port timer and the budgets: the per-tick work of every port (RING
// repetition, inactivity and connect timers, budgets and charges ...), run by
// the 55 ms tick with the number of elapsed ticks.
//
// Until the port timer lands it does nothing. (Filled by the port timer.)
//
// Threads: the timer-service thread, under win_mutex.
#pragma once

#include <cstdint>

void port_timer(uint32_t ticks);
