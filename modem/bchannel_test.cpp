// The B-channel data path of one port's call through the real binding,
// receive thread and dispatcher against the in-process exchange: what a
// received block delivers to the application.
#include "modem/bchannel.h"

#include "modem/call_test_exchange.h"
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

} // namespace
