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

} // namespace
