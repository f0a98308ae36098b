// The program-wide 64-bit millisecond clock.
//
// GetTickCount wraps after about 49.7 days; tick_count64 keeps counting by
// remembering the last reading together with the number of wraps in one
// 64-bit word, updated by compare-exchange so that any thread may call it.
#pragma once

#include <cstdint>

// Milliseconds since Windows started: GetTickCount in the low 32 bits, the
// number of its wrap-arounds above. Never fails, never goes backwards.
//
// Every reading lower than the last one counts as a wrap, also after weeks
// in which nothing read the clock; threads that interleave never add a false
// wrap (a reading that another thread overtook is taken again, not stored).
// Only a clock left unread for more than 49.7 days loses a wrap.
uint64_t tick_count64();

// The 32-bit source of tick_count64 (GetTickCount). Tests replace it to drive
// a wrap; nullptr restores GetTickCount. Returns the previous source.
typedef uint32_t (*tick_source_fn)();
tick_source_fn tick_count64_set_source(tick_source_fn source);

// Sets the remembered state (last reading and wrap count) for tests that
// start from a given point.
void tick_count64_reset(uint64_t value = 0);
