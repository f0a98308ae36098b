// What the CAPI dispatcher tells the call control and the B3 data path (the
// modem side implements them).
//
// Threads: the receive thread with win_mutex held.
#pragma once

#include <cstdint>

struct port;

// Back to the idle call state (no answer to CAPI).
void port_reset(port *p);
// Every call ends at once: the CAPI state is beyond repair.
void emergency_stop();
// CONNECT_CONF accepted the call: the set-up phase begins.
void conn_setup_init(port *p);
// CONNECT_ACTIVE_IND: the D-channel connection is up.
void conn_active_init(port *p);
// The B3 connection is up (reported once).
void port_connected(port *p);
// The channel leaves its bundle.
void conn_unlink_channel(port *p);
// DATA_B3_CONF of a block the port sent.
void b3_data_conf(port *p, uint16_t handle);
// DATA_B3_IND: the data for the port (answered by the data path, at once or
// when the receive ring has room again).
void b3_data_ind(port *p, const uint8_t *data, uint32_t length, uint16_t handle, uint16_t flags);
// A charge information of the call.
void charge_info(port *p, uint32_t units);
