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
#include "lib/log.h"
#include "lib/mem_probe.h"
#include "modem/at_command.h"
#include "modem/bundle.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/lzss_port.h"
#include "modem/fax_class2.h"
#include "modem/ether_call.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"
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
    if (p->fax_phase == 2 && fax_class_selected(p))
        return fax_receive_data(p, data, n); // what it leaves waits in the block
    if (lzss_port_rx_on(p))
        return lzss_port_deliver(p, data, n);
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

port *main_of(port *p)
{
    return p->main_port ? p->main_port : p;
}

// The raw service (S16 = 255) and videotext calls: every block carries a
// 2-byte header, so a short block goes out as it is and a received one
// loses its header.
bool raw_service(const port *m)
{
    return m->sreg[16] == 255 || videotext_call(m);
}

uint32_t window_of(const port *c)
{
    // The ring of block lengths holds 32: a larger window would overwrite
    // slots in flight.
    return c->win_size ? std::min<uint32_t>(c->win_size, 32) : 1;
}

static_assert(b3_flight_max >= port_max * 32, "every channel's whole window fits the flight record");

b3_flight_block &flight_at(port *m, uint32_t k)
{
    return m->flight[(m->flight_first + k) % b3_flight_max];
}

// The bytes of the oldest block go back to the application's side of the
// ring: the block's channel has a window slot more.
void window_release(port *m, const b3_flight_block &b)
{
    if (b.channel != b3_no_line && b.channel < port_max)
        if (port *c = port_table[b.channel]; c && c->win_count)
            --c->win_count;
    uint32_t n = std::min<uint32_t>(b.length, m->tx_inflight);
    m->tx_inflight -= n;
    m->tx_count -= std::min(n, m->tx_count);
    m->tx_rd = m->tx_size ? (m->tx_rd + n) % m->tx_size : 0;
    m->line_state |= ls_tx_space;
    if (m->tx_count <= m->tx_size / 2)
        m->line_state |= ls_cts;
    vxd_tx_state(m);
    vxd_send_msr(m, true);
}

// Frees the confirmed blocks at the head of the flight record, in the
// order their bytes lie in the ring: the blocks freed. A block confirmed
// before an older one (of another channel, or one that waits to go again)
// waits for it.
uint32_t release_confirmed(port *m)
{
    uint32_t freed = 0;
    while (m->flight_num && flight_at(m, 0).confirmed) {
        const b3_flight_block b = flight_at(m, 0);
        m->flight_first = (m->flight_first + 1) % b3_flight_max;
        --m->flight_num;
        window_release(m, b);
        ++freed;
    }
    return freed;
}

// The channel's oldest unconfirmed block: the one its DATA_B3_CONF is for
// (a line confirms in the order it was given the blocks; a block sent again
// lies earlier in the ring than blocks the channel had before it).
b3_flight_block *oldest_unconfirmed(port *m, const port *c)
{
    b3_flight_block *oldest = nullptr;
    for (uint32_t k = 0; k < m->flight_num; ++k) {
        b3_flight_block &b = flight_at(m, k);
        if (b.channel == c->index && !b.confirmed && (!oldest || int32_t(b.sent - oldest->sent) < 0))
            oldest = &b;
    }
    return oldest;
}

// The oldest block without a line, and where it starts in the ring.
b3_flight_block *next_resend(port *m, uint32_t &start)
{
    uint32_t at = m->tx_rd;
    for (uint32_t k = 0; k < m->flight_num; ++k) {
        b3_flight_block &b = flight_at(m, k);
        if (b.channel == b3_no_line && !b.confirmed) {
            start = m->tx_size ? at % m->tx_size : 0;
            return &b;
        }
        at += b.length;
    }
    return nullptr;
}

// The block goes on the channel's line; the next channel's turn.
void send_block(port *m, port *c, uint32_t start, uint32_t n)
{
    m->send_cursor = c->ring_next ? c->ring_next : m;
    if (c->eth_line)
        eth_send_frame(c, m->tx_buf + start, n);
    else
        capi_data_b3_req(c, n, m->tx_buf + start);
}

// One round over the ring from the send cursor: the blocks sent.
uint32_t send_round(port *m, uint32_t block)
{
    // The application sends: it has read the CONNECT line, and the receive
    // hold after it has done its work.
    if (m->rx_chunk_on > 0)
        rx_hold_end(m);
    uint32_t sent = 0;
    port *c = m->send_cursor ? m->send_cursor : m;
    for (uint32_t k = 0; k < port_max && m->tx_inflight < m->tx_count; ++k) {
        if (c->win_count >= window_of(c) || !c->ncci_valid || m->flight_num >= b3_flight_max)
            break;
        uint32_t start = 0;
        if (b3_flight_block *again = m->tx_resend ? next_resend(m, start) : nullptr) {
            // A block of an ended channel goes again, whole, before any new
            // data. It was counted when it first went out.
            uint32_t n = std::min<uint32_t>(again->length, m->tx_resend);
            m->tx_resend -= n;
            m->tx_inflight += n;
            again->channel = uint8_t(c->index);
            again->sent = m->flight_sent++;
            ++c->win_count;
            dbg_printf("b3: port %d sends again %u bytes of an ended channel\n", int(c->index), unsigned(n));
            send_block(m, c, start, n);
            ++sent;
        } else {
            uint32_t given = m->tx_inflight + m->tx_resend;
            if (given >= m->tx_count)
                break;
            uint32_t unsent = m->tx_count - given;
            start = (m->tx_rd + given) % m->tx_size;
            uint32_t to_end = m->tx_size - start;
            // With a block in flight a short rest waits for more data (not
            // with PPP inspection: each frame goes out as its own block).
            if (c->win_count && unsent < std::min(block, to_end) && !raw_service(m) && !ppp_runs(m))
                break;
            uint32_t n = std::min({unsent, to_end, block});
            if (c != m && n == 2)
                n = 1; // 2-byte blocks on an extra channel are control blocks
            if (!n)
                break;
            // A DSL line counts a PPP frame without its address and control bytes.
            uint32_t counted = c->eth_line && n >= 2 && m->tx_buf[start] == 0xFF &&
                                       m->tx_buf[(start + 1) % m->tx_size] == 0x03
                                   ? n - 2
                                   : n;
            c->tx_bytes += counted;
            if (c != m)
                m->tx_bytes += counted;
            ++m->tx_blocks;
            m->tx_biggest = std::max(m->tx_biggest, n);
            m->tx_inflight += n;
            flight_at(m, m->flight_num) = {m->flight_sent++, uint16_t(n), uint8_t(c->index), 0};
            ++m->flight_num;
            ++c->win_count;
            send_block(m, c, start, n);
            ++sent;
        }
        c = m->send_cursor;
        if (c == m)
            break; // the round is over
    }
    return sent;
}

bool change_pending(const port *m)
{
    return m->bundle.change == bundle_asked || m->bundle.change == bundle_may_proceed;
}

} // namespace

bool b3_send_next(port *main)
{
    port *m = main_of(main);
    if (m->clearing || !m->connected || !m->tx_count || !m->ncci_valid || !m->tx_size || change_pending(m))
        return false;
    uint32_t block = m->sreg[28] > m->sreg[29] ? uint32_t(m->sreg[28] - m->sreg[29]) : 1;
    if (m->block_max && m->block_max < block)
        block = m->block_max;
    if (m->eth_line && m->block_max)
        block = m->block_max; // whole frames, whatever the ISDN block size
    bool sent = false;
    for (uint32_t rounds = 0; rounds < 64 && m->tx_inflight < m->tx_count; ++rounds) {
        if (!send_round(m, block))
            break;
        sent = true;
    }
    return sent;
}

void b3_data_conf(port *p, uint16_t)
{
    port *m = main_of(p);
    if (p->conf_skip) {
        --p->conf_skip;
        return;
    }
    b3_flight_block *b = oldest_unconfirmed(m, p);
    if (!b)
        return;
    // Blocks go back to the application's side in the order they lie in
    // the ring: a confirmation that came before an older block's waits.
    b->confirmed = 1;
    if (!release_confirmed(m))
        return;
    if (!m->tx_count) {
        m->line_state |= ls_tx_empty;
        m->tx_rd = 0;
        vxd_tx_state(m);
        if (m->fax_hangup_pending) {
            // The fax document has gone out: the call ends.
            m->fax_hangup_pending = 0;
            disco(m, 1, "FHng");
        }
    } else {
        b3_send_next(m);
    }
    if (m->bundle.change == bundle_asked && !m->tx_inflight)
        m->bundle.change = bundle_may_proceed;
    ppp_port_tx_room(m);
}

namespace {

// Answers a received block: DATA_B3_RESP, or on a DSL line the driver's block.
void answer_block(port *c, uint16_t msg_number, uint16_t handle, uintptr_t block)
{
    if (c->eth_line)
        eth_send_control(c, block);
    else
        capi_data_b3_resp(msg_number, c->ncci, handle);
}

void data_ind(port *p, const uint8_t *data, uint32_t length, uint16_t handle, uint16_t flags, uint16_t msg_number,
              uintptr_t block)
{
    port *m = main_of(p);
    // A block before the connection counted as up brings it up.
    if (!p->connected)
        port_connected(p);
    if (p != m && !m->bundle_started) {
        if (length == 2) {
            // An in-band control block of the bundle protocol.
            uint8_t op = mem_probe(data, length, "b3 data") ? data[0] : 0;
            answer_block(p, msg_number, handle, block);
            bundle_control_block(p, op);
            return;
        }
        if (p->rx_skip > 0) {
            --p->rx_skip;
            answer_block(p, msg_number, handle, block);
            return;
        }
    }
    bool first = p->rx_first_block != 0;
    p->rx_first_block = 0;
    if (p == m && first && mem_probe(data, length, "b3 data") && inband_parse_id(p, data, length)) {
        // The peer's identification: the coders it agreed on start; it is
        // answered, and an incoming call answers with its own.
        lzss_port_start(p, p->comp_state ? p->comp_state - 1u : 0u);
        answer_block(p, msg_number, handle, block);
        if (p->incoming)
            inband_send_id(p, inband_compression_switch(), 1);
        return;
    }
    if (!m->connect_given)
        port_connect_result(m);
    ++m->rx_blocks;
    m->rx_bytes += length;
    m->rx_biggest = std::max(m->rx_biggest, length);
    if (raw_service(m) && length > 2) {
        data += 2;
        length -= 2;
    }
    // Never more than a block of the registered size, whatever came.
    length = std::min(length, param_cfg.b2_frame_len);
    if (!mem_probe(data, length, "b3 data")) {
        answer_block(p, msg_number, handle, block); // dropped
        return;
    }
    if (p == remote_config_port) {
        // The remote caller types into the target port's AT input, whatever
        // S88 of the port says about an application's data.
        port *target = at_target_port ? at_target_port : p;
        for (uint32_t i = 0; i < length; ++i)
            mdm_input_char(target, data[i]);
        answer_block(p, msg_number, handle, block);
        return;
    }
    if (m->sreg[88]) {
        // A supplementary service runs (S88): answered without delivery.
        answer_block(p, msg_number, handle, block);
        return;
    }
    uint32_t taken = 0;
    if (!p->rx_hold_all && !p->rx_held_num) {
        taken = deliver(m, data, length, flags & capi_flag_more_data);
        rx_commit(m);
        if (taken == length) {
            answer_block(p, msg_number, handle, block);
            return;
        }
    }
    if (p->rx_held_num == held_max) {
        // The oldest held block is answered and its rest lost.
        m->line_state |= ls_rx_overflow;
        b3_resp(p, 1);
    }
    uint32_t slot = (p->rx_held_first + p->rx_held_num) % held_max;
    p->rx_held[slot] = {data + taken, length - taken, handle, flags, block};
    p->rx_held_msgs[slot] = msg_number;
    ++p->rx_held_num;
    if (p->rx_hold_all) {
        // Held blocks go out in the ring's order.
        for (uint32_t k = 0; k < 64; ++k) {
            port *owner = m->rx_owner ? m->rx_owner : m;
            uint32_t before = owner->rx_held_num;
            if (!before)
                break;
            b3_resp(m, 0);
            if ((m->rx_owner ? m->rx_owner : m) == owner && owner->rx_held_num == before)
                break; // no room
        }
    }
}

} // namespace

void b3_data_ind(port *p, const uint8_t *data, uint32_t length, uint16_t handle, uint16_t flags)
{
    data_ind(p, data, length, handle, flags, capi_get16(recv_msg + 6), 0);
}

void b3_data_ind_block(port *p, const uint8_t *data, uint32_t length, uintptr_t block)
{
    data_ind(p, data, length, 0, 0, 0, block);
}

uint32_t b3_held(const port *p)
{
    const port *m = p->main_port ? p->main_port : p;
    if (p != m)
        return p->rx_held_num;
    uint32_t n = m->rx_held_num;
    const port *c = m->ring_next;
    for (uint32_t k = 0; c && c != m && k < port_max; ++k, c = c->ring_next)
        n += c->rx_held_num;
    return n;
}

uint32_t b3_resp(port *p, int release)
{
    port *m = main_of(p);
    // Delivery follows the main port's ring: the channel whose turn it is.
    port *c = release ? p : (m->rx_owner ? m->rx_owner : m);
    if (!release)
        p = m;
    if (!c->rx_held_num)
        return b3_held(p);
    b3_held_block &b = c->rx_held[c->rx_held_first];
    if (!release) {
        uint32_t taken = deliver(m, b.data, b.length, b.flags & capi_flag_more_data);
        b.data += taken;
        b.length -= taken;
        if (b.length) {
            rx_commit(m);
            return b3_held(p);
        }
    }
    // The block is answered and its slot freed before the data go on to the
    // driver: handing them on may come back here for the next block.
    uint16_t number = c->rx_held_msgs[c->rx_held_first];
    uint16_t handle = uint16_t(b.handle);
    uintptr_t block = b.block;
    c->rx_held_first = (c->rx_held_first + 1) % held_max;
    --c->rx_held_num;
    if (!release && c->rx_hold_all)
        m->rx_owner = c->ring_next ? c->ring_next : m;
    answer_block(c, number, handle, block);
    if (!release)
        rx_commit(m);
    return b3_held(p);
}

void b3_held_drop(port *p)
{
    if (p->eth_line && p->eth_adapter)
        while (p->rx_held_num)
            b3_resp(p, 1);
    p->rx_held_num = 0;
    p->rx_held_first = 0;
}

void conn_link_channel(port *main, port *c)
{
    c->ring_next = main->ring_next ? main->ring_next : main;
    c->ring_prev = main;
    c->ring_next->ring_prev = c;
    main->ring_next = c;
    main->send_cursor = main->rx_owner = main;
    b3_send_next(main);
}

void conn_unlink_channel(port *c)
{
    port *m = main_of(c);
    if (c == m || !c->ring_next || c->ring_next == c)
        return; // not in a ring
    if (c->channel_kind == 0x7E01 && c->ring_prev && c->ring_next) {
        c->ring_prev->ring_next = c->ring_next;
        c->ring_next->ring_prev = c->ring_prev;
        c->ring_prev = c->ring_next = c;
        m->send_cursor = m->rx_owner = m;
    }
    if (m->channel_count)
        --m->channel_count;
}

void b3_channel_ended(port *c)
{
    port *m = main_of(c);
    if (m == c)
        return;
    // What the channel's line still had is gone with it: those bytes count
    // as unsent again and go first on the channels left, in ring order.
    // What it confirmed stays confirmed.
    uint32_t back = 0;
    for (uint32_t k = 0; k < m->flight_num; ++k) {
        b3_flight_block &b = flight_at(m, k);
        if (b.channel != c->index)
            continue;
        b.channel = b3_no_line;
        if (b.confirmed)
            continue;
        uint32_t n = std::min<uint32_t>(b.length, m->tx_inflight);
        m->tx_inflight -= n;
        m->tx_resend += n;
        ++back;
    }
    c->win_count = 0;
    if (back)
        dbg_printf("b3: port %d ended with %u blocks of port %d unconfirmed\n", int(c->index), unsigned(back),
                   int(m->index));
}
