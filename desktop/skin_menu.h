// The skin windows' submenu of the tray menu ("winsettings"): one submenu
// per monitor window (skin choice, show, auto-hide, always on top, default
// position), the effect switches, automatic arrangement and the tray icon
// switch; and the program-wide skin settings of [Zorv] in "zorv.ini"
// ("autoarrange", "fadeeffect", "slideeffect", "winbehaviour", "trayicon"),
// loaded at start and written at once by every command. With
// "winbehaviour" on (Windows 2000 and later) the fade and slide effects
// follow the system's menu animation settings, also when they change.
//
// Main thread.
#pragma once

#include "desktop/skin_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class menu;
class profile;
class wnd;

// What the menus need of the program that fills the window list (the
// monitor windows; in the skin tests a test program).
class skin_list_owner {
public:
    virtual ~skin_list_owner() = default;
    // Fresh params for the window at the index.
    virtual std::unique_ptr<skin_window_params> params(uint32_t index) = 0;
    // The skin type of the index ("comport" or "monitor").
    virtual std::wstring skin_type(uint32_t index) = 0;
    // Destroys the window at the index (when there is one) and puts a new,
    // not yet loaded one in its place.
    virtual skin_window *replace(uint32_t index) = 0;
    // Destroys the window at the index and leaves the slot empty.
    virtual void remove(uint32_t index) = 0;
    // Hands the window its current values.
    virtual void push_values(uint32_t index) = 0;
};
extern skin_list_owner *skin_windows_owner;

// Follow-system flag ([Zorv] "winbehaviour").
extern bool skin_follow_system;
// The skin files the last skin list offered, relative to the home directory.
extern std::vector<std::wstring> skin_paths;

// Appends the "winsettings" submenu to the tray menu (built at once).
void add_winsettings_menu(menu &tray_menu);
// Reads the skin settings from the document (written back there by the
// commands), hooks WM_SETTINGCHANGE on the main window and applies
// "trayicon".
void skin_settings_load(profile &settings, wnd *main);
// With the follow-system flag on (Windows 2000 and later): the fade and
// slide effects from the system's menu animation settings.
void apply_windows_effects();
// The value read fresh as a decimal number, non-zero = true; the default
// when the key is missing.
bool profile_get_bool(profile &doc, const std::wstring &section, const std::wstring &key, bool def);

// The menu objects, for the tray menu and for tests.
menu &skin_settings_menu();
menu &skin_window_menu(uint32_t index);
