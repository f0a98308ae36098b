// The tray menu and the balloon while they are absent (see
// desktop/tray_menu.h); the tray icon object is desktop/app_tray_icon.cpp.
#include "desktop/tray_menu.h"

void tray_balloon(const wchar_t *, const wchar_t *, unsigned) {}
void tray_menu_hook(wnd *) {}
void tray_menu_show(wnd *) {}
