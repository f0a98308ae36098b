// Popup menus whose items carry a callback and a context.
//
// Every item of every menu object has a record in one process-wide table:
// the menu, the callback, its context and the item's command number (the low
// 16 bits of a process-wide counter that advances with every item and submenu
// and is never reset). One menu object, hooked to the owner window for
// WM_COMMAND and WM_INITMENUPOPUP (wnd::add_child), serves every menu of the
// process: a command runs its item's callback and then destroys all menus, so
// menus are built anew each time they are shown.
//
// A cycle: menu_destroy_all (or clear), create_popup on the top-level menu,
// append items (submenus through their build), track; the chosen command runs
// its callback and every menu is destroyed again.
//
// Main thread only; no lock.
#pragma once

#include "lib/wnd.h"

#include <cstdint>
#include <string>
#include <vector>

class menu;

typedef void (*menu_callback)(uintptr_t context);

struct menu_item {
    menu *owner;             // the menu object the item belongs to
    menu_callback callback;  // null for a submenu's entry
    uintptr_t context;
    uint16_t command;
};

// The command counter: the next item takes its low 16 bits.
extern uint32_t menu_command_counter;

class menu : public wnd_child {
public:
    menu();
    ~menu() override;

    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled) override;
    // The menu's popup is about to open (the base does nothing).
    virtual void on_init_popup(LPARAM lparam);
    // Fills the menu (append_submenu calls it with its argument).
    virtual void build(uintptr_t argument) = 0;

    // CreatePopupMenu while the menu has no handle; true when it has one.
    bool create_popup();
    HMENU handle() const { return handle_; }

    // Appends an item with the next command number; AppendMenu's result.
    BOOL append(UINT flags, const wchar_t *text, menu_callback callback, uintptr_t context);
    // Appends the submenu (its handle created when it has none).
    BOOL append_popup(menu *submenu, const wchar_t *text);
    // append_popup, then the submenu's build (argument).
    BOOL append_submenu(menu *submenu, const wchar_t *text, uintptr_t argument);
    BOOL append_separator();
    // Shows the menu at the cursor for the owner window and returns when it
    // closes; the chosen command arrives at the owner as WM_COMMAND.
    void track(HWND owner);
    void track(wnd *owner) { track(owner ? owner->hwnd() : nullptr); }
    // Frees the texts, drops this menu's records and removes its items; the
    // handle stays.
    void clear();

private:
    friend void menu_destroy_all();
    BOOL append_item(UINT flags, UINT_PTR id_or_menu, const wchar_t *text);

    HMENU handle_ = nullptr;
    std::vector<void *> texts_; // in the form of the active ANSI/wide side, malloc'ed
};

// Destroys the handles of all menus and clears them, until the table is empty.
void menu_destroy_all();
// Runs the callback of the first record with the command number, then
// menu_destroy_all (also when there was none).
void menu_command(uint16_t command);
// menu::on_init_popup of the first menu whose handle is the popup.
void menu_init_popup(HMENU popup, LPARAM lparam);

// The records of the table, in order (empty while no menu object lives).
std::vector<menu_item> menu_items();
