// What the port core tells the program's desktop side: a port opened or
// closed, a call changed its state, the display values of a port changed,
// CAPI is to be loaded again.
// The desktop fills the table once at start-up (desktop/desktop_events.cpp:
// the monitor windows today); an empty entry is skipped, so the core and its
// tests run without any desktop.
//
// Threads: port_events_set runs on the main thread before the driver thread
// and the ticks start, and is not called again while they run. The events
// come on the thread that changed the port (driver thread, ticks, CAPI
// thread), under win_mutex: a handler only records or posts (to the main
// window) and takes no other lock, never waits and never shows a box.
#pragma once

#include <cstdint>

struct port_event_hooks {
    // The port with the index (of the port table) was opened by an
    // application; monitor: its monitor window is to be shown (AT monitor
    // mode 1 or 2).
    void (*port_opened)(uint32_t index, bool monitor) = nullptr;
    // The port was released (its call, if any, has ended).
    void (*port_closed)(uint32_t index) = nullptr;
    // The port's call state changed to call_state (0: no call or data phase).
    void (*call_state_changed)(uint32_t index, uint32_t call_state) = nullptr;
    // The display values of the port (modem/port_values.h) changed.
    void (*values_changed)(uint32_t index) = nullptr;
    // The CAPI state is beyond repair (emergency stop): CAPI is to be
    // unloaded and loaded again on the main thread.
    void (*capi_reload)() = nullptr;
    // Each port tick's global status word (bit 0 receive and bit 1 send
    // activity, bit 2 a port has DCD).
    void (*status_word)(uint32_t word) = nullptr;
    // A PPP login of a connection (a PPPoE connection has been established),
    // before the monitor rules of the login run.
    void (*pppoe_connected)() = nullptr;
    // The PC clock was set from the network time of the exchange.
    void (*net_clock_set)() = nullptr;
};

// Replaces the table (an empty one stops every event).
void port_events_set(const port_event_hooks &hooks);

// Called by the core; each does nothing when its entry is empty.
void port_event_opened(uint32_t index, bool monitor);
void port_event_closed(uint32_t index);
void port_event_call_state(uint32_t index, uint32_t call_state);
void port_event_values_changed(uint32_t index);
void port_event_capi_reload();
void port_event_status_word(uint32_t word);
void port_event_pppoe_connected();
void port_event_net_clock_set();
