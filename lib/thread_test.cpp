// The worker thread's start handshake and stop, and the interlocked counters.
#include "lib/thread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct waiting_worker : thread {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> runs{0};
    std::atomic<int> returns{0}; // runs that came to their end, not terminated
    ~waiting_worker() override
    {
        stop();
        CloseHandle(event);
    }
    void run() override
    {
        ++runs;
        while (!stopping())
            WaitForSingleObject(event, INFINITE);
        ++returns;
    }
    void wake() override { SetEvent(event); }
};

TEST(thread, start_waits_for_the_thread_and_stop_wakes_it)
{
    waiting_worker w;
    EXPECT_FALSE(w.running());
    ASSERT_TRUE(w.start());
    EXPECT_TRUE(w.running());
    EXPECT_NE(w.thread_id(), 0u);
    EXPECT_NE(w.thread_id(), GetCurrentThreadId());
    EXPECT_TRUE(w.start()); // already running: nothing new

    w.stop();
    EXPECT_EQ(w.returns.load(), 1) << "not woken: terminated after its time";
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.runs.load(), 1);

    // It can be started again.
    ASSERT_TRUE(w.start());
    w.stop();
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_EQ(w.returns.load(), 2);
}

// A worker that never looks at the stop flag: stop() gives up on it after
// its wait and terminates it with exit code 0, so the object may go.
struct deaf_worker : thread {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> returns{0};
    ~deaf_worker() override
    {
        stop();
        CloseHandle(never);
    }
    void run() override
    {
        WaitForSingleObject(never, INFINITE);
        ++returns;
    }
};

TEST(thread, stop_terminates_a_thread_that_does_not_end)
{
    deaf_worker w;
    ASSERT_TRUE(w.start());
    HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, w.thread_id());
    ASSERT_NE(h, nullptr);
    w.stop();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.thread_id(), 0u);
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "the thread still runs";
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(w.returns.load(), 0);
    CloseHandle(h);
}

TEST(thread, interlocked_counters)
{
    volatile int32_t counter = 0;
    volatile uint32_t unsigned_counter = 0;
    EXPECT_EQ(atomic_inc(&counter), 1);
    EXPECT_EQ(atomic_dec(&counter), 0);
    EXPECT_EQ(atomic_dec(&counter), -1);
    EXPECT_EQ(atomic_dec(&unsigned_counter), 0xFFFFFFFFu);
    EXPECT_EQ(atomic_inc(&unsigned_counter), 0u);
    volatile long value = 5;
    EXPECT_EQ(atomic_xchg(&value, 9L), 5L);
    EXPECT_EQ(value, 9L);

    struct adder : thread {
        volatile int32_t *target;
        volatile int32_t *slot;
        void run() override
        {
            for (int i = 0; i < 100000; ++i) {
                atomic_inc(target);
                atomic_xchg(slot, int32_t(i));
            }
        }
    };
    counter = 0;
    volatile int32_t slot = 0;
    std::vector<adder> adders(4);
    for (adder &a : adders) {
        a.target = &counter;
        a.slot = &slot;
        a.start();
    }
    for (adder &a : adders)
        a.stop(); // the work ends on its own well within the stop wait
    EXPECT_EQ(counter, 400000);
}

} // namespace
