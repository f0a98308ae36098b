// The 64-bit millisecond clock: wraps of the 32-bit source, readings that
// other threads overtook, and many threads at once.
#include "lib/tick_count.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include "testtools/test_thread.h"
#include <vector>

namespace {

std::atomic<uint32_t> fake_ticks{0};
uint32_t fake_source() { return fake_ticks.load(); }

// Every reading is one later than the one before, across all threads.
std::atomic<uint32_t> counter_ticks{0};
uint32_t counting_source() { return counter_ticks.fetch_add(1); }

struct fake_clock {
    explicit fake_clock(tick_source_fn source) { tick_count64_set_source(source); }
    ~fake_clock()
    {
        tick_count64_set_source(nullptr);
        tick_count64_reset();
    }
};

TEST(tick_count64, follows_get_tick_count)
{
    tick_count64_reset();
    const uint32_t before = GetTickCount();
    const uint64_t t = tick_count64();
    const uint32_t after = GetTickCount();
    EXPECT_GE(uint32_t(t), before);
    EXPECT_LE(uint32_t(t), after);
    EXPECT_EQ(t >> 32, 0u);
}

TEST(tick_count64, counts_a_wrap_and_ignores_overtaken_readings)
{
    fake_clock fc(fake_source);
    tick_count64_reset();
    struct step {
        uint32_t source;
        uint64_t expected;
    } steps[] = {
        {1000, 1000},
        {999, 1000},               // a small drop: no wrap, no step back
        {1001, 1001},
        {0x80000000u, 0x80000000u},
        {0x00000010u, 0x80000000u}, // a drop of exactly 2^31 - 16: still not a wrap
        {0xFFFFFFF0u, 0xFFFFFFF0u},
        {0x00000005u, 0x100000005ull}, // the wrap: a drop of more than 2^31
        {0x00000004u, 0x100000005ull},
        {0x00000100u, 0x100000100ull},
        {0xFFFFFFFFu, 0x1FFFFFFFFull},
        {0x00000000u, 0x200000000ull},
    };
    for (const step &s : steps) {
        fake_ticks = s.source;
        EXPECT_EQ(tick_count64(), s.expected) << std::hex << s.source;
    }
}

TEST(tick_count64, threads_never_add_a_false_wrap)
{
    // Readings are handed out in increasing order, but a thread may store
    // its reading after another thread stored a later one. Crossing the wrap
    // once must give exactly one wrap, and no thread may see time go back.
    fake_clock fc(counting_source);
    counter_ticks = 0xFFFFFFFFu - 200000;
    tick_count64_reset(0xFFFFFFFFu - 200000);
    constexpr int threads = 4, reads = 100000;
    std::atomic<bool> backwards{false};
    std::atomic<uint64_t> highest{0};
    std::vector<test_thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            uint64_t last = 0;
            for (int n = 0; n < reads; ++n) {
                const uint64_t t = tick_count64();
                if (t < last)
                    backwards = true;
                last = t;
            }
            uint64_t h = highest.load();
            while (last > h && !highest.compare_exchange_weak(h, last)) {
            }
        });
    for (auto &t : pool)
        t.join();
    EXPECT_FALSE(backwards.load());
    // Exactly one wrap, and nothing beyond the last reading handed out.
    const uint32_t handed_out = counter_ticks.load();
    ASSERT_LT(handed_out, 0x80000000u);
    EXPECT_EQ(highest.load() >> 32, 1u);
    EXPECT_LT(highest.load(), 0x100000000ull + handed_out);
    EXPECT_EQ(tick_count64(), 0x100000000ull + handed_out);
}

} // namespace
