// The port data paths (see modem/data_path.h).
//
// Threads and locks: every function runs under win_mutex; application data
// and DTR changes come on the driver thread, received data on the CAPI
// thread, purges on both. Nothing here waits.
#include "modem/data_path.h"

#include "lib/log.h"
#include "modem/at_command.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/lzss_port.h"
#include "modem/fax_class2.h"
#include "modem/port.h"
#include "modem/remote_config.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"

#include <algorithm>
#include <cstring>

namespace {
uint8_t data_bits_mask(const port *p)
{
    return p->data_bits >= 8 ? 0xFF : uint8_t((1u << p->data_bits) - 1);
}

bool lent_channel(const port *p)
{
    return p->main_port && p->main_port != p;
}

// The most a videotext block holds, its header included; never less than
// the header and one byte, so that a block always carries data.
uint32_t videotext_block(const port *p)
{
    const uint32_t s28 = p->sreg[28], s29 = p->sreg[29];
    return s28 > s29 + 5 ? s28 - s29 - 2 : 3;
}

// The bytes of the transmit ring not yet handed to the line: on a videotext
// call the block being filled.
uint32_t tx_unsent(const port *p)
{
    return p->tx_count > p->tx_inflight ? p->tx_count - p->tx_inflight : 0;
}

// Command input: every byte goes to the AT interpreter (modem/at_command.h),
// which takes them all.
uint32_t command_input(port *p, const uint8_t *data, uint32_t length)
{
    return mdm_input_bytes(p, data, length);
}

// The transmit ring's flow-control bits after it filled: CTS drops at three
// quarters, bit 13 when it is full.
void tx_fill_check(port *p)
{
    if (uint64_t(p->tx_count) * 4 >= uint64_t(p->tx_size) * 3)
        p->line_state &= ~ls_cts;
    if (p->tx_count >= p->tx_size)
        p->line_state &= ~ls_tx_space;
}

// Drops the transmit ring's bytes: all of them with the block table when
// `whole` or without a connected call, else only those not yet in flight;
// the flow-control bits follow.
void tx_drop(port *p, bool whole)
{
    if (whole || !p->connected) {
        p->tx_count = p->tx_rd = p->tx_inflight = p->tx_resend = 0;
        p->win_count = p->flight_first = p->flight_num = 0;
    } else {
        // Only what is not yet in flight goes: the blocks of an ended
        // channel that wait to go again lie between blocks in flight.
        p->tx_count = p->tx_inflight + p->tx_resend;
    }
    if (!p->tx_count)
        p->line_state |= ls_tx_empty;
    if (p->tx_count < p->tx_size)
        p->line_state |= ls_cts | ls_tx_space;
}

void tx_purge_one(port *p)
{
    tx_drop(p, false);
    vxd_send_msr(p);
    vxd_tx_state(p);
    // A frame the application had begun is gone with the purge.
    ppp_port_clear_rx(p);
}
} // namespace

// ---------------------------------------------------------------- toward the line

uint32_t port_write_app_data(port *p, const uint8_t *data, uint32_t length)
{
    if (!length)
        return 0;
    if ((p->sreg[10] & 0x4000) && p->tx_count > p->tx_inflight)
        return 0;
    // Fax phases 1 and 2 take the data first.
    if (p->fax_phase == 1)
        return fax_send_data(p, data, length);
    if (p->fax_phase == 2) {
        fax_receive_keys(p, data, length);
        p->line_state |= ls_tx_space | ls_tx_empty;
        vxd_send_msr(p, true);
        return length;
    }
    if (p->command_mode) {
        const uint32_t taken = command_input(p, data, length);
        p->line_state |= ls_tx_space | ls_tx_empty;
        vxd_send_msr(p, true);
        return taken;
    }
    if (videotext_call(p)) {
        // At most one block's worth at a time, each byte through the block
        // framing; the driver keeps the rest.
        const uint32_t most = std::min(length, videotext_block(p));
        uint32_t taken = 0;
        while (taken < most && line_putc(p, data[taken]))
            ++taken;
        return taken;
    }
    if (lzss_port_tx_on(p)) {
        const uint32_t taken = lzss_port_write(p, data, length);
        tx_fill_check(p);
        vxd_send_msr(p, true);
        return taken;
    }
    if (!p->tx_buf || p->tx_count >= p->tx_size)
        return 0;
    const uint32_t n = std::min(length, p->tx_size - p->tx_count);
    uint32_t wr = (p->tx_rd + p->tx_count) % p->tx_size;
    const uint32_t first = std::min(n, p->tx_size - wr);
    memcpy(p->tx_buf + wr, data, first);
    memcpy(p->tx_buf, data + first, n - first);
    p->tx_count += n;
    p->line_state &= ~ls_tx_empty;
    tx_kick(p);
    tx_fill_check(p);
    vxd_send_msr(p, true);
    return n;
}

bool line_has_room(port *p)
{
    if (!p->tx_buf || p->tx_count >= p->tx_size)
        return false;
    if (lzss_port_tx_on(p) && p->tx_size - p->tx_count < lzss_tx_room)
        return false;
    if (videotext_call(p)) {
        // The block being filled is full, or a new block's header and a
        // byte would not fit before the ring's end: a block never wraps.
        const uint32_t wr = (p->tx_rd + p->tx_count) % p->tx_size;
        if (tx_unsent(p) >= videotext_block(p) || p->tx_count + 3 >= p->tx_size || wr + 3 >= p->tx_size)
            return false;
    }
    return true;
}

int line_putc(port *p, uint8_t byte)
{
    if (!line_has_room(p)) {
        p->line_state &= ~(ls_cts | ls_tx_space);
        vxd_send_msr(p, true);
        return 0;
    }
    if (p->command_mode)
        command_input(p, &byte, 1);
    else if (lzss_port_tx_on(p))
        lzss_port_putc(p, byte);
    else
        tx_put(p, byte, true);
    return 1;
}

void tx_put(port *p, uint8_t byte, bool kick)
{
    // Only a full ring refuses: the compressor's room below lzss_tx_room is
    // its own output's.
    if (!p->tx_buf || p->tx_count >= p->tx_size)
        return;
    if (videotext_call(p) && !tx_unsent(p)) {
        // Everything so far has gone to the line: this byte starts a block
        // (line_has_room keeps room for its header).
        if (p->tx_size - p->tx_count < 3)
            return;
        for (uint8_t h : {uint8_t(1), uint8_t(0)})
            p->tx_buf[(p->tx_rd + p->tx_count++) % p->tx_size] = h;
    }
    p->tx_buf[(p->tx_rd + p->tx_count) % p->tx_size] = byte;
    ++p->tx_count;
    p->line_state &= ~ls_tx_empty;
    if (uint64_t(p->tx_count) * 4 >= uint64_t(p->tx_size) * 3) {
        p->line_state &= ~(ls_cts | ls_tx_space);
        vxd_send_msr(p, true);
    }
    if (kick)
        tx_kick(p);
}

void tx_kick(port *p)
{
    if (!p->tx_inflight || (videotext_call(p) && tx_unsent(p) >= videotext_block(p)))
        b3_send_next(p->main_port ? p->main_port : p);
}

bool videotext_call(const port *p)
{
    return p->data_kind == 255 && !p->eth_line;
}

void tx_purge(port *p)
{
    if (lent_channel(p)) {
        tx_purge_one(p);
        return;
    }
    // Nothing is purged while compression toward the line runs (the peer's
    // decoder follows every byte) or a fax class is set.
    if (lzss_port_tx_on(p) || fax_class_selected(p))
        return;
    tx_purge_one(p);
    for (port *c = p->ring_next; c && c != p; c = c->ring_next)
        if (c->main_port == p)
            tx_purge_one(c);
}

void tx_purge_call_end(port *p)
{
    const uint32_t lines = p->line_state;
    const bool dropped = p->tx_count != 0;
    tx_drop(p, true);
    // A closed port that waits for its release has no driver port to tell.
    if (p->is_open && (dropped || p->line_state != lines)) {
        vxd_send_msr(p, true);
        vxd_tx_state(p);
    }
    ppp_port_clear_rx(p);
}

// ---------------------------------------------------------------- toward the application

void rx_put(port *p, uint8_t byte)
{
    if (!p->rx_buf || p->rx_count >= p->rx_size) {
        p->line_state |= ls_rx_overflow;
        return;
    }
    p->rx_buf[(p->rx_rd + p->rx_count) % p->rx_size] = uint8_t(byte & data_bits_mask(p));
    ++p->rx_count;
    p->line_state |= ls_rx_waiting;
}

int rx_putc(uint8_t byte, port *p)
{
    if (lent_channel(p) || !p->rx_buf)
        return 0;
    if (remote_config_port && remote_config_port->connected && p == at_target_port)
        return line_putc(remote_config_port, byte);
    rx_put(p, byte);
    vxd_put_rx(p);
    return 1;
}

uint32_t rx_pending(port *p)
{
    if (p->rx_chunk_on > 0)
        return p->rx_chunk;
    uint64_t n = p->rx_count;
    for (uint32_t i = 0; i < p->rx_held_num; ++i)
        n += p->rx_held[(p->rx_held_first + i) % 8].length;
    return uint32_t(std::min<uint64_t>(n, p->rx_size));
}

void rx_after_push(port *p, uint32_t count)
{
    if (!p->rx_count) {
        p->rx_rd = 0;
        if (b3_held(p) && p->rx_size >= 256)
            b3_resp(p, 0);
        // The rest of a match the decoder was copying needs no new block.
        if (!p->rx_count)
            lzss_port_rx_drain(p);
        if (!p->rx_count)
            p->line_state &= ~ls_rx_waiting;
        // A finished fax page ends the fax receive phase here.
        if (!p->rx_count)
            fax_after_delivery(p);
    }
    if (p->rx_chunk_on > 0)
        p->rx_chunk = count >= p->rx_chunk ? 0 : p->rx_chunk - count;
}

void rx_hold_end(port *p)
{
    p->rx_chunk_on = 0;
    p->rx_chunk = 0;
    if (p->rx_buf && p->rx_count) {
        p->line_state |= ls_rx_waiting;
        vxd_put_rx(p);
    }
}

void rx_purge(port *p)
{
    p->help_paging = 0;
    if (p->rx_chunk_on > 0) {
        const uint32_t k = std::min(p->rx_chunk, p->rx_count);
        if (p->rx_size)
            p->rx_rd = (p->rx_rd + k) % p->rx_size;
        p->rx_count -= k;
        p->rx_chunk = 0;
    } else if (lent_channel(p)) {
        for (uint32_t held = p->rx_held_num; held; held = p->rx_held_num)
            if (b3_resp(p, 0) >= held)
                break; // no progress
    } else {
        for (;;) {
            p->rx_count = p->rx_rd = 0;
            const uint32_t held = b3_held(p);
            if (!held || b3_resp(p, 0) >= held)
                break;
        }
        p->rx_count = p->rx_rd = 0;
    }
    p->line_state &= ~(ls_rx_waiting | ls_rx_overflow);
}

// ---------------------------------------------------------------- DTR

void port_dtr_changed(port *p, bool on)
{
    dbg_printf("%d>DTR %s\n", int(p->index), on ? "raised" : "dropped");
    if (on) {
        p->dtr_on = 1;
    } else {
        if (p->dtr_on && (p->line_state & ls_dcd) && !lent_channel(p) && p != remote_config_port &&
            p != at_target_port) {
            if (!p->disc_cause)
                p->disc_cause = disc_dtr_drop;
            disco(p, 1, "DTRD");
        }
        p->dtr_on = 0;
    }
    // The monitor's DTR flag follows dtr_on: filled by the port value queries.
}
