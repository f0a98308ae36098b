/*
 * Turns a popup menu into tab-separated text and writes texts as UTF-8 files into the directory
 * named by the test layer. The menu is walked recursively, each item read through the wide or the
 * ANSI call and brought to one common record before its line is made. Building the text needs no
 * dump directory; writing looks it up at each call and quietly does nothing without one.
 */
#include "desktop/ui_dump.h"

#include <cstddef>

#include "lib/aw.h"
#include "lib/strings.h"
#include "lib/test_layer.h"

namespace {

const char *dump_dir()
{
    // A missing layer, a null directory and an empty one all count as no dump.
    const test_layer_hooks *h = test_layer_got();
    return h && h->ui_dump_dir && *h->ui_dump_dir ? h->ui_dump_dir : nullptr;
}

// What the dump takes of an item, in the record of Windows 95 (its size
// without the item bitmap, the type and text by MIIM_TYPE), which every
// later system reads too.
struct item_info {
    UINT fType = 0, fState = 0, wID = 0;
    HMENU hSubMenu = nullptr;
};

template <class Info, class Char>
bool get_item_as(BOOL(WINAPI *get)(HMENU, UINT, BOOL, Info *), HMENU menu, UINT i, item_info &out, Char *text,
                 UINT capacity)
{
    Info info{};
    info.cbSize = offsetof(Info, hbmpItem);
    info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE | MIIM_ID;
    info.dwTypeData = text;
    // Keeps one character of the buffer in reserve beyond the size told to the system.
    info.cch = capacity - 1;
    if (!get(menu, i, TRUE, &info))
        return false;
    out.fType = info.fType;
    out.fState = info.fState;
    out.wID = info.wID;
    out.hSubMenu = info.hSubMenu;
    return true;
}

// The item in the form of the active side (the wide one runs only on NT).
bool get_item(HMENU menu, UINT i, item_info &info, std::wstring &text)
{
    if (aw_use_wide) {
        // Starts empty because an item without a string, such as a separator, may leave the buffer
        // unwritten.
        wchar_t buf[512] = L"";
        if (!get_item_as(GetMenuItemInfoW, menu, i, info, buf, 512))
            return false;
        text = buf;
        return true;
    }
    char buf[512] = "";
    if (!get_item_as(GetMenuItemInfoA, menu, i, info, buf, 512))
        return false;
    text = str_widen(buf);
    return true;
}

void menu_lines(HMENU menu, int depth, std::wstring &out)
{
    const int n = menu ? GetMenuItemCount(menu) : 0;
    // Asked by position, so it compares with i below; without a default item the result is -1,
    // which no index equals. With flags 0 a disabled default item is not reported and gets no "d".
    const UINT def = menu ? GetMenuDefaultItem(menu, TRUE, 0) : UINT(-1);
    for (int i = 0; i < n; ++i) {
        item_info info;
        std::wstring text;
        // An item that cannot be read gets no line, and the others keep their positions.
        if (!get_item(menu, UINT(i), info, text))
            continue;
        std::wstring state;
        if (info.fState & MFS_GRAYED)
            state += L'g';
        if (info.fState & MFS_CHECKED)
            state += L'c';
        if (UINT(i) == def)
            state += L'd';
        if (info.hSubMenu)
            state += L'p';
        if (info.fType & MFT_SEPARATOR)
            state += L's';
        // A submenu's id is written as 0, since it is opened and not chosen as a command.
        out += std::to_wstring(depth) + L"\t" + std::to_wstring(info.hSubMenu ? 0 : info.wID) + L"\t" + state +
               L"\t" + text + L"\n";
        if (info.hSubMenu)
            menu_lines(info.hSubMenu, depth + 1, out);
    }
}

} // namespace

bool ui_dump_on()
{
    return dump_dir() != nullptr;
}

void ui_dump_write(const wchar_t *name, const std::wstring &text, bool append)
{
    const char *dir = dump_dir();
    if (!dir)
        return;
    std::string path = std::string(dir) + "\\" + str_narrow(name);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    // OPEN_ALWAYS leaves the file position at the start, so without this step an append would
    // overwrite the old text.
    if (append)
        SetFilePointer(f, 0, nullptr, FILE_END);
    // The first call only measures. Empty text gives 0 and skips the conversion, but the file is
    // still created or emptied.
    int need = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(need > 0 ? need : 0), '\0');
    if (need > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], need, nullptr, nullptr);
    DWORD done = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(f);
}

std::wstring ui_dump_menu(HMENU menu)
{
    std::wstring out;
    menu_lines(menu, 0, out);
    return out;
}
