// The port table: the configured ports, their COM numbers, the port count and
// the count of ports that an application holds open.
//
// Threads: the table and the COM numbers are filled at start-up on the main
// thread and only read afterwards; a record's fields are reached under
// win_mutex (port_command for a thread that holds no lock). The open-port count is changed only
// atomically (open_port, port_release under win_mutex) because the main
// thread reads it without the lock.
#pragma once

#include <cstdint>

struct port;

constexpr uint32_t port_max = 8;      // at most eight ports, auxiliary ports included
constexpr uint32_t com_aux = 255;     // COM number of an auxiliary port

// The port records (slots beyond port_count stay empty).
extern port *port_table[port_max];
// The zero-based COM number of each port (COM1 is 0), 255 for an auxiliary port
// and for unused entries.
extern uint32_t com_numbers[port_max];
// Configured ports (set by the parameter string).
extern uint32_t port_count;
// Ports an application holds open.
extern volatile int32_t open_port_count;

// Allocates one zero-filled record per configured port into the port table;
// a failed allocation is counted as out of memory and leaves its slot
// empty. False when any failed.
bool port_table_alloc();
// Frees the records (tests).
void port_table_free();

// How a thread that holds no lock (the main thread: tray, COM automation,
// dial-up checker, report, the wait for idle ports; dial-up hang-up threads)
// acts on a port: runs command(port, context) under a short hold of
// win_mutex. The command must not wait, show a box or run a message loop.
// False, without running it, for an index beyond the port table or an
// empty slot.
bool port_command(uint32_t index, void (*command)(port *p, void *context), void *context);

// Clears the record of the slot and names it: "COM%-2d" with the one-based
// COM number or "AUX%-2d" with the slot; DTR on, 8 data bits.
void port_name_init(uint32_t slot);
