/*
 * Shows a modal dialog in which the user picks a directory by drive, by folder or by typing. It
 * navigates by changing the process's current directory: enter changes it, reads the result back
 * into the chooser's path and refills the folder list. dir_chooser_run keeps the chooser on its
 * stack and hands it to chooser_proc through the dialog's user data. It records the current
 * directory before the dialog opens and puts it back afterwards.
 */
#include "setup/wizard/dir_chooser.h"

#include "lib/aw.h"
#include "lib/strings.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/wiz_page.h"

namespace {

enum : int {
    id_caption = 1115,
    id_path = 1116,
    id_drives = 1117,
    id_folders = 1118,
    id_back = 1119,
    id_ok = 1120,
    id_cancel = 1121,
};

// path is empty while no usable drive is chosen, and the folder handlers then do nothing. result
// points to a copy in dir_chooser_run, so the caller's path stays untouched until OK.
struct chooser {
    const dir_chooser_texts *texts;
    std::wstring *result;
    std::wstring start_path, start_current, path; // path ends with a backslash
    HFONT caption_font = nullptr;
    bool ready = false; // filling the lists notifies: ignored until set up
};

bool is_dir(const std::wstring &path)
{
    const DWORD a = aw_GetFileAttributes(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring current_dir()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = aw_GetCurrentDirectory(MAX_PATH + 1, buffer);
    // A count above MAX_PATH is the size needed, with no path in the buffer; that and 0 for a
    // failure fall back to the root of C.
    std::wstring dir = n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : L"C:\\";
    path_add_slash(dir);
    return dir;
}

// The path with a backslash at its end and a trailing "." dropped.
std::wstring tidy(std::wstring path)
{
    if (path.size() >= 2 && path.back() == L'.' && (path[path.size() - 2] == L'\\' || path[path.size() - 2] == L':'))
        path.pop_back();
    path_add_slash(path);
    return path;
}

void fill_folders(HWND dialog, chooser &c)
{
    SendDlgItemMessageA(dialog, id_folders, LB_RESETCONTENT, 0, 0);
    WIN32_FIND_DATAW found{};
    HANDLE find = aw_FindFirstFile((c.path + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // The parent entry ".." stays in the list as the way up. The continue goes to the loop
            // condition, so the next entry is still fetched.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) ||
                name == L".")
                continue;
            const std::string entry = "[" + str_narrow(name) + "]";
            SendDlgItemMessageA(dialog, id_folders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        } while (aw_FindNextFile(find, &found));
        FindClose(find);
    }
    aw_SetWindowText(GetDlgItem(dialog, id_path), c.path.c_str());
}

// Changes into the directory; true when it could.
bool enter(HWND dialog, chooser &c, const std::wstring &dir)
{
    if (!aw_SetCurrentDirectory(dir.c_str()))
        return false;
    c.path = tidy(current_dir());
    fill_folders(dialog, c);
    return true;
}

void select_drive(HWND dialog, wchar_t letter)
{
    char prefix[8];
    // The list shows a drive as [-c-], and CB_SELECTSTRING matches by the beginning of an entry.
    snprintf(prefix, sizeof prefix, "[-%c", static_cast<char>(towlower(letter)));
    SendDlgItemMessageA(dialog, id_drives, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(prefix));
}

void init(HWND dialog, chooser &c)
{
    const dir_chooser_texts &t = *c.texts;
    aw_SetWindowText(dialog, t.title.c_str());
    aw_SetWindowText(GetDlgItem(dialog, id_caption), t.caption.c_str());
    // The control does not own the font; dir_chooser_run deletes it once the dialog is gone.
    c.caption_font = wiz_create_font(14, FW_BOLD, wiz_charset(), L"MS Sans Serif");
    if (c.caption_font)
        SendDlgItemMessageA(dialog, id_caption, WM_SETFONT, reinterpret_cast<WPARAM>(c.caption_font), TRUE);
    const struct {
        int id;
        const std::wstring *text;
    } buttons[] = {{id_back, &t.back}, {id_ok, &t.ok}, {id_cancel, &t.cancel}};
    for (const auto &b : buttons)
        if (b.text->empty() && b.id == id_back)
            DestroyWindow(GetDlgItem(dialog, b.id));
        else
            aw_SetWindowText(GetDlgItem(dialog, b.id), b.text->c_str());
    // Centred on the desktop.
    RECT r{}, d{};
    GetWindowRect(dialog, &r);
    GetWindowRect(GetDesktopWindow(), &d);
    SetWindowPos(dialog, nullptr, d.left + ((d.right - d.left) - (r.right - r.left)) / 2,
                 d.top + ((d.bottom - d.top) - (r.bottom - r.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // A start path that does not exist loses its last components until an
    // existing directory or the root remains.
    std::wstring dir = *c.result;
    path_remove_slash(dir);
    // With neither folder present, C:\a\b shrinks to C:\a and then to C:, which gets its backslash
    // in the break branch or after the loop. A path without a drive letter, such as a network
    // path, ends up empty and the directory current at the start is used.
    while (!dir.empty() && !is_dir(dir)) {
        const size_t cut = dir.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 2) {
            dir = dir.size() >= 2 && dir[1] == L':' ? dir.substr(0, 2) + L"\\" : L"";
            break;
        }
        dir.resize(cut);
    }
    if (dir.size() == 2 && dir[1] == L':')
        dir += L'\\';
    // Drives only (without DDL_EXCLUSIVE the files matching the pattern would be
    // listed as well); the call writes into the pattern.
    char pattern[MAX_PATH] = "*.*";
    DlgDirListComboBoxA(dialog, pattern, id_drives, 0, DDL_DRIVES | DDL_EXCLUSIVE);
    if (dir.empty() || !enter(dialog, c, dir))
        enter(dialog, c, c.start_current);
    if (!c.path.empty())
        select_drive(dialog, c.path[0]);
    log_printf(1, "Directory chooser: start '%S', shown '%S'\n", c.result->c_str(), c.path.c_str());
    SetFocus(GetDlgItem(dialog, id_path));
}

void drive_changed(HWND dialog, chooser &c)
{
    char entry[MAX_PATH] = {};
    DlgDirSelectComboBoxExA(dialog, entry, sizeof entry, id_drives);
    // The call strips the brackets and dashes, giving c: for [-c-]. Without a selection the letter
    // stays 0, which refuses the drive below.
    const char letter = entry[0];
    const std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
    // Keeps Windows from showing its own error box for a drive that is not ready. The mode must
    // last through enter, which comes last in the test so that a refused drive type leaves the
    // current directory alone.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    const UINT type = GetDriveTypeA(str_narrow(root).c_str());
    const bool accepted = letter && type != DRIVE_REMOVABLE && type != DRIVE_CDROM && type != DRIVE_RAMDISK &&
                          type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN && enter(dialog, c, root);
    SetErrorMode(old_mode);
    EnableWindow(GetDlgItem(dialog, id_ok), accepted);
    if (!accepted) {
        SendDlgItemMessageA(dialog, id_folders, LB_RESETCONTENT, 0, 0);
        aw_SetWindowText(GetDlgItem(dialog, id_path), L"");
        c.path.clear();
    }
}

// The folder of the list's selection, without its brackets.
std::wstring selected_folder(HWND dialog)
{
    const LRESULT i = SendDlgItemMessageA(dialog, id_folders, LB_GETCURSEL, 0, 0);
    if (i == LB_ERR)
        return L"";
    const LRESULT n = SendDlgItemMessageA(dialog, id_folders, LB_GETTEXTLEN, i, 0);
    // Two characters are the bare brackets, and LB_ERR is negative, so both end here. Of the 5
    // characters of [abc] the last step keeps 3.
    if (n <= 2 || n > MAX_PATH)
        return L"";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    SendDlgItemMessageA(dialog, id_folders, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(n));
    return str_widen_string(text.substr(1, text.size() - 2));
}

void restore(chooser &c) { aw_SetCurrentDirectory(c.start_current.c_str()); }

INT_PTR CALLBACK chooser_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        // Stored before init, because filling the controls sends notifications that look it up;
        // ready still holds those back.
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        auto *c = reinterpret_cast<chooser *>(lparam);
        init(dialog, *c);
        c->ready = true;
        return FALSE; // the focus is set
    }
    auto *c = reinterpret_cast<chooser *>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!c || !c->ready || message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wparam), code = HIWORD(wparam);
    if (id == id_drives && code == CBN_SELCHANGE) {
        drive_changed(dialog, *c);
    } else if (id == id_folders && code == LBN_SELCHANGE) {
        const std::wstring folder = selected_folder(dialog);
        if (!folder.empty() && !c->path.empty())
            aw_SetWindowText(GetDlgItem(dialog, id_path), tidy(c->path + folder).c_str());
    } else if (id == id_folders && code == LBN_DBLCLK) {
        const std::wstring folder = selected_folder(dialog);
        if (!folder.empty() && !c->path.empty())
            enter(dialog, *c, c->path + folder);
    } else if (id == id_ok && code == BN_CLICKED) {
        wchar_t text[MAX_PATH + 1] = {};
        aw_GetWindowText(GetDlgItem(dialog, id_path), text, MAX_PATH + 1);
        *c->result = text;
        EndDialog(dialog, IDOK);
    } else if ((id == id_back || id == id_cancel || id == IDCANCEL) && code == BN_CLICKED) {
        // Without a Back text the command is swallowed. Esc sends IDCANCEL with code 0, equal to
        // BN_CLICKED, and so cancels too.
        if (id == id_back && c->texts->back.empty())
            return TRUE;
        restore(*c);
        EndDialog(dialog, id == id_back ? 255 : 0);
    } else {
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Returns IDOK, 255 for Back, or 0 for cancel and for a dialog that could not be opened; path is
// written on IDOK alone.
int dir_chooser_run(HWND owner, const dir_chooser_texts &texts, std::wstring &path)
{
    chooser c;
    c.texts = &texts;
    std::wstring chosen = path;
    c.result = &chosen;
    c.start_path = path;
    c.start_current = current_dir();
    const INT_PTR r = aw_DialogBoxParam(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(127), owner, chooser_proc,
                                        reinterpret_cast<LPARAM>(&c));
    if (c.caption_font)
        DeleteObject(c.caption_font);
    if (r != IDOK) {
        restore(c);
        return r == 255 ? 255 : 0;
    }
    // The edit's text as a full path, from the directory the dialog left.
    wchar_t full[MAX_PATH + 1] = {};
    // Must run before restore: the text "sub", with the dialog left in C:\apps, becomes
    // C:\apps\sub. If the call fails or the result is too long, the text is returned as typed.
    const DWORD n = aw_GetFullPathName(chosen.c_str(), MAX_PATH + 1, full, nullptr);
    path = n > 0 && n <= MAX_PATH ? std::wstring(full, n) : chosen;
    restore(c);
    return IDOK;
}
