// What the CAPI dispatcher tells the call control and the B3 data path (the
// modem side implements them).
//
// Threads: the receive thread with win_mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// Requests the disconnect of the port's call (reject: the refusal of a call
// still offered) with a four-character tag for the log.
void disco(port *p, uint32_t reject, const char *tag);
// A FACILITY_IND for the port (or none) with its parameters from the
// selector on: a message waiting goes to the call log and the call monitor,
// a failed suspend ends the call.
void mwi_record_write(port *p, const uint8_t *params, size_t len);
// The call-log line of an offered call no port took: caller text, called
// digits, own CIP, the subaddresses' bytes and the message from its BC on.
void call_log_mon_line(const std::string &caller, const std::string &called, uint8_t own_cip,
                       const uint8_t *called_sub, size_t called_sub_len, const uint8_t *calling_sub,
                       size_t calling_sub_len, const uint8_t *rest, size_t rest_len);
