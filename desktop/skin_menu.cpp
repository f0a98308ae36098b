/*
 * Builds the tray menu's skin submenus and carries out their commands. Window commands receive a
 * slot index and go through window_at, since a slot may be empty; setting commands change a global
 * and then write it to settings_doc, which skin_settings_load sets. Choosing a skin takes two
 * steps joined by shared state: building the list records the target window and the paths, and
 * skin_list_select reads both back. The effect flags can also be overwritten by
 * apply_windows_effects, at load and on a system settings change.
 */
#include "desktop/skin_menu.h"

#include "desktop/app_tray_icon.h"
#include "desktop/skin_window_list.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/menu.h"
#include "lib/ml.h"
#include "lib/os_info.h"
#include "lib/profile.h"
#include "lib/strings.h"

#include <windows.h>

#include <algorithm>

skin_list_owner *skin_windows_owner = nullptr;
bool skin_follow_system = false;
std::vector<std::wstring> skin_paths;

namespace {

constexpr uint32_t max_windows = 9; // eight ports and the overall monitor
// Borrowed from the caller of skin_settings_load, so the document must outlive the menus; while it
// is null, commands take effect without being saved.
profile *settings_doc = nullptr;
// The slot the skin list was last built for; a list item passes only its own position, so the
// target is kept here.
uint32_t skin_list_window = 0;

std::wstring text(const char *key)
{
    // Each char is widened by itself, so keys must be plain ASCII.
    return ml_get_text(std::wstring(key, key + strlen(key)));
}

UINT checked(bool on)
{
    return MF_STRING | (on ? MF_CHECKED : 0);
}

void write_flag(const wchar_t *key, bool on)
{
    if (settings_doc)
        profile_set_bool(*settings_doc, L"Zorv", key, on);
}

void write_window_flag(skin_window *w, const wchar_t *key, bool on)
{
    if (settings_doc && w)
        profile_set_bool(*settings_doc, w->section(), key, on);
}

skin_window *window_at(uintptr_t index)
{
    return index < skin_windows.size() ? skin_windows[index] : nullptr;
}

void toggle_fade_effect(uintptr_t)
{
    skin_fade_effect = !skin_fade_effect;
    write_flag(L"fadeeffect", skin_fade_effect);
}

void toggle_slide_effect(uintptr_t)
{
    skin_slide_effect = !skin_slide_effect;
    write_flag(L"slideeffect", skin_slide_effect);
}

void toggle_win_behaviour(uintptr_t)
{
    skin_follow_system = !skin_follow_system;
    write_flag(L"winbehaviour", skin_follow_system);
    // Switching on takes over the system's settings at once; switching off leaves both effects as
    // they last were.
    if (skin_follow_system)
        apply_windows_effects();
}

void toggle_autoarrange(uintptr_t)
{
    skin_auto_arrange = skin_auto_arrange ? 0 : 1;
    if (settings_doc)
        profile_set_int(*settings_doc, L"Zorv", L"autoarrange", skin_auto_arrange);
    if (skin_auto_arrange)
        arrange_skin_windows();
}

void toggle_tray_icon(uintptr_t)
{
    tray_icon_show(tray_icon_setting > 0 ? 0 : 1);
    if (settings_doc)
        profile_set_int(*settings_doc, L"Zorv", L"trayicon", tray_icon_setting);
}

void open_window(uintptr_t index)
{
    if (skin_window *w = window_at(index))
        w->show_state(true, false);
}

void toggle_autohide(uintptr_t index)
{
    if (skin_window *w = window_at(index)) {
        w->set_auto_hide(!w->auto_hide());
        write_window_flag(w, L"autohide", w->auto_hide());
    }
}

void toggle_topmost(uintptr_t index)
{
    if (skin_window *w = window_at(index)) {
        skin_window_set_topmost(w, !w->topmost());
        write_window_flag(w, L"topmost", w->topmost());
    }
}

void default_position(uintptr_t index)
{
    skin_window_auto_place(window_at(index), false);
}

// The choice of the last skin list, on the main thread. A skin that does
// not load leaves the window on its previous skin; when that fails too the
// slot is emptied rather than left with a half-made window.
void skin_list_select(uintptr_t i)
{
    if (!skin_windows_owner || i >= skin_paths.size())
        return;
    uint32_t index = skin_list_window;
    std::wstring path = skin_paths[i];
    // The params come first: if there are none, replace is not called and the old window stays.
    std::unique_ptr<skin_window_params> params = skin_windows_owner->params(index);
    skin_window *w = params ? skin_windows_owner->replace(index) : nullptr;
    if (!w)
        return;
    bool ok = w->change_skin(*params, path) || w->load(*params);
    // Once emptied, a late command from the same list fails the range check above until a list is
    // built again.
    skin_paths.clear();
    if (!ok) {
        skin_windows_owner->remove(index);
        return;
    }
    w->show_state(true, false);
    skin_windows_owner->push_values(index);
}

struct found_skin {
    std::wstring name, path;
};

// Scans the folders directly under the home directory for .ini files whose version and type match
// the window, and offers them by name. Deeper folders are not searched. Nothing is kept between
// builds, so the files are opened again each time.
class skin_list_menu_t : public menu {
public:
    void build(uintptr_t index) override
    {
        clear();
        create_popup();
        skin_list_window = uint32_t(index);
        skin_paths.clear();
        std::wstring home = ::home_dir;
        skin_window *w = window_at(index);
        // An empty slot has no window to ask, so its type comes from the owner, if there is one.
        std::wstring type = w ? w->skin_type() : skin_windows_owner ? skin_windows_owner->skin_type(uint32_t(index))
                                                                    : std::wstring();
        std::vector<std::wstring> dirs;
        WIN32_FIND_DATAW fd;
        // home_dir must end in a separator, since the pattern is appended to it as it is.
        HANDLE find = aw_FindFirstFile((home + L"*.*").c_str(), &fd);
        if (find == INVALID_HANDLE_VALUE)
            return;
        do {
            std::wstring name = fd.cFileName;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
                dirs.push_back(name);
        } while (aw_FindNextFile(find, &fd));
        FindClose(find);

        std::vector<found_skin> skins;
        for (const std::wstring &d : dirs) {
            find = aw_FindFirstFile((home + d + L"\\*.ini").c_str(), &fd);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (!(fd.dwFileAttributes & 0xA1))
                    continue;
                std::wstring relative = d + L"\\" + fd.cFileName;
                profile doc;
                doc.open(home + relative, false, 0);
                std::wstring version, skin_type, name;
                doc.get_value(L"All", L"Version", version);
                doc.get_value(L"All", L"Type", skin_type);
                doc.get_value(L"All", L"Name", name);
                if (wide_string_compare(version, L"zorvskin v1.0") != 0 || wide_string_compare(skin_type, type) != 0)
                    continue;
                skins.push_back({name.empty() ? relative : name, relative});
                // Both lists grow together, so position i in the menu names the same skin in
                // skin_paths.
                skin_paths.push_back(relative);
            } while (aw_FindNextFile(find, &fd));
            FindClose(find);
        }
        for (size_t i = 0; i < skins.size(); ++i) {
            // The count includes the skin itself, so above 1 means a shared name. Two skins called
            // Blue are then told apart by path, as in Blue  (a\x.ini) and Blue  (b\y.ini).
            bool twin = std::count_if(skins.begin(), skins.end(),
                                      [&](const found_skin &s) { return s.name == skins[i].name; }) > 1;
            std::wstring label = twin ? skins[i].name + L"  (" + skins[i].path + L")" : skins[i].name;
            append(MF_STRING, label.c_str(), skin_list_select, i);
        }
    }
};
skin_list_menu_t skin_list_menu;

class window_menu_t : public menu {
public:
    // The low word of the message parameter is the position of the item being opened. It serves as
    // the window index because skin_menu_t appends the window popups first, in slot order; an item
    // put before them would shift every index.
    void on_init_popup(LPARAM lparam) override { build(LOWORD(lparam)); }
    void build(uintptr_t index) override
    {
        clear();
        create_popup();
        // Offered even for an empty slot, which gives the user a way to load a skin there.
        append_submenu(&skin_list_menu, text("selectskin").c_str(), index);
        skin_window *w = window_at(index);
        if (!w)
            return;
        if (!w->visible())
            append(MF_STRING, text("openwindow").c_str(), open_window, index);
        append(checked(w->auto_hide()), text("autoopen").c_str(), toggle_autohide, index);
        append(checked(w->topmost()), text("topmost").c_str(), toggle_topmost, index);
        append(MF_STRING, text("defpos").c_str(), default_position, index);
    }
};
window_menu_t window_menus[max_windows];

class effects_menu_t : public menu {
public:
    void build(uintptr_t) override
    {
        clear();
        create_popup();
        // While the system is followed its settings would overwrite a choice made here, so both
        // switches are greyed.
        UINT grey = skin_follow_system ? MF_GRAYED | MF_DISABLED : 0;
        append(checked(skin_fade_effect) | grey, text("blend_effect").c_str(), toggle_fade_effect, 0);
        append(checked(skin_slide_effect) | grey, text("slide_effect").c_str(), toggle_slide_effect, 0);
        if (os_info.is_2000_or_later)
            append(checked(skin_follow_system), text("win_behaviour").c_str(), toggle_win_behaviour, 0);
    }
};
effects_menu_t effects_menu;

class skin_menu_t : public menu {
public:
    void build(uintptr_t) override
    {
        clear();
        create_popup();
        uint32_t count = uint32_t(std::min<size_t>(skin_windows.size(), max_windows));
        for (uint32_t i = 0; i < count; ++i) {
            skin_window *w = skin_windows[i];
            // Emptied here and filled by on_init_popup when opened, so the entries show the
            // window's state at that moment.
            window_menus[i].clear();
            append_popup(&window_menus[i], w ? w->section().c_str() : L"Skin Error");
        }
        append_separator();
        append_submenu(&effects_menu, text("effects").c_str(), 0);
        append(checked(skin_auto_arrange > 0), text("autoarrange").c_str(), toggle_autoarrange, 0);
        append(checked(tray_icon_setting > 0), text("taskbaricon").c_str(), toggle_tray_icon, 0);
    }
};
skin_menu_t skin_menu;

// WM_SETTINGCHANGE on the main window: the effects follow the system; the
// main window handles the message too.
class settings_change_hook_t : public wnd_child {
public:
    LRESULT on_message(UINT, WPARAM, LPARAM, bool &handled) override
    {
        apply_windows_effects();
        handled = false;
        return 0;
    }
};
settings_change_hook_t settings_change_hook;

} // namespace

bool profile_get_bool(profile &doc, const std::wstring &section, const std::wstring &key, bool def)
{
    return profile_get_uint(doc, section, key, def ? 1 : 0) != 0;
}

void apply_windows_effects()
{
    if (!skin_follow_system || !os_info.is_2000_or_later)
        return;
    BOOL on = TRUE;
    // A failed query counts as animation on; only a successful answer of off clears both effects.
    // For the fade query below, failure means no fade.
    if (SystemParametersInfoA(SPI_GETMENUANIMATION, 0, &on, 0) && !on) {
        skin_slide_effect = false;
        skin_fade_effect = false;
        return;
    }
    skin_slide_effect = true;
    BOOL fade = FALSE;
    skin_fade_effect = SystemParametersInfoA(SPI_GETMENUFADE, 0, &fade, 0) && fade == 1;
}

void skin_settings_load(profile &settings, wnd *main)
{
    settings_doc = &settings;
    // The owner test keeps a second call from hooking the message twice.
    if (main && !settings_change_hook.owner())
        main->add_child(&settings_change_hook, WM_SETTINGCHANGE);
    // The current values serve as defaults, so a missing key changes nothing.
    skin_auto_arrange = profile_get_int(settings, L"Zorv", L"autoarrange", skin_auto_arrange);
    skin_fade_effect = profile_get_bool(settings, L"Zorv", L"fadeeffect", skin_fade_effect);
    skin_slide_effect = profile_get_bool(settings, L"Zorv", L"slideeffect", skin_slide_effect);
    if (os_info.is_2000_or_later) {
        skin_follow_system = profile_get_bool(settings, L"Zorv", L"winbehaviour", skin_follow_system);
        // Comes after the two effect flags are read, so that the system's settings replace the
        // saved ones.
        apply_windows_effects();
    }
    tray_icon_show(profile_get_int(settings, L"Zorv", L"trayicon", 1));
}

void add_winsettings_menu(menu &tray_menu)
{
    tray_menu.append_submenu(&skin_menu, text("winsettings").c_str(), 0);
}

menu &skin_settings_menu()
{
    return skin_menu;
}

menu &skin_window_menu(uint32_t index)
{
    // Too large an index gets the last menu: 12 gives entry 8.
    return window_menus[std::min(index, max_windows - 1)];
}
