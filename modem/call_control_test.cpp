// One outgoing call of a port through the real binding, receive thread and
// dispatcher, against an in-process exchange behind the CAPI entry points:
// ATD gives CONNECT after S12 ticks, data is echoed through the window, and
// the call ends by DTR drop, by the far end, or by the clearing timers when
// the exchange withholds its answers.
#include "modem/call_test_exchange.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_test_library.h"
#include "lib/log_test_support.h"
#include "modem/at_command.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/port_test_support.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace call_testing;

TEST_F(call_fixture, dial_connects_after_s12_ticks)
{
    type("ATS12=5D123\r");
    drained();
    EXPECT_EQ(kinds, (std::vector<uint8_t>{capi_listen, capi_connect, capi_connect_b3}));
    EXPECT_TRUE(p->connected);
    ticks(5);
    std::string before = out();
    EXPECT_EQ(before.find("CONNECT"), std::string::npos) << before;
    EXPECT_FALSE(p->line_state & ls_dcd);
    ticks(2);
    std::string after = out();
    EXPECT_NE(after.find("CONNECT"), std::string::npos) << after;
    EXPECT_TRUE(p->line_state & ls_dcd);
    EXPECT_FALSE(p->command_mode);
}

TEST_F(call_fixture, data_goes_out_within_the_window_and_comes_back)
{
    dial_and_connect();
    out();
    std::string data(5000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    {
        win_mutex_guard g;
        EXPECT_EQ(port_write_app_data(p, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size())),
                  uint32_t(data.size()));
    }
    drained();
    EXPECT_EQ(out(), data);
    win_mutex_guard g;
    EXPECT_EQ(p->tx_count, 0u);
    EXPECT_EQ(p->win_count, 0u);
    EXPECT_EQ(p->tx_bytes, data.size());
}

TEST_F(call_fixture, dtr_drop_clears_the_call)
{
    dial_and_connect();
    out();
    {
        log_testing::log_capture cap;
        {
            win_mutex_guard g;
            port_dtr_changed(p, false);
        }
        drained();
        EXPECT_TRUE(cap.has("DTRD"));
    }
    EXPECT_EQ(kinds.back(), capi_disconnect);
    EXPECT_EQ(kinds[kinds.size() - 2], capi_disconnect_b3);
    EXPECT_NE(out().find("NO CARRIER"), std::string::npos);
    EXPECT_EQ(p->disc_cause, 2);
    EXPECT_FALSE(p->call_active);
    EXPECT_FALSE(p->line_state & ls_dcd);
}

TEST_F(call_fixture, far_end_clears)
{
    dial_and_connect();
    out();
    post(capi_message(capi_disconnect_b3, capi_ind, 0x200, ncci, {0x90, 0x34, 0}));
    drained();
    EXPECT_EQ(kinds.back(), capi_disconnect) << "the B3 end is followed by DISCONNECT_REQ";
    EXPECT_NE(out().find("NO CARRIER"), std::string::npos);
    EXPECT_EQ(p->disc_cause, 1);
    EXPECT_FALSE(p->call_active);
}

TEST_F(call_fixture, withheld_clearing_answers_end_in_the_emergency_stop)
{
    dial_and_connect();
    out();
    mode.answer_b3_clearing = false;
    mode.answer_clearing = false;
    log_testing::log_capture cap;
    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    ticks(40);
    EXPECT_TRUE(cap.has("!b3_timer: disconnect"));
    ticks(400);
    drained();
    EXPECT_TRUE(cap.has("!d_timer: disconnect"));
    EXPECT_TRUE(cap.has("!STOP! - Emergency Stop"));
    EXPECT_NE(out().find("NO CARRIER"), std::string::npos);
    EXPECT_FALSE(p->call_active);
    EXPECT_EQ(p->disc_cause, 3) << "the first cause of the call stays";
}

} // namespace
