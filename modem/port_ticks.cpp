// The two port ticks (see modem/port_ticks.h).
//
// Threads: tick55 and tick10 run on the thread of the timer queue and take
// win_mutex for all their work, the idle decision included; timers_start
// runs under win_mutex on the driver thread (open_port), timers_stop under it
// on the timer thread (idle stop); tick10_update under it on the thread that
// connected a call, or on the timer thread; timers_stop_wait on the main
// thread at shutdown. The running, shaping and ended flags change under
// win_mutex only.
#include "modem/port_ticks.h"

#include "lib/tick_count.h"
#include "lib/timer_service.h"
#include "modem/port_table.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "modem/ppp_port.h"

volatile uint32_t ticks_running = 0;
volatile uint32_t tick10_running = 0;
int32_t ticks_idle_count = 0;
uint64_t ticks_last_time = 0;
volatile uint32_t tick55_count = 0;

namespace {

constexpr uint32_t tick_ms = 55;
constexpr uint32_t shaping_tick_ms = 10;
constexpr int32_t idle_limit = 80;

ticks_clock_fn clock_fn = &tick_count64;
timer_queue *queue = &program_timer_service;

// Set by timers_stop_wait: the ticks stay stopped.
uint32_t ticks_ended = 0;

// Under win_mutex no removal may wait for a tick: a tick that waits for the
// lock finds its flag clear and returns.
void tick10_stop()
{
    if (!tick10_running)
        return;
    tick10_running = 0;
    timer_remove(queue, tick10, nullptr, timer_no_wait);
}

} // namespace

void port_ticks_set_clock(ticks_clock_fn clock)
{
    clock_fn = clock ? clock : &tick_count64;
}

void port_ticks_set_queue(timer_queue *q)
{
    queue = q ? q : &program_timer_service;
    ticks_ended = 0;
}

uint32_t ticks_elapsed(uint64_t last, uint64_t now)
{
    if (now <= last)
        return 0;
    // Milliseconds divided by 55, rounded to the nearest tick.
    return uint32_t(((now - last) * 10 + 275) / 550);
}

void timers_start()
{
    if (ticks_running || ticks_ended)
        return;
    ticks_running = 1;
    ticks_idle_count = 0;
    ticks_last_time = clock_fn();
    timer_add(queue, tick55, tick_ms, nullptr);
    tick10_update();
    state_save(true);
}

void tick10_update()
{
    if (!ticks_running || tick10_running || !cts_timer_wanted())
        return;
    tick10_running = 1;
    timer_add(queue, tick10, shaping_tick_ms, nullptr);
}

void timers_stop()
{
    if (!ticks_running)
        return;
    ticks_running = 0;
    // Under win_mutex no removal may wait for a tick: a tick that waits for
    // the lock finds the flag clear and returns.
    timer_remove(queue, tick55, nullptr, timer_no_wait);
    tick10_stop();
    state_save(true);
}

void timers_stop_wait()
{
    {
        win_mutex_guard lock;
        ticks_ended = 1;
        ticks_running = 0;
        tick10_running = 0;
    }
    // A tick that stopped itself did so under the lock, before it was taken
    // above: it touches no port and no lock any more. Otherwise both are
    // still registered and the removal waits for a call in progress, which
    // finds the flag clear.
    timer_remove(queue, tick55, nullptr);
    timer_remove(queue, tick10, nullptr);
}

void tick55(void *, uintptr_t)
{
    win_mutex_guard lock;
    if (!ticks_running)
        return;
    if (open_port_count == 0) {
        if (++ticks_idle_count > idle_limit)
            timers_stop(); // this call still completes
    } else {
        ticks_idle_count = 0;
    }
    uint64_t now = clock_fn();
    uint32_t n = ticks_elapsed(ticks_last_time, now);
    // The rest of a tick is dropped: the timer service calls at a fixed
    // rate, so a late call is followed by an early one that the rounding
    // gives its tick, and a catch-up call that comes right after counts
    // nothing twice.
    ticks_last_time = now;
    if (n) {
        __atomic_add_fetch(&tick55_count, n, __ATOMIC_SEQ_CST);
        port_timer(n);
    }
    // A port that came to need the shaping tick on a path that did not ask
    // for it gets it here, within a tick.
    tick10_update();
}

void tick10(void *, uintptr_t)
{
    win_mutex_guard lock;
    if (!ticks_running || !tick10_running)
        return;
    cts_timer();
    // With no port to serve the tick would only wake the program: it stops
    // until a call needs it again.
    if (!cts_timer_wanted())
        tick10_stop();
}
