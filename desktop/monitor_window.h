// The monitor windows: one skin window ("comport" skin) per port with a COM
// number and, at monitoring level 4 and more, the overall call monitor
// ("monitor" skin). They are the skin window list (desktop/skin_window_list.h):
// slot i below the port count is port i's window (an auxiliary port's slot
// stays empty), slot port count the overall monitor's. A slot is empty while
// its window does not exist (its skin did not load).
//
// A port window's values are pushed at its 40 ms refresh on the timer
// service's thread (an element whose picture changes invalidates it; an
// unchanged refresh costs the main thread nothing); the overall monitor's
// after a call event. monitor_update may be called from any thread (the
// modem core holds win_mutex there): it only posts one coalesced message to
// the main window, which pushes. A push reads the port's values and the
// call count (win_mutex) before it takes the window's value lock; the time
// cache and the dump records have a lock of their own.
//
// Main thread, except monitor_update and show_skin_windows (they post) and
// the refresh.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class skin_window;
class display;
struct skin_window_params;

// The number of slots: the port count, plus 1 at monitoring level 4 and more.
extern uint32_t monitor_count;

// "comport" for a port window, "monitor" for the overall one ("comport" too
// when there are no ports).
std::wstring monitor_skin_type(uint32_t index);
skin_window *monitor_window_at(uint32_t index);
void monitor_window_set(uint32_t index, skin_window *window);
// The params of the window at the index (its value names are the port
// property table's).
std::unique_ptr<skin_window_params> monitor_params_build(uint32_t index);

// Creates every monitor window (first destroying what the slots still hold).
void monitor_create_all();
// Destroys the windows of the first n slots, stops their timers and clears
// the slots.
void monitor_destroy_all(uint32_t n);
// Pushes every bound value into the window at the index.
void monitor_push_values(uint32_t index);
// Asks for the overall monitor's values to be pushed (any thread).
void monitor_update();
// Ends every window's refresh, waiting for a running one: the program's end,
// before the ports and their lock go.
void monitor_refresh_end();
// Once ever ([Zorv] "hideasked"): asks whether the monitor windows hide
// themselves; unless the answer is No every window's auto-hide goes on.
void monitor_autohide_ask();

// A program-wide value (ids 41-47) for the local time now and the network
// time difference: false for other ids. Pure.
bool monitor_global_value(int32_t id, const SYSTEMTIME &now, int32_t time_diff, bool diff_known, int64_t &number,
                          std::wstring &text);
// Where the monitor windows take the local time (the program's clock layer,
// lib/clock_layer.h, by default).
extern void (*monitor_local_time)(SYSTEMTIME &out);

// Shows (show 1) or hides (0) the skin window with the index, every one for
// an index of all ones; the overall monitor's index is the port count.
// automatic: the request follows an event (a port opened or closed), not the
// user; it obeys each window's "autohide" and hides after its "hide_delay".
// (desktop/skin_window_list.cpp)
void show_skin_windows(uint32_t index, bool show, bool automatic);
