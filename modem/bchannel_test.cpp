// The B-channel data path of one port's call through the real binding,
// receive thread and dispatcher against the in-process exchange: what a
// received block delivers to the application.
#include "modem/bchannel.h"

#include "modem/call_test_exchange.h"
#include "modem/call_control.h"
#include "modem/param_switches.h"
#include "modem/port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace call_testing;

TEST_F(call_fixture, a_received_block_longer_than_the_b2_frame_length_is_cut_to_it)
{
    dial_and_connect();
    out();
    // -B100: a CAPI that hands over more than the registered block size
    // delivers no more than a block of it.
    param_cfg.b2_frame_len = 100;
    bytes &block = lib.data_blocks.emplace_back(300);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t('a' + i % 26);
    indicate_b3(block, 0x300);
    drained();
    EXPECT_EQ(out(), std::string(block.begin(), block.begin() + 100));
    EXPECT_EQ(p->rx_bytes, 300u) << "the call counts what came";
}

TEST_F(call_fixture, the_application_sending_ends_the_receive_hold)
{
    dial_and_connect();
    out();
    {
        // The hold after CONNECT (S10 bit 10) with the CONNECT line gone.
        win_mutex_guard g;
        p->rx_chunk_on = 19;
        p->rx_chunk = 0;
    }
    bytes &block = lib.data_blocks.emplace_back(7, uint8_t('g'));
    indicate_b3(block, 0x300);
    drained();
    EXPECT_EQ(driver.read, "") << "held back";
    {
        // (Under the lock: the echo of the write comes after the checks.)
        win_mutex_guard g;
        EXPECT_EQ(write_app("hello"), 5u);
        EXPECT_EQ(p->rx_chunk_on, 0);
        EXPECT_EQ(driver.read, "ggggggg") << "what waited goes to the application";
    }
    drained();
    EXPECT_EQ(out(), "ggggggghello") << "then the echo follows without a hold";
}

// Received blocks still held back when a call ends go with it: their
// connection is gone (after a CAPI unload their memory too), so they are
// neither delivered nor answered later, and the next call on the port
// delivers its own data at once.
TEST_F(call_fixture, received_blocks_held_back_at_a_call_end_go_with_the_call)
{
    dial_and_connect();
    out();
    driver.reading = false;
    // Eight blocks fill the ring of 16384 bytes but for 384; the ninth's
    // rest and the tenth wait unanswered.
    for (int i = 0; i < 10; ++i)
        indicate_b3(lib.data_blocks.emplace_back(2000, uint8_t('a' + i)), uint16_t(0x300 + i));
    drained();
    {
        win_mutex_guard g;
        ASSERT_EQ(b3_held(p), 2u);
        capi_calls_end();
        EXPECT_EQ(b3_held(p), 0u);
        p->disc_cause = 0;
    }
    out();
    driver.reading = true;
    dial_and_connect();
    const std::string connect = out();
    EXPECT_EQ(connect.find("iiii"), std::string::npos) << "the last call's data";
    EXPECT_EQ(connect.find("jjjj"), std::string::npos) << "the last call's data";
    EXPECT_EQ(write_app("fresh"), 5u);
    drained();
    ticks(1);
    EXPECT_EQ(out(), "fresh");
}

} // namespace
