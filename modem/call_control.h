// Call control: carries one call of a virtual modem from the dial command to
// its end (screening, dialling, CONNECT, inactivity timers, disconnect with a
// cause and a tag, the call's end).
//
// Until the call control lands, a port never carries a call: the fields
// below keep their idle values, and disco finds nothing to clear. (Filled by
// the call control.)
//
// Threads: under win_mutex (driver thread, CAPI thread, 55 ms tick).
#pragma once

#include <cstdint>
#include "modem/call_fields.h"

struct port;

// Disconnect causes used by the ports' own paths.
enum : uint8_t {
    disc_dtr_drop = 2,
    disc_port_close = 18,
};

// Requests the disconnect of the port's call and of all channels of its
// bundle; tag: four characters for the log.
void disco(port *p, uint32_t reject, const char *tag);

// Reload the total inactivity timer (S19) with the receive (S85) or the
// transmit (S86) timer: minutes, or seconds with S74 bit 7.
void idle_timer_rx_load(port *p);
void idle_timer_tx_load(port *p);
