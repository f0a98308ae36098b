// A copy of one port's values as the monitor windows show them, indexed by
// the ids of desktop/port_property_names.h: numbers for the numeric ids, wide
// texts for the text ids. Taken in one short hold of win_mutex
// (port_command), so every value of a copy belongs to the same moment. The
// monitor windows and the connection report both read their values here.
//
// Any thread that holds no lock, or win_mutex (taken again).
#pragma once

#include "desktop/port_property_names.h"

#include <cstdint>
#include <string>

struct port_status_copy {
    int64_t number[port_property_count] = {};
    std::wstring text[port_property_count];
};

// False for an index without a port.
bool port_status_read(uint32_t index, port_status_copy &out);

struct port;
// The line medium of a port: 1 DSL (PPPoE or PPPoA), 2 an ATM call, 0 ISDN.
// Under win_mutex.
uint32_t port_medium(const port *p);
