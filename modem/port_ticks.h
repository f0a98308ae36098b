// The two port ticks: the 55 ms tick that does all port timing (tick count,
// port timer, budgets) and the 10 ms tick of the traffic shaping.
//
// Both run on the thread of the program's timer service and take win_mutex
// for their work. The 55 ms tick is registered while any port is open:
// open_port starts it with the first open port (timers_start), and it stops
// the ticks after more than 80 consecutive ticks that found no open port
// (about 4.5 s). The 10 ms tick runs beside it only while a port has work for
// the shaping (a connected call of its own with PPP inspection, see
// cts_timer_wanted): the connect starts it, and it stops itself at the first
// tick that finds no such port. An open port without such a call so wakes
// the program only 18 times a second. The start, the stop and the idle
// decision all run under win_mutex, so an open that comes while the idle tick
// stops them finds them stopped and starts them again. At shutdown
// timers_stop_wait stops them for good and waits for a tick still running,
// before win_mutex is closed.
//
// Time in the port code is counted in 55 ms ticks (18.2 per second). A late
// callback is caught up by passing the number of elapsed ticks to the port
// timer in one call (elapsed time rounded to the nearest tick); the part of
// a tick left over is dropped.
#pragma once

#include <cstdint>

class timer_queue;

// True while the port ticks run (the 55 ms tick is registered).
extern volatile uint32_t ticks_running;
// True while the 10 ms tick is registered as well.
extern volatile uint32_t tick10_running;
// Consecutive 55 ms ticks that found no open port.
extern int32_t ticks_idle_count;
// Millisecond clock value of the previous 55 ms tick.
extern uint64_t ticks_last_time;
// Running count of elapsed 55 ms ticks since start (read by the port timer
// and the budgets).
extern volatile uint32_t tick55_count;

// Under win_mutex. When the ticks are not running (and not ended by
// timers_stop_wait): marks them running, takes the clock as the last tick
// time, registers tick55 (55 ms) on the timer queue, tick10 (10 ms) too when
// a port wants it (tick10_update), and saves the state with the log flushed.
// Called by open_port when the open-port count becomes 1. The idle count
// starts again: a port that opens and closes between two ticks still gets
// the full idle time after it.
void timers_start();
// Under win_mutex. While the ticks run: registers tick10 when it is not and
// a port wants it. Called when a call connects, and by every 55 ms tick.
void tick10_update();
// Under win_mutex. When running: clears the flags, removes both callbacks
// (a call waiting for the lock then does nothing) and saves the state with
// the log flushed.
void timers_stop();
// Shutdown, on a thread that holds no lock: stops the ticks for good (no
// timers_start starts them again) and returns when no call of either tick
// runs any more, so that win_mutex can be closed.
void timers_stop_wait();

// The timer callbacks (context and argument unused).
void tick55(void *context, uintptr_t argument);
void tick10(void *context, uintptr_t argument);

// The ticks elapsed between two clock readings, rounded to the nearest tick;
// 0 when now is not after last.
uint32_t ticks_elapsed(uint64_t last, uint64_t now);

// Test seams: the millisecond clock (tick_count64 by default; null restores
// it; read under win_mutex only) and the queue the ticks are registered on
// (program_timer_service by default; null restores it; setting it also undoes
// the end of timers_stop_wait).
typedef uint64_t (*ticks_clock_fn)();
void port_ticks_set_clock(ticks_clock_fn clock);
void port_ticks_set_queue(timer_queue *queue);
