// The thread model of the ports (modem/program_state.h), in process: the
// command path of a thread that holds no lock, the port ticks racing opens
// against their idle stop and their end at shutdown, the race-free display
// values and the delayed state save. The races run for a bounded number of
// cycles on real threads; every wait is on an observable condition.
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"
#include "lib/timer_service.h"
#include "modem/budget_store.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_test_support.h"
#include "modem/port_ticks.h"
#include "modem/port_values.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "testtools/test_thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A timer queue whose passes a test thread makes, on a clock that the same
// thread advances by one 55 ms tick before each pass. The ticks read the same
// clock.
std::atomic<uint64_t> now_ms{1000000};
uint32_t queue_clock() { return uint32_t(now_ms.load()); }
uint64_t ticks_clock() { return now_ms.load(); }

struct driven_queue : timer_queue {
    driven_queue() { set_clock(queue_clock); }
    void wake() override {}
};

// The pass thread: makes one pass per 55 ms of the test clock until told to
// stop.
struct pass_thread {
    driven_queue &queue;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> count{0}; // passes made
    test_thread t;
    explicit pass_thread(driven_queue &q) : queue(q)
    {
        t = test_thread([this] {
            while (!stop) {
                now_ms += 55;
                queue.run_due();
                ++count;
            }
        });
    }
    ~pass_thread()
    {
        stop = true;
        t.join();
    }
};

// The port lock and the ports of a parameter string, the ticks on a driven
// queue and the state save on a queue of its own that no thread runs.
struct PortThreads : ::testing::Test {
    driven_queue ticks_queue;
    driven_queue save_queue;
    void SetUp() override
    {
        win_mutex_create();
        ASSERT_NE(win_mutex, nullptr);
        port_testing::configure_ports("COM1 COM2");
        port_ticks_set_clock(ticks_clock);
        port_ticks_set_queue(&ticks_queue);
        state_save_set_queue(&save_queue);
        open_port_count = 0;
    }
    void TearDown() override
    {
        timers_stop_wait();
        for (uint32_t i = 0; i < port_count; ++i) {
            win_mutex_guard lock;
            if (port_table[i]->is_open)
                close_port(port_table[i]);
        }
        open_port_count = 0;
        port_ticks_set_clock(nullptr);
        port_ticks_set_queue(nullptr);
        state_save_set_queue(nullptr);
        port_table_free();
        win_mutex_close();
    }
    static void open(port *p)
    {
        win_mutex_guard lock;
        open_port(p);
    }
    static void close(port *p)
    {
        win_mutex_guard lock;
        close_port(p);
    }
    // Waits for ticks of the pass thread: true once cond() holds.
    static bool wait_for(const std::function<bool()> &cond)
    {
        for (int i = 0; i < 2000000; ++i) {
            if (cond())
                return true;
            Sleep(0);
        }
        return cond();
    }
    // The timed duty of the port timer on an open port: a receive hold of 19
    // ticks (S10 bit 10 after CONNECT) ends by itself and lets the held
    // bytes through. True when it ended.
    bool receive_hold_ends(port *p)
    {
        {
            win_mutex_guard lock;
            for (int b = 0; b < 10; ++b)
                rx_put(p, uint8_t('a' + b));
            p->rx_chunk_on = 19;
            p->rx_chunk = 0;
        }
        return wait_for([p] {
            win_mutex_guard lock;
            return p->rx_chunk_on == 0 && p->rx_count == 0;
        });
    }
};

// ---------------------------------------------------------------------------
// The command path: a short hold of win_mutex around the command.

TEST_F(PortThreads, ACommandRunsUnderTheLockAndAfterItsHolder)
{
    struct seen {
        bool held = false;
        port *p = nullptr;
    } s;
    auto note = [](port *p, void *c) {
        auto *s = static_cast<seen *>(c);
        s->held = win_mutex_held();
        s->p = p;
    };
    EXPECT_TRUE(port_command(1, note, &s));
    EXPECT_TRUE(s.held);
    EXPECT_EQ(s.p, port_table[1]);
    EXPECT_FALSE(win_mutex_held());
    for (uint32_t index : {port_count, port_max, 1000u}) {
        s = seen{};
        EXPECT_FALSE(port_command(index, note, &s)) << index;
        EXPECT_EQ(s.p, nullptr) << index;
    }

    // A holder of the lock (the driver thread handling an event) finishes
    // before the command of another thread begins: whatever order the two
    // threads come in, the log shows the holder's whole work first.
    for (int round = 0; round < 200; ++round) {
        std::vector<char> log;
        HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        test_thread holder([&] {
            win_mutex_guard lock;
            SetEvent(holding);
            log.push_back('h');
            Sleep(0);
            log.push_back('H');
        });
        WaitForSingleObject(holding, INFINITE);
        port_command(0, [](port *, void *c) { static_cast<std::vector<char> *>(c)->push_back('c'); }, &log);
        holder.join();
        CloseHandle(holding);
        ASSERT_EQ(std::string(log.begin(), log.end()), "hHc") << round;
    }
}

// ---------------------------------------------------------------------------
// The ticks: an open that comes while the idle tick stops them.

TEST_F(PortThreads, OpensRacingTheIdleStopLeaveThePortTimerRunning)
{
    port *p = port_table[0];
    {
        pass_thread passes(ticks_queue);
        open(p);
        for (int cycle = 0; cycle < 300; ++cycle) {
            close(p);
            // Open again near the 81st idle tick, which stops the ticks. The
            // open looks for the moment the ticks are seen stopped while it
            // holds the timer queue's lock, so that a removal of the ticks
            // that comes after the stop waits for it (its lock is tried, not
            // waited for: the ticks take it before the queue's).
            const uint32_t target = tick55_count + 79;
            ASSERT_TRUE(wait_for([&] { return tick55_count >= target || !ticks_running; })) << cycle;
            for (int round = 0;; ++round) {
                ticks_queue.lock();
                bool seen = !ticks_running;
                for (int spin = 0; spin < 20000 && !seen; ++spin)
                    seen = !ticks_running;
                bool opened = false;
                if ((seen || round > 50) && win_mutex->take_within(0)) {
                    open_port(p);
                    win_mutex->release();
                    opened = true;
                }
                ticks_queue.unlock();
                if (opened)
                    break;
                Sleep(0);
            }
        }
        // The ticks run: the port timer serves the open port.
        EXPECT_TRUE(receive_hold_ends(p));
        close(p);
    }
}

// ---------------------------------------------------------------------------
// Shutdown: the ticks are stopped and waited for before win_mutex closes.
// The ticks read their clock only in their locked work: a read after
// timers_stop_wait returned is a tick that still runs.

std::atomic<bool> ticks_ended{false};
std::atomic<int> reads_after_end{0};
uint64_t watched_clock()
{
    if (ticks_ended)
        ++reads_after_end;
    return now_ms.load();
}

TEST_F(PortThreads, ShutdownWaitsForARunningTickBeforeTheLockCloses)
{
    port *p = port_table[0];
    port_ticks_set_clock(watched_clock);
    pass_thread passes(ticks_queue);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ticks_ended = false;
        port_ticks_set_queue(&ticks_queue); // undoes the last end
        open(p);
        const uint32_t target = tick55_count + 1 + uint32_t(cycle % 3);
        ASSERT_TRUE(wait_for([&] { return tick55_count >= target; })) << cycle;
        timers_stop_wait();
        ticks_ended = true;
        EXPECT_EQ(ticks_queue.size(), 0u) << cycle;
        close(p);
        // No tick is left to start again: the closed ticks stay closed.
        open(p);
        EXPECT_EQ(ticks_queue.size(), 0u) << cycle;
        close(p);
    }
    const uint32_t after = passes.count + 20;
    ASSERT_TRUE(wait_for([&] { return passes.count >= after; }));
    EXPECT_EQ(reads_after_end.load(), 0);
    ticks_ended = false;
}

// ---------------------------------------------------------------------------
// The values the main thread shows.

TEST_F(PortThreads, ShownValuesAreWholeWhileTheyChange)
{
    port *p = port_table[1];
    const std::string longer(60, 'a'), shorter(5, 'b');
    std::atomic<bool> done{false};
    test_thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            win_mutex_guard lock;
            port_status_text_set(p, i % 2 ? shorter : longer);
            port_status_set_at(p, i % 2 ? 1 : 2, i % 2 != 0, i % 2 != 0);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 100) {
        port_shown_values v;
        ASSERT_TRUE(port_values_read(1, v));
        const std::string text = v.status_text;
        ASSERT_TRUE(text.empty() || text == longer || text == shorter) << text;
        ASSERT_EQ(std::string(v.display[1]), text);
        ++reads;
    }
    writer.join();

    // Texts are cut to their buffers; an index beyond the table gives false.
    {
        win_mutex_guard lock;
        port_display_set(p, std::string(100, 'x'));
        port_protocol_display_set(p, "X.75", 64000);
        port_protocol_display_set(p, "V.110", 0);
    }
    port_shown_values v;
    ASSERT_TRUE(port_values_read(1, v));
    EXPECT_EQ(std::string(v.display[0]), std::string(port_value_text_max - 1, 'x'));
    EXPECT_EQ(std::string(v.protocol), "V.110");
    EXPECT_EQ(v.speed, 64000u);
    EXPECT_EQ(v.monitor_mode, 1);
    EXPECT_FALSE(port_values_read(port_max, v));
}

// ---------------------------------------------------------------------------
// The state save: the port paths under win_mutex only ask for it; the timer
// makes it, once for all requests in the meantime.

int flushes_seen = 0;
void counting_flush(bool flush_log)
{
    if (flush_log)
        ++flushes_seen;
}
// Registers counting_flush once per process: true for every caller once it is.
bool counting_flush_registered()
{
    static const bool added = state_save_add_flush(counting_flush);
    return added;
}

// The budgets on a scratch "global.ini" for one test; restored afterwards.
struct scratch_budgets {
    profile_testing::scratch_dir dir{L"state_save"};
    profile_locked doc;
    budget_data saved[budget_count];
    scratch_budgets()
    {
        doc.set_write_delay(0);
        EXPECT_TRUE(doc.open(dir.dir + L"global.ini", false, _O_RDWR | _O_CREAT));
        budget_store_set_document(&doc);
        memcpy(saved, budgets, sizeof saved);
    }
    ~scratch_budgets()
    {
        budget_store_set_document(nullptr);
        memcpy(budgets, saved, sizeof saved);
        budgets_changed = false;
        accu_changed = false;
    }
    bool written(const wchar_t *section)
    {
        std::vector<std::wstring> lines;
        return doc.get_section(section, lines);
    }
};

// The state save (the delayed one, shutdown, out of memory) keeps the
// budgets: a changed budget is written, an unchanged one is not.
TEST(StateSave, WritesTheChangedBudgets)
{
    scratch_budgets b;
    budgets[2].sec = 4321;
    budgets[2].resetday = 7;
    budgets[2].dirty = 1;
    state_save(false);
    EXPECT_FALSE(b.written(L"budget3")) << "no save without the global changed flag";

    budgets_changed = true;
    state_save(true);
    EXPECT_FALSE(budgets_changed);
    EXPECT_EQ(budgets[2].dirty, 0);
    EXPECT_TRUE(b.written(L"budget3"));
    EXPECT_FALSE(b.written(L"budget1"));

    budgets[2] = budget_data{};
    EXPECT_TRUE(budget_load_all());
    EXPECT_EQ(budgets[2].sec, 4321u);
    EXPECT_EQ(budgets[2].resetday, 7u);
}

// Two threads save at once (the CAPI thread and the delayed save): a change
// made while the other thread writes reaches the file without any later
// change or save, whichever thread held the lock.
TEST(StateSave, AChangeDuringAnotherThreadsSaveIsWritten)
{
    scratch_budgets b;
    for (uint32_t round = 1; round <= 40; ++round) {
        std::atomic<bool> stop{false};
        test_thread other([&] {
            while (!stop.load())
                budget_save_tick();
        });
        for (uint32_t i = 1; i <= 10; ++i) {
            {
                win_mutex_guard g;
                budgets[0].sec = round * 100 + i;
                budgets[0].dirty = 1;
                budgets_changed = true;
            }
            budget_save_tick();
        }
        stop = true;
        other.join();
        budgets[0] = budget_data{};
        ASSERT_TRUE(budget_load_all());
        ASSERT_EQ(budgets[0].sec, round * 100 + 10) << "round " << round;
    }
}

TEST_F(PortThreads, PortPathsAskForOneSaveThatTheTimerMakes)
{
    scratch_budgets b;
    ASSERT_TRUE(counting_flush_registered());
    EXPECT_FALSE(state_save_add_flush(counting_flush)) << "a flush is registered once";
    port *p = port_table[0];

    // The ticks save at once as they start.
    budgets[3].sec = 98;
    budgets[3].dirty = 1;
    budgets_changed = true;
    flushes_seen = 0;
    open(p);
    EXPECT_TRUE(b.written(L"budget4")) << "saved as the ticks start";
    EXPECT_EQ(flushes_seen, 1);
    EXPECT_EQ(save_queue.size(), 0u);

    // A disconnect asks for a save; two asks share it.
    budgets[4].sec = 99;
    budgets[4].dirty = 1;
    budgets_changed = true;
    flushes_seen = 0;
    {
        win_mutex_guard lock;
        disco(p, 0, "Test");
        disco(p, 0, "Test");
    }
    EXPECT_FALSE(b.written(L"budget5")) << "written on the thread that holds the lock";
    EXPECT_EQ(flushes_seen, 0);
    EXPECT_EQ(save_queue.size(), 1u);

    now_ms += state_save_delay_ms;
    save_queue.run_due();
    EXPECT_TRUE(b.written(L"budget5"));
    EXPECT_EQ(flushes_seen, 1);
    EXPECT_EQ(save_queue.size(), 0u);
}

// A port's close saves the state with the logs flushed at once, also for a
// port that was not open: an application's close may be the last thing
// before the machine goes down.
TEST_F(PortThreads, ClosingAPortSavesAtOnce)
{
    scratch_budgets b;
    ASSERT_TRUE(counting_flush_registered());
    port *p = port_table[0];
    open(p);
    now_ms += state_save_delay_ms;
    save_queue.run_due();
    struct row {
        bool open;
        uint32_t budget;
    } const rows[] = {{true, 5}, {false, 6}};
    for (const row &r : rows) {
        budgets[r.budget].sec = 77;
        budgets[r.budget].dirty = 1;
        budgets_changed = true;
        flushes_seen = 0;
        if (r.open) {
            ASSERT_TRUE(p->is_open);
        }
        close(p);
        const std::wstring section = L"budget" + std::to_wstring(r.budget + 1);
        EXPECT_TRUE(b.written(section.c_str())) << "open " << r.open;
        EXPECT_EQ(flushes_seen, 1) << "open " << r.open;
        EXPECT_FALSE(p->is_open);
    }
}

} // namespace
