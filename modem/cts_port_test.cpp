// Traffic shaping on a port with a call: the 10 ms tick reaches the port's
// shaping only while the call is connected with PPP inspection, and runs
// that are not forced come at most every 5 ms; the tick is registered only
// while such a call runs; the shaping values by
// number and their writes, and the peer's name the port shows while a call
// is set up. The time base is a clock the test moves.
#include "modem/call_test_exchange.h"

#include "lib/hrtime.h"
#include "lib/timer_service.h"
#include "modem/call_control.h"
#include "modem/param_switches.h"
#include "modem/port_queries.h"
#include "modem/port_ticks.h"
#include "modem/ppp_port.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_link.h"

#include <memory>

namespace {

using namespace call_testing;

struct cts_port_fixture : call_fixture {
    hrtime_test_clock clock;
    std::unique_ptr<hrtime_clock_scope> scope;

    void SetUp() override
    {
        call_fixture::SetUp();
        clock.now = 1000000000000;
        scope = std::make_unique<hrtime_clock_scope>(&clock);
        param_cfg.ppp_inspect = 1;
        win_mutex_guard g;
        ppp_port_create(p);
    }
    void TearDown() override
    {
        {
            win_mutex_guard g;
            ppp_port_destroy(p);
        }
        scope.reset();
        call_fixture::TearDown();
    }
    uint64_t now() const { return uint64_t(clock.now); }
    bool timer_all(bool forced)
    {
        win_mutex_guard g;
        return cts_timer_all(now(), forced);
    }
    uint32_t value(uint32_t id)
    {
        uint32_t v = id;
        EXPECT_TRUE(query_port_value(&v, 0)) << id;
        return v;
    }
};

// The port's name text (record 9) names the peer while a call is set up.
TEST_F(cts_port_fixture, the_peer_name_shows_none_while_a_call_is_set_up)
{
    auto shown = [&] {
        wchar_t name[40] = {};
        win_mutex_guard g;
        EXPECT_TRUE(query_port_record(9, 0, name, sizeof name));
        return std::wstring(name);
    };
    EXPECT_EQ(shown(), L"");
    // A dial whose answers do not come yet.
    lib.react = [](const bytes &) {};
    type("ATD123\r");
    drained();
    EXPECT_EQ(p->call_state, 10u);
    EXPECT_EQ(shown(), L"none");
}

TEST_F(cts_port_fixture, the_tick_reaches_a_connected_ppp_call)
{
    cts_state *c = cts_of(p);
    ASSERT_NE(c, nullptr);
    // No call: the tick runs, the port is left alone.
    EXPECT_TRUE(timer_all(true));
    EXPECT_EQ(c->next_housekeeping, 0u);

    ppp_link *l = ppp_link_of(p);
    strcpy(l->user, "bob");
    l->phase = 3;
    {
        win_mutex_guard g;
        EXPECT_TRUE(cts_reload_all());
    }
    EXPECT_STREQ(c->section, "") << "no call: nothing reloaded";

    type("ATS75=1\r");
    drained();
    dial_and_connect();
    ASSERT_TRUE(ppp_runs(p));
    // A connected PPP call that has come up takes its settings again.
    strcpy(l->user, "bob");
    l->phase = 3;
    {
        win_mutex_guard g;
        EXPECT_TRUE(cts_reload_all());
    }
    EXPECT_STREQ(c->section, "cts-isdn-bob");
    clock.advance_ms(10);
    EXPECT_TRUE(timer_all(false));
    EXPECT_EQ(c->next_housekeeping, now() + clock.frequency * 5);
    // Within 5 ms of the last run only a forced one counts.
    const uint64_t first = c->next_housekeeping;
    clock.advance_ms(4);
    EXPECT_FALSE(timer_all(false));
    clock.advance_ms(5000);
    EXPECT_TRUE(timer_all(true));
    EXPECT_EQ(c->next_housekeeping, now() + clock.frequency * 5);
    EXPECT_GT(c->next_housekeeping, first);

    // The tick of the program reads the time base itself.
    clock.advance_ms(6000);
    {
        win_mutex_guard g;
        cts_timer();
    }
    EXPECT_EQ(c->next_housekeeping, now() + clock.frequency * 5);

    // The line calibration's requests: echo requests through the call.
    uint32_t stats[9] = {};
    EXPECT_EQ(cts_calib_stats(p, 56, 2, 1 | 2, 0x0A000202, 64, stats), 0u);
    EXPECT_EQ(stats[0], 2u);
    EXPECT_EQ(ppp_link_of(p)->calibrating, 1);
    EXPECT_EQ(cts_calib_stats(p, 0xFFFFFFFFu, 0, 0, 0, 0, stats), 0u);
    EXPECT_EQ(ppp_link_of(p)->calibrating, 0);
    EXPECT_EQ(cts_calib_stats(port_table[1], 56, 1, 1, 0x0A000202, 64, stats), 1u) << "no shaping state";

    // An extra channel of a bundle has no shaping of its own.
    p->channel_kind = 0x7E01;
    clock.advance_ms(6000);
    EXPECT_TRUE(timer_all(true));
    EXPECT_LT(c->next_housekeeping, now());
    p->channel_kind = 0;
}

// A timer queue that runs when the test says so, on the test's clock.
uint32_t queue_ms = 0;
uint32_t queue_clock() { return queue_ms; }
uint64_t ticks_clock() { return queue_ms; }
struct manual_queue : timer_queue {
    manual_queue() { set_clock(queue_clock); }
    void wake() override {}
};

// The shaping tick wakes the program only while it has a call to serve: an
// open port without one gets the 55 ms tick alone; a PPP call's connect
// registers the 10 ms tick, which serves it every 10 ms and stops itself at
// its first run after the call.
TEST_F(cts_port_fixture, the_shaping_tick_runs_only_beside_a_connected_ppp_call)
{
    manual_queue queue, save_queue;
    port_ticks_set_queue(&queue);
    port_ticks_set_clock(ticks_clock);
    state_save_set_queue(&save_queue);
    auto registered = [&](timer_callback t) { return timer_find(&queue, t, nullptr) != nullptr; };
    auto pass_after = [&](uint32_t ms) {
        queue_ms += ms;
        clock.advance_ms(ms);
        queue.run_due();
    };
    {
        win_mutex_guard g;
        timers_start();
    }
    EXPECT_TRUE(registered(tick55));
    EXPECT_FALSE(registered(tick10)) << "an open port without a call";
    pass_after(110);
    EXPECT_FALSE(registered(tick10));

    // A call without PPP inspection has nothing for the shaping.
    dial_and_connect();
    EXPECT_FALSE(registered(tick10)) << "a call without PPP inspection";
    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    ASSERT_FALSE(p->connected);

    type("ATS75=1\r");
    drained();
    dial_and_connect();
    ASSERT_TRUE(ppp_runs(p));
    EXPECT_TRUE(registered(tick10)) << "the connect of a PPP call";
    cts_state *c = cts_of(p);
    ASSERT_NE(c, nullptr);
    pass_after(10);
    EXPECT_EQ(c->next_housekeeping, uint64_t(clock.now) + clock.frequency * 5) << "the tick served the call";
    const uint64_t after_first = c->next_housekeeping;
    pass_after(10);
    EXPECT_EQ(c->next_housekeeping, after_first) << "within 5 s no housekeeping";
    EXPECT_TRUE(registered(tick10));

    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    ASSERT_FALSE(p->connected);
    EXPECT_TRUE(registered(tick10)) << "until its next run";
    pass_after(10);
    EXPECT_FALSE(registered(tick10)) << "the tick found nothing to serve";
    EXPECT_TRUE(registered(tick55));

    // A port that comes to want the tick without a connect gets it from the
    // next 55 ms tick.
    p->connected = 1;
    ppp_link_of(p)->mode = 1;
    pass_after(55);
    EXPECT_TRUE(registered(tick10));
    p->connected = 0;
    ppp_link_of(p)->mode = 0;
    pass_after(10);
    EXPECT_FALSE(registered(tick10));

    timers_stop_wait();
    EXPECT_FALSE(registered(tick55));
    port_ticks_set_queue(nullptr);
    port_ticks_set_clock(nullptr);
    state_save_set_queue(nullptr);
}

TEST_F(cts_port_fixture, shaping_values_by_number)
{
    cts_state *c = cts_of(p);
    ASSERT_NE(c, nullptr);
    struct value_case {
        uint32_t id, value;
    } const none[] = {{4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {11, 1}};
    for (const value_case &v : none)
        EXPECT_EQ(value(v.id), v.value) << v.id;

    // Settings that make transmit shaping possible, receive shaping not.
    c->version = 2;
    c->tx_low = 10000;
    c->tx_high = 20000;
    c->ping_delay = 30000;
    c->rx_bandwidth = 5000;
    strcpy(c->section, "cts-isdn-bob");
    EXPECT_TRUE(set_port_or_budget_value(0, 5, 1));
    EXPECT_TRUE(set_port_or_budget_value(0, 4, 1));
    const value_case on[] = {{4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 2}};
    for (const value_case &v : on)
        EXPECT_EQ(value(v.id), v.value) << v.id;
    EXPECT_EQ(c->tx_bandwidth, 10300u);
    EXPECT_EQ(c->tx_credit_max, int32_t(20000 * cts_burst_ms / 1000));
    EXPECT_TRUE(set_port_or_budget_value(0, 5, 0));
    EXPECT_EQ(value(5), 0u);

    wchar_t name[40];
    EXPECT_TRUE(query_port_record(9, 0, name, sizeof name));
    EXPECT_STREQ(name, L"cts-isdn-bob");
    EXPECT_TRUE(query_port_record(9, 0, name, 10));
    EXPECT_STREQ(name, L"cts-");
    EXPECT_FALSE(query_port_record(9, 5, name, sizeof name));

    // No PPP inspection (-K3): no shaping values.
    param_cfg.ppp_inspect = 0;
    uint32_t v = 4;
    EXPECT_FALSE(query_port_value(&v, 0));
    EXPECT_FALSE(set_port_or_budget_value(0, 5, 1));
    param_cfg.ppp_inspect = 1;
}

} // namespace
