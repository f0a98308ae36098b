// The wake-up signal and the timed lock, on both implementations: the
// condition variables that Wine and Vista have, and the event and mutex of
// the systems without them.
#include "lib/cond_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "testtools/test_clock.h"
#include "testtools/test_thread.h"

namespace {

// The parameter chooses the implementation, so each TEST_P below runs once on the automatic choice
// and once on the kernel objects.
class CondSync : public ::testing::TestWithParam<cond_sync_kind> {};

TEST(CondSyncPlatform, WineHasConditionVariables)
{
    // The ticks' waits stay off the Wine server only with them.
    EXPECT_TRUE(cond_sync_has_condition_variables());
}

TEST_P(CondSync, ASetIsKeptForOneWaitAndSeveralCountOnce)
{
    wake_signal s(GetParam());
    ASSERT_TRUE(s.ok());
    // A wait of 0 ms only polls; nothing has been set yet, so it must report a time-out.
    EXPECT_FALSE(s.wait(0));
    s.set();
    s.set();
    EXPECT_TRUE(s.wait(0));
    // The two sets above left one signal and the wait before this one took it, so a second true
    // here would mean that sets are counted.
    EXPECT_FALSE(s.wait(0));
    const double start = counter_ms();
    EXPECT_FALSE(s.wait(60));
    // The bound lies 10 ms below the requested 60, so that coarse clock steps do not fail the
    // test.
    EXPECT_GE(counter_ms() - start, 50.0) << "the time-out is waited for";
}

TEST_P(CondSync, ASetFromAnotherThreadEndsAnUnlimitedWait)
{
    wake_signal s(GetParam());
    std::atomic<int> woken{0};
    test_thread waiter([&] {
        for (int i = 0; i < 3; ++i)
            if (s.wait(INFINITE))
                ++woken;
    });
    for (int i = 1; i <= 3; ++i) {
        // The next set must wait until the last one has been counted: two sets before one wait
        // merge into one, the third wait would never return and the join would hang. For i = 1 the
        // condition is woken < 0, so the first round starts at once.
        while (woken < i - 1)
            Sleep(1);
        Sleep(20); // the waiter sleeps in its wait
        s.set();
    }
    waiter.join();
    EXPECT_EQ(woken, 3);
}

TEST_P(CondSync, TheLockIsRecursiveAndATimedTakeGivesUp)
{
    timed_lock l(GetParam());
    ASSERT_TRUE(l.ok());
    l.take();
    EXPECT_TRUE(l.take_within(0)) << "taken again by its holder";
    EXPECT_TRUE(l.held());
    // The value -1 means that the other thread has not answered yet; 0 and 1 are its answers.
    std::atomic<int> got{-1};
    {
        // The attempt needs another thread, because the holder's own take would succeed as a
        // recursive one.
        test_thread other([&] { got = l.take_within(80) ? 1 : 0; });
        other.join();
    }
    EXPECT_EQ(got, 0) << "held twice by another thread";
    l.release();
    {
        test_thread other([&] { got = l.take_within(0) ? 1 : 0; });
        other.join();
    }
    EXPECT_EQ(got, 0) << "still held once";
    l.release();
    EXPECT_FALSE(l.held());
    {
        test_thread other([&] {
            got = l.take_within(0) ? 1 : 0;
            // The lock belongs to the thread that took it, so this thread has to release it before
            // it ends.
            if (got)
                l.release();
        });
        other.join();
    }
    EXPECT_EQ(got, 1);
}

TEST_P(CondSync, AWaiterGetsTheLockWhenItIsReleased)
{
    timed_lock l(GetParam());
    l.take();
    std::atomic<int> got{-1};
    test_thread waiter([&] {
        got = l.take_within(5000) ? 1 : 0;
        if (got)
            l.release();
    });
    Sleep(30);
    // After 30 ms the waiter is still far from its 5000 ms limit, so -1 shows that it is blocked,
    // neither served nor timed out.
    EXPECT_EQ(got, -1);
    l.release();
    waiter.join();
    EXPECT_EQ(got, 1);
}

TEST_P(CondSync, ThreadsThatShareTheLockLoseNoUpdate)
{
    timed_lock l(GetParam());
    int counter = 0; // only under the lock
    std::atomic<int> timed_out{0};
    {
        std::vector<test_thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5000; ++i) {
                    // Some takes with a short limit, so that waiters time
                    // out while others are woken.
                    if (t == 0 && i % 7 == 0) {
                        // A failed take leaves the lock with another thread, so this round must
                        // touch neither the counter nor release().
                        if (!l.take_within(1)) {
                            ++timed_out;
                            continue;
                        }
                    } else {
                        l.take();
                    }
                    ++counter;
                    l.release();
                }
            });
    }
    // Each of the 20000 rounds adds one to exactly one of the two counts; an update lost through a
    // broken lock would make the sum smaller.
    EXPECT_EQ(counter + timed_out, 4 * 5000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CondSync,
                         ::testing::Values(cond_sync_kind::automatic, cond_sync_kind::kernel_objects),
                         [](const auto &info) {
                             return info.param == cond_sync_kind::automatic ? "Automatic" : "KernelObjects";
                         });

} // namespace
