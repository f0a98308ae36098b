// The B-channel data path of one channel (see modem/bchannel.h): blocks from
// the transmit ring go out as DATA_B3_REQ within the window, confirmations
// free the window in order, received blocks go into the receive ring or are
// held back unanswered while it is full (the flow control toward the
// network).
//
// Threads: under win_mutex.
#include "modem/bchannel.h"

#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_messages.h"
#include "capi/incoming_call.h"
#include "lib/mem_probe.h"
#include "modem/at_command.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/port.h"
#include "modem/remote_config.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t held_max = 8;
// DATA_B3 flags: more data of the same frame follows.
constexpr uint32_t capi_flag_more_data = 0x0002;

// Copies what the receive ring takes of data[0, n): the bytes taken. With
// PPP inspection the block is one frame for the PPP receive path, taken
// whole.
uint32_t deliver(port *p, const uint8_t *data, uint32_t n, bool more_follows)
{
    if (!p->is_open || !p->rx_buf || !p->rx_size)
        return n; // nobody reads: dropped
    if (ppp_runs(p)) {
        ppp_port_from_line(p, data, n, more_follows);
        return n;
    }
    uint32_t room = p->rx_size - p->rx_count;
    uint32_t take = std::min(room, n);
    uint8_t mask = p->data_bits && p->data_bits < 8 ? uint8_t((1u << p->data_bits) - 1) : 0xFF;
    uint32_t wr = (p->rx_rd + p->rx_count) % p->rx_size;
    for (uint32_t i = 0; i < take; ++i) {
        p->rx_buf[wr] = uint8_t(data[i] & mask);
        wr = wr + 1 == p->rx_size ? 0 : wr + 1;
    }
    p->rx_count += take;
    return take;
}

void rx_commit(port *p)
{
    if (p->rx_count) {
        p->line_state |= ls_rx_waiting;
        vxd_put_rx(p);
    }
}

} // namespace

bool b3_send_next(port *main)
{
    port *p = main;
    if (p->clearing || !p->connected || !p->tx_count || !p->ncci_valid)
        return false;
    uint32_t block = p->sreg[28] > p->sreg[29] ? uint32_t(p->sreg[28] - p->sreg[29]) : 1;
    if (p->block_max && p->block_max < block)
        block = p->block_max;
    uint32_t window = p->win_size ? std::min<uint32_t>(p->win_size, 32) : 1;
    bool sent = false;
    while (p->tx_inflight < p->tx_count && p->win_count < window) {
        uint32_t unsent = p->tx_count - p->tx_inflight;
        uint32_t start = (p->tx_rd + p->tx_inflight) % p->tx_size;
        uint32_t to_end = p->tx_size - start;
        uint32_t n = std::min({unsent, to_end, block});
        // With a block in flight a short rest waits for more data (not
        // with PPP inspection: each frame goes out as its own block).
        if (p->win_count && n < std::min(block, to_end) && p->sreg[16] != 255 && !ppp_runs(p))
            break;
        if (!n)
            break;
        p->tx_bytes += n;
        ++p->tx_blocks;
        p->tx_biggest = std::max(p->tx_biggest, n);
        p->tx_inflight += n;
        p->win_sizes[(p->win_first + p->win_count) % 32] = uint16_t(n);
        ++p->win_count;
        capi_data_b3_req(p, n, p->tx_buf + start);
        sent = true;
    }
    return sent;
}

void b3_data_conf(port *p, uint16_t)
{
    if (p->conf_skip) {
        --p->conf_skip;
        return;
    }
    if (!p->win_count)
        return;
    uint32_t n = p->win_sizes[p->win_first];
    p->win_first = (p->win_first + 1) % 32;
    --p->win_count;
    n = std::min(n, p->tx_inflight);
    p->tx_inflight -= n;
    p->tx_count -= std::min(n, p->tx_count);
    p->tx_rd = p->tx_size ? (p->tx_rd + n) % p->tx_size : 0;
    p->line_state |= ls_tx_space;
    if (p->tx_count <= p->tx_size / 2)
        p->line_state |= ls_cts;
    vxd_tx_state(p);
    vxd_send_msr(p, true);
    if (!p->tx_count) {
        p->line_state |= ls_tx_empty;
        p->tx_rd = 0;
        vxd_tx_state(p);
    } else {
        b3_send_next(p);
    }
    ppp_port_tx_room(p);
}

void b3_data_ind(port *p, const uint8_t *data, uint32_t length, uint16_t handle, uint16_t flags)
{
    uint16_t msg_number = capi_get16(recv_msg + 6);
    // A block before the connection counted as up brings it up.
    if (!p->connected)
        port_connected(p);
    bool first = p->rx_first_block != 0;
    p->rx_first_block = 0;
    if (first && mem_probe(data, length, "b3 data") && inband_parse_id(p, data, length)) {
        // The peer's identification: answered, and an incoming call answers
        // with its own.
        capi_data_b3_resp(msg_number, p->ncci, handle);
        if (p->incoming)
            inband_send_id(p, inband_compression_switch(), 1);
        return;
    }
    if (!p->connect_given)
        port_connect_result(p);
    ++p->rx_blocks;
    p->rx_bytes += length;
    p->rx_biggest = std::max(p->rx_biggest, length);
    if (!mem_probe(data, length, "b3 data") || p->sreg[88]) {
        // Unreadable, or a supplementary service runs (S88): answered
        // without delivery.
        capi_data_b3_resp(msg_number, p->ncci, handle);
        return;
    }
    if (p == remote_config_port) {
        // The remote caller types into the target port's AT input.
        port *target = at_target_port ? at_target_port : p;
        for (uint32_t i = 0; i < length; ++i)
            mdm_input_char(target, data[i]);
        capi_data_b3_resp(msg_number, p->ncci, handle);
        return;
    }
    uint32_t taken = p->rx_held_num ? 0 : deliver(p, data, length, flags & capi_flag_more_data);
    rx_commit(p);
    if (taken == length) {
        capi_data_b3_resp(msg_number, p->ncci, handle);
        return;
    }
    if (p->rx_held_num == held_max) {
        // The oldest held block is answered and its rest lost.
        p->line_state |= ls_rx_overflow;
        b3_resp(p, 1);
    }
    uint32_t slot = (p->rx_held_first + p->rx_held_num) % held_max;
    p->rx_held[slot] = {data + taken, length - taken, handle, flags};
    p->rx_held_msgs[slot] = msg_number;
    ++p->rx_held_num;
}

uint32_t b3_resp(port *p, int release)
{
    if (!p->rx_held_num)
        return 0;
    b3_held_block &b = p->rx_held[p->rx_held_first];
    if (!release) {
        uint32_t taken = deliver(p, b.data, b.length, b.flags & capi_flag_more_data);
        b.data += taken;
        b.length -= taken;
        rx_commit(p);
        if (b.length)
            return p->rx_held_num;
    }
    capi_data_b3_resp(p->rx_held_msgs[p->rx_held_first], p->ncci, uint16_t(b.handle));
    p->rx_held_first = (p->rx_held_first + 1) % held_max;
    --p->rx_held_num;
    return p->rx_held_num;
}

void conn_unlink_channel(port *) {}
