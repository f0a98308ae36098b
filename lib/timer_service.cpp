#include "lib/timer_service.h"

#include <windows.h>

#include <algorithm>

#include "lib/early_init.h"

namespace {

// The passes' millisecond clock. GetTickCount moves in steps (10-16 ms on NT;
// under Wine whenever the server updates it, 16 ms or more apart): a pass
// that found its next call a millisecond away then woke every millisecond
// until the count took its next step, a dozen wake-ups for one call. The
// performance counter moves smoothly; the tick count stands in where there
// is none.
uint64_t counter_frequency()
{
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? uint64_t(f.QuadPart) : 0;
}

} // namespace

uint32_t timer_clock_ms()
{
    static const uint64_t frequency = counter_frequency();
    LARGE_INTEGER c;
    if (!frequency || !QueryPerformanceCounter(&c))
        return GetTickCount();
    const uint64_t n = uint64_t(c.QuadPart);
    return uint32_t(n / frequency * 1000 + n % frequency * 1000 / frequency);
}

namespace {

int32_t saturate(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

// Longest wait for a running call between looks at its state: the end of a
// call sets an event, this only bounds the wait should a wake-up be missed.
constexpr DWORD call_poll_ms = 20;

// Periodic timers whose backlog is not limited to three periods.
constexpr uint32_t unclamped_period = 3600000;

} // namespace

struct timer_queue::lock_state {
    CRITICAL_SECTION cs;
    DWORD owner = 0;
    uint32_t depth = 0;
    HANDLE call_done = nullptr; // manual reset; set when a call ends while a removal waits
    uint32_t waiters = 0;       // removals waiting for a call to end
};

timer_queue::timer_queue() : lock_(new lock_state), clock_(timer_clock_ms)
{
    InitializeCriticalSection(&lock_->cs);
    lock_->call_done = CreateEventA(nullptr, TRUE, FALSE, nullptr); // (no name: the form 9x implements)
    last_tick_ = clock_();
}

timer_queue::~timer_queue()
{
    for (timer_record *r : list_)
        delete r;
    for (timer_record *r : due_)
        if (r->one_shot || r->removed)
            delete r;
    if (lock_->call_done)
        CloseHandle(lock_->call_done);
    DeleteCriticalSection(&lock_->cs);
    delete lock_;
}

void timer_queue::lock()
{
    EnterCriticalSection(&lock_->cs);
    lock_->owner = GetCurrentThreadId();
    ++lock_->depth;
}

void timer_queue::unlock()
{
    if (--lock_->depth == 0)
        lock_->owner = 0;
    LeaveCriticalSection(&lock_->cs);
}

// True when the calling thread held the lock before the operation that now
// holds it once more.
bool timer_queue::held_by_caller() const
{
    return lock_->owner == GetCurrentThreadId() && lock_->depth > 1;
}

void timer_queue::set_clock(clock_fn clock)
{
    lock();
    clock_ = clock ? clock : timer_clock_ms;
    last_tick_ = clock_();
    unlock();
}

size_t timer_queue::size()
{
    lock();
    size_t n = list_.size();
    unlock();
    return n;
}

size_t timer_queue::callers_waiting()
{
    lock();
    size_t n = lock_->waiters;
    unlock();
    return n;
}

// Counts the time since the last pass off every timer, so that a timer added
// now has its first call one period from now however long the service slept.
void timer_queue::age()
{
    const uint32_t now = clock_();
    const uint32_t elapsed = now - last_tick_;
    last_tick_ = now;
    if (elapsed)
        for (timer_record *r : list_)
            r->remaining = saturate(int64_t(r->remaining) - elapsed);
}

uint32_t timer_queue::run_due()
{
    uint32_t wait;
    lock();
    const uint32_t previous_pass_thread = pass_thread_;
    pass_thread_ = GetCurrentThreadId();
    for (;;) {
        const uint32_t now = clock_();
        const uint32_t elapsed = now - last_tick_;
        last_tick_ = now;
        uint32_t next = UINT32_MAX;
        uint32_t next_shared = UINT32_MAX; // of the timers that share wake-ups

        for (size_t i = 0; i < list_.size();) {
            timer_record *r = list_[i];
            int64_t remaining = int64_t(r->remaining) - elapsed;
            if (remaining < 1) {
                r->collected = 1;
                due_.push_back(r);
                if (r->one_shot) {
                    list_.erase(list_.begin() + i); // freed after its call
                    continue;
                }
                remaining = r->reset_mode ? int64_t(r->period) : remaining + r->period;
            }
            if (remaining < 1) {
                next = 0;
                const int64_t floor = -3 * int64_t(r->period);
                if (remaining < floor && r->period < unclamped_period)
                    remaining = floor;
            } else {
                uint32_t &n = r->shares_wakes ? next_shared : next;
                n = std::min<uint32_t>(n, uint32_t(std::min<int64_t>(remaining, INT32_MAX)));
            }
            r->remaining = saturate(remaining);
            ++i;
        }
        // A timer that shares wake-ups waits for the pass of another timer
        // that comes within timer_share_ms of its own time; without one it
        // wakes the service itself, on time.
        if (next_shared < next && next - next_shared > timer_share_ms)
            next = next_shared;

        // The calls, in list order, each without the lock. A record removed
        // in the meantime (by a callback or by another thread) is skipped.
        for (size_t i = 0; i < due_.size(); ++i) {
            timer_record *r = due_[i];
            if (!r->removed) {
                calling_ = r;
                ++call_count_;
                // The event is touched only while a removal waits for a call:
                // a pass with no one waiting costs no system call.
                if (lock_->waiters)
                    ResetEvent(lock_->call_done);
                if (unlock_during_callbacks_)
                    unlock();
                r->callback(r->context, r->argument);
                if (unlock_during_callbacks_)
                    lock();
                calling_ = nullptr;
                if (lock_->waiters)
                    SetEvent(lock_->call_done);
            }
        }
        for (timer_record *r : due_) {
            r->collected = 0;
            if (r->one_shot || r->removed)
                delete r;
        }
        due_.clear();

        const uint32_t spent = clock_() - last_tick_;
        if (next == UINT32_MAX) {
            wait = INFINITE;
            break;
        }
        wait = spent < next ? next - spent : 0;
        if (wait != 0)
            break;
    }
    pass_thread_ = previous_pass_thread;
    unlock();
    if (wait != INFINITE)
        set_wait(wait);
    return wait;
}

// Under the lock: the first timer of the list with this pair.
timer_record *timer_queue::find_in_list(timer_callback callback, void *context) const
{
    for (timer_record *r : list_)
        if (r->callback == callback && r->context == context)
            return r;
    return nullptr;
}

// Under the lock: takes the record out of the list (or cancels its collected
// call) and frees it unless a pass still refers to it. False when the record
// is not known here.
bool timer_queue::unlink(timer_record *record, uint32_t flags)
{
    auto it = std::find(list_.begin(), list_.end(), record);
    if (it != list_.end()) {
        list_.erase(it);
    } else if (std::find(due_.begin(), due_.end(), record) == due_.end() || record->removed) {
        return false;
    }
    record->removed = 1;
    if (record->collected)
        wait_for_call(record, flags); // the pass frees it
    else
        delete record;
    return true;
}

// Under the lock: returns when the record's callback is not running, except
// on the thread that makes the calls, for a caller that holds the service
// lock, or with timer_no_wait.
void timer_queue::wait_for_call(timer_record *record, uint32_t flags)
{
    if (calling_ != record || (flags & timer_no_wait) || pass_thread_ == GetCurrentThreadId() ||
        held_by_caller())
        return;
    const uint64_t call = call_count_;
    if (lock_->waiters++ == 0)
        ResetEvent(lock_->call_done);
    while (calling_ == record && call_count_ == call) {
        HANDLE done = lock_->call_done;
        unlock();
        WaitForSingleObject(done, call_poll_ms);
        lock();
    }
    --lock_->waiters;
}

timer_record *timer_add(timer_queue *q, timer_callback callback, uint32_t period, void *context,
                        uintptr_t argument, uint32_t flags)
{
    if (!q || !callback)
        return nullptr;
    const bool take_lock = !(flags & timer_locked);
    if (take_lock)
        q->lock();
    timer_record *r = nullptr;
    if (!q->find_in_list(callback, context)) {
        q->age();
        r = new timer_record{};
        r->context = context;
        r->argument = argument;
        r->one_shot = (flags & timer_one_shot) ? 1 : 0;
        r->reset_mode = (flags & timer_reset_mode) ? 1 : 0;
        r->shares_wakes = (flags & timer_shares_wakes) ? 1 : 0;
        // A periodic timer of 0 ms would keep the pass from ever ending.
        r->period = (period == 0 && !r->one_shot) ? 1 : period;
        r->remaining = saturate(r->period);
        r->callback = callback;
        q->list_.push_back(r);
    }
    if (take_lock)
        q->unlock();
    if (r)
        q->wake();
    return r;
}

timer_record *timer_find(timer_queue *q, timer_callback callback, void *context)
{
    if (!q)
        return nullptr;
    q->lock();
    timer_record *found = q->find_in_list(callback, context);
    q->unlock();
    return found;
}

bool timer_remove(timer_queue *q, timer_callback callback, void *context, uint32_t flags)
{
    if (!q)
        return false;
    q->lock();
    timer_record *found = q->find_in_list(callback, context);
    if (!found) // a one-shot whose call is collected but not yet made
        for (timer_record *r : q->due_)
            if (!r->removed && r->callback == callback && r->context == context) {
                found = r;
                break;
            }
    const bool ok = found && q->unlink(found, flags);
    q->unlock();
    return ok;
}

bool timer_remove_record(timer_queue *q, timer_record *record, uint32_t flags)
{
    if (!record)
        return true;
    if (!q)
        return false;
    q->lock();
    const bool ok = q->unlink(record, flags);
    q->unlock();
    return ok;
}

// ---------------------------------------------------------------------------

timer_service::timer_service(bool start_now)
{
    thread_.owner = this;
    if (start_now)
        start();
}

timer_service::~timer_service()
{
    stop();
}

bool timer_service::start() { return wake_.ok() && thread_.start(); }

void timer_service::stop() { thread_.stop(); }

void timer_service::wake() { wake_.set(); }

void timer_service::service_thread::run() { owner->loop(); }

void timer_service::service_thread::wake() { owner->wake(); }

void timer_service::loop()
{
    DWORD timeout = INFINITE;
    while (!thread_.stopping()) {
        wake_.wait(timeout); // takes the wake-up with it
        if (thread_.stopping())
            break;
        timeout = run_due();
    }
}

ZV_INIT(zv_init_timers) timer_service program_timer_service(true);
