/*
 * Shapes the dialog when it opens and turns a button click into a choice. Opening drops the
 * buttons without a caption and settles the default one; a click stores its number in chosen and
 * ends the dialog with wiz_next.
 */
#include "setup/wizard/menu_page.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"

int menu_choice_id(int n)
{
    static const int ids[8] = {1038, 1039, 1040, 1041, 1042, 1043, 1044, 1091};
    return n >= 1 && n <= 8 ? ids[n - 1] : 0;
}

bool menu_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        int first = 0;
        for (int n = 1; n <= 8; ++n) {
            HWND button = GetDlgItem(dialog, menu_choice_id(n));
            if (!button)
                continue;
            if (choices[n - 1].empty()) {
                DestroyWindow(button);
                continue;
            }
            aw_SetWindowText(button, choices[n - 1].c_str());
            EnableWindow(button, enabled[n - 1]);
            if (!first)
                first = n;
        }
        // With captions at 2 and 5, preselect 5 makes button 1042 the default, while 3 or 0 falls
        // back to 2.
        const int preselected = preselect >= 1 && preselect <= 8 && !choices[preselect - 1].empty() ? preselect : first;
        if (preselected) {
            const int id = menu_choice_id(preselected);
            SendMessageA(dialog, DM_SETDEFID, id, 0);
            // Posted: the dialog gives the focus to its first control once
            // this message is answered, and a focused button is what Enter
            // presses.
            if (preselected != first)
                PostMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
        }
        // Cleared at each opening, so a page run again does not report its earlier choice.
        chosen = 0;
        return false;
    }
    if (message != WM_COMMAND || HIWORD(wparam) != BN_CLICKED)
        return false;
    for (int n = 1; n <= 8; ++n)
        if (LOWORD(wparam) == menu_choice_id(n)) {
            chosen = n;
            EndDialog(dialog, wiz_next);
            return true;
        }
    return false;
}
