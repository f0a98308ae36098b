// The list of skin windows (the port windows first, then the overall
// monitor with the highest index; an empty slot is a skin that failed to
// load) and what works on it as a whole: a window's index, whether all are
// shown, showing and hiding, and the automatic placement that stacks the
// windows in columns from the bottom-right corner of the work area.
//
// The monitor windows fill the list (desktop/monitor_window.h); in the skin
// tests a test program does.
//
// Main thread; show_skin_windows (desktop/monitor_window.h) may be called
// from any thread: off the windows' thread it posts to each window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

class skin_window;

extern std::vector<skin_window *> skin_windows;
// Auto-arrange setting: non-zero = on (initially 1).
extern int32_t skin_auto_arrange;
// Fade and slide effect settings (initially on).
extern bool skin_fade_effect, skin_slide_effect;

// -1 when the window is not in the list.
int32_t skin_window_index(const skin_window *window);
// True when every existing window is visible (also for an empty list).
bool all_skin_windows_shown();
// The desktop window's rectangle without the taskbar.
RECT work_area();
// Test seam: the work area comes from here when set.
extern RECT (*work_area_source)();
void skin_window_place_corner(skin_window *window, int32_t width, int32_t height);
// arranging: only visible windows count, a hidden window is not placed, and
// the window slides there when the slide effect is on.
void skin_window_auto_place(skin_window *window, bool arranging);
// With auto-arrange on, every visible window from the highest index down.
void arrange_skin_windows();
