// The one-column list views and edit texts of the dial-up and
// number-blocking pages. Main thread of setup, on the page's own controls.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Gives the list its one column (as wide as the list less the dialog frames
// and a scroll bar) when it has none.
void list_view_column(HWND list);
// Replaces the items by the texts, in order, drawing off while filling; each
// item's lParam is its index in texts.
void list_view_fill(HWND list, const std::vector<std::wstring> &texts);
// The items' texts (at most capacity characters each), in list order.
std::vector<std::wstring> list_view_texts(HWND list, int capacity);
// Deletes every selected item: true when one went.
bool list_view_delete_selected(HWND list);
// The dialog item's text, at most capacity characters.
std::wstring dialog_item_text(HWND dialog, int id, int capacity);
