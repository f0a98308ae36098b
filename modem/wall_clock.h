// The wall clock of the budgets' dates and the call log's stamps: local
// seconds since 1970 (lib/calendar.h). Tests set a clock of their own.
//
// Threads: any; the clock is set while no call runs.
#pragma once

#include <cstdint>

uint32_t wall_clock_now();
// Test seam: null restores time_now_seconds (so does a clock that answers 0).
typedef uint32_t (*wall_clock_fn)();
void wall_clock_set(wall_clock_fn clock);
