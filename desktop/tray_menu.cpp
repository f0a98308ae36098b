// The tray menu and icon while they are absent (see desktop/tray_menu.h).
// (Filled by the tray menu and the tray icon object.)
#include "desktop/tray_menu.h"

void app_tray_create(wnd *) {}
void tray_icon_remove() {}
void tray_balloon(const wchar_t *, const wchar_t *, unsigned) {}
void skin_settings_load(wnd *) {}
void tray_menu_hook(wnd *) {}
void tray_menu_show(wnd *) {}
