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
#include "modem/call_dial.h"
#include "modem/call_timers.h"
#include "modem/data_path.h"
#include "modem/port_test_support.h"
#include "modem/ppp_port.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"

#include <gtest/gtest.h>

#include <cstring>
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
    EXPECT_EQ(write_app(data), uint32_t(data.size()));
    drained();
    EXPECT_EQ(out(), data);
    win_mutex_guard g;
    EXPECT_EQ(p->tx_count, 0u);
    EXPECT_EQ(p->win_count, 0u);
    EXPECT_EQ(p->tx_bytes, data.size());
}

// The end of a call takes what it left in the transmit ring with it: the
// block in flight whose confirmation never came and the bytes not yet sent.
// CTS is on again for the command mode, and the next call carries only its
// own data.
TEST_F(call_fixture, a_call_end_leaves_nothing_in_the_transmit_ring)
{
    {
        win_mutex_guard g;
        p->tx_size = 4000;
    }
    dial_and_connect();
    out();
    mode.confirm_data = false;
    EXPECT_EQ(write_app(std::string(3000, 'o')), 3000u);
    drained();
    {
        win_mutex_guard g;
        EXPECT_GT(p->tx_inflight, 0u);
        EXPECT_FALSE(p->line_state & ls_cts) << "three quarters of the ring";
    }
    post(capi_message(capi_disconnect_b3, capi_ind, 0x200, ncci, {0x90, 0x34, 0}));
    drained();
    EXPECT_NE(out().find("NO CARRIER"), std::string::npos);
    {
        win_mutex_guard g;
        EXPECT_EQ(p->tx_count, 0u);
        EXPECT_EQ(p->tx_inflight, 0u);
        EXPECT_EQ(p->win_count, 0u);
        EXPECT_TRUE(p->line_state & ls_cts);
        EXPECT_TRUE(p->msr_sent & ls_cts) << "the driver has CTS on";
        EXPECT_TRUE(p->line_state & ls_tx_empty);
    }
    mode.confirm_data = true;
    const size_t before = lib.data_blocks.size();
    dial_and_connect();
    out();
    EXPECT_EQ(write_app("the next call"), 13u);
    drained();
    std::string carried;
    for (size_t i = before; i < lib.data_blocks.size(); ++i)
        carried.append(lib.data_blocks[i].begin(), lib.data_blocks[i].end());
    EXPECT_EQ(carried, "the next call");
    EXPECT_EQ(out(), "the next call");
}

// A call that ends while the receive hold after CONNECT (S10 bit 10) runs
// ends the hold with it: what waited, NO CARRIER last, reaches the
// application at once, not after the hold's ticks.
TEST_F(call_fixture, a_call_end_ends_the_receive_hold)
{
    dial_and_connect();
    out();
    {
        win_mutex_guard g;
        p->rx_chunk_on = 19;
        p->rx_chunk = 0;
    }
    indicate_b3(lib.data_blocks.emplace_back(5, uint8_t('d')), 0x300);
    drained();
    EXPECT_EQ(driver.read, "") << "held back";
    post(capi_message(capi_disconnect_b3, capi_ind, 0x200, ncci, {0x90, 0x34, 0}));
    drained();
    win_mutex_guard g;
    EXPECT_EQ(p->rx_chunk_on, 0);
    EXPECT_EQ(driver.read, "ddddd\r\nNO CARRIER\r\n");
}

// The data dump of the D channel (S75 bit 64) reads a block only when its
// memory can be read: a bad pointer from CAPI is logged, the block answered
// and dropped, and the call goes on.
TEST_F(call_fixture, the_d_channel_dump_skips_an_unreadable_block)
{
    dial_and_connect();
    out();
    {
        win_mutex_guard g;
        p->sreg[75] |= 0x40;
    }
    void *reserved = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    log_testing::log_capture cap;
    lib.requests.clear();
    indicate_b3_at(uintptr_t(reserved), 300, 0x140);
    drained();
    EXPECT_TRUE(cap.has("D CHANNEL: memory access failure"));
    EXPECT_FALSE(cap.has("D CHANNEL:\n"));
    bool answered = false;
    for (const bytes &m : lib.requests)
        answered |= m[4] == capi_data_b3 && m[5] == capi_resp && capi_get16(m.data() + 6) == 0x140;
    EXPECT_TRUE(answered) << "the block is answered";
    VirtualFree(reserved, 0, MEM_RELEASE);
    // A readable block is dumped and delivered.
    const bytes good = {'o', 'k'};
    indicate_b3(good, 0x141);
    drained();
    EXPECT_TRUE(cap.has("D CHANNEL:\n6f 6b\n"));
    EXPECT_EQ(out(), "ok");
    EXPECT_TRUE(p->connected);
}

// An AT command that asks for a new listen while the library is bound but
// the application not registered (before the first registration, after a
// release) sends nothing to CAPI: there is no application number to send
// under. The registration then listens with its own number.
TEST_F(call_fixture, commands_send_nothing_while_no_application_is_registered)
{
    ASSERT_FALSE(capi_registered());
    lib.requests.clear();
    // (Typing runs the command at once: nothing waits for the receive
    // thread, which waits for nothing while no application is registered.)
    type("ATS107=1\r");
    EXPECT_EQ(out(), "ATS107=1\r\r\nOK\r\n");
    EXPECT_TRUE(lib.requests.empty()) << "a message went out under application number 0";
    dial_and_connect();
    ASSERT_FALSE(lib.requests.empty());
    EXPECT_EQ(lib.requests[0][4], capi_listen);
    EXPECT_EQ(capi_get16(lib.requests[0].data() + 2), 1u) << "the listen carries the registered number";
    {
        win_mutex_guard g;
        disco(p, 1, "ATH0");
    }
    drained();
    out();
    {
        win_mutex_guard g;
        API_RELEASE();
    }
    drained();
    lib.requests.clear();
    type("ATS107=0\r");
    EXPECT_EQ(out(), "ATS107=0\r\r\nOK\r\n");
    EXPECT_TRUE(lib.requests.empty()) << "a message went out under the released number";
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

TEST_F(call_fixture, a_charged_call_that_ends_before_its_connect_result_gives_it_first)
{
    // S12 holds the CONNECT result back; the far end clears before it is
    // due. With charge units the call was a connection the application
    // hears of; without, it ends with NO CARRIER alone. The status query
    // tells of it either way.
    struct row {
        uint8_t units;
        bool connect;
    } const rows[] = {{0, false}, {3, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(int(r.units));
        {
            win_mutex_guard g;
            status_query_port = nullptr;
        }
        type("ATS12=50D123\r");
        drained();
        ASSERT_TRUE(p->connected);
        if (r.units)
            post(capi_message(capi_info, capi_ind, 0x300, plci, {0x00, 0x40, 4, r.units, 0, 0, 0}));
        post(capi_message(capi_disconnect_b3, capi_ind, 0x200, ncci, {0x90, 0x34, 0}));
        drained();
        const std::string got = out();
        const size_t connect = got.find("CONNECT"), no_carrier = got.find("NO CARRIER");
        ASSERT_NE(no_carrier, std::string::npos) << got;
        EXPECT_EQ(connect != std::string::npos, r.connect) << got;
        if (r.connect)
            EXPECT_LT(connect, no_carrier) << got;
        win_mutex_guard g;
        EXPECT_FALSE(p->line_state & ls_dcd) << "DCD follows the call (AT&C1)";
        EXPECT_EQ(status_query_port, p);
    }
}

// The monitor's call state through the phases of a call: the exchange
// stops answering at the phase that a row looks at.
TEST_F(call_fixture, the_monitor_state_follows_the_call)
{
    struct row {
        const char *phase;
        exchange_mode m;
        bool hang_up;
        uint32_t want;
    };
    auto with = [](auto set) {
        exchange_mode m;
        set(m);
        return m;
    };
    const row rows[] = {
        {"calling out", with([](exchange_mode &m) { m.connect_active = false; }), false, 1},
        {"D channel connected", with([](exchange_mode &m) { m.answer_b3 = false; }), false, 3},
        {"connected", exchange_mode{}, false, 4},
        {"clearing the B3 connection", with([](exchange_mode &m) { m.answer_b3_clearing = false; }), true, 5},
        {"clearing the call after its B3 connection", with([](exchange_mode &m) { m.answer_clearing = false; }), true,
         6},
        {"clearing the call before its B3 connection",
         with([](exchange_mode &m) {
             m.answer_b3 = false;
             m.answer_clearing = false;
         }),
         true, 6},
    };
    for (const row &r : rows) {
        mode = r.m;
        type("ATS12=0D123\r");
        drained();
        if (r.hang_up) {
            win_mutex_guard g;
            disco(p, 1, "ATH0");
        }
        drained();
        {
            win_mutex_guard g;
            EXPECT_EQ(p->online_state, r.want) << r.phase;
            // The call ends as the emergency stop ends it.
            capi_calls_end();
            EXPECT_EQ(p->online_state, 0u) << r.phase << ": idle after the end";
            p->disc_cause = 0;
        }
        out();
    }
}

// An outgoing call's set-up starts the hold-off before a channel may join
// it from S69 (seconds in ticks); without S69 there is none.
TEST_F(call_fixture, the_call_set_up_starts_the_channel_hold_off)
{
    mode.connect_active = false;
    const struct {
        const char *s69;
        int32_t ticks;
    } rows[] = {{"10", 182}, {"0", 0}};
    for (const auto &r : rows) {
        type(std::string("ATS69=") + r.s69 + "D123\r");
        drained();
        win_mutex_guard g;
        EXPECT_EQ(p->bundle.holdoff, r.ticks) << "S69=" << r.s69;
        capi_calls_end();
        p->disc_cause = 0;
    }
    out();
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

// A call that the controller refuses in its CONNECT_CONF (B2 7 missing
// from its profile) ends with its ERROR (the plain line, then the one with
// the cause, as for every ERROR with a detail), and the port is a fresh one:
// it answers AT, also after a DTR drop.
TEST_F(call_fixture, call_refused_in_its_confirmation_leaves_a_fresh_port)
{
    mode.connect_info = 0x3002;
    type("ATS100=7S101=7S102=7\r");
    drained();
    out();
    type("ATD1\r");
    drained();
    EXPECT_EQ(out(), "ATD1\r\r\nERROR\r\nERROR/CAUSE=3002\r\n");
    EXPECT_EQ(p->dial_abort, 0);
    EXPECT_FALSE(p->call_active);
    type("AT\r");
    drained();
    EXPECT_EQ(out(), "AT\r\r\nOK\r\n");
    {
        win_mutex_guard g;
        port_dtr_changed(p, false);
        port_dtr_changed(p, true);
    }
    type("AT\r");
    drained();
    EXPECT_EQ(out(), "AT\r\r\nOK\r\n");
}

// The videotext service sets greet the centre at connect with a block of
// their own (set 9 with the login numbers); other calls send nothing. The
// block's confirmation leaves the window to the application's data.
TEST_F(call_fixture, videotext_sets_send_their_block_at_connect)
{
    const std::string header("\x01\x00\x45\x47\x60", 5);
    struct {
        const char *service;
        std::string block;
    } const cases[] = {
        {"B6", header},
        {"B9", header + "000000000000\r01\r"},
        {"B0", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        lib.data_blocks.clear();
        log_testing::log_capture cap;
        type(std::string("AT") + c.service + "S12=0S19=2D123\r");
        drained();
        ASSERT_TRUE(p->connected);
        EXPECT_TRUE(cap.has("Port 0 connected to 123\n")) << cap.text();
        EXPECT_TRUE(cap.has("Inactivity timers: total=120 secs, rx=off, tx=off\n")) << cap.text();
        if (c.block.empty()) {
            EXPECT_TRUE(lib.data_blocks.empty());
        } else {
            ASSERT_EQ(lib.data_blocks.size(), 1u);
            EXPECT_EQ(std::string(lib.data_blocks[0].begin(), lib.data_blocks[0].end()), c.block);
        }
        // The far end's echo reaches the application without the block's
        // 1,0 header, as every block of a videotext call does (the framed
        // data of such a call is carried end to end in videotext_e2e).
        const std::string echo = c.block.empty() ? c.block : c.block.substr(2);
        std::string got = out();
        EXPECT_NE(got.find("CONNECT"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.size() - echo.size()), echo) << "the far end's echo";
        if (c.block.empty()) {
            std::string data(3000, 'd');
            EXPECT_EQ(write_app(data), uint32_t(data.size()));
            drained();
            EXPECT_EQ(out(), data);
        }
        {
            win_mutex_guard g;
            EXPECT_EQ(p->win_count, 0u);
            EXPECT_EQ(p->conf_skip, 0u);
            disco(p, 1, "ATH0");
        }
        drained();
        out();
        type("AT&F\r");
        drained();
        out();
    }
}

// With S75 bit 9 a dial to the number that another port dialled less than
// 180 ticks ago, while that port carries PPP, ends at once: the second link
// of a dial-up program's multilink bundle.
TEST_F(call_fixture, multilink_guard_blocks_a_second_link_to_the_same_number)
{
    port *q = port_table[1];
    struct {
        uint16_t s75;
        const char *other_number;
        uint32_t other_online;
        bool other_ppp;
        bool blocked;
    } const cases[] = {
        {0x201, "123", 10, true, true},
        {0x201, "123", 179, true, true},
        {0x201, "123", 180, true, false},
        {0x201, "1234", 10, true, false},
        {0x201, "12", 10, true, false},
        {0x201, "123", 10, false, false},
        {0x001, "123", 10, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.other_number) + " " + std::to_string(c.other_online) + " " +
                     std::to_string(c.s75));
        {
            win_mutex_guard g;
            ppp_port_create(q);
            strcpy(q->dial_number[0], c.other_number);
            q->dial_number_len[0] = int32_t(strlen(c.other_number));
            q->sreg[75] = c.other_ppp ? 1 : 0;
            ppp_port_connected(q);
            q->online_ticks = c.other_online;
        }
        kinds.clear();
        log_testing::log_capture cap;
        type("ATS75=" + std::to_string(c.s75) + "S12=0D123\r");
        drained();
        std::string got = out();
        EXPECT_EQ(cap.has("multilink connect blocked\n"), c.blocked) << cap.text();
        if (c.blocked) {
            EXPECT_EQ(got, "ATS75=" + std::to_string(c.s75) + "S12=0D123\r\r\nNO CARRIER\r\n");
            EXPECT_EQ(kinds, std::vector<uint8_t>{}) << "no CONNECT_REQ";
            EXPECT_FALSE(p->call_active);
        } else {
            EXPECT_NE(got.find("CONNECT"), std::string::npos) << got;
            {
                win_mutex_guard g;
                disco(p, 1, "ATH0");
            }
            drained();
            out();
        }
        win_mutex_guard g;
        ppp_port_disconnected(q);
        ppp_port_destroy(q);
    }
}

// An idle PPP call with S75 bit 11 is ended by the dial-up program (the
// desktop's hang-up), which is asked again every 180 ticks while the call
// stays; without the bit, or without PPP, the port clears the call itself.
std::vector<std::string> hangups;
void record_hangup(uint32_t index, const char *tag)
{
    hangups.push_back(std::to_string(index) + " " + tag);
}

TEST_F(call_fixture, idle_ppp_calls_end_through_the_dial_up_hang_up)
{
    struct {
        const char *s75;
        bool ppp, through_dial_up;
    } const cases[] = {{"2049", true, true}, {"1", true, false}, {"2048", false, false}};
    idle_hangup_hook = record_hangup;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s75);
        hangups.clear();
        {
            win_mutex_guard g;
            ppp_port_create(p);
        }
        // S19 2 s (S74 bit 7: seconds), 36 ticks.
        type(std::string("ATS74=128S19=2S75=") + c.s75 + "S12=0D123\r");
        drained();
        ASSERT_TRUE(p->connected);
        EXPECT_EQ(ppp_runs(p), c.ppp);
        kinds.clear();
        ticks(35);
        EXPECT_TRUE(hangups.empty());
        EXPECT_TRUE(kinds.empty());
        ticks(1);
        drained();
        if (c.through_dial_up) {
            EXPECT_EQ(hangups, std::vector<std::string>{"0 InAc"});
            EXPECT_TRUE(p->connected) << "the dial-up program ends the call";
            EXPECT_EQ(p->disc_cause, 7);
            ticks(179);
            EXPECT_EQ(hangups.size(), 1u);
            ticks(1);
            EXPECT_EQ(hangups, (std::vector<std::string>{"0 InAc", "0 InAc"}));
            {
                win_mutex_guard g;
                disco(p, 1, "ATH0");
            }
            drained();
        } else {
            EXPECT_TRUE(hangups.empty());
            EXPECT_FALSE(p->connected);
            EXPECT_EQ(p->disc_cause, 7);
        }
        EXPECT_NE(out().find("NO CARRIER"), std::string::npos);
        win_mutex_guard g;
        ppp_port_destroy(p);
    }
    idle_hangup_hook = nullptr;
}

// Which ends of a call open the automatic report: any CAPI reason or
// disconnect cause off the ordinary lists does.
TEST(call_end, ordinary_reasons_and_causes_open_no_report)
{
    struct {
        uint16_t reason;
        uint8_t cause;
        bool ordinary;
    } const cases[] = {
        {0, 0, true},          // the dial's own end
        {0x3490, 1, true},     // normal clearing by the far end
        {0x3410, 1, true},     // the same without the extension bit
        {0x3491, 0, true},     // busy
        {0x3411, 0, true},     // busy without the extension bit
        {0x349F, 12, true},    // ATH
        {0, 10, false},        // a key while dialling
        {0, 2, true},          // DTR drop
        {0, 7, true},          // inactivity
        {0, 18, true},         // port close
        {0, 34, true},         // time budget
        {0x6001, 0, true},     // the user blocked a warned number
        {0x60FF, 36, true},    // Terminate-Request
        {0x3500, 21, true},    // the status window's hang-up
        {0x3509, 24, true},    // host congested
        {0x3495, 1, false},    // call rejected
        {0x3415, 1, false},    // the same without the extension bit
        {0x3301, 1, false},    // a layer-1 error
        {0x3002, 0, false},    // a refused request
        {0, 3, false},         // the B3 clearing timed out
        {0, 5, false},         // CAPI reset
        {0, 14, false},        // CAPI error
        {0, 27, false},        // no DSL device
        {0, 28, false},        // no network card
        {0, 37, false},        // authentication failed
        {0x3490, 14, false},   // an ordinary reason does not make up for the cause
        {0x3490, 40, false},   // a cause beyond the table
    };
    for (const auto &c : cases)
        EXPECT_EQ(call_end_ordinary(c.reason, c.cause), c.ordinary)
            << std::hex << c.reason << " " << std::dec << int(c.cause);
}

} // namespace
