// Budgets, charges and the call timers of an outgoing call, through the real
// binding and dispatcher against the in-process exchange, on an injected wall
// clock and with the port timer run by hand (no test waits for a timer): the
// limits that end a call (causes 34 and 35), the accounting at the call's end
// and once a minute, a period end during the call (",BRS,"), the reset dates,
// the "global.ini" records, advice of charge and charges by time, the
// charge-unit wait, the inactivity timers with their status text, the values
// by number and the PC-speaker tune.
#include "modem/call_test_exchange.h"

#include "lib/calendar.h"
#include "lib/file_test_support.h"
#include "lib/log_test_support.h"
#include "lib/profile.h"
#include "lib/profile_test_support.h"
#include "lib/timer_service.h"
#include "modem/budget.h"
#include "modem/budget_store.h"
#include "modem/call_control.h"
#include "modem/call_log.h"
#include "modem/call_timers.h"
#include "modem/param_switches.h"
#include "modem/pc_speaker.h"
#include "modem/port_queries.h"
#include "modem/port_ticks.h"
#include "modem/port_values.h"
#include "modem/ppp_port.h"
#include "modem/wall_clock.h"

#include <fcntl.h>

#include <cstring>
#include <utility>

namespace {

using namespace call_testing;

uint32_t wall = 0;
uint32_t wall_clock()
{
    return wall;
}

uint32_t at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return time_to_seconds(y, m, d, hh, mm, ss);
}

// Ticks for a number of seconds (the port code's conversion).
uint32_t ticks_for(uint32_t seconds)
{
    return uint32_t(uint64_t(seconds) * 19663 / 1080);
}

// A queue that never runs: the delayed state save stays out of the tests.
struct idle_queue : timer_queue {
    void wake() override {}
};

struct budget_fixture : call_fixture {
    idle_queue no_saves;
    profile_testing::scratch_dir dir{L"budget"};
    profile doc;
    budget_data saved[budget_count];
    uint32_t saved_accu = 0;

    void SetUp() override
    {
        // Before the ports come up: a save they ask for must not run on the
        // program's timer thread while a test writes the records.
        state_save_set_queue(&no_saves);
        // Nor on the CAPI thread, which saves after each batch of messages
        // while the ticks do not run: they count as running here (the tests
        // run the port timer by hand), so the minute flag, the changed flags
        // and the sections change only by the test's own steps.
        ticks_running = 1;
        call_fixture::SetUp();
        EXPECT_TRUE(doc.open(dir.dir + L"global.ini", false, _O_RDWR | _O_CREAT));
        budget_store_set_document(&doc);
        memcpy(saved, budgets, sizeof saved);
        memset(budgets, 0, sizeof budgets);
        saved_accu = accu_cents;
        accu_cents = 0;
        wall = at(2026, 11, 10, 12, 0, 0);
        wall_clock_set(wall_clock);
    }
    void TearDown() override
    {
        wall_clock_set(nullptr);
        budget_store_set_document(nullptr);
        memcpy(budgets, saved, sizeof saved);
        accu_cents = saved_accu;
        budgets_changed = accu_changed = false;
        call_log_stop();
        param_cfg.monitor_level = 0;
        call_fixture::TearDown();
        ticks_running = 0;
        state_save_set_queue(nullptr);
    }
    // Runs the port timer for this many ticks, in steps of at most `step`,
    // until the call is being cleared; the clearing is then carried out.
    uint32_t run(uint32_t total, uint32_t step = 18)
    {
        uint32_t done = 0;
        while (done < total) {
            uint32_t n = std::min(step, total - done);
            {
                win_mutex_guard g;
                port_timer(n);
            }
            done += n;
            win_mutex_guard g;
            if (p->clearing || !p->call_active)
                break;
        }
        drained();
        return done;
    }
    void dial(const char *settings = "")
    {
        type("ATZ\r");
        drained();
        type(std::string("AT") + settings + "S12=0D123\r");
        drained();
        ASSERT_TRUE(p->connected);
        out();
    }
    // Sends this many bytes and takes the echo back.
    void traffic(size_t n)
    {
        std::string data(n, 'z');
        size_t sent = 0;
        while (sent < n) {
            {
                win_mutex_guard g;
                sent += port_write_app_data(p, reinterpret_cast<const uint8_t *>(data.data() + sent),
                                            uint32_t(n - sent));
            }
            drained();
            out();
        }
    }
    void hangup()
    {
        {
            win_mutex_guard g;
            disco(p, 1, "test");
        }
        drained();
        ASSERT_FALSE(p->call_active);
    }
    std::string status_text()
    {
        port_shown_values v{};
        EXPECT_TRUE(port_values_read(p->index, v));
        return v.status_text;
    }
};

// The limits of a hard budget end an outgoing call with the budget's cause;
// without the hard limit the call goes on.
TEST_F(budget_fixture, limits_end_the_call_with_their_cause)
{
    struct limit_case {
        const char *name;
        uint32_t budgetmin, budgetmeg, used_sec;
        uint64_t used_bytes;
        uint8_t hlimit;
        const char *settings;
        size_t traffic;
        uint32_t max_seconds; // of the call
        uint8_t cause;        // 0: still connected after max_seconds
        uint32_t step = 18;   // ticks of one port timer run
    } const cases[] = {
        {"60 min, exact seconds", 60, 0, 0, 0, 1, "S74=8257", 0, 3700, 34},
        {"60 min, whole minutes", 60, 0, 3000, 0, 1, "", 0, 700, 34},
        {"soft limit", 60, 0, 3590, 0, 0, "", 0, 120, 0},
        {"1 MB", 0, 1, 0, 996000, 1, "", 5000, 5, 35},
        {"5000 MB", 0, 5000, 0, 4999996000ull, 1, "", 5000, 5, 35},
        {"5000 MB, room left", 0, 5000, 0, 4000000000ull, 1, "", 5000, 5, 0},
        // Past 60 hours the ticks times 1080 no longer fit 32 bits.
        {"61 hours", 3660, 0, 0, 0, 1, "S74=8257", 0, 62 * 3600, 34, 1000000},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        budgets[0] = budget_data{};
        budgets[0].budgetmin = c.budgetmin;
        budgets[0].budgetmeg = c.budgetmeg;
        budgets[0].sec = c.used_sec;
        budgets[0].rxbytes = c.used_bytes;
        budgets[0].hlimit = c.hlimit;
        budgets[0].resetday = 1;
        budgets[0].invdate = at(2026, 12, 1);
        dial((std::string("S93=1") + c.settings).c_str());
        log_testing::log_capture cap;
        if (c.traffic)
            traffic(c.traffic);
        const uint32_t ran = run(ticks_for(c.max_seconds), c.step);
        const uint32_t seconds = uint32_t(uint64_t(ran) * 1080 / 19663);
        if (!c.cause) {
            EXPECT_TRUE(p->connected);
            hangup();
            continue;
        }
        EXPECT_FALSE(p->call_active);
        EXPECT_EQ(p->disc_cause, c.cause);
        EXPECT_TRUE(cap.has(c.cause == 34 ? "Time budget 1 exceeded" : "Volume budget 1 exceeded"));
        EXPECT_TRUE(cap.has("Budg"));
        if (c.cause == 34 && c.budgetmin == 60 && c.used_sec == 0) {
            EXPECT_EQ(seconds / 10, 3600u / 10) << seconds; // at 3600 s (ticks of 18)
        }
        if (c.cause == 34 && c.used_sec == 3000) {
            EXPECT_EQ(seconds / 60, 540u / 60) << "the 541st second counts 600: " << seconds;
        }
        EXPECT_GT(budgets[0].sec, c.used_sec) << "the call is counted";
        // The next call is refused at once.
        type("ATD123\r");
        drained();
        EXPECT_NE(out().find("ERROR"), std::string::npos);
    }
}

// The call's end counts it into its budget (whole minutes unless S74 bit 6)
// and its charge into the accumulated charges.
TEST_F(budget_fixture, a_finished_call_counts_into_budget_and_charges)
{
    struct end_case {
        const char *settings;
        uint32_t seconds, counted;
        uint32_t units;
        uint32_t cents; // accumulated
    } const cases[] = {
        {"S70=12", 61, 120, 3, 36},
        {"S74=8257S70=125", 61, 61, 2, 250},
        {"S74=10241S70=125", 30, 60, 4, 50}, // thousandths (bit 11)
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.settings);
        budgets[1] = budget_data{};
        budgets[1].resetday = 1;
        budgets[1].invdate = at(2026, 12, 1);
        accu_cents = 0;
        dial((std::string("S93=2") + c.settings).c_str());
        traffic(1000);
        post(capi_message(capi_info, capi_ind, 0x300, plci, {0x00, 0x40, 4, uint8_t(c.units), 0, 0, 0}));
        drained();
        EXPECT_EQ(p->charge_units, c.units);
        run(ticks_for(c.seconds), 1000000);
        wall += c.seconds;
        {
            win_mutex_guard g;
            disco(p, 1, "ATH0");
        }
        drained();
        EXPECT_FALSE(p->call_active);
        EXPECT_EQ(budgets[1].sec, c.counted);
        EXPECT_EQ(budgets[1].rxbytes, 1000u);
        EXPECT_EQ(budgets[1].txbytes, 1000u);
        EXPECT_EQ(budgets[1].lastdate, wall);
        EXPECT_EQ(accu_cents, c.cents);
        // The last-call page names the units of the last outgoing call.
        out();
        type("ATI2\r");
        const std::string page = out();
        EXPECT_NE(page.find("Last outbound call:\r\n\r\n   Charge:      " + std::to_string(c.units) + "\r\n"),
                  std::string::npos)
            << page;
    }
}

// The records go to "global.ini" with their keys and come back.
TEST_F(budget_fixture, records_are_saved_with_their_keys_and_read_back)
{
    {
        win_mutex_guard g;
        budgets[1] = budget_data{};
        budgets[1].sec = 60;
        budgets[1].resetday = 1;
        budgets[1].lastdate = wall;
        budgets[1].rxbytes = 5000000000ull;
        budgets[1].txbytes = 1000;
        budgets[1].hlimit = 1;
        budgets[1].dirty = 1;
    }
    ASSERT_TRUE(budget_save_dirty());
    std::vector<std::wstring> lines;
    ASSERT_TRUE(doc.get_section(L"budget2", lines));
    std::wstring all;
    for (const std::wstring &l : lines)
        all += l + L"\n";
    for (const wchar_t *key : {L"sec=60\n", L"rxbytes=5000000000\n", L"txbytes=1000\n", L"hlimit=1\n",
                               L"resetday=1\n", L"budgetmin=0\n", L"budgetmeg=0\n"})
        EXPECT_NE(all.find(key), std::wstring::npos) << key;
    const budget_data kept = budgets[1];
    memset(budgets, 0, sizeof budgets);
    budget_load_all();
    EXPECT_EQ(budgets[1].rxbytes, kept.rxbytes);
    EXPECT_EQ(budgets[1].lastdate, kept.lastdate);
    EXPECT_EQ(budgets[1].sec, kept.sec);
    EXPECT_EQ(budgets[1].hlimit, 1);
}

// A period that ends during a call: the call so far goes into the ending
// period (",BRS," line), the new period gets only the rest, nothing wraps.
TEST_F(budget_fixture, a_period_end_during_the_call)
{
    param_cfg.monitor_level = 1;
    call_log_start(dir.dir + L"LOGFILE.TXT");
    budgets[2].budgetmin = 600;
    budgets[2].sec = 100;
    budgets[2].resetday = 11;
    budgets[2].invdate = at(2026, 11, 11);
    wall = at(2026, 11, 10, 23, 58, 0);
    dial("S93=3S74=8257");
    traffic(500);
    run(ticks_for(180), 1000000); // 3 minutes, the clock not moved yet
    wall = at(2026, 11, 11, 0, 1, 0);
    log_testing::log_capture cap;
    run(1);
    EXPECT_TRUE(cap.has("budget reset online 3"));
    EXPECT_EQ(budgets[2].sec, 0u);
    EXPECT_EQ(budgets[2].invdate, at(2026, 12, 11));
    std::string pending = call_log_pending();
    EXPECT_NE(pending.find(",BRS,3,280,36000,500,500\r\n"), std::string::npos) << pending;
    EXPECT_EQ(pending.substr(0, 20), "2026-11-11,00:01:00,") << pending;
    run(ticks_for(60), 1000000);
    traffic(100);
    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    EXPECT_GE(budgets[2].sec, 59u);
    EXPECT_LE(budgets[2].sec, 62u);
    EXPECT_EQ(budgets[2].rxbytes, 100u);
    EXPECT_EQ(budgets[2].txbytes, 100u);
}

// The next reset date: the first day after today with the reset day, or the
// first of the month reached after 31 days.
TEST_F(budget_fixture, next_reset_dates)
{
    struct reset_case {
        uint32_t now;
        uint32_t resetday, stored_day;
        uint32_t expect;
    } const cases[] = {
        {at(2026, 11, 10, 15), 31, 31, at(2026, 12, 1)}, // a 30-day month
        {at(2026, 1, 15, 8), 20, 20, at(2026, 1, 20)},
        {at(2026, 1, 20, 8), 20, 20, at(2026, 2, 20)}, // today does not count
        {at(2026, 1, 31), 31, 31, at(2026, 3, 1)},
        {at(2026, 2, 10), 0, 1, at(2026, 3, 1)},  // outside 1-31: the 1st
        {at(2026, 2, 10), 40, 1, at(2026, 3, 1)},
        {at(2026, 12, 31, 23, 59, 59), 1, 1, at(2027, 1, 1)},
        {at(2028, 2, 1), 29, 29, at(2028, 2, 29)},
    };
    for (const reset_case &c : cases) {
        SCOPED_TRACE(time_format(c.now) + " day " + std::to_string(c.resetday));
        wall = c.now;
        budgets[4] = budget_data{};
        budgets[4].resetday = c.resetday;
        budget_next_reset(5);
        EXPECT_EQ(budgets[4].resetday, c.stored_day);
        EXPECT_EQ(time_format(budgets[4].invdate), time_format(c.expect));
        EXPECT_TRUE(budgets[4].dirty);
    }
}

// Once a minute the running calls are written into their budgets' sections;
// the records in memory keep only the finished calls.
TEST_F(budget_fixture, minute_accounting_writes_running_calls)
{
    budgets[0].sec = 50;
    budgets[0].resetday = 1;
    budgets[0].invdate = at(2026, 12, 1);
    dial("S93=1");
    traffic(300);
    budgets[0].dirty = 0;
    budget_minute_flag = 0;
    run(1081, 1081);
    EXPECT_EQ(budget_minute_flag, 1u);
    budget_account_running();
    EXPECT_EQ(budget_minute_flag, 0u);
    EXPECT_EQ(budgets[0].sec, 50u) << "memory keeps the finished calls only";
    std::vector<std::wstring> lines;
    ASSERT_TRUE(doc.get_section(L"budget1", lines));
    std::wstring all;
    for (const std::wstring &l : lines)
        all += l + L"\n";
    EXPECT_NE(all.find(L"sec=110\n"), std::wstring::npos) << all; // 60.4 s: one minute
    EXPECT_NE(all.find(L"rxbytes=300\n"), std::wstring::npos);
    EXPECT_NE(all.find(L"lastdate=" + std::to_wstring(wall) + L"\n"), std::wstring::npos);
    // A changed record is left to the next save.
    budgets[0].dirty = 1;
    budget_minute_flag = 1;
    doc.delete_section(L"budget1");
    budget_account_running();
    EXPECT_FALSE(doc.get_section(L"budget1", lines));
}

// Charges by time (S66), their display (S74 bit 14) and the inactivity
// timers, each with its tag, cause 7 and the wait for the next charge unit.
TEST_F(budget_fixture, charges_and_inactivity_timers)
{
    // S66 = 10: a unit every 10 seconds; S70 = 12 hundredths each.
    // The first unit comes with the call's start.
    dial("S66=10S70=12S74=24577");
    run(ticks_for(25), 1);
    EXPECT_EQ(p->charge_units, 3u);
    EXPECT_EQ(status_text(), "$0.36");
    hangup();
    EXPECT_EQ(accu_cents, 36u);

    struct idle_case {
        const char *settings;
        uint32_t seconds; // when it ends
        const char *tag;
    } const cases[] = {
        {"S19=1", 60, "InAc"},
        {"S74=24705S85=45", 45, "RXIA"},
        {"S74=24705S86=30S19=100", 30, "TXIA"},
    };
    for (const idle_case &c : cases) {
        SCOPED_TRACE(c.settings);
        dial(c.settings);
        log_testing::log_capture cap;
        run(ticks_for(c.seconds) - 20, 1000000);
        EXPECT_TRUE(p->connected);
        EXPECT_FALSE(p->clearing);
        run(40, 1);
        EXPECT_FALSE(p->call_active);
        EXPECT_EQ(p->disc_cause, 7);
        EXPECT_TRUE(cap.has(c.tag));
    }

    // The status text: the smallest time left, as minutes and seconds, or
    // hours and minutes beyond 5999 seconds; cleared after the call.
    struct text_case {
        const char *settings;
        const char *text;
    } const texts[] = {
        {"S74=24705S85=200S86=90", "1'30"},
        {"S74=24705S19=5999", "99'59"},
        {"S74=24577S19=101", "1:41"},
        {"S74=24577S19=6000", "99:59"},
    };
    for (const text_case &c : texts) {
        dial(c.settings);
        run(1, 1);
        EXPECT_EQ(status_text(), c.text) << c.settings;
        hangup();
    }
    run(1, 1);
    EXPECT_EQ(status_text(), "") << "cleared without a call";

    // The charge-unit wait: units every 40 s by advice of charge; the
    // inactivity timer runs out 30 s before the next unit and the call ends
    // only when the next unit is at most 5 s away.
    dial("S74=24705S19=130");
    for (uint32_t u = 1; u <= 3; ++u) {
        run(ticks_for(40), 1000000);
        post(capi_message(capi_info, capi_ind, uint16_t(0x300 + u), plci, {0x00, 0x40, 4, uint8_t(u), 0, 0, 0}));
        drained();
    }
    EXPECT_EQ(p->charge_units, 3u);
    run(ticks_for(10) + 1, 1); // 130 s: the timer is out
    EXPECT_TRUE(p->connected) << "held for the next unit";
    {
        win_mutex_guard g;
        EXPECT_EQ(p->idle_timer, 0);
        EXPECT_GT(charge_unit_eta(p), 5);
    }
    const uint32_t waited = run(ticks_for(40), 1);
    EXPECT_FALSE(p->call_active);
    EXPECT_EQ(p->disc_cause, 7);
    EXPECT_GE(waited, ticks_for(23));
    EXPECT_LE(waited, ticks_for(26));
    // Without S74 bit 0 the call ends at once.
    dial("S74=24704S19=130");
    for (uint32_t u = 1; u <= 3; ++u) {
        run(ticks_for(40), 1000000);
        post(capi_message(capi_info, capi_ind, uint16_t(0x310 + u), plci, {0x00, 0x40, 4, uint8_t(u), 0, 0, 0}));
        drained();
    }
    EXPECT_LE(run(ticks_for(11), 1), ticks_for(11));
    EXPECT_FALSE(p->call_active);
    // The next unit is overdue (the advice of charge stopped after 120 s, the
    // timer runs out at 170 s): nothing is left to wait for.
    dial("S74=24705S19=170");
    for (uint32_t u = 1; u <= 3; ++u) {
        run(ticks_for(40), 1000000);
        post(capi_message(capi_info, capi_ind, uint16_t(0x320 + u), plci, {0x00, 0x40, 4, uint8_t(u), 0, 0, 0}));
        drained();
    }
    run(ticks_for(45), 1000000);
    {
        win_mutex_guard g;
        EXPECT_EQ(charge_unit_eta(p), 0);
    }
    EXPECT_LT(run(ticks_for(10), 1), ticks_for(10));
    EXPECT_FALSE(p->call_active);
    EXPECT_EQ(p->disc_cause, 7);
}

// The values by number.
TEST_F(budget_fixture, values_by_number)
{
    // A port without a shaping state (closed, or -K3 throughout) answers no
    // id, not even those that need none.
    for (uint32_t id : {0u, 1u, 2u, 4u, 10u, 11u}) {
        uint32_t v = id;
        EXPECT_FALSE(query_port_value(&v, 0)) << id;
    }
    const auto inspect = param_cfg.ppp_inspect;
    param_cfg.ppp_inspect = 1;
    {
        win_mutex_guard g;
        ppp_port_create(p);
        ppp_port_create(port_table[1]);
    }
    struct value_case {
        uint32_t id, index;
        bool ok;
        uint32_t value;
    } const values[] = {
        {0, 0, true, 2048}, {1, 0, true, 0}, {10, 0, true, 2}, {11, 0, true, 1},
        {3, 0, false, 0},   {9, 0, false, 0}, {12, 0, false, 0}, {0, 2, false, 0},
    };
    p->sreg[80] = 2;
    for (const value_case &c : values) {
        SCOPED_TRACE(c.id);
        uint32_t v = c.id;
        EXPECT_EQ(query_port_value(&v, c.index), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    // A DSL call: the largest frame and the link kind of PPPoE and PPPoA.
    struct line_case {
        uint8_t pppoa;
        uint32_t frame, kind;
    } const lines[] = {{0, 1492, 1}, {1, 1524, 2}};
    for (const line_case &c : lines) {
        SCOPED_TRACE(int(c.pppoa));
        p->eth_line = 1;
        p->eth_pppoa = c.pppoa;
        uint32_t frame = 0, kind = 1;
        EXPECT_TRUE(query_port_value(&frame, 0));
        EXPECT_TRUE(query_port_value(&kind, 0));
        EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(kind, c.kind);
    }
    p->eth_line = 0;
    p->eth_pppoa = 0;
    uint32_t khz = 2;
    EXPECT_TRUE(query_port_value(&khz, 1));
    EXPECT_GE(khz, 1u);
    {
        // An extra channel of a bundle answers for nothing: its main port does.
        win_mutex_guard g;
        port *extra = port_table[1];
        port *was = extra->main_port;
        extra->main_port = p;
        uint32_t v = 0;
        EXPECT_FALSE(query_port_value(&v, 1));
        extra->main_port = was;
        v = 0;
        EXPECT_TRUE(query_port_value(&v, 1));
        ppp_port_destroy(p);
        ppp_port_destroy(port_table[1]);
    }
    param_cfg.ppp_inspect = inspect;

    // Setting budget values; each change reaches the ports that use it.
    struct set_case {
        uint32_t index, id, value;
        bool ok;
    } const sets[] = {
        {3, 12, 700, true}, {3, 16, 90, true}, {3, 14, 5, true}, {3, 13, 0, true},
        {10, 12, 1, false}, {0, 17, 1, false}, {0, 4, 1, false}, {0, 11, 1, false},
    };
    p->sreg[93] = 4;
    wall = at(2026, 11, 10, 9);
    for (const set_case &c : sets)
        EXPECT_EQ(set_port_or_budget_value(c.index, c.id, c.value), c.ok) << c.id;
    EXPECT_EQ(budgets[3].budgetmeg, 700u);
    EXPECT_EQ(budgets[3].budgetmin, 90u);
    EXPECT_EQ(budgets[3].hlimit, 1);
    EXPECT_EQ(budgets[3].resetday, 1u) << "reset day 0 stores 1";
    EXPECT_EQ(budgets[3].invdate, at(2026, 12, 1));
    EXPECT_EQ(p->sreg[96], 700);
    EXPECT_EQ(p->sreg[94], 90);
    EXPECT_EQ(p->sreg[95], 1);
    EXPECT_EQ(p->sreg[120], 1);
    // The AT&G5 entry of the budget S93 selects.
    const std::string list = budget_list_text(p);
    EXPECT_NE(list.find("Budget  4* 0:00 of 1:30 hrs, 0 of 700 mb (hard limit)\n"
                        "           resets day 1 (2026-12-01), lastcall 1980-00-00\n"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("Budget  3: 0:00 of 0:00 hrs, 0 of 0 mb\n"), std::string::npos) << list;
    budgets[3].sec = 1000;
    EXPECT_TRUE(set_port_or_budget_value(3, 15, 0));
    EXPECT_EQ(budgets[3].sec, 0u);

    // Id 17 during a call: the stored values plus the running call, unrounded.
    budgets[3].sec = 100;
    budgets[3].hlimit = 0;
    dial("S93=4");
    traffic(700);
    run(ticks_for(61), 1000000);
    budget_data shown{};
    EXPECT_FALSE(query_port_record(17, 3, &shown, 55));
    EXPECT_FALSE(query_port_record(17, 10, &shown, sizeof shown));
    EXPECT_FALSE(query_port_record(16, 3, &shown, sizeof shown));
    ASSERT_TRUE(query_port_record(17, 3, &shown, sizeof shown));
    EXPECT_EQ(shown.sec, 161u);
    EXPECT_EQ(shown.rxbytes, 700u);
    EXPECT_EQ(shown.txbytes, 700u);
    EXPECT_EQ(shown.budgetmeg, 700u);
    EXPECT_EQ(budgets[3].sec, 100u);
}

std::vector<std::pair<uint32_t, uint32_t>> tones; // (frequency, tick)
uint32_t tune_tick_now = 0;
void record_tone(uint32_t frequency)
{
    tones.emplace_back(frequency, tune_tick_now);
}

// The ring tune: three rising tones twice with pauses, then the speaker off.
TEST_F(budget_fixture, the_ring_tune)
{
    speaker_set_recorder(record_tone);
    tones.clear();
    {
        win_mutex_guard g;
        port_ring_tune_start(p);
        EXPECT_EQ(port_tune_index(p), 0);
    }
    for (tune_tick_now = 0; tune_tick_now < 40; ++tune_tick_now) {
        win_mutex_guard g;
        port_timer(1);
    }
    speaker_set_recorder(nullptr);
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {1046, 0}, {0, 2}, {1318, 3}, {0, 5}, {1568, 6}, {0, 8}, {1046, 9}, {0, 11}, {1318, 12}, {0, 14},
        {1568, 15}, {0, 17}};
    EXPECT_EQ(tones, expect);
    EXPECT_EQ(port_tune_index(p), -1);
}

} // namespace

namespace {

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t c = line.find(',', at);
        f.push_back(line.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos)
            return f;
        at = c + 1;
    }
}

bytes structure(const bytes &content)
{
    bytes s{uint8_t(content.size())};
    s.insert(s.end(), content.begin(), content.end());
    return s;
}

// A message-waiting FACILITY_IND's parameters: selector 3, function 0x8014.
bytes mwi_params(uint32_t count, const bytes &number, const bytes &skipped, const bytes &text, size_t cut = 0)
{
    bytes inner = {0x01, 0x00, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24),
                   0xFE, 0xFF, 0x34, 0x12};
    bytes f = {0x14, 0x80};
    bytes in = inner;
    for (const bytes &b : {structure(number), structure(skipped), structure(text)})
        in.insert(in.end(), b.begin(), b.end());
    // The inner length byte covers the four fixed fields only.
    f.push_back(uint8_t(inner.size()));
    f.insert(f.end(), in.begin(), in.end());
    if (cut)
        f.resize(f.size() - cut);
    bytes p = {0x03, 0x00};
    bytes s = structure(f);
    p.insert(p.end(), s.begin(), s.end());
    return p;
}

bytes text_bytes(const char *s)
{
    return bytes(s, s + strlen(s));
}

// The call log under the fixed clock: an outgoing call's record field by
// field, and the message-waiting lines with their network texts made safe.
TEST_F(budget_fixture, call_log_records_under_a_fixed_clock)
{
    param_cfg.monitor_level = 3;
    const std::wstring log = dir.dir + L"LOGFILE.TXT";
    call_log_start(log);
    wall = at(2026, 3, 4, 5, 6, 8);
    dial();
    traffic(1000);
    post(capi_message(capi_info, capi_ind, 0x300, plci, {0x00, 0x40, 4, 2, 0, 0, 0}));
    drained();
    run(ticks_for(61), 1000000);
    hangup();
    std::string text = file_testing::get_bytes(log);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> f = fields_of(text.substr(0, text.find("\r\n")));
    ASSERT_GE(f.size(), 19u) << text;
    const std::vector<std::pair<size_t, std::string>> want = {
        {0, "2026-03-04"}, {1, "05:06:08"}, {2, "OUT"}, {3, "123"}, {4, "0"}, {5, "1000"}, {6, "1000"},
        {7, "2"}, {10, "CD"}, {12, "61"}};
    for (const auto &w : want)
        EXPECT_EQ(f[w.first], w.second) << "field " << w.first << " of " << text;

    // Message waiting: the line at level 3; texts with commas or line ends
    // cannot shift fields or make lines; short structures give nothing.
    struct mwi_case {
        const char *name;
        bytes params;
        const char *line; // the line after the stamp ("" none)
    } const cases[] = {
        {"message waiting", mwi_params(2, {0x00, 0x00, 0x80, '0', '3', '0', '1'}, {}, text_bytes("xbox 1")),
         ",MWI,0301,box 1,0001,2,-2,1234"},
        {"no messages", mwi_params(0, {0x00, 0x00, 0x80, '9'}, {1}, {}), ",MWI,9,,0001,0,-2,1234"},
        {"commas and line ends", mwi_params(1, {0x00, 0x00, 0x80, '1', ',', '\r', '\n'}, {}, text_bytes("x,a\nb")),
         ",MWI,1...,.a.b,0001,1,-2,1234"},
        {"number of 3 bytes", mwi_params(1, {0x00, 0x00, 0x80}, {}, text_bytes("xtext")), ""},
        {"text cut off", mwi_params(1, {0x00, 0x00, 0x80, '5'}, {}, text_bytes("xlong text"), 4), ",MWI,5,,0001,1,-2,1234"},
        {"number structure beyond the message", mwi_params(1, {0x00, 0x00, 0x80, '5', '5', '5'}, {}, {}, 5), ""},
        {"another selector", bytes{0x01, 0x00, 0x02, 0x14, 0x80}, ""},
        {"nothing", bytes{}, ""},
    };
    for (const mwi_case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = file_testing::get_bytes(log).size();
        log_testing::log_capture cap;
        post(capi_message(capi_facility, capi_ind, 0x400, plci & 0xFF, c.params));
        drained();
        call_log_flush(false);
        std::string added = file_testing::get_bytes(log).substr(before);
        if (!*c.line) {
            EXPECT_EQ(added, "");
            continue;
        }
        ASSERT_GE(added.size(), 19u) << cap.text();
        EXPECT_EQ(added.substr(19), std::string(c.line) + "\r\n");
    }
    // Nothing at level 0.
    param_cfg.monitor_level = 0;
    const size_t before = file_testing::get_bytes(log).size();
    post(capi_message(capi_facility, capi_ind, 0x401, 1, mwi_params(2, {0x00, 0x00, 0x80, '7'}, {}, {})));
    drained();
    EXPECT_EQ(file_testing::get_bytes(log).size(), before);
}

} // namespace
