#include "setup/dialup/list_view.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"

#include <commctrl.h>

void list_view_column(HWND list)
{
    if (SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0) > 0)
        return;
    RECT r{};
    GetClientRect(list, &r);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = (r.right - r.left) - 2 * GetSystemMetrics(SM_CXDLGFRAME) - GetSystemMetrics(SM_CXVSCROLL);
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
}

void list_view_fill(HWND list, const std::vector<std::wstring> &texts)
{
    list_view_column(list);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t *>(texts[i].c_str());
        item.lParam = static_cast<LPARAM>(i);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

std::vector<std::wstring> list_view_texts(HWND list, int capacity)
{
    std::vector<std::wstring> out;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    std::wstring buffer(static_cast<size_t>(capacity) + 1, L'\0');
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = buffer.data();
        item.cchTextMax = capacity + 1;
        const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item)));
        out.emplace_back(buffer.c_str(), n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out;
}

bool list_view_delete_selected(HWND list)
{
    bool any = false;
    for (int i = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); i-- > 0;)
        if (SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_SELECTED) & LVIS_SELECTED) {
            SendMessageW(list, LVM_DELETEITEM, i, 0);
            any = true;
        }
    return any;
}

std::wstring dialog_item_text(HWND dialog, int id, int capacity)
{
    std::wstring buffer(static_cast<size_t>(capacity) + 1, L'\0');
    const int n = aw_GetWindowText(GetDlgItem(dialog, id), buffer.data(), capacity + 1);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}
