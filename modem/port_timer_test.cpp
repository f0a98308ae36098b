// The port timer on one port's call, through the real binding, receive
// thread and dispatcher against the in-process exchange: the budget time of
// a call that waits for its PPP login, the program's traffic totals, and a
// DSL connection's clearing that no CAPI timer repeats.
#include "modem/port_timer.h"

#include "capi/capi_messages.h"
#include "lib/log_test_support.h"
#include "modem/call_control.h"
#include "modem/call_test_exchange.h"
#include "modem/data_path.h"
#include "modem/ether_call.h"
#include "modem/port.h"
#include "modem/ppp_port.h"
#include "ppp/ppp_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace call_testing;

TEST_F(call_fixture, budget_time_of_a_call_waits_for_the_ppp_login_under_s75_bit_5)
{
    struct row {
        const char *what;
        const char *s75;
        bool logged_in;
        uint32_t counted;
    };
    const row rows[] = {
        {"bit 5 clear", "ATS75=384\r", false, 10},
        {"bit 5, no login yet", "ATS75=416\r", false, 0},
        {"bit 5, logged in", "ATS75=416\r", true, 10},
    };
    {
        win_mutex_guard g;
        ppp_port_create(p);
        ASSERT_TRUE(ppp_link_of(p));
    }
    for (const row &r : rows) {
        type(r.s75);
        dial_and_connect();
        {
            win_mutex_guard g;
            ppp_link_of(p)->auth_done = r.logged_in;
        }
        ticks(10);
        EXPECT_EQ(p->budget_ticks, r.counted) << r.what;
        EXPECT_EQ(p->online_ticks, 10u) << r.what << ": online time counts regardless";
        {
            win_mutex_guard g;
            disco(p, 1, "ATH0");
        }
        drained();
        ASSERT_FALSE(p->call_active) << r.what;
        out();
    }
    win_mutex_guard g;
    ppp_port_destroy(p);
}

TEST_F(call_fixture, traffic_totals_and_online_time_of_the_program)
{
    dial_and_connect();
    out();
    ticks(1);
    const program_totals before = port_timer_totals();
    std::string data(3000, 'x');
    {
        win_mutex_guard g;
        ASSERT_EQ(port_write_app_data(p, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size())),
                  uint32_t(data.size()));
    }
    drained();
    ASSERT_EQ(out().size(), data.size()) << "the exchange echoes";
    ticks(5);
    program_totals t = port_timer_totals();
    EXPECT_EQ(t.rx_bytes - before.rx_bytes, data.size());
    EXPECT_EQ(t.tx_bytes - before.tx_bytes, data.size());
    EXPECT_EQ(t.online_ticks - before.online_ticks, 5u);
    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    ASSERT_FALSE(p->connected);
    ticks(7);
    const program_totals idle = port_timer_totals();
    EXPECT_EQ(idle.online_ticks, t.online_ticks) << "no port connected: the online time stands";
    EXPECT_EQ(idle.rx_bytes, t.rx_bytes);
    EXPECT_EQ(idle.tx_bytes, t.tx_bytes);

    // The next call's bytes add to those of the first.
    out();
    dial_and_connect();
    {
        win_mutex_guard g;
        ASSERT_EQ(port_write_app_data(p, reinterpret_cast<const uint8_t *>(data.data()), 1000u), 1000u);
    }
    drained();
    out();
    ticks(2);
    t = port_timer_totals();
    EXPECT_EQ(t.rx_bytes - before.rx_bytes, data.size() + 1000);
    EXPECT_EQ(t.tx_bytes - before.tx_bytes, data.size() + 1000);
}

TEST_F(call_fixture, a_dsl_connection_being_cleared_repeats_no_capi_request)
{
    // Hung up while the DSL connection came up: the adapter ends it when
    // its connect indication arrives, however long that takes.
    {
        win_mutex_guard g;
        p->call_active = 1;
        p->eth_line = 1;
        EtherDisco(p);
        ASSERT_EQ(p->clearing, 1);
    }
    const size_t before = kinds.size();
    log_testing::log_capture cap;
    ticks(500);
    drained();
    EXPECT_FALSE(cap.has("!d_timer: disconnect"));
    EXPECT_FALSE(cap.has("!b3_timer: disconnect"));
    EXPECT_FALSE(cap.has("!STOP!"));
    EXPECT_EQ(std::count(kinds.begin() + long(before), kinds.end(), uint8_t(capi_disconnect)), 0);
    EXPECT_TRUE(p->call_active) << "the call waits for its adapter";
    win_mutex_guard g;
    p->eth_line = 0;
    p->call_active = 0;
    p->clearing = 0;
}

} // namespace
