// The two port ticks (see modem/port_ticks.h).
//
// Threads: tick55 and tick10 run on the thread of the timer queue and take
// win_mutex for their port work; timers_start runs under win_mutex on the
// driver thread (open_port), timers_stop on the timer thread (idle stop) or
// the main thread (shutdown). The running flag is changed atomically.
#include "modem/port_ticks.h"

#include "capi/capi_trace.h"
#include "lib/tick_count.h"
#include "lib/timer_service.h"
#include "modem/port_table.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "ppp/cts_control.h"

volatile uint32_t ticks_running = 0;
int32_t ticks_idle_count = 0;
uint64_t ticks_last_time = 0;
volatile uint32_t tick55_count = 0;

namespace {

constexpr uint32_t tick_ms = 55;
constexpr int32_t idle_limit = 80;

ticks_clock_fn clock_fn = &tick_count64;
timer_queue *queue = &program_timer_service;

} // namespace

void port_ticks_set_clock(ticks_clock_fn clock)
{
    clock_fn = clock ? clock : &tick_count64;
}

void port_ticks_set_queue(timer_queue *q)
{
    queue = q ? q : &program_timer_service;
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
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&ticks_running, &expected, 1u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    ticks_idle_count = 0;
    ticks_last_time = clock_fn();
    timer_add(queue, tick55, tick_ms, nullptr);
    timer_add(queue, tick10, 10, nullptr);
    state_save(true);
}

void timers_stop()
{
    uint32_t expected = 1;
    if (!__atomic_compare_exchange_n(&ticks_running, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    // From the tick itself the removal does not wait; from another thread a
    // tick that waits for win_mutex must not be waited for.
    timer_remove(queue, tick55, nullptr, timer_no_wait);
    timer_remove(queue, tick10, nullptr, timer_no_wait);
    state_save(true);
}

void tick55(void *, uintptr_t)
{
    if (open_port_count == 0) {
        if (++ticks_idle_count > idle_limit)
            timers_stop(); // this call still completes
    } else {
        ticks_idle_count = 0;
    }
    win_mutex_guard lock;
    uint64_t now = clock_fn();
    uint32_t n = ticks_elapsed(ticks_last_time, now);
    if (n) {
        // Only whole ticks are taken from the clock: the rest of a tick
        // counts toward the next call.
        ticks_last_time += uint64_t(n) * tick_ms;
        __atomic_add_fetch(&tick55_count, n, __ATOMIC_SEQ_CST);
        port_timer(n);
    }
}

void tick10(void *, uintptr_t)
{
    win_mutex_guard lock;
    cts_timer();
}
