// The time base: the choice of source by mode, conversions, the automatic
// choice's rules, a backward jump of the time-stamp counter repaired and
// noticed by the hibernation watch (on an injected counter and clock), and
// the precise sleep.
#include "lib/hrtime.h"
#include "lib/log.h"
#include "lib/log_test_support.h"
#include "lib/tick_count.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

// Collects what the time base logs.
using captured_log = log_testing::log_capture;

uint64_t pc_frequency()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return uint64_t(f.QuadPart);
}

// Tests drive the time base through a scope: its reader, frequency and
// generation, the previous time base back afterwards.
TEST(hrtime, a_test_clock_for_a_scope)
{
    hrtime_init(hrtime_mode_pc);
    const uint8_t generation = hrtime_generation();
    {
        hrtime_test_clock clock;
        clock.now = 5;
        clock.frequency = 100001;
        clock.generation = uint8_t(generation + 1);
        hrtime_clock_scope scope(&clock);
        EXPECT_EQ(hrtime_now(), 5);
        EXPECT_EQ(hrtime_frequency, 100001u);
        EXPECT_EQ(hrtime_generation(), uint8_t(generation + 1));
        clock.advance_ms(1000);
        EXPECT_EQ(hrtime_now(), 5 + 100001);
        clock.set_frequency(100000);
        EXPECT_EQ(hrtime_frequency, 100000u);
        EXPECT_EQ(ticks_to_ms(200000), 2000u);
    }
    EXPECT_EQ(hrtime_frequency, 10000000u);
    EXPECT_EQ(hrtime_generation(), generation);
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    EXPECT_GE(hrtime_now(), before.QuadPart);
}

TEST(hrtime, timer_style_selects_the_source)
{
    captured_log log;

    hrtime_init(hrtime_mode_ticks);
    EXPECT_EQ(hrtime_mode(), hrtime_mode_ticks);
    EXPECT_EQ(hrtime_frequency, 1000u);
    const int64_t t = hrtime_now();
    EXPECT_LE(uint64_t(t), tick_count64());
    EXPECT_GE(uint64_t(t) + 50, tick_count64());
    hrtime_log();
    EXPECT_TRUE(log.has("hrtime: using Windows GetTickCount()\n"));

    hrtime_init(hrtime_mode_pc);
    EXPECT_EQ(hrtime_mode(), hrtime_mode_pc);
    EXPECT_EQ(hrtime_frequency, 10000000u); // Wine's performance counter
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    const int64_t now = hrtime_now();
    QueryPerformanceCounter(&after);
    EXPECT_GE(now, before.QuadPart);
    EXPECT_LE(now, after.QuadPart);
    hrtime_log();
    EXPECT_TRUE(log.has("hrtime: using performance counter running at 10.000 MHz\n"));
    EXPECT_TRUE(log.has("CPUID: Vendor "));

    // Automatic: this machine has several processors, so not the counter.
    hrtime_init(hrtime_mode_auto);
    if (processor_count() > 1) {
        EXPECT_EQ(hrtime_mode(), hrtime_mode_pc);
        const std::string line =
            "Not using TSC on a system with " + std::to_string(processor_count()) + " processors\n";
        EXPECT_TRUE(log.has(line.c_str()));
    } else {
        EXPECT_NE(hrtime_mode(), hrtime_mode_ticks);
    }

    // Forced time-stamp counter: taken when it calibrates, else the next one.
    hrtime_init(hrtime_mode_tsc);
    if (hrtime_mode() == hrtime_mode_tsc) {
        EXPECT_GT(hrtime_frequency, 100000000u);
        EXPECT_EQ(hrtime_calibration_count(), 1u);
        hrtime_log();
        EXPECT_TRUE(log.has("hrtime: using CPU TSC running at "));
    } else {
        EXPECT_EQ(hrtime_mode(), hrtime_mode_pc);
        EXPECT_TRUE(log.has("Either calibration is very inaccurate"));
    }
}

TEST(hrtime, conversions_do_not_overflow)
{
    hrtime_init(hrtime_mode_pc);
    const uint64_t saved = hrtime_frequency;
    // Expected values from exact (Python) arithmetic.
    struct conversion_case {
        uint64_t frequency;
        int64_t ticks;
        uint32_t ms;
        uint64_t us;
        uint32_t seconds;
    } cases[] = {
        {1000u, 1, 1u, 1000u, 0u},
        {1000u, 123456789, 123456789u, 123456789000u, 123456u},
        {10000000u, 15000000, 1500u, 1500000u, 1u},
        {10000000u, -1, 0u, 0u, 0u},
        {2999999999u, int64_t(1) << 62, 3925348649u, 1537228673321538u, 1537228673u},
        {3000000000u, 2999999999, 999u, 999999u, 0u},
        {1000u, 0, 0u, 0u, 0u},
    };
    for (const conversion_case &c : cases) {
        hrtime_frequency = c.frequency;
        EXPECT_EQ(ticks_to_ms(c.ticks), c.ms) << c.ticks;
        EXPECT_EQ(ticks_to_us(c.ticks), c.us) << c.ticks;
        EXPECT_EQ(ticks_to_seconds(c.ticks), c.seconds) << c.ticks;
    }
    hrtime_frequency = 3000000000ull;
    EXPECT_EQ(seconds_to_ticks(4000000u), int64_t(12000000000000000ll));
    EXPECT_EQ(ticks_to_ms(-1000), 0u);
    hrtime_frequency = saved;
}

TEST(hrtime, automatic_choice_rules)
{
    auto cpu = [](const char *vendor, uint32_t signature, uint32_t brand, uint32_t features,
                  uint32_t max_leaf) {
        cpu_record r = {};
        r.signature = signature;
        r.brand = brand;
        r.features = features;
        r.max_leaf = max_leaf;
        strcpy(r.vendor, vendor);
        return r;
    };
    struct rule_case {
        cpu_record cpu;
        uint32_t processors;
        tsc_verdict verdict;
    } cases[] = {
        {cpu("GenuineIntel", 0x633, 0, 0x10, 2), 1, tsc_verdict::usable},
        {cpu("GenuineIntel", 0x633, 0, 0x10, 2), 2, tsc_verdict::many_processors},
        {cpu("GenuineIntel", 0xF24, 14, 0x10, 2), 1, tsc_verdict::speed_regulation},
        {cpu("GenuineIntel", 0x10F27, 0x120F, 0x10, 2), 1, tsc_verdict::speed_regulation},
        {cpu("GenuineIntel", 0xF24, 13, 0x10, 2), 1, tsc_verdict::usable},
        {cpu("GenuineIntel", 0x6B1, 6, 0x10, 2), 1, tsc_verdict::speed_regulation},
        {cpu("GenuineIntel", 0x6B1, 3, 0x10, 2), 1, tsc_verdict::usable},
        {cpu("AuthenticAMD", 0x6B1, 6, 0x10, 1), 1, tsc_verdict::usable},
        {cpu("AuthenticAMD", 0x6B1, 6, 0x00, 1), 1, tsc_verdict::missing},
        {cpu("CyrixInstead", 0, 0, 0, 0), 1, tsc_verdict::missing},
    };
    for (const rule_case &c : cases)
        EXPECT_EQ(hrtime_tsc_check(c.cpu, c.processors), c.verdict)
            << c.cpu.vendor << " " << std::hex << c.cpu.signature << " " << c.cpu.brand;
}

// --- a backward jump of the counter ------------------------------------------

// The counter stands in for the time-stamp counter: the performance counter
// scaled to 1 GHz (steady under Wine, so the calibration always succeeds),
// moved by a shift that a test changes to make it jump. Reading and moving
// it take one lock, so that every reading is from before or after a move,
// as with a real counter.
test_mutex counter_lock;
int64_t shift = 0;
uint64_t unshifted()
{
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return uint64_t(v.QuadPart) * (1000000000ull / pc_frequency());
}
uint64_t scaled_pc()
{
    std::lock_guard<test_mutex> g(counter_lock);
    return unshifted() + uint64_t(shift);
}
void move_counter(int64_t by)
{
    std::lock_guard<test_mutex> g(counter_lock);
    shift += by;
}
std::atomic<uint32_t> watch_ms{0};
uint32_t watch_clock() { return watch_ms.load(); }

struct fake_tsc {
    fake_tsc()
    {
        shift = int64_t(1) << 44;
        hrtime_set_tsc_source(scaled_pc);
        hrtime_set_watch_clock(watch_clock);
        // The calibration measures against real sleeps: on a loaded machine
        // one can come out more than 10 % apart and fall back, as it should.
        // The tests are about what follows a good one: take a few tries.
        hrtime_init(hrtime_mode_tsc);
        for (int i = 0; i < 5 && hrtime_mode() != hrtime_mode_tsc; ++i)
            hrtime_init(hrtime_mode_tsc);
    }
    ~fake_tsc()
    {
        hrtime_set_tsc_source(nullptr);
        hrtime_set_watch_clock(nullptr);
        hrtime_init(hrtime_mode_pc);
    }
    // The counter starts again near zero, as after a hibernation.
    static void hibernate()
    {
        std::lock_guard<test_mutex> g(counter_lock);
        shift = 1000 - int64_t(unshifted());
    }
};

TEST(hrtime, backward_jump_is_repaired_and_recalibrated_once)
{
    captured_log log;
    fake_tsc tsc;
    ASSERT_EQ(hrtime_mode(), hrtime_mode_tsc);
    EXPECT_NEAR(double(hrtime_frequency), 1e9, 1e8);
    EXPECT_EQ(hrtime_watch_state(), 1u);

    watch_ms = 5000;
    hrtime_hibernation_check();
    EXPECT_EQ(hrtime_watch_state(), 2u);
    int64_t last = hrtime_now();

    fake_tsc::hibernate();
    const int64_t after = hrtime_now();
    EXPECT_GT(after, last);
    EXPECT_EQ(hrtime_jump_count(), 1u);
    last = after;

    // The watch notices it at its next look, once, and re-calibrates about
    // 12 s later: a new reference after 2 s, the measurement 10 s after that.
    struct watch_step {
        uint32_t advance_ms;
        uint32_t state;
    } steps[] = {{1, 4}, {1000, 4}, {1000, 4}, {1, 2}, {5000, 2}, {5000, 2}, {1, 3}, {60000, 3}};
    for (const watch_step &s : steps) {
        watch_ms += s.advance_ms;
        hrtime_hibernation_check();
        EXPECT_EQ(hrtime_watch_state(), s.state) << watch_ms.load();
        const int64_t now = hrtime_now();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_EQ(log.count("hibernation detected, re-calibrating...\n"), 1);
    EXPECT_EQ(log.count("starting re-calibration\n"), 1);
    EXPECT_EQ(log.count(" (longtime calibration)\n"), 1);
    EXPECT_EQ(hrtime_calibration_count(), 2u);
    EXPECT_GT(hrtime_frequency, 0u);
}

TEST(hrtime, long_time_calibration_ten_seconds_after_start)
{
    captured_log log;
    fake_tsc tsc;
    ASSERT_EQ(hrtime_mode(), hrtime_mode_tsc);
    watch_ms = 100;
    hrtime_hibernation_check();
    watch_ms = 100 + 10000;
    hrtime_hibernation_check();
    EXPECT_EQ(hrtime_watch_state(), 2u);
    watch_ms = 100 + 10001;
    hrtime_hibernation_check();
    EXPECT_EQ(hrtime_watch_state(), 3u);
    EXPECT_EQ(log.count(" (longtime calibration)\n"), 1);
    EXPECT_EQ(log.count("hibernation detected"), 0);
    // The frequency measured over ~10 real ms is still near 1 GHz.
    EXPECT_NEAR(double(hrtime_frequency), 1e9, 3e8);
}

TEST(hrtime, readers_never_see_time_go_back_across_jumps)
{
    fake_tsc tsc;
    ASSERT_EQ(hrtime_mode(), hrtime_mode_tsc);
    std::atomic<bool> stop{false}, backwards{false};
    std::vector<test_thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            int64_t last = hrtime_now();
            while (!stop) {
                const int64_t now = hrtime_now();
                if (now < last)
                    backwards = true;
                last = now;
            }
        });
    for (int jump = 0; jump < 20; ++jump) {
        Sleep(5);
        if (jump % 2)
            fake_tsc::hibernate();
        else
            move_counter(int64_t(1) << 36); // forward far enough to change the high half
        hrtime_now(); // every move is seen at least once
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_FALSE(backwards.load());
    EXPECT_EQ(hrtime_jump_count(), 10u);
}

TEST(hrtime, watch_is_off_without_the_time_stamp_counter)
{
    hrtime_init(hrtime_mode_pc);
    hrtime_hibernation_check();
    EXPECT_EQ(hrtime_watch_state(), 0u);
    hrtime_hibernation_check();
    EXPECT_EQ(hrtime_watch_state(), 0u);
}

TEST(hrtime, sleep_reaches_its_time)
{
    hrtime_init(hrtime_mode_pc);
    // Never shorter than asked; how much longer is the scheduler's matter
    // (a loaded machine adds tens of milliseconds), so the upper bound only
    // says the sleep returns.
    struct sleep_case {
        uint32_t ms, us;
        bool precise;
        uint64_t min_us;
    } cases[] = {
        {0, 500, true, 500},
        {2, 250, true, 2250},
        {12, 0, false, 12000},
    };
    for (const sleep_case &c : cases) {
        const int64_t start = hrtime_now();
        hrtime_sleep(c.ms, c.us, c.precise);
        const uint64_t took = ticks_to_us(hrtime_now() - start);
        EXPECT_GE(took, c.min_us) << c.ms << "." << c.us;
        EXPECT_LE(took, 60000000u) << c.ms << "." << c.us; // ends by itself
    }
    // A millisecond time base sleeps at least 10 ms.
    hrtime_init(hrtime_mode_ticks);
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    hrtime_sleep(1, 0, true);
    QueryPerformanceCounter(&after);
    EXPECT_GE(double(after.QuadPart - before.QuadPart) / double(pc_frequency()), 0.0095);
    hrtime_init(hrtime_mode_pc);
}

TEST(hrtime, processor_facts)
{
    EXPECT_GE(processor_count(), 1u);
    cpu_record cpu;
    cpuid_read(&cpu);
    EXPECT_GE(cpu.max_leaf, 1u);
    EXPECT_EQ(strlen(cpu.vendor), 12u);
    EXPECT_NE(cpu.signature >> 8 & 15, 0u);
    EXPECT_TRUE(cpu.features & 0x10); // every processor here has a time-stamp counter
}

} // namespace
