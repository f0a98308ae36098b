// The simulated PC clock of the test layer: the machine's clock plus an
// offset that every set of the program moves, so a test can let the real
// program set "its" clock without touching the machine's.
//
//   ZORV_SIMCLOCK=<start offset in ms>[,<log file>][,refuse]
//
// Each set appends one line to the log file:
//   set <system|local> <offset before, 100 ns> <offset after, 100 ns> <requested UTC filetime>
// With "refuse" every set fails with 1314 (ERROR_PRIVILEGE_NOT_HELD) and the
// line reads "refused ...", the offset staying.
//
// It comes with the test layer (zvsim.dll), so ZORV_VXDSIM is set too.
//
// Threads: any; the offset is atomic, the log appends are serialised.
#pragma once

#include "lib/clock_layer.h"

// The layer the settings ask for, or null when ZORV_SIMCLOCK is not set (or
// malformed: said on the debugger output).
clock_layer *sim_clock_from_env();
