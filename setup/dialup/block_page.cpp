/*
 * Shows the number-blocking page and stores what the user chose on it. number_block_setup loads
 * the texts and settings into a block_page and runs it; on_message copies these fields into the
 * controls when the dialog starts and back into the fields when OK is clicked. In between, the
 * edited lists exist only in the list views. After wiz_next the settings are written and the
 * caller's mode and all_ras updated; any other result leaves both, and the stored settings, as
 * they were.
 */
#include "setup/dialup/block_page.h"

#include "lib/aw.h"
#include "lib/strings.h"
#include "setup/dialup/number_block.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ml_lookup.h"
#include "setup/dialup/list_view.h"

#include <commctrl.h>
#include <share.h>

#include <cstdio>

namespace {

// The ids of the three mode buttons must stay consecutive: CheckRadioButton clears the whole range
// from id_off to id_all before it sets one.
enum : int {
    id_off = 1092,
    id_internet = 1093,
    id_all = 1094,
    id_all_ras = 1075,
    id_prefix = 1104,
    id_prefix_label = 1105,
    id_double_check = 1113,
    id_help = 1114,
    id_block_group = 1102,
    id_warn_group = 1103,
    id_block_list = 1110,
    id_warn_list = 1111,
    id_block_edit = 1106,
    id_warn_edit = 1108,
    id_block_add = 1098,
    id_block_remove = 1099,
    id_warn_add = 1100,
    id_warn_remove = 1101,
};

bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

std::wstring ml(const char *key) { return ml_get_text_a(key); }

// An existing notice is replaced. An empty dir gives the plain file name, which is resolved
// against the current directory, and a file that cannot be opened is skipped without a message.
void legal_notice_file(const std::wstring &dir, const std::wstring &text)
{
    const std::string ansi = str_narrow(text);
    std::wstring path = dir;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    if (std::FILE *f = aw_fsopen((path + L"0190.txt").c_str(), L"wt", _SH_DENYWR)) {
        std::fwrite(ansi.data(), 1, ansi.size(), f);
        std::fclose(f);
    }
}

} // namespace

// The mode buttons and the remote-access box are left out on purpose of this list: they must stay
// usable, or blocking could not be switched on again once it is off.
void block_page::enable_controls(HWND dialog, bool enable)
{
    for (int id : {id_prefix_label, id_prefix, id_block_group, id_warn_group, id_block_add, id_block_remove,
                   id_warn_add, id_warn_remove, id_block_edit, id_warn_edit, id_block_list, id_warn_list,
                   id_double_check, id_help})
        EnableWindow(GetDlgItem(dialog, id), enable);
}

bool block_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        // Position i here, in labels and in the keys of number_block_setup must mean the same
        // text, so the three orders change together. The warning list's two buttons reuse the add
        // and remove captions, labels 5 and 6.
        const int label_ids[10] = {id_off,          id_internet,  id_all,          id_block_group, id_warn_group,
                                   id_block_add,    id_block_remove, id_prefix_label, id_all_ras, id_double_check};
        for (int i = 0; i < 10; ++i)
            aw_SetWindowText(GetDlgItem(dialog, label_ids[i]), labels[i].c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_warn_add), labels[5].c_str());
        aw_SetWindowText(GetDlgItem(dialog, id_warn_remove), labels[6].c_str());
        CheckRadioButton(dialog, id_off, id_all, mode == 0 ? id_off : mode == 1 ? id_internet : id_all);
        aw_SetWindowText(GetDlgItem(dialog, id_prefix), prefix.c_str());
        CheckDlgButton(dialog, id_all_ras, all_ras ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, id_double_check, double_check ? BST_CHECKED : BST_UNCHECKED);
        list_view_fill(GetDlgItem(dialog, id_block_list), block);
        list_view_fill(GetDlgItem(dialog, id_warn_list), warn);
        enable_controls(dialog, mode != 0 || all_ras);
        return false;
    }
    if (message != WM_COMMAND || HIWORD(wparam) != BN_CLICKED)
        return false;
    const int id = LOWORD(wparam);
    switch (id) {
    case id_off:
    case id_internet:
    case id_all:
    case id_all_ras:
        // The rest of the page is usable when either kind of blocking is on: with "off" and the
        // remote-access box both checked, the controls stay enabled.
        enable_controls(dialog, !checked(dialog, id_off) || checked(dialog, id_all_ras));
        return false;
    case id_block_add:
    case id_warn_add: {
        const int edit = id == id_block_add ? id_block_edit : id_warn_edit;
        const int list_id = id == id_block_add ? id_block_list : id_warn_list;
        std::vector<std::wstring> items = list_view_texts(GetDlgItem(dialog, list_id), 512);
        // Numbers typed with commas between them are added one by one: a
        // stored list ends at its first empty item.
        if (number_block_add(items, dialog_item_text(dialog, edit, 512))) {
            list_view_fill(GetDlgItem(dialog, list_id), items);
            lists_changed = true;
        }
        aw_SetWindowText(GetDlgItem(dialog, edit), L"");
        return true;
    }
    case id_block_remove:
    case id_warn_remove:
        // The flag is never taken back while the page is open, so adding a number and removing it
        // again still counts as a change.
        if (list_view_delete_selected(GetDlgItem(dialog, id == id_block_remove ? id_block_list : id_warn_list)))
            lists_changed = true;
        return true;
    case id_help:
        MessageBoxW(dialog, ml("dlg_blk_doublechk_help").c_str(), L"Zorv Setup Info", MB_OK | MB_ICONINFORMATION);
        return true;
    case wiz_id_ok: {
        std::wstring typed = str_strip_blanks(dialog_item_text(dialog, id_prefix, 512));
        // The question is for a first prefix only: with nothing stored, typing "0" asks, while
        // changing a stored "0" to "9" does not.
        if (!ask_prefix.empty() && str_strip_blanks(stored_prefix).empty() && !typed.empty()) {
            wchar_t caption[256] = {};
            aw_GetWindowText(dialog, caption, 256);
            switch (MessageBoxW(dialog, ask_prefix.c_str(), caption,
                                MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL)) {
            // Cancel returns before any field is copied, so the page's fields keep their values.
            // No puts back the blank stored prefix but still takes over the other settings.
            case IDCANCEL:
                return true;
            case IDNO:
                typed = stored_prefix;
                break;
            default:
                break;
            }
        }
        prefix = typed;
        mode = checked(dialog, id_all) ? 2 : checked(dialog, id_internet) ? 1 : 0;
        all_ras = checked(dialog, id_all_ras);
        double_check = checked(dialog, id_double_check);
        block = list_view_texts(GetDlgItem(dialog, id_block_list), 512);
        warn = list_view_texts(GetDlgItem(dialog, id_warn_list), 512);
        return false;
    }
    default:
        return false;
    }
}

void number_block_setup(long &mode, bool &all_ras, bool &changed, const std::wstring &legal_dir)
{
    changed = false;
    block_page page;
    page.advert = ml("dlg_blk_advert");
    page.cancel_caption = ml("dlg_btn_cancel");
    page.ok_caption = ml("dlg_btn_ok");
    page.title = ml("dlg_title");
    page.subtitle = ml("dlg_blk_subtitle");
    static const char *const keys[10] = {"dlg_blk_off",   "dlg_blk_internet", "dlg_blk_all",    "dlg_blk_block",
                                         "dlg_blk_warn",  "dlg_blk_add",      "dlg_blk_del",    "dlg_blk_prefix",
                                         "dlg_blk_ras",   "dlg_blk_doublechk"};
    for (int i = 0; i < 10; ++i)
        page.labels[i] = ml(keys[i]);
    page.ask_prefix = ml("dlg_blk_ask_pref");
    // A text starting with this marker is treated as no question at all, and the empty string
    // makes on_message skip the message box.
    if (page.ask_prefix.rfind(L"*** ml:", 0) == 0)
        page.ask_prefix.clear();
    // Any value other than 0 and 1 counts as every package modem, so a caller's 5 becomes 2.
    page.mode = mode == 0 ? 0 : mode == 1 ? 1 : 2;
    page.all_ras = all_ras;

    number_block_settings settings;
    if (!number_block_read(settings))
        number_block_read_profile(settings);
    page.prefix = page.stored_prefix = settings.prefix;
    page.double_check = settings.double_check;
    page.block = settings.block;
    page.warn = settings.warn;

    if (page.run(GetDesktopWindow()) != wiz_next)
        return;
    // The old states are saved before the caller's variables are overwritten, because the notice
    // below depends on what was just switched on.
    const bool was_on = mode != 0, was_all_ras = all_ras;
    mode = static_cast<long>(page.mode);
    all_ras = page.all_ras;
    number_block_settings chosen;
    chosen.prefix = page.prefix;
    chosen.double_check = page.double_check;
    chosen.block = page.block;
    chosen.warn = page.warn;
    number_block_write(chosen);
    // The lists are judged by their flag and the other two by comparison with the loaded settings.
    // A new mode or all_ras alone does not set changed.
    changed = page.lists_changed || page.prefix != settings.prefix || page.double_check != settings.double_check;
    const std::wstring legal = ml("dlg_blk_legalinfo");
    // The box appears only when something goes from off to on: mode 0 to 2 shows it, 1 to 2 with
    // all_ras unchanged does not.
    if ((!was_on && mode != 0) || (!was_all_ras && all_ras))
        MessageBoxW(nullptr, legal.c_str(), ml("dlg_title").c_str(), MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
    legal_notice_file(legal_dir, legal);
}
