// The port and budget values that the desktop code (monitor windows, the
// report, the automation server) reads and changes by number, and the
// PC-speaker tune of a port.
//
// A port has a shaping state from its open to its release while PPP
// inspection is on (not with -K3); a port without one, and an extra channel
// of a bundle, answer no id.
//
// Threads: under win_mutex.
#pragma once

#include <cstddef>
#include <cstdint>

struct port;
struct budget_data;

// On entry *value holds the id (0-11), on success the result.
bool query_port_value(uint32_t *value, uint32_t index);
// Id 3 (port index), 9 (port index), 17 (budget index 0-9, size >= 56).
bool query_port_record(uint32_t id, uint32_t index, void *buffer, size_t size);
// Ids 4, 5 (port), 12-16 (budget index 0-9).
bool set_port_or_budget_value(uint32_t index, uint32_t id, uint32_t value);
bool port_for_query(port **out, uint32_t index);
bool budget_for_query(budget_data **out, uint32_t index);

// The tune: starts it, and each tick plays its next note when due.
void port_ring_tune_start(port *p);
void tune_step(port *p);
void tune_tick(port *p, uint32_t ticks);
// The entry of the next note, or -1 when no tune plays.
int port_tune_index(const port *p);
