// The CAPI trace, the configuration block of the log and the saving of the
// program state.
//
// Until the CAPI trace lands: state_save saves the changed budgets and
// flushes the log buffer (there is no call log to flush yet) and
// log_startup_config writes nothing.
// (Filled by the CAPI trace.)
//
// Threads: any; the log carries its own locks.
#pragma once

#include <cstdint>

struct port;

// Saves the dirty budgets and charges, flushes the log buffer (with flush_log)
// and the call log.
void state_save(bool flush_log);
// Mode 2: the configuration block into the log; mode 3: into the port's AT
// information page.
void log_startup_config(int mode, port *p);

// Applies the clock difference that the network reported (limit in minutes,
// 0 no limit): 1 when a correction was pending. While the CAPI trace is
// absent no correction is ever pending: 0.
int tranx_apply_clock(uint32_t limit_minutes);
