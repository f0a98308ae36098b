#include "desktop/ui_dump.h"

#include "lib/strings.h"
#include "lib/test_layer.h"

namespace {

const char *dump_dir()
{
    const test_layer_hooks *h = test_layer_got();
    return h && h->ui_dump_dir && *h->ui_dump_dir ? h->ui_dump_dir : nullptr;
}

void menu_lines(HMENU menu, int depth, std::wstring &out)
{
    const int n = menu ? GetMenuItemCount(menu) : 0;
    const UINT def = menu ? GetMenuDefaultItem(menu, TRUE, 0) : UINT(-1);
    for (int i = 0; i < n; ++i) {
        wchar_t text[512] = L"";
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING | MIIM_ID;
        info.dwTypeData = text;
        info.cch = 511;
        if (!GetMenuItemInfoW(menu, UINT(i), TRUE, &info))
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
    if (append)
        SetFilePointer(f, 0, nullptr, FILE_END);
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
