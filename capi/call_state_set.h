// Two small steps of the CAPI side on a port's call: a new call state (told
// to the desktop when it changes) and a disconnect cause kept only when none
// is set yet (the first reason wins).
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>

#include "modem/port.h"
#include "modem/port_events.h"

inline void capi_call_state_set(port *p, uint32_t state)
{
    if (p->call_state != state) {
        p->call_state = state;
        port_event_call_state(p->index, state);
    }
}

inline void capi_call_cause_set(port *p, uint8_t cause)
{
    if (!p->disc_cause)
        p->disc_cause = cause;
}
