/*
 * Holds the skin window list and acts on it by index or as a whole. Placement is worked out afresh
 * for each window: the windows from the last index down to the wanted one are stacked upward from
 * the bottom-right corner of the work area, and the result goes to slide_to or place. No stacking
 * state is kept between calls, so a changed height or visibility counts from the next placement
 * on.
 */
#include "desktop/skin_window_list.h"

#include "desktop/monitor_window.h"
#include "desktop/skin_window.h"
#include "lib/dll_table.h"

#include <algorithm>

std::vector<skin_window *> skin_windows;
int32_t skin_auto_arrange = 1;
bool skin_fade_effect = true, skin_slide_effect = true;
RECT (*work_area_source)() = nullptr;

int32_t skin_window_index(const skin_window *window)
{
    for (size_t i = 0; i < skin_windows.size(); ++i)
        if (skin_windows[i] == window)
            return int32_t(i);
    return -1;
}

bool all_skin_windows_shown()
{
    return std::all_of(skin_windows.begin(), skin_windows.end(), [](skin_window *w) { return !w || w->visible(); });
}

void show_skin_windows(uint32_t index, bool show, bool automatic)
{
    // The pointer and flags are captured by value, because a posted call can run after this
    // function has returned.
    auto one = [show, automatic](skin_window *w) {
        if (!w)
            return;
        if (w->hwnd() && GetWindowThreadProcessId(w->hwnd(), nullptr) != GetCurrentThreadId())
            w->post([w, show, automatic] { w->show_state(show, automatic); });
        else
            w->show_state(show, automatic);
    };
    if (index == UINT32_MAX) {
        for (size_t i = skin_windows.size(); i-- > 0;)
            one(skin_windows[i]);
    } else if (index < skin_windows.size()) {
        one(skin_windows[index]);
    }
}

RECT work_area()
{
    if (work_area_source)
        return work_area_source();
    RECT desktop, area;
    GetWindowRect(GetDesktopWindow(), &desktop);
    HWND tray = FindWindowA("Shell_TrayWnd", nullptr);
    if (!tray)
        return desktop;
    RECT bar, both, rest;
    GetWindowRect(tray, &bar);
    // The union takes in a bar that reaches past the screen edge, and the intersection below trims
    // the result back to the desktop. With a desktop 1080 high and a full-width bar from 1040
    // down, the area ends at 1040.
    UnionRect(&both, &bar, &desktop);
    if (!SubtractRect(&rest, &both, &bar))
        rest = both;
    if (!IntersectRect(&area, &rest, &desktop))
        area = desktop;
    return area;
}

void skin_window_place_corner(skin_window *window, int32_t width, int32_t height)
{
    RECT a = work_area();
    window->place(a.right - width, a.bottom - height);
}

void skin_window_auto_place(skin_window *window, bool arranging)
{
    if (!window || (arranging && !window->visible()))
        return;
    RECT area = work_area();
    int32_t bottom = area.bottom, column = 0;
    int32_t gap = user_UpdateLayeredWindow ? 0 : 1;
    int32_t self = skin_window_index(window);
    // With gap 1 and a bottom of 1040, windows 100 high get y 940, then 839.
    for (int32_t i = int32_t(skin_windows.size()) - 1; i >= self && i >= 0; --i) {
        skin_window *w = skin_windows[size_t(i)];
        if (!w || (arranging && !w->visible()))
            continue;
        // A column wraps before a window that would not fit in it.
        if (bottom - w->height() <= 10) {
            // The next column starts left of the widest window passed in this one; when the screen
            // is used up, stacking restarts at the right edge.
            area.right -= column;
            column = 0;
            bottom = area.bottom;
            if (area.right <= 10) {
                area = work_area();
                bottom = area.bottom;
            }
        }
        if (w == window)
            break;
        bottom -= w->height() + gap;
        column = std::max(column, w->width());
    }
    int x = area.right - window->width(), y = bottom - window->height();
    if (arranging && skin_slide_effect)
        window->slide_to(x, y);
    else
        window->place(x, y);
}

void arrange_skin_windows()
{
    if (!skin_auto_arrange)
        return;
    for (size_t i = skin_windows.size(); i-- > 0;)
        skin_window_auto_place(skin_windows[i], true);
}
