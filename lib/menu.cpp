// Popup menus with callbacks: see lib/menu.h.
#include "lib/menu.h"

#include "lib/aw.h"
#include "lib/strings.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

uint32_t menu_command_counter = 0;

namespace {

// Built by the first menu object, freed by the last one.
std::vector<menu_item> *item_table = nullptr;
unsigned live_menus = 0;

// Keeps the low 16 bits because WM_COMMAND carries the item's number in a 16-bit word. From 0xFFFE
// on, the numbers run 0xFFFE, 0xFFFF, 0, 1.
uint16_t next_command()
{
    return uint16_t(menu_command_counter++);
}

} // namespace

std::vector<menu_item> menu_items()
{
    return item_table ? *item_table : std::vector<menu_item>();
}

menu::menu()
{
    if (!item_table)
        item_table = new std::vector<menu_item>;
    ++live_menus;
}

// The order matters: the handle is destroyed and nulled first so that clear() does not work on a
// dead menu, and clear() needs the table, which the last menu object deletes at the end.
menu::~menu()
{
    if (handle_ && IsMenu(handle_))
        DestroyMenu(handle_);
    handle_ = nullptr;
    clear();
    if (owner())
        owner()->remove_child(this);
    if (--live_menus == 0) {
        delete item_table;
        item_table = nullptr;
    }
}

void menu::on_init_popup(LPARAM) {}

bool menu::create_popup()
{
    if (!handle_)
        handle_ = CreatePopupMenu();
    return handle_ != nullptr;
}

// AppendMenu in the form of the active side (the wide one, which Windows 9x
// only stubs, runs only on NT); the text stays with the menu.
BOOL menu::append_item(UINT flags, UINT_PTR id_or_menu, const wchar_t *text)
{
    // With these flags the last argument is not a string (a bitmap handle, owner data or nothing),
    // so it is passed through uncopied.
    bool is_text = text && !(flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR));
    if (!is_text)
        return AppendMenuA(handle_, flags, id_or_menu, reinterpret_cast<const char *>(text));
    if (aw_use_wide) {
        size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        auto copy = static_cast<wchar_t *>(malloc(bytes));
        if (!copy)
            return FALSE;
        memcpy(copy, text, bytes);
        texts_.push_back(copy);
        return AppendMenuW(handle_, flags, id_or_menu, copy);
    }
    char *copy = str_narrow_dup(text);
    if (!copy)
        return FALSE;
    texts_.push_back(copy);
    return AppendMenuA(handle_, flags, id_or_menu, copy);
}

BOOL menu::append(UINT flags, const wchar_t *text, menu_callback callback, uintptr_t context)
{
    uint16_t command = next_command();
    item_table->push_back({this, callback, context, command});
    return append_item(flags, command, text);
}

BOOL menu::append_popup(menu *submenu, const wchar_t *text)
{
    if (!submenu || !submenu->create_popup())
        return FALSE;
    // The record finds the submenu when its popup opens.
    item_table->push_back({submenu, nullptr, 0, next_command()});
    // With MF_POPUP the id argument is the submenu's handle, so the submenu's command number
    // stands only in its record.
    return append_item(MF_POPUP, UINT_PTR(submenu->handle_), text);
}

BOOL menu::append_submenu(menu *submenu, const wchar_t *text, uintptr_t argument)
{
    // append_popup comes first because it creates the handle that build appends to.
    BOOL ok = append_popup(submenu, text);
    if (submenu)
        submenu->build(argument);
    return ok;
}

BOOL menu::append_separator()
{
    return AppendMenuA(handle_, MF_SEPARATOR, 0, nullptr);
}

void menu::track(HWND owner)
{
    POINT p = {0, 0};
    GetCursorPos(&p);
    // Without the foreground the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(owner);
    TrackPopupMenu(handle_, TPM_RIGHTBUTTON, p.x, p.y, 0, owner, nullptr);
    // The empty message makes the owner's thread return to its message loop, without which the
    // next popup may vanish as soon as it opens.
    aw_PostMessage(owner, WM_NULL, 0, 0);
}

void menu::clear()
{
    for (void *t : texts_)
        free(t);
    texts_.clear();
    if (item_table) {
        auto &t = *item_table;
        // The other menus' records keep their order, on which the first-match searches rely.
        t.erase(std::remove_if(t.begin(), t.end(), [this](const menu_item &i) { return i.owner == this; }),
                t.end());
    }
    if (handle_) {
        int count = GetMenuItemCount(handle_);
        // The items move up after each removal, so position 0 is always the next one. RemoveMenu
        // only detaches a submenu, whereas DeleteMenu would destroy the handle its menu object
        // still holds.
        for (int i = 0; i < count; ++i)
            RemoveMenu(handle_, 0, MF_BYPOSITION);
    }
}

void menu_destroy_all()
{
    // Each pass drops at least the front record, so the loop ends.
    while (item_table && !item_table->empty()) {
        menu *m = item_table->front().owner;
        // A submenu's handle went with its parent's.
        if (m->handle_ && IsMenu(m->handle_))
            DestroyMenu(m->handle_);
        m->handle_ = nullptr;
        m->clear();
    }
}

void menu_command(uint16_t command)
{
    if (item_table) {
        for (const menu_item &i : *item_table) {
            if (i.command == command && i.callback) {
                // Callback and context are copied, and the loop is left right after the call,
                // because the callback may build or clear menus and so change the table being
                // walked.
                menu_callback callback = i.callback;
                uintptr_t context = i.context;
                callback(context);
                break;
            }
            // A submenu's entry has no callback; its number ends the search without running
            // anything.
            if (i.command == command)
                break;
        }
    }
    menu_destroy_all();
}

void menu_init_popup(HMENU popup, LPARAM lparam)
{
    if (!item_table || !popup)
        return;
    for (const menu_item &i : *item_table) {
        // All records of a menu share its handle, so the first match is enough and the menu is
        // told once.
        if (i.owner->handle() == popup) {
            i.owner->on_init_popup(lparam);
            return;
        }
    }
}

LRESULT menu::on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled)
{
    if (msg == WM_COMMAND) {
        menu_command(LOWORD(wparam));
        handled = true;
        return 0;
    }
    // handled stays as it was here, unlike for WM_COMMAND, so the notice is not claimed by the
    // menu.
    if (msg == WM_INITMENUPOPUP)
        menu_init_popup(reinterpret_cast<HMENU>(wparam), lparam);
    return 0;
}
