// The port data paths: the two rings of a port between the application and
// the line. Data the application writes goes into the command input or the
// transmit ring; bytes for the application go into the receive ring and on
// to the driver; the flow-control bits of line_state follow the fill of both
// rings; DTR changes are handled here.
//
// Threads: every function runs under win_mutex (application data and DTR on
// the driver thread, received data on the CAPI thread, purges on both). The
// hand-over guard stops recursion inside one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include "modem/data_path_fields.h"

struct port;

// Data the application wrote (driver event, the PPP send path, the fax
// writer): the number of bytes taken; the driver keeps the rest.
uint32_t port_write_app_data(port *p, const uint8_t *data, uint32_t length);
// DTR of the port changed.
void port_dtr_changed(port *p, bool on);

// One byte into the receive ring (masked to the port's data bits); a full
// ring sets the overflow bit and loses the byte.
void rx_put(port *p, uint8_t byte);
// One byte toward the application: into the receive ring and on to the driver.
// 1 when taken.
int rx_putc(uint8_t byte, port *p);
// Bytes the application can get now.
uint32_t rx_pending(port *p);
// Bookkeeping after count bytes went to the driver.
void rx_after_push(port *p, uint32_t count);
// Ends the receive hold (the port timer, when its ticks ran out): the hold is
// cleared and what waits in the receive ring goes to the driver.
void rx_hold_end(port *p);
// Empties the receive ring.
void rx_purge(port *p);

// One byte toward the line: 1 taken, 0 no room.
int line_putc(port *p, uint8_t byte);
bool line_has_room(port *p);
// One byte into the transmit ring; with kick, sending starts. On a
// videotext call a byte after everything went to the line starts a new
// block with its header 1, 0.
void tx_put(port *p, uint8_t byte, bool kick);
void tx_kick(port *p);
// A videotext call (the service sets 5, 6 and 9): its data travels in blocks
// of at most S28 - S29 - 2 bytes that start with the two bytes 1, 0.
bool videotext_call(const port *p);
// Empties the transmit ring of a port and of the channels lent to it.
void tx_purge(port *p);
// The port's call has ended: the transmit ring, its bytes in flight and its
// block table are emptied whatever the call was (compression and fax pages
// end with it), CTS is raised, and the driver hears of it when the port is
// open. Nothing the call left is sent on the next call, and the application
// types its commands again also under hardware flow control.
void tx_purge_call_end(port *p);
