// The port core's events for the desktop (see modem/port_events.h).
#include "modem/port_events.h"

namespace {
// Passes the port core's events on to whatever handlers the table holds. Each event function hands
// its entry and arguments to fire, which calls the handler directly on the caller's thread. The
// table starts empty, so events before port_events_set do nothing.
port_event_hooks hooks;

// The types are deduced from handler and arguments alike, so a mismatch fails to compile.
template <class... A> void fire(void (*handler)(A...), A... args)
{
    if (handler)
        handler(args...);
}
} // namespace

void port_events_set(const port_event_hooks &h)
{
    hooks = h;
}

void port_event_opened(uint32_t index, bool monitor) { fire(hooks.port_opened, index, monitor); }
void port_event_closed(uint32_t index) { fire(hooks.port_closed, index); }
void port_event_call_state(uint32_t index, uint32_t call_state) { fire(hooks.call_state_changed, index, call_state); }
void port_event_values_changed(uint32_t index) { fire(hooks.values_changed, index); }
void port_event_capi_reload() { fire(hooks.capi_reload); }
void port_event_status_word(uint32_t word) { fire(hooks.status_word, word); }
void port_event_pppoe_connected() { fire(hooks.pppoe_connected); }
void port_event_net_clock_set() { fire(hooks.net_clock_set); }
