// The driver's adapter events of DSL calls (events 14-32), as the driver
// thread takes them apart: which port a handle or index names (only a port
// on a DSL line, by its adapter handle or its index), a received frame of
// the session into the B-channel receive path, transmit confirmations, the
// access concentrator's disconnect request, status and TAPI messages, and
// the connect and disconnect indications, which modem/ether_call.cpp
// carries out. The event's fields come from the driver and are checked
// before use. Pure: no Windows call.
//
// Threads and locks: the driver thread, under win_mutex.
#pragma once

#include "modem/vxd_protocol.h"

#include <cstdint>

struct port;

// An adapter event of the driver (events 14-32).
void eth_event(const vxd_request &event);

// The port of a DSL line with this index, or null.
port *eth_port_by_index(uintptr_t index);
// The port of a DSL line whose session runs on this adapter handle, or null.
port *eth_port_by_adapter(uintptr_t handle);

// What the events ask of the DSL calls (modem/ether_call.cpp):
// the session ends or the TAPI call is dropped (port: the port the driver
// named; null: the program's own request);
void eth_disconnect_request(uintptr_t handle, port *p);
// a TAPI status message (message, its first parameter);
void eth_tapi_status(uintptr_t handle, uint32_t message, uintptr_t param);
// the connect and disconnect indications of a port's call.
void eth_connect_indication(port *p, uint32_t pppoa);
void eth_disconnect_indication(port *p);
