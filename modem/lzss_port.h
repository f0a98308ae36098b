// The channel compression on a port: the coders of modem/lzss.h between the
// port's rings and the line. The in-band identification of a call agrees on
// the directions (comp_flags: bit 0 sent data is compressed, bit 1 received
// data is decompressed); the coders live while the port is open.
//
// Threads: under win_mutex, as the data paths.
#pragma once

#include <cstdint>

struct port;

// The encoder writes at most this many bytes for one byte of sent data (a
// mode change flushing the look-ahead included): the transmit ring keeps
// this much room while the compressor runs.
constexpr uint32_t lzss_tx_room = 29;

// At port open: the coders the parameter string allows. At teardown: freed.
void lzss_port_alloc(port *p);
void lzss_port_free(port *p);

// The identification agreed on the directions comp (bit 0 sending, bit 1
// receiving): the coders of those directions start, comp_flags is set to
// the directions that have a coder.
void lzss_port_start(port *p, unsigned comp);

// Compression of sent data runs / decompression of received data runs.
bool lzss_port_tx_on(const port *p);
bool lzss_port_rx_on(const port *p);

// The application's data through the encoder into the transmit ring, byte
// by byte while lzss_tx_room bytes are free: the bytes taken.
uint32_t lzss_port_write(port *p, const uint8_t *data, uint32_t length);
// One byte (line_putc): false when the ring lacks the room.
bool lzss_port_putc(port *p, uint8_t byte);

// A received block through the decoder into the receive ring while at least
// 2 bytes of room remain: the bytes of the block taken.
uint32_t lzss_port_deliver(port *p, const uint8_t *data, uint32_t length);
// The receive ring ran empty: the rest of a match the decoder was copying
// goes in (it needs no further input).
void lzss_port_rx_drain(port *p);

// The port timer, connected and CONNECT given: with the transmit ring idle
// (nothing in flight) for more than 1 tick the encoder's block is ended.
void lzss_port_tick(port *p, uint32_t ticks);
