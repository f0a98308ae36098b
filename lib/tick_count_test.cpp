// The 64-bit millisecond clock: wraps of the 32-bit source (also after weeks
// without a reading), readings that other threads overtook, and many threads
// at once.
#include "lib/tick_count.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "testtools/test_thread.h"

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

TEST(tick_count64, every_lower_reading_is_a_wrap)
{
    fake_clock fc(fake_source);
    struct step {
        uint32_t source;
        uint64_t expected;
    };
    struct run {
        const char *what;
        uint64_t start;
        std::vector<step> steps;
    } const runs[] = {
        {"readings in order", 0,
         {{1000, 1000}, {1001, 1001}, {0x80000000u, 0x80000000u}, {0xFFFFFFF0u, 0xFFFFFFF0u},
          {0x00000005u, 0x100000005ull}, {0x00000100u, 0x100000100ull}, {0xFFFFFFFFu, 0x1FFFFFFFFull},
          {0x00000000u, 0x200000000ull}}},
        // Nothing read the clock for about 25 days across the wrap: the drop
        // is less than 2^31 ms, and still the wrap.
        {"unread for 25 days across the wrap", 0,
         {{0xF0000000u, 0xF0000000u}, {0x70000001u, 0x170000001ull}, {0x70000002u, 0x170000002ull}}},
        {"unread for 49 days", 0x100000010ull, {{0x0000000Fu, 0x20000000Full}}},
        {"the same reading again", 0, {{1000, 1000}, {1000, 1000}, {1001, 1001}}},
    };
    for (const run &r : runs) {
        SCOPED_TRACE(r.what);
        tick_count64_reset(r.start);
        for (const step &s : r.steps) {
            fake_ticks = s.source;
            EXPECT_EQ(tick_count64(), s.expected) << std::hex << s.source;
        }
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
