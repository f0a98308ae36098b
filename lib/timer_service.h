// Timer services: a thread with a list of one-shot and periodic callbacks
// measured in milliseconds.
//
// program_timer_service carries every timer of the program (the 55 ms and
// 10 ms port ticks, the delayed write-back of settings, the log flush, the
// timers of the windows and the tray icon). It is built and started by an
// early initialiser and stopped by its static destructor.
//
// Rules for users:
// - Callbacks run on the service's thread, one after another, without the
//   service's lock: they may add and remove timers and take their own locks.
// - A caller may hold its own lock while it adds or removes a timer (the
//   order is always: caller's lock, then the service's lock).
// - timer_remove and timer_remove_record return only when no call of that
//   timer is running any more, unless they are called from the service's own
//   thread (a callback removing itself or another timer never waits). So an
//   object may free itself after removing its timers. A caller that holds a
//   lock which the callback takes must not wait for it: it passes
//   timer_no_wait, and then only a call already running may still finish
//   after the removal; no call collected earlier is made once it returns.
// - Do not log while holding the service lock: the log's file sink takes the
//   service lock inside its own lock when it arms its flush timer.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/cond_sync.h"
#include "lib/thread.h"

// The millisecond clock of the passes: the performance counter, which moves
// smoothly (GetTickCount moves in steps of 16 ms and more, and under Wine
// lags behind a loaded machine), or GetTickCount where there is none. Wraps
// at 2^32; for spans of time measured against the timers' own.
uint32_t timer_clock_ms();

typedef void (*timer_callback)(void *context, uintptr_t argument);

enum : uint32_t {
    timer_one_shot = 1,    // fires once, then the record is freed
    timer_reset_mode = 2,  // after a late call the next comes one period after it
                           // (otherwise the old phase is kept, with a bounded catch-up)
    timer_locked = 4,      // timer_add: the caller already holds the service lock
    timer_no_wait = 8,     // removal: do not wait for a call in progress
    timer_shares_wakes = 16, // timer_add: the call may come up to timer_share_ms late,
                             // with the pass another timer wakes the service for
                             // (a periodic one keeps its phase, so it stays with it)
};

// How late a timer_shares_wakes call may come so as to need no wake-up of
// its own: the period of the program's shortest tick (10 ms). A display
// refreshed every 40 ms then runs in the passes of the 10 ms tick instead of
// waking the service 25 more times a second; with no other timer due within
// that time it comes on time.
constexpr uint32_t timer_share_ms = 10;

// One timer, owned by its queue.
struct timer_record {
    void *context;
    uintptr_t argument;
    uint32_t period;    // milliseconds
    int32_t remaining;  // milliseconds until the next call
    timer_callback callback;
    uint8_t one_shot;
    uint8_t reset_mode;
    uint8_t collected;  // in the current pass's list of due calls
    uint8_t removed : 1;      // taken out of the list; freed when its pass is done
    uint8_t shares_wakes : 1; // timer_shares_wakes
};

static_assert(sizeof(void *) != 4 || sizeof(timer_record) == 24, "timer_record is 24 bytes on the 32-bit target");

// The list and one pass over it. A timer_queue without a thread of its own is
// driven by calling run_due().
class timer_queue {
public:
    typedef uint32_t (*clock_fn)(); // milliseconds, wrapping at 2^32

    timer_queue();
    virtual ~timer_queue();
    timer_queue(const timer_queue &) = delete;
    timer_queue &operator=(const timer_queue &) = delete;

    virtual void wake() = 0;                   // a timer was added
    virtual void set_wait(uint32_t ms) { (void)ms; } // after a pass: ms until the next call

    // One pass: makes every due call, repeats while a timer is due again, and
    // returns the milliseconds until the next call (INFINITE without timers).
    uint32_t run_due();

    // The millisecond clock of the passes (the performance counter, or
    // GetTickCount without one); tests inject their own.
    void set_clock(clock_fn clock);
    uint32_t now() const { return clock_(); }

    // The service lock, for timer_add with timer_locked.
    void lock();
    void unlock();

    size_t size(); // timers in the list
    // Callers of timer_remove and timer_remove_record on other threads that
    // are waiting now for a running call to end.
    size_t callers_waiting();

private:
    friend timer_record *timer_add(timer_queue *, timer_callback, uint32_t, void *, uintptr_t,
                                   uint32_t);
    friend timer_record *timer_find(timer_queue *, timer_callback, void *);
    friend bool timer_remove(timer_queue *, timer_callback, void *, uint32_t);
    friend bool timer_remove_record(timer_queue *, timer_record *, uint32_t);

    timer_record *find_in_list(timer_callback callback, void *context) const;
    void age();
    bool unlink(timer_record *record, uint32_t flags);
    void wait_for_call(timer_record *record, uint32_t flags);
    bool held_by_caller() const;

    uint32_t last_tick_;
    uint8_t unlock_during_callbacks_ = 1;
    std::vector<timer_record *> list_;    // insertion order
    std::vector<timer_record *> due_;     // the current pass's collected calls
    struct lock_state;
    lock_state *lock_;
    clock_fn clock_;
    uint32_t pass_thread_ = 0;            // thread making the calls of the running pass
    timer_record *calling_ = nullptr;     // the record whose callback runs now
    uint64_t call_count_ = 0;             // calls started so far
};

// A timer_queue with its own thread that waits for the next due time.
class timer_service : public timer_queue {
public:
    explicit timer_service(bool start_now = false);
    ~timer_service() override;

    bool start();
    void stop();
    void wake() override;
    uint32_t thread_id() const { return thread_.thread_id(); }

private:
    struct service_thread : thread {
        timer_service *owner = nullptr;
        void run() override;
        void wake() override;
    };
    void loop();

    service_thread thread_;
    // Given by wake(), taken by the loop's wait; its time-out is the next
    // timer's due time. Under Wine neither costs a round trip to the server.
    wake_signal wake_;
};

extern timer_service program_timer_service;

// Adds a timer whose first call comes `period` ms after this call. A null
// callback, or a timer with the same callback and context already in the
// list, gives nullptr (the existing timer is left as it is). Flags: see above.
timer_record *timer_add(timer_queue *service, timer_callback callback, uint32_t period,
                        void *context, uintptr_t argument = 0, uint32_t flags = 0);
timer_record *timer_find(timer_queue *service, timer_callback callback, void *context);
// Removes the first timer with this callback and context (also a collected
// one-shot call not yet made); true when there was one. Does not wake the
// service.
bool timer_remove(timer_queue *service, timer_callback callback, void *context,
                  uint32_t flags = 0);
// Removes the timer given by its record; a null record gives true, a record
// that is not (or no longer) in the service gives false.
bool timer_remove_record(timer_queue *service, timer_record *record, uint32_t flags = 0);
