/*
 * Fills, reads and prunes a one-column list view through window messages, and reads the text of a
 * dialog control. Filling makes sure the column exists and then replaces the items, giving each
 * its index as lParam; those indexes are not renumbered when selected items are deleted later, so
 * they match the source vector only until then. Reading returns the current rows, which is how a
 * page gets its list back after edits.
 */
#include "setup/dialup/list_view.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"

#include <commctrl.h>

void list_view_column(HWND list)
{
    // A header that already has an item means the column is there, so filling again does not add a
    // second one.
    if (SendMessageA(reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0) > 0)
        return;
    RECT r{};
    GetClientRect(list, &r);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    // Room for the vertical scroll bar is kept free, so its appearance in a long list does not
    // push the column out of view.
    column.cx = (r.right - r.left) - 2 * GetSystemMetrics(SM_CXDLGFRAME) - GetSystemMetrics(SM_CXVSCROLL);
    aw_ListView_InsertColumn(list, 0, &column);
}

void list_view_fill(HWND list, const std::vector<std::wstring> &texts)
{
    list_view_column(list);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t *>(texts[i].c_str());
        item.lParam = static_cast<LPARAM>(i);
        aw_ListView_InsertItem(list, &item);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    // Drawing was off during the inserts, so the list is invalidated to show the new rows.
    InvalidateRect(list, nullptr, TRUE);
}

std::vector<std::wstring> list_view_texts(HWND list, int capacity)
{
    std::vector<std::wstring> out;
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    std::wstring buffer(static_cast<size_t>(capacity) + 1, L'\0');
    for (int i = 0; i < count; ++i) {
        // Cleared for each row so that a read that stores nothing gives an empty text and not the
        // previous row's.
        buffer[0] = L'\0';
        aw_ListView_GetItemText(list, i, 0, buffer.data(), capacity + 1);
        out.emplace_back(buffer.c_str());
    }
    return out;
}

bool list_view_delete_selected(HWND list)
{
    bool any = false;
    // Runs from the last row down, because a deletion shifts the rows after it: with rows 1 and 2
    // selected, 2 goes first and 1 keeps its index.
    for (int i = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); i-- > 0;)
        if (SendMessageA(list, LVM_GETITEMSTATE, i, LVIS_SELECTED) & LVIS_SELECTED) {
            SendMessageA(list, LVM_DELETEITEM, i, 0);
            any = true;
        }
    return any;
}

std::wstring dialog_item_text(HWND dialog, int id, int capacity)
{
    std::wstring buffer(static_cast<size_t>(capacity) + 1, L'\0');
    const int n = aw_GetWindowText(GetDlgItem(dialog, id), buffer.data(), capacity + 1);
    // Cuts the buffer to the characters copied; a result of zero or less gives an empty string.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}
