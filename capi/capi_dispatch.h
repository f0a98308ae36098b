// The CAPI dispatcher: drains every waiting message, finds the port each one
// belongs to (confirmations by the port index in their message number,
// indications by PLCI or NCCI), keeps the port's CAPI call state, answers
// every indication that needs an answer, and hands the call events to the
// call control and the B3 data path. Also the decoding of INFO_IND and the
// listen fallback.
//
// Bad input from the library (lying lengths, unknown PLCI/NCCI, messages in
// the wrong state) gets a defined answer: every read is bounded by the
// message, an answerable indication for no port is answered, a call-level
// one stops every call.
//
// Threads: the receive thread with win_mutex held.
#pragma once

#include "capi/capi_elements.h"

#include <cstdint>

struct port;

// Drains and dispatches (receive thread, under win_mutex).
void capi_dispatch();
// Dispatches the message in recv_msg.
void capi_dispatch_one();
// The port of the indication in recv_msg by PLCI or NCCI, or null (after
// answering it, or after the emergency stop for a call-level message).
port *mux_msg();
// INFO_IND decoding (p may be null).
void capi_info_ind(port *p);
// After the release of a re-registration: the ISDN calls it cut end (cause
// 5, NO CARRIER), then every port without a DSL call is reset.
void capi_ports_reset();

