// One block of the port's own toward the far end, outside the transmit ring:
// the in-band identification line and the connect string of &S4. A DSL line
// sends it as a frame through its adapter, an ISDN line as a DATA_B3_REQ;
// either way its confirmation frees no window slot, and it counts as a
// block sent.
//
// Threads: under win_mutex (driver thread, CAPI thread, ticks).
#pragma once

#include <cstdint>

struct port;

// Sends length bytes (which must stay valid until confirmed): true when
// the line took them.
bool port_send_data(port *p, const uint8_t *data, uint32_t length);
