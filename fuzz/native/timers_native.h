// The native build's timers (lib/timer_service.h): timer_add and
// timer_remove keep the armed timers in a list; nothing fires until the fuzz
// target says so. One thread.
#pragma once

namespace native_timers {
// Calls every armed timer once (one-shot timers leave the list first).
void fire_all();
// Timers armed.
unsigned count();
void clear();
} // namespace native_timers
