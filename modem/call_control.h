// Call control: carries one call of a virtual modem from the dial command to
// its end (screening, dialling, CONNECT, inactivity timers, disconnect with a
// cause and a tag, the call's end).
//
// A call runs over CAPI on one B channel or a bundle of them (the bundle's
// extra channels are ports of their own, modem/bundle.h), on a shared line
// (capi/line_share.h), or over a DSL adapter (modem/ether_call.h).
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

// The CONNECT result of the port's call (command mode ends, DCD).
void port_connect_result(port *p);
// The same result without the check of DTR that may clear the call (for a
// call that is ending anyway).
void connect_result_give(port *p);
// Every port's call ends at once, with cause 5 ("CAPI reset") when it has
// none yet (the emergency stop, and CAPI unloaded under calls).
void calls_end_all();
// The same for the calls that run over CAPI (not those over an adapter):
// releasing the CAPI registration has ended them on the line.
void capi_calls_end();

// Reload the total inactivity timer (S19) with the receive (S85) or the
// transmit (S86) timer: minutes, or seconds with S74 bit 7.
void idle_timer_rx_load(port *p);
void idle_timer_tx_load(port *p);
