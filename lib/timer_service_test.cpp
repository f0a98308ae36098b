// Timer services: the passes on an injected millisecond clock (overdue
// timers, the catch-up limit, add and reset mode, first expiry after a long
// idle), removal during a pass, waiting for a call in progress, the lock
// order with the caller's own lock, the 55 ms phase on the injected clock and
// a short check of a real 55 ms timer.
#include "lib/timer_service.h"
#include "lib/tick_count.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include "testtools/test_clock.h"
#include "testtools/test_thread.h"
#include <algorithm>
#include <vector>

namespace {

// --- a queue on an injected clock, driven by hand ----------------------------

uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }

struct manual_queue : timer_queue {
    manual_queue(uint32_t start = 0)
    {
        fake_now = start;
        set_clock(fake_clock);
    }
    void wake() override { ++wakes; }
    void set_wait(uint32_t ms) override { waits.push_back(ms); }
    int wakes = 0;
    std::vector<uint32_t> waits;
    uint32_t pass_at(uint32_t t)
    {
        fake_now = t;
        return run_due();
    }
};

// Records the clock at every call.
struct call_log {
    std::vector<uint32_t> at;
    static void record(void *context, uintptr_t) { static_cast<call_log *>(context)->at.push_back(fake_now); }
};

TEST(timer_queue, overdue_timer_catches_up_at_most_three_periods)
{
    // A 10 ms timer found 100 ms overdue: in add mode it is called five times
    // in a row (at -100, then clamped to -30, -20, -10, 0) and keeps its old
    // phase; in reset mode once, and the next call is a period after it.
    struct mode_case {
        uint32_t flags;
        size_t burst;
        uint32_t wait;
    } cases[] = {{0, 5, 10}, {timer_reset_mode, 1, 10}};
    for (const mode_case &c : cases) {
        manual_queue q;
        call_log calls;
        ASSERT_TRUE(timer_add(&q, call_log::record, 10, &calls, 0, c.flags));
        EXPECT_EQ(q.pass_at(0), 10u);
        EXPECT_EQ(q.pass_at(110), c.wait); // remaining was -100
        EXPECT_EQ(calls.at.size(), c.burst) << c.flags;
        q.pass_at(120);
        EXPECT_EQ(calls.at.size(), c.burst + 1);
        q.pass_at(125);
        EXPECT_EQ(calls.at.size(), c.burst + 1);
        q.pass_at(130);
        EXPECT_EQ(calls.at.size(), c.burst + 2);
    }
}

TEST(timer_queue, long_periods_keep_their_whole_backlog)
{
    // Periods of an hour or more are not clamped: five periods late gives
    // six calls; one millisecond less is clamped to three periods behind.
    struct backlog_case {
        uint32_t period;
        size_t calls;
    } cases[] = {{3600000, 6}, {3599999, 5}};
    for (const backlog_case &c : cases) {
        manual_queue q;
        call_log calls;
        timer_add(&q, call_log::record, c.period, &calls);
        q.pass_at(c.period * 6);
        EXPECT_EQ(calls.at.size(), c.calls) << c.period;
    }
}

TEST(timer_queue, first_call_counts_from_the_add_after_a_long_idle)
{
    manual_queue q(1000);
    EXPECT_EQ(q.pass_at(1000), INFINITE); // no timers: wait without limit
    EXPECT_TRUE(q.waits.empty());

    // Nothing ran for a long time (the clock even wrapped); then a timer is added.
    fake_now = 0xFFFFFF00u + 3000000;
    call_log calls;
    ASSERT_TRUE(timer_add(&q, call_log::record, 50, &calls));
    EXPECT_EQ(q.wakes, 1);
    EXPECT_EQ(q.pass_at(fake_now), 50u);
    EXPECT_TRUE(calls.at.empty());
    q.pass_at(fake_now + 49);
    EXPECT_TRUE(calls.at.empty());
    q.pass_at(fake_now + 1);
    EXPECT_EQ(calls.at.size(), 1u);

    // A second timer added while the first runs gets its own full period.
    call_log other;
    fake_now += 30;
    timer_add(&q, call_log::record, 50, &other);
    q.pass_at(fake_now + 20); // first timer due again, the new one 30 ms to go
    EXPECT_EQ(calls.at.size(), 2u);
    EXPECT_TRUE(other.at.empty());
    q.pass_at(fake_now + 30);
    EXPECT_EQ(other.at.size(), 1u);
}

TEST(timer_queue, duplicates_are_refused_and_one_shots_fire_once)
{
    manual_queue q;
    call_log a, b;
    timer_record *first = timer_add(&q, call_log::record, 10, &a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(timer_add(&q, call_log::record, 99, &a), nullptr);
    EXPECT_EQ(first->period, 10u);
    EXPECT_EQ(timer_find(&q, call_log::record, &a), first);
    EXPECT_EQ(timer_add(&q, nullptr, 10, &b), nullptr);

    timer_record *once = timer_add(&q, call_log::record, 15, &b, 0, timer_one_shot);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(q.size(), 2u);
    q.pass_at(15);
    q.pass_at(100);
    EXPECT_EQ(b.at.size(), 1u);
    EXPECT_EQ(timer_find(&q, call_log::record, &b), nullptr);
    EXPECT_EQ(q.size(), 1u);

    EXPECT_TRUE(timer_remove_record(&q, nullptr));
    EXPECT_TRUE(timer_remove_record(&q, first));
    EXPECT_FALSE(timer_remove(&q, call_log::record, &a));
    EXPECT_EQ(q.size(), 0u);
}

TEST(timer_queue, zero_period_timers_do_not_stall_the_pass)
{
    manual_queue q;
    call_log periodic, once;
    timer_add(&q, call_log::record, 0, &periodic);
    timer_add(&q, call_log::record, 0, &once, 0, timer_one_shot);
    EXPECT_EQ(q.pass_at(0), 1u); // the one-shot at once, the periodic one each ms
    EXPECT_EQ(once.at.size(), 1u);
    EXPECT_EQ(periodic.at.size(), 0u);
    q.pass_at(1);
    EXPECT_EQ(periodic.at.size(), 1u);
}

// --- removal during a pass ----------------------------------------------------

struct remover {
    timer_queue *q;
    void *victim_context;
    int calls = 0;
    static void remove_other(void *context, uintptr_t)
    {
        remover *r = static_cast<remover *>(context);
        ++r->calls;
        EXPECT_TRUE(timer_remove(r->q, call_log::record, r->victim_context));
    }
    static void remove_self(void *context, uintptr_t)
    {
        remover *r = static_cast<remover *>(context);
        ++r->calls;
        EXPECT_TRUE(timer_remove(r->q, remove_self, r));
        // Gone at once, and a new timer of the same pair may follow.
        EXPECT_EQ(timer_find(r->q, remove_self, r), nullptr);
    }
};

TEST(timer_queue, a_timer_removed_while_callbacks_run_is_not_called)
{
    for (uint32_t victim_flags : {0u, uint32_t(timer_one_shot)}) {
        manual_queue q;
        call_log victim;
        remover r{&q, &victim};
        timer_add(&q, remover::remove_other, 10, &r, 0, timer_one_shot);
        timer_add(&q, call_log::record, 10, &victim, 0, victim_flags);
        q.pass_at(10); // both due in the same pass; the first removes the second
        EXPECT_EQ(r.calls, 1);
        EXPECT_TRUE(victim.at.empty()) << victim_flags;
        q.pass_at(100);
        EXPECT_TRUE(victim.at.empty());
        EXPECT_EQ(q.size(), 0u);
    }
}

TEST(timer_queue, a_callback_may_remove_itself)
{
    manual_queue q;
    remover r{&q, nullptr};
    timer_add(&q, remover::remove_self, 10, &r);
    q.pass_at(100); // would be called four times in a row
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(q.size(), 0u);
}

// --- the service thread ---------------------------------------------------------

struct blocking_call {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    ~blocking_call()
    {
        CloseHandle(entered);
        CloseHandle(go);
    }
    static void run(void *context, uintptr_t)
    {
        blocking_call *b = static_cast<blocking_call *>(context);
        ++b->calls;
        SetEvent(b->entered);
        WaitForSingleObject(b->go, 10000);
        b->finished = true;
    }
};

TEST(timer_service, remove_from_another_thread_waits_for_the_running_call)
{
    timer_service service(true);
    blocking_call b;
    ASSERT_TRUE(timer_add(&service, blocking_call::run, 1, &b, 0, timer_one_shot));
    ASSERT_EQ(WaitForSingleObject(b.entered, 5000), WAIT_OBJECT_0);

    // The call is collected and running: another thread may still add and
    // remove other timers without waiting for it.
    call_log other;
    EXPECT_TRUE(timer_add(&service, call_log::record, 1000, &other));
    EXPECT_TRUE(timer_remove(&service, call_log::record, &other));

    std::atomic<bool> returned{false}, finished_first{false};
    test_thread remover([&] {
        EXPECT_TRUE(timer_remove(&service, blocking_call::run, &b));
        finished_first = b.finished.load();
        returned = true;
    });
    // The call is released only once the remover waits for it inside
    // timer_remove (the bound only ends a remover that never gets there).
    for (uint64_t end = tick_count64() + 30000; service.callers_waiting() == 0 && tick_count64() < end;)
        Sleep(1);
    const size_t waiting = service.callers_waiting();
    EXPECT_FALSE(returned.load());
    SetEvent(b.go);
    remover.join();
    EXPECT_EQ(waiting, 1u) << "the remover never waited for the call";
    EXPECT_TRUE(finished_first.load());
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_EQ(service.callers_waiting(), 0u);
}

TEST(timer_service, no_wait_removal_returns_during_the_call)
{
    timer_service service(true);
    blocking_call b;
    ASSERT_TRUE(timer_add(&service, blocking_call::run, 1, &b));
    ASSERT_EQ(WaitForSingleObject(b.entered, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(timer_remove(&service, blocking_call::run, &b, timer_no_wait));
    EXPECT_FALSE(b.finished.load());
    SetEvent(b.go);
    service.stop();
    EXPECT_EQ(b.calls.load(), 1);
}

// A caller that holds its own lock adds and removes a timer whose callback
// takes that lock; callbacks add and remove timers too.
struct lock_user {
    CRITICAL_SECTION cs;
    timer_queue *q;
    std::atomic<int> calls{0};
    lock_user(timer_queue *queue) : q(queue) { InitializeCriticalSection(&cs); }
    ~lock_user() { DeleteCriticalSection(&cs); }
    static void helper(void *, uintptr_t) {}
    static void tick(void *context, uintptr_t)
    {
        lock_user *u = static_cast<lock_user *>(context);
        EnterCriticalSection(&u->cs);
        ++u->calls;
        LeaveCriticalSection(&u->cs);
        timer_add(u->q, helper, 1, u, 0, timer_one_shot);
        timer_remove(u->q, helper, u);
    }
};

TEST(timer_service, caller_lock_then_service_lock)
{
    timer_service service(true);
    lock_user u(&service);
    ASSERT_TRUE(timer_add(&service, lock_user::tick, 1, &u));
    const uint64_t start = tick_count64();
    int rounds = 0;
    for (uint64_t now = start; now < start + 500 || (u.calls < 20 && now < start + 60000);
         now = tick_count64()) {
        EnterCriticalSection(&u.cs);
        timer_remove(&service, lock_user::tick, &u, timer_no_wait);
        timer_add(&service, lock_user::tick, 1, &u);
        // A timer may also be added while holding the service lock itself.
        service.lock();
        timer_add(&service, lock_user::helper, 1000, &rounds, 0, timer_locked);
        service.unlock();
        LeaveCriticalSection(&u.cs);
        timer_remove(&service, lock_user::helper, &rounds);
        ++rounds;
        Sleep(rounds % 3);
    }
    timer_remove(&service, lock_user::tick, &u);
    EXPECT_GE(u.calls.load(), 20);
}

// An object that frees itself right after removing its timer: the call in
// progress must be over by then.
struct owned_context {
    std::atomic<int> *alive;
    int value = 42;
    static void use(void *context, uintptr_t)
    {
        owned_context *o = static_cast<owned_context *>(context);
        Sleep(2);
        EXPECT_EQ(o->value, 42);
        EXPECT_EQ(o->alive->load(), 1);
    }
};

TEST(timer_service, contexts_may_be_freed_after_removal)
{
    timer_service service(true);
    std::atomic<int> alive{0};
    for (int i = 0; i < 50; ++i) {
        owned_context *o = new owned_context{&alive};
        alive = 1;
        timer_add(&service, owned_context::use, 1, o);
        Sleep(i % 4);
        timer_remove(&service, owned_context::use, o);
        alive = 0;
        o->value = 0;
        delete o;
    }
}

TEST(timer_service, program_timer_service_runs_from_the_start)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto fire = [](void *context, uintptr_t argument) {
        EXPECT_EQ(argument, 7u);
        SetEvent(static_cast<HANDLE>(context));
    };
    ASSERT_TRUE(timer_add(&program_timer_service, fire, 5, done, 7, timer_one_shot));
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_NE(program_timer_service.thread_id(), 0u);
    CloseHandle(done);
}

// --- the 55 ms timer keeps its phase ----------------------------------------

TEST(timer_queue, periodic_55ms_keeps_its_phase_when_passes_come_late)
{
    // Passes that come late (a loaded machine) by up to almost three periods:
    // after a pass at t the calls so far are t / 55 (the n-th call belongs to
    // n periods after the add, never to the pass that was late), and the
    // wait asked for ends at the next multiple of 55.
    const uint32_t late[] = {0, 1, 7, 30, 54, 0, 110, 3, 160, 0, 54, 55, 2, 0};
    manual_queue q(0);
    call_log calls;
    ASSERT_TRUE(timer_add(&q, call_log::record, 55, &calls));
    uint32_t due = 55;
    for (uint32_t l : late) {
        const uint32_t now = due + l;
        const uint32_t wait = q.pass_at(now);
        EXPECT_EQ(calls.at.size(), now / 55) << "pass at " << now;
        EXPECT_EQ(wait, 55 - now % 55) << "pass at " << now;
        due = now + wait;
    }
    EXPECT_EQ(due % 55, 0u);
}

// --- a timer that shares wake-ups --------------------------------------------

TEST(timer_queue, a_timer_that_shares_wakes_runs_in_the_passes_of_another)
{
    // A 40 ms refresh added 3 ms after a 10 ms tick, with the pass times the
    // waits ask for: the service never waits for the refresh, which comes
    // 7 ms late in the tick's passes and keeps that phase. Once the tick is
    // gone the refresh wakes the service itself, on time.
    manual_queue q(0);
    call_log tick, refresh;
    ASSERT_TRUE(timer_add(&q, call_log::record, 10, &tick));
    EXPECT_EQ(q.pass_at(0), 10u);
    fake_now = 3;
    ASSERT_TRUE(timer_add(&q, call_log::record, 40, &refresh, 0, timer_shares_wakes));
    for (uint32_t now = 10; now <= 140; now += 10)
        EXPECT_EQ(q.pass_at(now), 10u) << "pass at " << now;
    EXPECT_EQ(refresh.at, (std::vector<uint32_t>{50, 90, 130}));
    EXPECT_EQ(tick.at.size(), 14u);

    ASSERT_TRUE(timer_remove(&q, call_log::record, &tick));
    // At 140 the refresh is due at 163 (43 + 3 x 40).
    EXPECT_EQ(q.pass_at(140), 23u);
    EXPECT_EQ(q.pass_at(163), 40u);
    EXPECT_EQ(refresh.at.back(), 163u);

    // A tick due more than 10 ms after the refresh does not hold it back.
    call_log slow;
    ASSERT_TRUE(timer_add(&q, call_log::record, 30, &slow));
    EXPECT_EQ(q.pass_at(163), 30u); // refresh at 203, the new timer at 193
    EXPECT_EQ(q.pass_at(193), 10u); // refresh 10 ms on, the new timer 30
    EXPECT_EQ(q.pass_at(203), 20u);
    EXPECT_EQ(refresh.at.back(), 203u);
}

// --- a real 55 ms timer, briefly ---------------------------------------------

struct period_probe {
    std::vector<double> at;
    HANDLE enough = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static void tick(void *context, uintptr_t)
    {
        auto *p = static_cast<period_probe *>(context);
        p->at.push_back(counter_ms());
        if (p->at.size() == 6)
            SetEvent(p->enough);
    }
};

TEST(timer_service, periodic_55ms_on_the_real_clock_is_never_early)
{
    // On the service's own thread and clock: six calls come, none before its
    // place on the 55 ms grid of the add (the service counts whole
    // milliseconds). How late they come depends on the machine's load.
    timer_service service(true);
    period_probe p;
    p.at.reserve(64);
    const double start = counter_ms();
    ASSERT_TRUE(timer_add(&service, period_probe::tick, 55, &p));
    ASSERT_EQ(WaitForSingleObject(p.enough, 30000), WAIT_OBJECT_0);
    timer_remove(&service, period_probe::tick, &p);
    CloseHandle(p.enough);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_GE(p.at[i] - start, 55.0 * double(i + 1) - 2.0) << "call " << i + 1;
}

} // namespace
