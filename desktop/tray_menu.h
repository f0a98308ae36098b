// The tray menu of zorvwin: one popup built afresh at every showing (the
// state of the moment: the monitor windows, the dial-up connection, the
// online ports, the network time), with its pages: the last callers, the
// traffic shaping of the online port, the configuration commands and the
// dial-up entries to connect to. The skin windows' submenu is
// desktop/skin_menu.h, the tray icon object desktop/app_tray_icon.cpp.
//
// Main thread.
#pragma once

#include "lib/menu.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wnd;
struct string_pair;

// The maker's web address: the tray menu's item and about box, the tray tip.
extern const wchar_t maker_address[];
// Creates the tray icon on the main window (the tip: the banner, ", " and the
// maker's address; icons "IDR_ANI0"-"IDR_ANI4").
void app_tray_create(wnd *main);
// Removes the tray icon.
void tray_icon_remove();
// Shows a balloon at the tray icon.
void tray_balloon(const wchar_t *title, const wchar_t *text, unsigned timeout_ms);
// Hooks the root tray menu to the main window (WM_INITMENUPOPUP, WM_COMMAND).
void tray_menu_hook(wnd *main);
// Builds and shows the tray menu for the main window; returns when it closed.
void tray_menu_show(wnd *main);

// The dial-up entries (name, number) of the last build; "connect_to" dials
// one of them by index.
extern std::vector<string_pair> ras_entry_vector;
// The traffic-shaping page of a port: the "calib" item (shown, flags) and
// the combined switch (its state text key, flags, and 1 to switch on or 0 to
// switch off), from whether a dial-up connection is up and the port's values
// by id (false: the query failed).
struct shaping_choice {
    bool calib_shown = false;
    UINT calib_flags = 0;
    const char *state_key = "disabled";
    UINT flags = 0;
    uintptr_t argument = 0;
};
shaping_choice shaping_decide(bool up, const std::function<bool(uint32_t id, uint32_t &value)> &value);
// Makes the last item of the menu its default item.
void menu_set_default_last(menu &m);
// The network-time item's text for a known difference in seconds (0: none).
std::wstring network_time_text(int32_t difference, bool known);
// True when the port's name matches the COM port of the dial-up connection:
// both trimmed, compared exactly without regard to case; an empty connection
// port matches nothing.
bool port_is_connection_port(const std::wstring &port_name, const std::wstring &connection_port);
