/*
 * Carries values between the page objects and the controls of their dialogs. On WM_INITDIALOG a
 * page's on_message fills the controls from the fields its caller set and removes optional
 * controls that have no text. A click on Next, and on most pages also on Back, copies the
 * controls' state into the same fields, so the caller finds the user's choices there after the
 * run. A handler returns true for a message it has dealt with itself and false otherwise, also for
 * Next and Back once the values are read.
 */
#include "setup/wizard/wizard_pages.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_test_layer.h"
#include "setup/wizard/dir_chooser.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace {

void set_text(HWND dialog, int id, const std::wstring &text) { aw_SetWindowText(GetDlgItem(dialog, id), text.c_str()); }

// The same; a control that refuses the text (or is missing) logs the line.
void set_text_logged(HWND dialog, int id, const std::wstring &text, const char *failure)
{
    if (!aw_SetWindowText(GetDlgItem(dialog, id), text.c_str()))
        log_printf(1, "%s", failure);
}

// The capacity counts characters without the terminating null, so a capacity of 48 takes a buffer
// of 49. An empty, missing or unreadable control gives an empty string.
std::wstring get_text(HWND dialog, int id, int capacity)
{
    std::wstring buffer(static_cast<size_t>(capacity) + 1, L'\0');
    const int n = aw_GetWindowText(GetDlgItem(dialog, id), buffer.data(), capacity + 1);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

bool is_checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void set_check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// A control that is already gone is passed over. The pages later test GetDlgItem for null to tell
// that an optional control was removed here.
void destroy(HWND dialog, int id)
{
    if (HWND w = GetDlgItem(dialog, id))
        DestroyWindow(w);
}

// The high word is compared too, because edit controls send WM_COMMAND with their own notification
// codes, which are not clicks.
bool is_command(UINT message, WPARAM wparam, int id)
{
    return message == WM_COMMAND && LOWORD(wparam) == id && HIWORD(wparam) == BN_CLICKED;
}

} // namespace

// Starts at one for a text that is not empty and adds one for each newline with something after
// it, so "a\nb" and "a\nb\n" both give 2. Lines that a control wraps by itself are not counted.
int text_line_count(const std::wstring &text)
{
    if (text.empty())
        return 0;
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == L'\n' && i + 1 < text.size())
            ++lines;
    return lines;
}

// The agreement box appears only when both of its texts are set. Without them its two controls are
// removed and Next is not held back.
bool licence_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    const bool has_box = !agree_text.empty() && !agree_box.empty();
    if (message == WM_INITDIALOG) {
        log_printf(1, "Initializing licence dialog.\n");
        if (has_box) {
            log_printf(1, "Setting agree text.\n");
            set_text_logged(dialog, 1026, agree_text, "Error setting agree text to dialog item.\n");
            log_printf(1, "Setting agree box.\n");
            set_text_logged(dialog, 1014, agree_box, "Error setting text to agree box.\n");
        } else {
            destroy(dialog, 1026);
            destroy(dialog, 1014);
        }
        log_printf(1, "Setting licence text.\n");
        set_text_logged(dialog, 1002, text, "Error setting licence text to dialog item.\n");
        if (has_box) {
            log_printf(1, "Unchecking agree button.\n");
            set_check(dialog, 1014, false);
            // Reset together with the box, so that a page object run a second time does not carry
            // over an earlier agreement.
            agreed = false;
            log_printf(1, "Disabling ok button.\n");
            EnableWindow(GetDlgItem(dialog, wiz_id_ok), FALSE);
        }
        log_printf(1, "End of licence dialog initialization.\n");
        return false;
    }
    if (is_command(message, wparam, wiz_id_ok)) {
        log_printf(1, "Licence accepted (ok button pressed).\n");
        // Next is claimed while the box exists and is unchecked, which backs up the disabled
        // button. If the dialog has no such box, Next goes through.
        return has_box && GetDlgItem(dialog, 1014) && !is_checked(dialog, 1014);
    }
    if (is_command(message, wparam, 1014)) {
        agreed = is_checked(dialog, 1014);
        EnableWindow(GetDlgItem(dialog, wiz_id_ok), agreed);
        return true;
    }
    return false;
}

// Takes the controls' state into the fields, for Next and Back alike.
void medium_page::read(HWND dialog)
{
    msn = str_strip_blanks(get_text(dialog, 1017, 48));
    area_code = str_strip_blanks(get_text(dialog, 1122, 48));
    // A number typed with its area code loses it: with area code "030", "0301234" becomes "1234".
    // The area code must therefore be read first, and when it is empty the number stays as typed.
    if (!area_code.empty() && msn.compare(0, area_code.size(), area_code) == 0)
        msn.erase(0, area_code.size());
    isdn_on = is_checked(dialog, 1016);
    dsl_on = is_checked(dialog, 1015);
    // The tuning box is removed when it has no caption; tuning_on then keeps the value the caller
    // gave it.
    if (GetDlgItem(dialog, 1066))
        tuning_on = is_checked(dialog, 1066);
}

bool medium_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        set_text(dialog, 1016, isdn_caption);
        set_text(dialog, 1015, dsl_caption);
        set_text(dialog, 1123, area_label);
        set_text(dialog, 1028, msn_label);
        set_text(dialog, 1017, msn);
        set_text(dialog, 1122, area_code);
        set_check(dialog, 1016, isdn_on);
        set_check(dialog, 1015, dsl_on);
        EnableWindow(GetDlgItem(dialog, 1016), isdn_editable);
        EnableWindow(GetDlgItem(dialog, 1015), dsl_editable);
        // The two number fields accept input only when ISDN is on and the user may change it;
        // otherwise they show their values greyed.
        const bool edits = isdn_editable && isdn_on;
        EnableWindow(GetDlgItem(dialog, 1017), edits);
        EnableWindow(GetDlgItem(dialog, 1122), edits);
        if (!tuning_caption.empty()) {
            set_text(dialog, 1066, tuning_caption);
            set_check(dialog, 1066, tuning_on);
        } else {
            destroy(dialog, 1066);
        }
        return false;
    }
    // Back reads the page as well, so that what was typed is still in the fields if the page is
    // shown again.
    if (is_command(message, wparam, wiz_id_ok) || is_command(message, wparam, wiz_id_back)) {
        read(dialog);
        return false;
    }
    // The number fields follow the ISDN box. isdn_editable needs no test here, since a disabled
    // box sends no clicks.
    if (is_command(message, wparam, 1016)) {
        const bool on = is_checked(dialog, 1016);
        EnableWindow(GetDlgItem(dialog, 1017), on);
        EnableWindow(GetDlgItem(dialog, 1122), on);
        return true;
    }
    return false;
}

// The nine boxes have consecutive control numbers, 1004 to 1012, so entry i belongs to control
// 1004 + i in both directions.
bool com_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        set_text(dialog, 1029, explanation);
        for (int i = 0; i < 9; ++i) {
            set_text(dialog, 1004 + i, entries[i]);
            set_check(dialog, 1004 + i, checked[i]);
            EnableWindow(GetDlgItem(dialog, 1004 + i), enabled[i]);
        }
        return false;
    }
    if (is_command(message, wparam, wiz_id_ok) || is_command(message, wparam, wiz_id_back))
        for (int i = 0; i < 9; ++i)
            checked[i] = is_checked(dialog, 1004 + i);
    return false;
}

// Starts from the text now in the edit field and writes the result back there only; the directory
// field changes when Next is pressed. A cancelled chooser keeps the old text, which still passes
// through the clean-up at the end.
void dir_page::choose_directory(HWND dialog)
{
    std::wstring chosen = get_text(dialog, 1018, 260);
    using version_fn = HRESULT(CALLBACK *)(DLLVERSIONINFO *);
    HMODULE shell = LoadLibraryA("shell32.dll");
    auto get_version = shell ? reinterpret_cast<version_fn>(GetProcAddress(shell, "DllGetVersion")) : nullptr;
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    // Major and minor version become one number: 4.72 gives 472 and 5.0 gives 500. It is 0 when
    // the shell has no DllGetVersion or the call fails.
    unsigned version = get_version && SUCCEEDED(get_version(&info)) ? info.dwMajorVersion * 100 + info.dwMinorVersion : 0;
    // The test layer stands in for the shell's answer where every system has
    // the newer shell.
    const setup_test_hooks *layer = setup_test_layer();
    if (unsigned v = layer && layer->shell_version ? layer->shell_version() : 0)
        version = v;
    // The new dialog style used below came with version 5.00 of the shell library; anything older
    // gets setup's own chooser.
    const bool modern = version >= 500;
    if (modern) {
        // The new dialog style needs COM on the calling thread.
        CoInitialize(nullptr);
        LPITEMIDLIST root = nullptr;
        using folder_fn = HRESULT(WINAPI *)(HWND, int, LPITEMIDLIST *);
        // The tree starts at the computer's drives. If the function is missing, root stays null
        // and the tree starts at the desktop.
        if (auto folder = reinterpret_cast<folder_fn>(GetProcAddress(shell, "SHGetSpecialFolderLocation")))
            folder(dialog, CSIDL_DRIVES, &root);
        BROWSEINFOW bi{};
        bi.hwndOwner = dialog;
        bi.pidlRoot = root;
        bi.lpszTitle = browser_title.c_str();
        bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        if (LPITEMIDLIST picked = aw_SHBrowseForFolder(&bi)) {
            wchar_t path[MAX_PATH] = {};
            // A folder without a file system path leaves the earlier text in place.
            if (aw_SHGetPathFromIDList(picked, path) && path[0])
                chosen = path;
            // The shell hands the item list over to the caller, who frees it with the COM task
            // allocator, as with root below.
            CoTaskMemFree(picked);
        }
        if (root)
            CoTaskMemFree(root);
        CoUninitialize();
    } else {
        dir_chooser_texts texts{title, dir_label, L"", chooser_ok, chooser_cancel};
        // The chooser works on a copy, so that leaving it without OK cannot change the chosen
        // text.
        std::wstring picked = chosen;
        if (dir_chooser_run(dialog, texts, picked) == IDOK)
            chosen = picked;
    }
    // Freed only here, because the function pointers taken from the library are used up to this
    // point.
    if (shell)
        FreeLibrary(shell);
    // Blanks and tabs at either end go; a relative path starts from the
    // current directory.
    const size_t first = chosen.find_first_not_of(L" \t");
    chosen = first == std::wstring::npos ? L"" : chosen.substr(first, chosen.find_last_not_of(L" \t") - first + 1);
    // A leading backslash, which network paths have too, or a colon in second place marks a path
    // that is left as it is. Anything else is put behind the current directory, and an empty text
    // becomes that directory itself.
    if (!(chosen.size() >= 1 && chosen[0] == L'\\') && !(chosen.size() >= 2 && chosen[1] == L':')) {
        wchar_t current[MAX_PATH] = {};
        aw_GetCurrentDirectory(MAX_PATH, current);
        std::wstring base = current;
        path_add_slash(base);
        chosen = base + chosen;
    }
    set_text(dialog, 1018, chosen);
}

bool dir_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        set_text(dialog, 1031, description);
        set_text(dialog, 1030, dir_label);
        set_text(dialog, 1003, change_caption);
        set_text(dialog, 1018, directory);
        return false;
    }
    if (is_command(message, wparam, 1003)) {
        choose_directory(dialog);
        return true;
    }
    // Only Next takes the text; after Back the directory field still holds the value it had
    // before.
    if (is_command(message, wparam, wiz_id_ok))
        directory = get_text(dialog, 1018, 260);
    return false;
}

// Box i and description i form a pair through the two tables. The fifth pair is optional and is
// removed as a whole when its caption is empty.
bool features_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    static const int boxes[5] = {1022, 1023, 1024, 1025, 1075};
    static const int texts[5] = {1032, 1033, 1034, 1035, 1124};
    if (message == WM_INITDIALOG) {
        for (int i = 0; i < 5; ++i) {
            if (i == 4 && captions[4].empty()) {
                destroy(dialog, boxes[4]);
                destroy(dialog, texts[4]);
                continue;
            }
            set_text(dialog, texts[i], descriptions[i]);
            set_text(dialog, boxes[i], captions[i]);
            set_check(dialog, boxes[i], checked[i]);
            EnableWindow(GetDlgItem(dialog, boxes[i]), enabled[i]);
        }
        set_text(dialog, 1036, param_label);
        set_text(dialog, 1019, param_string);
        return false;
    }
    if (is_command(message, wparam, wiz_id_ok) || is_command(message, wparam, wiz_id_back)) {
        param_string = get_text(dialog, 1019, 512);
        // A removed box is skipped, so its checked entry keeps the caller's value.
        for (int i = 0; i < 5; ++i)
            if (GetDlgItem(dialog, boxes[i]))
                checked[i] = is_checked(dialog, boxes[i]);
        return false;
    }
    // With nt set, checking the fourth box greys the fifth pair. Greying does not clear the fifth
    // box, so its mark is still read on Next. The rule runs on clicks only: at the start the
    // caller's enabled values decide.
    if (nt && is_command(message, wparam, 1025)) {
        const bool free = !is_checked(dialog, 1025);
        EnableWindow(GetDlgItem(dialog, 1075), free);
        EnableWindow(GetDlgItem(dialog, 1124), free);
        return true;
    }
    return false;
}

bool notes_page::on_message(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG)
        set_text(dialog, 1037, text);
    return false;
}

// The three options work independently: one with an empty text loses its box, and its checked
// entry stays as the caller set it.
bool finish_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    static const int boxes[3] = {1015, 1016, 1075};
    if (message == WM_INITDIALOG) {
        HWND report_edit = GetDlgItem(dialog, 1090);
        aw_SetWindowText(report_edit, report.c_str());
        // A report of up to nine lines is shown without a scroll bar.
        if (text_line_count(report) < 10) {
            SetWindowLongA(report_edit, GWL_STYLE, GetWindowLongA(report_edit, GWL_STYLE) & ~WS_VSCROLL);
            // Windows keeps the frame's measurements cached, so the changed style shows only after
            // SWP_FRAMECHANGED; the other flags keep position, size and order.
            SetWindowPos(report_edit, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        }
        set_text(dialog, 1037, label);
        for (int i = 0; i < 3; ++i) {
            if (options[i].empty()) {
                destroy(dialog, boxes[i]);
                continue;
            }
            set_text(dialog, boxes[i], options[i]);
            set_check(dialog, boxes[i], checked[i]);
            EnableWindow(GetDlgItem(dialog, boxes[i]), enabled[i]);
        }
        return false;
    }
    if (is_command(message, wparam, wiz_id_ok) || is_command(message, wparam, wiz_id_back))
        for (int i = 0; i < 3; ++i)
            if (GetDlgItem(dialog, boxes[i]))
                checked[i] = is_checked(dialog, boxes[i]);
    return false;
}
