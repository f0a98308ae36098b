// The port timer: the per-tick work of every port, run by the 55 ms tick
// with the number of elapsed 18.2 Hz ticks.
//
// What the data paths need runs now: waiting receive data is handed to the
// driver on every tick (so a hand-over that a full driver buffer refused is
// retried), and the receive hold after CONNECT counts down and ends. The
// call, budget, charge and status duties of the timer come with the call
// control and the budgets (see port_timer.cpp).
//
// Threads: the timer-service thread, under win_mutex (held by the caller).
#pragma once

#include <cstdint>

void port_timer(uint32_t ticks);
