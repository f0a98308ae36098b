// The evaluation of an offered call: every CONNECT_IND the dispatcher
// receives comes here. The call goes to the first port whose controller,
// service mask (S107/S108), own numbers (MSN slots with S13, the explicit
// own number &S10, subaddresses by S74) and caller rule (S10 bit 0) take
// it; that port is alerted (ALERT_REQ; RING follows on ALERT_CONF) and keeps
// the CONNECT_IND until it answers or the caller clears. A call no port
// takes is refused at once: reject 3 when an own number matched, 5 with the
// all-ports-busy check when no port is free, else 1. A waiting call (no B
// channel free) clears a connected outgoing port that allows it (S74 bit 12,
// tag "ClW2") or is refused busy.
//
// Threads: the receive thread with win_mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;
struct capi_b_override;

// Evaluates the CONNECT_IND in recv_msg.
void incoming_call_eval();

// The port accepts the call in recv_msg (controller, CIP mask, own numbers);
// on acceptance its MSN slot, called text and own number are set.
bool incall_port_accepts(port *p, uint8_t own_cip);

// The B protocol with which the port accepts its offered call, from the
// call's bearer (the remote-configuration call: the bearer it came with);
// reject 7 when this side cannot serve it. Also sets the port's window and
// block size. False (reject still set) when the port's registers give the B
// protocol (S76 1 and a call without LLC and HLC), and for a port without
// an incoming call.
bool incall_accept_bearer(port *p, capi_b_override &ov, uint32_t &reject);

// Clears the remote-configuration call (cause 19, tag "Rcfg") when it is
// connected.
void incall_remote_config();

// In-band identification at the start of a data call: sends the port's
// identification line (one data block); reads the peer's from the call's
// first block (true when it was one: the port's block size and window are
// bounded by the peer's, the channel compression agreed).
void inband_send_id(port *p, unsigned compression, unsigned value);
// The channel compression the parameter string allows (-4): bit 0 sending,
// bit 1 receiving.
unsigned inband_compression_switch();
bool inband_parse_id(port *p, const uint8_t *data, size_t len);
