// zorvwin's icon in the taskbar's notification area: the library's
// tray_icon with the program's clicks. A single click with a window hidden
// shows every skin window after one second (a second click within it is a
// double click) and opens the tray menu 150 ms later; a double click shows
// or hides them all; a right click opens the tray menu at once. The icon is
// shown or removed by the tray icon setting ([Zorv] "trayicon"); while it is
// removed every skin window follows automatic show and hide requests.
//
// Main thread; the click timer runs on the program's timer service and only
// posts to the main window.
#pragma once

#include "lib/tray_icon.h"

#include <cstdint>

class app_tray_icon : public tray_icon {
public:
    void on_left_down(UINT id, UINT mouse_msg) override;
    void on_right(UINT id, UINT mouse_msg) override;
    void on_other_click(UINT id, UINT mouse_msg) override;
};

extern app_tray_icon *program_tray_icon;
// -1 until first applied, then the value last applied (non-zero: shown).
extern int32_t tray_icon_setting;

// Applies the tray icon setting (equal values change nothing).
void tray_icon_show(int32_t on);
