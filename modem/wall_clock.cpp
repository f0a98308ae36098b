// The wall clock (see modem/wall_clock.h).
#include "modem/wall_clock.h"

#include "lib/calendar.h"

namespace {
// Returns the set clock's answer, asked once per call, or time_now_seconds when that is missing or
// 0.
wall_clock_fn clock_override = nullptr;
}

uint32_t wall_clock_now()
{
    if (clock_override)
        if (uint32_t now = clock_override())
            return now;
    return time_now_seconds();
}

void wall_clock_set(wall_clock_fn clock)
{
    clock_override = clock;
}
