// The CAPI trace and the configuration block of the log.
//
// No CAPI message is traced while CAPI is not bound. Of the configuration
// block, log_startup_config writes only why the settings are not those of
// "zorv.ini" (when they are not). The flush that the trace adds to every
// state save (modem/program_state.h) finds no call log to flush: the program
// keeps no call log meanwhile.
//
// Threads: any; the log carries its own locks.
#pragma once

#include <cstdint>

struct port;

// Mode 2: the configuration block into the log; mode 3: into the port's AT
// information page.
void log_startup_config(int mode, port *p);

// Applies the clock difference that the network reported (limit in minutes,
// 0 no limit): 1 when a correction was pending. While CAPI is not bound the
// network reports none, so no correction is ever pending: 0.
int tranx_apply_clock(uint32_t limit_minutes);
