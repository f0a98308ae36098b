// The channel compression on a port (see modem/lzss_port.h).
#include "modem/lzss_port.h"

#include "lib/log.h"
#include "modem/data_path.h"
#include "modem/lzss.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/program_state.h"

#include <cstdlib>

namespace {

// Connects a port's transmit and receive buffers to its two coders. Sent data passes through the
// encoder into the transmit buffer by way of this sink; received blocks pass through the decoder
// into the receive buffer. Coders are allocated first, then started for a call, and comp_flags
// tells which directions are in use. Both directions stop when buffer room runs short and report
// how much input they took.
void sink_put(void *ctx, uint8_t byte)
{
    tx_put(static_cast<port *>(ctx), byte, false);
}

void sink_kick(void *ctx)
{
    tx_kick(static_cast<port *>(ctx));
}

lzss_sink sink_of(port *p)
{
    return lzss_sink{sink_put, sink_kick, p};
}

// Zero without a buffer or when it is full, so the unsigned difference cannot wrap.
uint32_t tx_free(const port *p)
{
    return p->tx_buf && p->tx_count < p->tx_size ? p->tx_size - p->tx_count : 0;
}

// Each command of the far end's stream that the decoder does not know.
void log_bad_command(void *, uint8_t code)
{
    dbg_printf("invalid command code %x\n", unsigned(code));
}

lzss_coder *coder_alloc()
{
    auto *c = static_cast<lzss_coder *>(calloc(1, sizeof(lzss_coder)));
    if (!c) {
        out_of_memory_note();
        return nullptr;
    }
    lzss_start(c);
    // Set once is enough: restarting the coder for a later call leaves the callback in place.
    c->on_bad_command = log_bad_command;
    return c;
}

} // namespace

// A coder already present is kept. If allocation fails the pointer stays null, and lzss_port_start
// leaves that direction off.
void lzss_port_alloc(port *p)
{
    if (param_cfg.comp_tx && !p->lzss.enc)
        p->lzss.enc = coder_alloc();
    if (param_cfg.comp_rx && !p->lzss.dec)
        p->lzss.dec = coder_alloc();
    p->lzss.idle_ticks = 0;
}

void lzss_port_free(port *p)
{
    free(p->lzss.enc);
    free(p->lzss.dec);
    p->lzss.enc = p->lzss.dec = nullptr;
    p->comp_flags = 0;
}

// Bit 0 of comp asks for sending, bit 1 for receiving; a direction without a coder is left out of
// comp_flags.
void lzss_port_start(port *p, unsigned comp)
{
    unsigned flags = 0;
    if ((comp & 1) && p->lzss.enc) {
        lzss_start(p->lzss.enc);
        flags |= 1;
    }
    if ((comp & 2) && p->lzss.dec) {
        lzss_start(p->lzss.dec);
        flags |= 2;
    }
    p->comp_flags = uint8_t(flags);
    p->lzss.idle_ticks = 0;
    if (flags)
        dbg_printf("%d>compression%s%s\n", int(p->index), (flags & 1) ? " TX" : "", (flags & 2) ? " RX" : "");
}

bool lzss_port_tx_on(const port *p)
{
    return (p->comp_flags & 1) && p->lzss.enc;
}

bool lzss_port_rx_on(const port *p)
{
    return (p->comp_flags & 2) && p->lzss.dec;
}

uint32_t lzss_port_write(port *p, const uint8_t *data, uint32_t length)
{
    uint32_t n = 0;
    // Room is checked before each byte, because one byte can release the whole look-ahead, an end
    // code and padding. The caller keeps what was not taken.
    while (n < length && tx_free(p) >= lzss_tx_room)
        lzss_encode_byte(p->lzss.enc, sink_of(p), data[n++]);
    return n;
}

bool lzss_port_putc(port *p, uint8_t byte)
{
    if (tx_free(p) < lzss_tx_room)
        return false;
    lzss_encode_byte(p->lzss.enc, sink_of(p), byte);
    return true;
}

uint32_t lzss_port_deliver(port *p, const uint8_t *data, uint32_t length)
{
    lzss_coder *d = p->lzss.dec;
    d->in_ptr = data;
    d->in_len = length;
    // A full buffer ends the loop with input or part of a match left over; the decoder keeps the
    // match.
    while (p->rx_buf && p->rx_size - p->rx_count >= 2) {
        const int c = lzss_decode_char(d);
        if (c < 0)
            break;
        rx_put(p, uint8_t(c));
    }
    // Must be computed before in_len is cleared. Bytes held in the decoder's bit buffer count as
    // taken.
    const uint32_t taken = length - uint32_t(d->in_len);
    // What is left of the block stays with its indication.
    d->in_ptr = nullptr;
    d->in_len = 0;
    return taken;
}

// Needed when a block was fully taken but its last match found no room: no further input would
// bring those bytes out.
void lzss_port_rx_drain(port *p)
{
    if (!lzss_port_rx_on(p) || !lzss_decoder_busy(p->lzss.dec))
        return;
    lzss_port_deliver(p, nullptr, 0);
}

// Ends the block once sending has paused, as a few last bytes would otherwise wait in the
// look-ahead for more data. With one tick per call, the second idle call flushes.
void lzss_port_tick(port *p, uint32_t ticks)
{
    if (!lzss_port_tx_on(p) || tx_free(p) < lzss_tx_room)
        return;
    if (p->tx_inflight) {
        p->lzss.idle_ticks = 0;
        return;
    }
    p->lzss.idle_ticks += ticks;
    if (p->lzss.idle_ticks > 1 && lzss_has_pending(p->lzss.enc))
        lzss_flush(p->lzss.enc, sink_of(p));
}
