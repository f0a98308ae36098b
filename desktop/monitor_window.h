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
// Shows (show 1) or hides (0) the skin window with the index, every one for
// an index of all ones; the overall monitor's index is the port count.
// automatic: the request follows an event (a port opened or closed), not the
// user; it obeys each window's "autohide" and hides after its "hide_delay".
// (desktop/skin_window_list.cpp)
void show_skin_windows(uint32_t index, bool show, bool automatic);
