// The values of a port that the monitor windows and the report show: the
// display texts of the call, the status block's AT values and texts, and the
// protocol display.
//
// Each port's values live in a fixed block (texts cut to their buffers) behind
// a sequence count: the writer makes the count odd, changes the block and
// makes it even again; port_values_read copies the block and keeps the copy
// only when the count was even and unchanged across the copy. So the main
// thread reads a whole, consistent set of values without win_mutex, and no
// text is ever freed or moved under it.
//
// Threads: the setters run under win_mutex (one writer at a time);
// port_values_read runs on any thread, without the lock.
#pragma once

#include <cstdint>
#include <string>

struct port;

constexpr size_t port_value_text_max = 64; // buffer of each text, the zero included

struct port_shown_values {
    char display[2][port_value_text_max]; // the call's display texts: the number, the second text
    char status_text[port_value_text_max];
    char protocol[port_value_text_max];   // the protocol display text of the call
    uint32_t speed;                       // the display speed (0: none of its own)
    int32_t monitor_mode;                 // the AT values of the status block
    uint32_t auto_answer;
    uint32_t off_hook;
};

// The call's first display text (the number).
void port_display_set(port *p, const std::string &text);
// The status block's AT values: monitor mode, auto-answer on, off hook.
void port_status_set_at(port *p, int monitor_mode, bool auto_answer, bool off_hook);
// The status text and the second display text.
void port_status_text_set(port *p, const std::string &text);
// The protocol display text of the call and, for connections without a
// speed of their own, the display speed (0: keep).
void port_protocol_display_set(port *p, const std::string &text, uint32_t speed);
// (The PC-speaker ring tune starts through modem/port_queries.h.)

// A consistent copy of the values of the port with this table index; false
// for an index beyond the port table.
bool port_values_read(uint32_t index, port_shown_values &out);
