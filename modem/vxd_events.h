// The events that the virtual-device driver hands back from request 3, as
// the driver thread takes them apart (modem/vxd_bridge.cpp waits for them):
// which port an event names (by its COM number, or by the port record's
// address, which is only taken when it is one of the port table's open
// ports), what is done with it, and when the thread or the program ends.
// The event's fields come from the driver and are checked before use.
// Pure: no Windows call.
//
// Threads and locks: the driver thread, under win_mutex (as the tests).
#pragma once

#include "modem/vxd_protocol.h"

#include <cstdint>

enum class vxd_event_result {
    go_on,
    end_thread,  // event 0: the driver is out of resources
    end_process, // more than 100 close-all events in a row
};

// Handles one driver event: ports closed, opened, DTR, application data
// (vxd_app_write), the adapters' events 14-32 (eth_event).
vxd_event_result vxd_event_dispatch(const vxd_request &event);
// The same; false when the driver thread is to end (event 0).
bool vxd_event(const vxd_request &event);

// True when the pointer is one of the port table's records and that port is open.
bool port_valid(const void *p);

// Consecutive close-all events (event 1); more than 100 end the program.
extern uint32_t vxd_close_all_count;
