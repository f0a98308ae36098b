// The CAPI trace and the configuration block of the log.
//
// Every CAPI message sent or received can go to the CAPI trace channel of
// the log as one line, with a dump of the message and of B-channel data by
// the trace flags (bit 3 also DATA_B3 messages without an error, bit 9 the
// data of every DATA_B3_REQ; the dispatcher dumps DATA_B3_IND data). PAP
// passwords in dumped B-channel data are masked.
//
// The flush that the trace adds to every state save (modem/program_state.h)
// finds no call log to flush: the program keeps no call log meanwhile.
//
// Threads: trace lines come from senders and the receive thread under
// win_mutex; the log carries its own locks. The clock correction runs one at
// a time (an atomic counter).
#pragma once

#include "capi/data_dump.h"

#include <cstddef>
#include <cstdint>

struct port;

// One message: direction 0 sent, 1 received; port_index -1 for received.
void capi_trace_message(int direction, const uint8_t *msg, size_t length, int port_index);
// The message dump (with any trace flag).
void capi_dump(const uint8_t *msg, size_t length);

// Mode 2: the configuration block into the log; mode 3: into the port's AT
// information page.
void log_startup_config(int mode, port *p);

// Applies the clock difference that the network reported (limit in minutes,
// 0 no limit): 1 when applied (also when there was none to apply), 0 when
// refused or another correction runs.
int tranx_apply_clock(uint32_t limit_minutes);
