// The tray menu of zorvwin, its skin settings and the tray icon object.
//
// Until they land there is no menu and no balloon: those calls do nothing.
// The tray icon object is desktop/app_tray_icon.cpp, the skin settings and
// the skin windows' submenu desktop/skin_menu.h.
//
// Main thread.
#pragma once

class wnd;

// Creates the tray icon on the main window (tip text, icons "IDR_ANI0"-"IDR_ANI4").
void app_tray_create(wnd *main);
// Removes the tray icon.
void tray_icon_remove();
// Shows a balloon at the tray icon.
void tray_balloon(const wchar_t *title, const wchar_t *text, unsigned timeout_ms);
// Hooks the root tray menu to the main window (WM_INITMENUPOPUP, WM_COMMAND).
void tray_menu_hook(wnd *main);
// Builds and shows the tray menu for the main window.
void tray_menu_show(wnd *main);
