// The monitor windows: one skin window per port and the overall monitor.
//
// Until the monitor windows land there are none: monitor_count is 0 and
// creating, destroying, showing and hiding do nothing. (Filled by the monitor
// windows.)
//
// Main thread (show_skin_windows only posts and may be called from any thread).
#pragma once

#include <cstdint>

extern uint32_t monitor_count;

// Creates every monitor window.
void monitor_create_all();
// Destroys the windows of the first n slots.
void monitor_destroy_all(uint32_t n);
// Shows (show 1) or hides (0) the monitor window with the index, every one
// for an index of all ones; the overall monitor's index is the port count.
void show_skin_windows(uint32_t index, bool show, bool fade);
