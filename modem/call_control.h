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

struct port;

// The call fields of the port record.
struct port_call_fields {
    uint8_t call_active;  // a call or attempt belongs to the port
    uint32_t call_state;  // 0 no call or data phase; 3 incoming offered; 4, 5, 10, 11, 14, 15 set-up phases
    uint8_t connected;    // the B3 connection is up
    uint8_t command_mode; // the application's data goes to the AT interpreter
    uint8_t disc_cause;   // disconnect cause of the call (0: none yet)
    int32_t held_call;    // the held call (-1: none)
    int32_t idle_timer, idle_rx_timer, idle_tx_timer; // inactivity timers in 55 ms ticks
};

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
