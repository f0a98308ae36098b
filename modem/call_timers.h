// The timed duties of a connected call: the inactivity timers S19, S85 and
// S86 with their status text, the charge units counted by time (S66), the
// advice of charge with its amount and display, and the estimate of the next
// charge unit that makes disconnects wait just before it (S67).
//
// Threads: under win_mutex (the 55 ms tick, the CAPI thread).
#pragma once

#include <cstdint>
#include <string>

struct port;

// Seconds to the next charge unit (signed; never below 0).
int32_t charge_unit_eta(const port *p);
// The inactivity timers of a connected port (and of a port that holds a
// shared line with S74 bit 8), each tick with the elapsed ticks.
void idle_timers_tick(port *p, uint32_t ticks);
// Ends an idle PPP call (S75 bit 11) through the dial-up program: hangs up
// the dial-up connection that runs over the port, or, when none does,
// disconnects the port with the tag. Filled by the desktop; null: the port
// is disconnected at once. Called under win_mutex.
extern void (*idle_hangup_hook)(uint32_t index, const char *tag);
// The charge units counted by time with S66 on an outgoing call.
void charge_timer_tick(port *p, uint32_t ticks);
// The charge text of the status block: "%d" units with S70 0, else the
// amount (empty for 0 units).
std::string charge_text(const port *p);
// The reason text of the port's last disconnect (kept by the call's end).
const char *last_call_text(const port *p);
// The call's end keeps the reason text of its disconnect.
void last_call_keep(port *p, const char *reason);
