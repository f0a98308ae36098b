/*
 * Shows one tip in a modal dialog and turns the way it was closed into an answer for the caller.
 * tip_dialog keeps a tip_state on its stack and hands its address to the dialog, where
 * WM_INITDIALOG stores it in the window's DWLP_USER slot for the messages that follow. The fonts
 * and the state of the check box live in that struct, so tip_dialog can still use them once the
 * window is gone.
 */
#include "setup/wizard/tip_dialog.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"
#include "setup/wizard/wiz_page.h"

HWND tip_dialog_owner = nullptr;

namespace {

// These have to agree with the control numbers in the dialog template; GetDlgItem finds nothing
// for a number the template lacks.
enum : int {
    id_heading = 601, id_tip = 602, id_box = 603, id_next = 604, id_ok = 605,
};

struct tip_state {
    // Borrowed from tip_dialog's caller, which is enough because the modal call returns before the
    // texts can go away.
    const totd_texts *texts;
    HFONT page_font = nullptr;
    HFONT heading_font = nullptr;
    bool checked = false;
};

// Can be called repeatedly, since a deleted font is set to null. The buttons call it before the
// dialog ends, and tip_dialog calls it again for a dialog that ended in another way.
void drop_fonts(tip_state &s)
{
    for (HFONT *font : {&s.page_font, &s.heading_font})
        if (*font) {
            DeleteObject(*font);
            *font = nullptr;
        }
}

void centre_on_desktop(HWND dialog)
{
    RECT r, desk;
    GetWindowRect(dialog, &r);
    GetWindowRect(GetDesktopWindow(), &desk);
    SetWindowPos(dialog, nullptr, (desk.right - desk.left - (r.right - r.left)) / 2,
                 (desk.bottom - desk.top - (r.bottom - r.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK tip_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Has to come before the slot is read. Messages sent ahead of WM_INITDIALOG find it still zero
    // and get the default handling.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    auto *s = reinterpret_cast<tip_state *>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!s)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG: {
        centre_on_desktop(dialog);
        s->page_font = wiz_create_font(8, FW_NORMAL, wiz_charset(), L"Arial");
        for (HWND child = GetWindow(dialog, GW_CHILD); child && s->page_font; child = GetWindow(child, GW_HWNDNEXT))
            SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(s->page_font), FALSE);
        HDC dc = GetDC(nullptr);
        // 12 points in pixels: at 96 dpi MulDiv gives 16. The minus sign asks for the height of
        // the characters rather than of the whole line cell.
        const int height = -MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 72);
        ReleaseDC(nullptr, dc);
        s->heading_font = aw_CreateFont(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                        FF_SWISS | VARIABLE_PITCH, L"MS Sans Serif");
        // If the bold face cannot be made, an unnamed font of the same height keeps the heading's
        // size.
        if (!s->heading_font)
            s->heading_font = aw_CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"");
        // Must follow the loop above, which gave the heading the page font like the other
        // controls.
        if (s->heading_font)
            SendDlgItemMessageA(dialog, id_heading, WM_SETFONT, reinterpret_cast<WPARAM>(s->heading_font), FALSE);
        const totd_texts &t = *s->texts;
        aw_SetWindowText(dialog, t.title.c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_tip), t.tip.c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_ok), t.ok.c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_next), t.next.c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_box), t.check_box.c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_heading), t.heading.c_str());
        CheckDlgButton(dialog, id_box, BST_UNCHECKED);
        SetFocus(GetDlgItem(dialog, id_ok));
        return FALSE; // the focus is set
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case id_box:
            s->checked = IsDlgButtonChecked(dialog, id_box) == BST_CHECKED;
            return TRUE;
        case id_ok:
        case IDOK:
            drop_fonts(*s);
            EndDialog(dialog, IDOK);
            return TRUE;
        // Windows sends IDCANCEL for the Esc key, so that counts as Next too and brings up another
        // tip.
        case id_next:
        case IDCANCEL:
            drop_fonts(*s);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

totd_answer tip_dialog(const totd_texts &texts)
{
    tip_state s;
    s.texts = &texts;
    const INT_PTR result = aw_DialogBoxParam(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(6), tip_dialog_owner,
                                             tip_proc, reinterpret_cast<LPARAM>(&s));
    drop_fonts(s);
    // Any other result, also the -1 of a dialog that could not be created, counts as OK, so a
    // failure ends the paging instead of repeating it.
    if (result == IDCANCEL)
        return totd_next;
    return s.checked ? totd_ok_no_more : totd_ok;
}
