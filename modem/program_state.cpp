// Process-wide state of zorvwin (see modem/program_state.h).
#include "modem/program_state.h"

#include "lib/log.h"
#include "lib/thread.h"
#include "lib/timer_service.h"
#include "modem/budget.h"
#include "modem/budget_store.h"

char program_banner[256];

timed_lock *win_mutex = nullptr;
HANDLE vxd_wake_event = nullptr;
HANDLE vxd_thread_handle = nullptr;
volatile uint32_t vxd_quit = 0;
uint32_t vxd_keep_open = 0;

HINSTANCE program_instance = nullptr;
uint32_t interface_token = 0;
uint8_t is_win95 = 0;
volatile uint32_t out_of_memory_count = 0;
uint32_t com_port_count = 0;
uint32_t program_lang_id = 1033;

int32_t net_clock_diff = 0;
uint32_t net_clock_known = 0;

port *status_query_port = nullptr;

timed_lock *win_mutex_create()
{
    if (!win_mutex) {
        win_mutex = new timed_lock;
        if (!win_mutex->ok())
            win_mutex_close();
    }
    return win_mutex;
}

void win_mutex_close()
{
    delete win_mutex;
    win_mutex = nullptr;
}

void out_of_memory_note()
{
    atomic_inc(&out_of_memory_count);
}

// ---------------------------------------------------------------------------
// Saving the program state
//
// Threads: state_save runs on its caller's thread (the budgets and the log
// carry their own locks); the flush table is filled before the threads start
// (static initialisers, start-up) and read by any thread afterwards.

namespace {

constexpr size_t flush_max = 4;
state_flush_fn flushes[flush_max];
volatile uint32_t flush_count = 0;

timer_queue *save_queue = &program_timer_service;

void save_soon_due(void *, uintptr_t)
{
    state_save(true);
}

} // namespace

void state_save(bool flush_log)
{
    budget_account_running();
    budget_save_tick();
    if (flush_log) {
        log_flush_all(log_file_list);
        log_flush_all(log_main_list);
    }
    const uint32_t n = __atomic_load_n(&flush_count, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < n; ++i)
        flushes[i](flush_log);
}

void state_save_soon()
{
    // A request already pending on the queue is found by timer_add, which
    // then adds nothing.
    timer_add(save_queue, save_soon_due, state_save_delay_ms, nullptr, 0, timer_one_shot);
}

bool state_save_add_flush(state_flush_fn flush)
{
    const uint32_t n = flush_count;
    if (!flush || n >= flush_max)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (flushes[i] == flush)
            return false;
    flushes[n] = flush;
    __atomic_store_n(&flush_count, n + 1, __ATOMIC_RELEASE);
    return true;
}

void state_save_set_queue(timer_queue *queue)
{
    save_queue = queue ? queue : &program_timer_service;
}
