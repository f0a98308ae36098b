/*
 * Runs one dial-up set-up from finding the modem to making the entry. setup_dun gathers the
 * proposals, and dun_page shows them in a list whose selection messages fill the edit fields
 * through on_select and show_connection. Provider types that need access data take a detour
 * through a posted message and a modal dialog before their fields are filled. OK leads to confirm,
 * which reads the fields back, copies or installs the remote access entry and then sets its
 * options. The texts, proposals and flags must be in the page before run, because WM_INITDIALOG
 * uses them at once.
 */
#include "setup/dialup/dun_page.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "setup/devreg/device_registration.h"
#include "setup/devreg/multi_string.h"
#include "setup/dialup/dun_entries.h"
#include "setup/dialup/dun_proposals.h"
#include "setup/dialup/inet_dial_settings.h"
#include "setup/dialup/list_view.h"
#include "setup/dialup/ras_phonebook.h"
#include "setup/install/reg_utils.h"
#include "setup/install/shell_links.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"

#include <commctrl.h>
#include <objbase.h>

#include <cwctype>

namespace {

// Dialogs 116 and 129 share id_line_id and id_access_password, so a changed number has to fit both
// templates.
enum : int {
    id_list = 1058,
    id_show_all = 1089,
    id_name = 1059,
    id_user = 1046,
    id_password = 1048,
    id_phone = 1050,
    id_auto = 1052,
    id_default = 1054,
    id_name_label = 1060,
    id_user_label = 1047,
    id_password_label = 1049,
    id_phone_label = 1051,
    id_line_note = 1084,
    id_group = 1061,
    // Access-data dialogs.
    id_kelnet_number = 1067,
    id_line_id = 1068,
    id_co_user = 1069,
    id_access_password = 1070,
};

// Provider settings.
const wchar_t kelnet_login_suffix[] = L"@kelnet-online.de";
const wchar_t kelnet_isdn_number[] = L"0191011";
const wchar_t yar_login_suffix[] = L"@yar-dsl.de";

bool legal_notice_shown = false; // once per run

std::wstring ml(const char *key) { return ml_get_text_a(key); }
std::wstring ml(const std::wstring &key) { return ml_get_text_a(str_narrow(key).c_str()); }

std::wstring lower(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool contains_ci(const std::wstring &text, const wchar_t *word) { return lower(text).find(lower(word)) != std::wstring::npos; }

bool ends_with(const std::wstring &text, const std::wstring &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void set_text(HWND dialog, int id, const std::wstring &text) { aw_SetWindowText(GetDlgItem(dialog, id), text.c_str()); }
bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void set_check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// "RASENTRY" and "0" mark existing entries and the user's own connection. Any other tag is the
// country code of a profile section, so only those proposals get the country filter and prefix.
bool is_profile_tag(const std::wstring &tag) { return tag != L"RASENTRY" && tag != L"0"; }

// The list sends LVN_ITEMCHANGED before the state message returns, so the proposal is loaded from
// inside this call. Callers must set last_selection_ to -1 first, or WM_NOTIFY may take the row
// for the one already shown.
void select_position(HWND dialog, int position)
{
    HWND list = GetDlgItem(dialog, id_list);
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item));
    SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(position), FALSE);
}

// "dun_fmt" with the name, its first "<" and last ">" made double quotes.
std::wstring provider_text(const std::wstring &name)
{
    if (name.empty())
        return {};
    const std::wstring format = ml("dun_fmt");
    // The zeroed buffer and the limit of 255 keep a terminator in place, since _snwprintf writes
    // none when the text is cut.
    wchar_t buffer[256] = {};
    _snwprintf(buffer, 255, format.c_str(), name.c_str());
    std::wstring text = buffer;
    const size_t open = text.find(L'<');
    if (open != std::wstring::npos)
        text[open] = L'"';
    const size_t close = text.rfind(L'>');
    if (close != std::wstring::npos && close != open)
        text[close] = L'"';
    return text;
}

// The text between the name's first "<" and last ">" (the whole name
// without them).
std::wstring source_of(const std::wstring &name)
{
    // "Kelnet <Kelnet DSL>" gives "Kelnet DSL". A name with only one of the signs, or with the
    // last ">" before the first "<", comes back whole.
    const size_t open = name.find(L'<'), close = name.rfind(L'>');
    if (open == std::wstring::npos || close == std::wstring::npos || close <= open)
        return name;
    return name.substr(open + 1, close - open - 1);
}

// Overwrites the characters in place and keeps the length. Clearing the string would only set its
// length to zero and leave the text in memory.
void wipe(std::wstring &secret) { secret.assign(secret.size(), L'\0'); }

} // namespace

int dun_page::run(bool isdn_page, const std::wstring &device)
{
    // Medium and device are stored before the page opens, because showing the first proposal
    // already compares its device with modem.
    isdn = isdn_page;
    modem = device;
    return wiz_run_page(*this, 115, GetDesktopWindow());
}

// Rebuilds the list and the map from list position to proposal index, which differ as soon as the
// filter drops a proposal. Returns the position of the last preselected proposal shown, or 0 if
// there is none. country_code and country_names must be filled before.
int dun_page::fill_list(HWND dialog, bool show_all)
{
    HWND list = GetDlgItem(dialog, id_list);
    list_view_column(list);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    positions_.clear();
    int preselected = 0, position = 0;
    for (size_t i = 0; i < proposals.size(); ++i) {
        const dun_connection &p = proposals[i];
        // With country code 49, a proposal tagged "43" is left out unless all are shown. The own
        // connection and existing entries pass in either case.
        if (!show_all && is_profile_tag(p.tag) && p.tag != country_code)
            continue;
        std::wstring text;
        if (show_all && is_profile_tag(p.tag))
            text = country_names[p.tag] + L": ";
        text += is_profile_tag(p.tag) && p.type != dun_type_none ? provider_text(p.name) : p.name;
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = position;
        item.pszText = text.data();
        item.lParam = static_cast<LPARAM>(i);
        const int at = aw_ListView_InsertItem(list, &item);
        // The position moves on only after a successful insert, so a failed one leaves no gap and
        // no entry in the map.
        if (at >= 0) {
            positions_[at] = static_cast<int>(i);
            if (p.preselect)
                preselected = at;
            position = at + 1;
        }
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    return preselected;
}

// Fills the fields and decides how confirm will work: an existing entry is copied or changed
// unless the replace flag is set, and everything else is installed as new.
void dun_page::show_connection(HWND dialog, const dun_connection &c)
{
    change_mode_ = false;
    // Kept apart from the displayed name, which may get a suffix below or be edited by the user.
    // confirm needs the unchanged name to find the entry to copy from.
    source_name_ = source_of(c.name);
    std::wstring shown = source_name_;
    if (c.tag == L"RASENTRY" && !(flags & dun_flag_replace)) {
        change_mode_ = true;
        // An entry on another device gets a suffix, so that by default the copy has a name of its
        // own and the source entry stays as it is.
        if (lower(c.device) != lower(modem))
            shown += L" " + ml("dun_with_zorv");
    }
    set_text(dialog, id_name, shown);
    set_text(dialog, id_user, c.user_name);
    set_text(dialog, id_password, c.password);
    set_text(dialog, id_phone, c.phone_number);
    set_check(dialog, id_auto, c.auto_connect);
    set_check(dialog, id_default, c.is_default);
}

// Loads the proposal of the given index, not list position, into the fields. Kelnet and Yar types
// are only posted here; the fields change when their dialog ends with OK.
void dun_page::on_select(HWND dialog, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= proposals.size())
        return;
    const dun_connection &p = proposals[static_cast<size_t>(index)];
    switch (p.type) {
    case dun_type_kelnet_dsl:
    case dun_type_kelnet_isdn:
        // Posting lets the list finish its notification before a modal dialog opens. Until the
        // posted message has been handled, the pending flag makes WM_NOTIFY ignore further
        // selections.
        access_pending_ = true;
        aw_PostMessage(dialog, WM_APP, p.type, index);
        return;
    case dun_type_yar_dsl:
        login_pending_ = true;
        aw_PostMessage(dialog, WM_APP + 1, p.type, index);
        return;
    default:
        break;
    }
    // The adjustments below work on a copy, so choosing the same proposal again later starts from
    // its original values.
    dun_connection copy = p;
    // The own connection's list text is a caption and not an entry name, so the name field starts
    // empty.
    if (copy.name == ml("dun_usercon")) {
        copy.name.clear();
    } else if (copy.type == dun_type_none) {
        const std::wstring user = str_strip_blanks(copy.user_name), phone = str_strip_blanks(copy.phone_number);
        // Untyped Kelnet logins are fitted to the medium. On the ISDN page
        // "123#0001@kelnet-online.de" becomes "123#0001", and a phone number without 0191011 is
        // replaced by it. On the DSL page a proposal with that number gets the suffix if its login
        // lacks it.
        if (isdn) {
            if (ends_with(user, kelnet_login_suffix)) {
                copy.user_name = user.substr(0, user.size() - wcslen(kelnet_login_suffix));
                if (phone.find(kelnet_isdn_number) == std::wstring::npos)
                    copy.phone_number = kelnet_isdn_number;
            }
        } else if (phone.find(kelnet_isdn_number) != std::wstring::npos &&
                   user.find(kelnet_login_suffix) == std::wstring::npos) {
            copy.user_name += kelnet_login_suffix;
        }
    }
    show_connection(dialog, copy);
    wipe(copy.password);
}

bool dun_page::on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        access_pending_ = login_pending_ = entry_created = false;
        // The order must match the labels array, which setup_dun fills from its own list of nine
        // text keys.
        const int label_ids[9] = {id_name_label, id_user_label, id_password_label, id_phone_label, id_line_note,
                                  id_auto,       id_default,    id_group,          id_show_all};
        for (int i = 0; i < 9; ++i)
            set_text(dialog, label_ids[i], labels[i]);
        // The phone number is display only: it comes from the proposal, and confirm still reads it
        // from the disabled field.
        EnableWindow(GetDlgItem(dialog, id_phone), FALSE);
        show_connection(dialog, current);
        country_code.clear();
        // Without a country code the filter would hide every profile proposal, so the list then
        // starts with all of them shown.
        const bool no_country = !tapi_country_code_w(country_code) || country_code.empty();
        set_check(dialog, id_show_all, no_country);
        // All five bits must be set; a partial combination locks nothing. User name and password
        // stay editable even then.
        if ((flags & dun_flags_lock) == dun_flags_lock)
            for (int id : {id_auto, id_default, id_show_all, id_list, id_name})
                EnableWindow(GetDlgItem(dialog, id), FALSE);
        country_names.clear();
        std::map<std::wstring, std::wstring> tapi_names;
        tapi_country_list(tapi_names);
        // Names each country code once, first from TAPI, then from the text "country_49" for tag
        // 49, and last as "Country Code 49". This has to be done before fill_list, which puts the
        // names in front of the proposals.
        for (const dun_connection &p : proposals) {
            if (!is_profile_tag(p.tag) || country_names.count(p.tag))
                continue;
            auto known = tapi_names.find(p.tag);
            std::wstring name;
            if (known != tapi_names.end()) {
                name = known->second;
            } else {
                name = ml(L"country_" + p.tag);
                if (contains_ci(name, L"string not found"))
                    name = L"Country Code " + p.tag;
            }
            country_names[p.tag] = name;
        }
        last_selection_ = -1;
        const int position = fill_list(dialog, no_country);
        select_position(dialog, position);
        last_selection_ = position;
        return false;
    }
    case WM_NOTIFY: {
        const auto *change = reinterpret_cast<const NMLISTVIEW *>(lparam);
        if (change->hdr.idFrom != id_list || change->hdr.code != LVN_ITEMCHANGED)
            return false;
        // One click brings several state changes for the old and the new row. Only the step from
        // unselected to selected counts.
        if (!(change->uChanged & LVIF_STATE) || !(change->uNewState & LVIS_SELECTED) ||
            (change->uOldState & LVIS_SELECTED))
            return false;
        // Selecting the current row again must not reload it, since that would overwrite what the
        // user has typed.
        if (access_pending_ || login_pending_ || change->iItem == last_selection_)
            return false;
        last_selection_ = change->iItem;
        auto at = positions_.find(change->iItem);
        if (at != positions_.end())
            on_select(dialog, at->second);
        return true;
    }
    // Second half of the access data detour: wparam carries the proposal type and lparam its
    // index, as posted by on_select.
    case WM_APP:
    case WM_APP + 1: {
        const bool kelnet = message == WM_APP;
        const size_t index = static_cast<size_t>(lparam);
        if (index < proposals.size()) {
            dun_connection copy = proposals[index];
            dun_credentials pair;
            const INT_PTR r = aw_DialogBoxParam(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(kelnet ? 116 : 129),
                                                dialog, kelnet ? access_data_dlg_proc : isp_login_dlg_proc,
                                                reinterpret_cast<LPARAM>(&pair));
            // Only OK ends the dialogs with 0. Cancel gives 2 and a dialog that could not be
            // opened gives -1, and both leave the fields as they were.
            if (r == 0) {
                // For Kelnet the suffix belongs to DSL logins only, and the dialog doesn't know
                // the medium. The Yar dialog adds its own suffix.
                if (kelnet && wparam == dun_type_kelnet_dsl)
                    pair.first += kelnet_login_suffix;
                copy.user_name = pair.first;
                copy.password = pair.second;
                show_connection(dialog, copy);
            }
            wipe(pair.second);
            wipe(copy.password);
        }
        (kelnet ? access_pending_ : login_pending_) = false;
        return true;
    }
    case WM_COMMAND:
        if (HIWORD(wparam) != BN_CLICKED)
            return false;
        if (LOWORD(wparam) == id_show_all) {
            fill_list(dialog, checked(dialog, id_show_all));
            // Positions now stand for other proposals, so the old selection is forgotten. Position
            // 0 is the own connection, which setup_dun adds first and the filter lets through.
            last_selection_ = -1;
            select_position(dialog, 0);
            return true;
        }
        // A failed confirm is reported as a handled message, which keeps the page open for another
        // try.
        if (LOWORD(wparam) == wiz_id_ok)
            return !confirm(dialog);
        return false;
    default:
        return false;
    }
}

// Reads the fields and makes the entry, either by dun_change_entry from the source or by
// dun_install_entry. The password stays in a local string and is not put into current, which
// outlives the page.
bool dun_page::confirm(HWND dialog)
{
    current.name = str_trim_copy(dialog_item_text(dialog, id_name, 512));
    current.user_name = str_trim_copy(dialog_item_text(dialog, id_user, 512));
    std::wstring password = str_trim_copy(dialog_item_text(dialog, id_password, 512));
    current.phone_number = str_trim_copy(dialog_item_text(dialog, id_phone, 512));
    current.auto_connect = checked(dialog, id_auto);
    current.is_default = checked(dialog, id_default);
    const std::wstring &name = current.name, &phone = current.phone_number, &user = current.user_name;
    // Nothing filled in counts as not wanting a connection: the page ends, but entry_created stays
    // false.
    if (name.empty() && phone.empty() && user.empty() && password.empty())
        return true;

    // -2 stands for "not done yet". It holds when no copy was tried, and when dun_change_entry
    // returns it the code below installs a new entry instead. Any other failure of the copy goes
    // straight to the error box.
    int rc = -2;
    bool made = false;
    if (change_mode_) {
        rc = dun_change_entry(source_name_, name, modem, phone, user, password);
        if (rc == 0) {
            // Only a copy under a new name gets these settings; an entry changed under its own
            // name keeps its options.
            if (!ras_same_name(name, source_name_)) {
                ras_entry_option_on(name, L"PreviewUserPw");
                if (!isdn) {
                    ras_entry_option_off(name, L"NegotiateMultilinkAlways");
                    ras_entry_option_off(name, L"IpHeaderCompression");
                    inet_autodisconnect_set(name, 0);
                    inet_idle_threshold_set(name, 0);
                    // The copy starts with autodisconnect 0, and the source's value replaces it
                    // only if one can be read.
                    uint32_t idle = 0;
                    if (inet_autodisconnect_get(source_name_, idle))
                        inet_autodisconnect_set(name, idle);
                }
            }
            made = true;
        }
    }
    if (!made && rc == -2) {
        // The old entry goes first, as the new one takes the same name. With this flag
        // change_mode_ is false, so the copy branch was not taken.
        if (flags & dun_flag_replace)
            ras_entry_delete(name, nullptr);
        uint32_t options = 0x4000310;
        if (isdn || !os_info.is_9x)
            options |= 8;
        rc = dun_install_entry(name, modem, phone, user, password, options);
        if (rc == 0) {
            // With user name or password missing, the entry has to ask for them when it dials.
            if ((flags & dun_flag_preview_user) || user.empty() || password.empty())
                ras_entry_option_on(name, L"PreviewUserPw");
            // Takes the Microsoft network client and file and printer sharing off the new
            // connection.
            for (const wchar_t *key : {L"ms_msclient", L"BindMsNetClient", L"ms_server", L"ShareMsFilePrint"})
                ras_entry_option_off(name, key);
            if (!isdn) {
                ras_entry_option_off(name, L"NegotiateMultilinkAlways");
                inet_autodisconnect_set(name, 0);
                inet_idle_threshold_set(name, 0);
            }
            made = true;
        }
    }
    wipe(password);
    if (!made) {
        // Windows error codes: 183 is an existing name, 123 an invalid name, 87 an invalid
        // parameter. 695 means that the remote access state machines are not started, and has its
        // own text only on Windows 95.
        const char *key = "dun_err_ras";
        if (rc == 183)
            key = "dun_err_already_exists";
        else if (rc == 123)
            key = "dun_err_invalid_name";
        else if (rc == 87)
            key = "dun_err_invalid_parameter";
        else if (rc == 695 && os_info.is_9x && !os_info.is_98_or_later)
            key = "dun_err_state_machine";
        log_error_box(ml(key), dialog);
        return false;
    }
    inet_autoconnect_set(name, current.auto_connect);
    // An automatic connection should not stop to show its number, but without a number the prompt
    // has to stay.
    if (current.auto_connect && !phone.empty() && !(flags & dun_flag_keep_preview_phone))
        ras_entry_option_off(name, L"PreviewPhoneNumber");
    if (current.is_default)
        inet_autodial_set(name);
    if (!(flags & dun_flag_no_link)) {
        // The shell link needs COM. The inner block destroys folder before CoUninitialize, and
        // each successful CoInitialize, S_FALSE included, needs its matching call.
        const HRESULT com = CoInitialize(nullptr);
        {
            shell_folder folder;
            folder.create_item_link(name, name, ml("dun_connect_to") + name);
        }
        if (SUCCEEDED(com))
            CoUninitialize();
    }
    entry_created = true;
    return true;
}

// The login is line id, number, "#" if the number has fewer than 12 characters, and co-user. Line
// id 0001, number 5501234 and co-user 0001 give "00015501234#0001"; a number of 12 characters is
// followed by the co-user directly.
INT_PTR CALLBACK access_data_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        aw_SetWindowLong(dialog, DWLP_USER, lparam);
        set_text(dialog, id_co_user, L"0001");
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    auto *pair = reinterpret_cast<dun_credentials *>(aw_GetWindowLong(dialog, DWLP_USER));
    // The pair is null for commands that arrive before WM_INITDIALOG has stored it.
    if (LOWORD(wparam) == IDOK && pair) {
        pair->second = dialog_item_text(dialog, id_access_password, 512);
        const std::wstring number = dialog_item_text(dialog, id_kelnet_number, 512);
        pair->first = dialog_item_text(dialog, id_line_id, 512) + number + (number.size() < 12 ? L"#" : L"") +
                      dialog_item_text(dialog, id_co_user, 512);
        EndDialog(dialog, 0);
        return TRUE;
    }
    if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
    }
    return FALSE;
}

// Works like access_data_dlg_proc, but trims both fields and completes the login itself: "anna"
// becomes "anna@yar-dsl.de".
INT_PTR CALLBACK isp_login_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        aw_SetWindowLong(dialog, DWLP_USER, lparam);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    auto *pair = reinterpret_cast<dun_credentials *>(aw_GetWindowLong(dialog, DWLP_USER));
    if (LOWORD(wparam) == IDOK && pair) {
        pair->second = str_trim_copy(dialog_item_text(dialog, id_access_password, 512));
        pair->first = str_trim_copy(dialog_item_text(dialog, id_line_id, 512)) + yar_login_suffix;
        EndDialog(dialog, 0);
        return TRUE;
    }
    if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
    }
    return FALSE;
}

bool dun_find_package_modem(bool isdn, std::wstring &device)
{
    MultiStringW mfgs, descriptions, ports;
    if (GetInstalledModems(mfgs, descriptions, ports) < 0)
        return false;
    // The lists run in parallel, so the shorter one sets the limit. An ISDN device is known by its
    // description alone, a DSL device also by its manufacturer. device is left untouched if
    // nothing matches.
    for (int i = 0; i < mfgs.getCount() && i < descriptions.getCount(); ++i) {
        const std::wstring mfg = mfgs.getAt(i), description = descriptions.getAt(i);
        const bool match = isdn ? contains_ci(description, L"ISDN") && contains_ci(description, L"HDLC") &&
                                      contains_ci(description, L"PPP")
                                : contains_ci(mfg, L"Zorv") && contains_ci(description, L"Internet") &&
                                      contains_ci(description, L"DSL");
        if (match) {
            device = description;
            return true;
        }
    }
    return false;
}

// The checks come first: missing remote access functions are only logged, a missing modem is shown
// to the user, and both end the set-up before a page opens.
void setup_dun(bool isdn, bool make_default, bool, unsigned page_flags, const std::wstring *proposal_name)
{
    log_printf(1, "Setting up DUN (type: %s)\n", isdn ? "ISDN" : "DSL");
    if (!ras_load_api()) {
        os_version &os = setup_os();
        if (os.ok)
            log_printf(1, os.info.dwPlatformId == VER_PLATFORM_WIN32_NT
                              ? "DUN setup requires Windows NT 4 or above.\n"
                              : "DUN setup requires Windows 95 + DUN 1.3 or Windows 95 OSR 2 or above.\n");
        else
            log_printf(1, "Neccessary functions fur DUN setup missing in rasapi32.dll.\n");
        return;
    }
    std::wstring device;
    if (!dun_find_package_modem(isdn, device)) {
        log_error_box(ml("dun_err_modem"), nullptr);
        return;
    }
    dun_page page;
    page.flags = page_flags;
    page.advert = ml("dlg_dun_advert");
    page.ok_caption = ml("dlg_btn_ok");
    page.cancel_caption = ml("dlg_btn_cancel");
    page.title = ml("dlg_title");
    page.subtitle = ml(isdn ? "dlg_dun_subtitle_isdn" : "dlg_dun_subtitle_dsl");
    static const char *const keys[9] = {"dlg_dun_name", "dlg_dun_uname",   "dlg_dun_pwd",  "dlg_dun_phone",
                                        "dlg_dun_line", "dlg_dun_auto",    "dlg_dun_default", "dlg_dun_cons",
                                        "dlg_dun_showall"};
    for (int i = 0; i < 9; ++i)
        page.labels[i] = ml(keys[i]);

    // Must stay the first proposal, because the page falls back to position 0. The tag "0" keeps
    // it out of the country filter.
    dun_connection own;
    own.name = ml("dun_usercon");
    own.phone_number = isdn ? L"" : L"0";
    own.tag = L"0";
    page.proposals.push_back(own);
    std::vector<dun_connection> more;
    if (dun_read_connections(more))
        dun_connections_append(more, page.proposals);
    if (dun_read_profile(more, isdn))
        dun_connections_append(more, page.proposals);
    // make_default overrides the default mark each proposal brought along, including the "d" flag
    // of a profile line.
    for (dun_connection &p : page.proposals) {
        p.is_default = make_default;
        if (proposal_name && p.preselect)
            p.name = *proposal_name;
    }
    page.current.phone_number = isdn ? L"" : L"0";
    page.current.is_default = make_default;

    const int result = page.run(isdn, device);
    for (dun_connection &p : page.proposals)
        wipe(p.password);
    // The notice needs a finished page and an entry really made, so leaving all fields empty
    // doesn't bring it up.
    if (result == wiz_next && page.entry_created && !legal_notice_shown && !(page_flags & dun_flag_no_legal)) {
        log_info_box(ml("dun_legal_info"), nullptr);
        legal_notice_shown = true;
    }
}

void dun_set_runonce(const std::wstring &program, bool dsl, bool dsl_default, bool dsl_flag, bool dsl_lock,
                     bool isdn, bool isdn_default, bool isdn_flag, bool isdn_lock)
{
    // Default, flag and lock become three digits: DSL with default and lock gives "-dundsl101",
    // and with a plain ISDN set-up added "-dundsl101 -dunisdn000".
    auto digits = [](bool a, bool b, bool c) {
        return std::wstring(a ? L"1" : L"0") + (b ? L"1" : L"0") + (c ? L"1" : L"0");
    };
    std::wstring args;
    if (dsl)
        args = L"-dundsl" + digits(dsl_default, dsl_flag, dsl_lock);
    if (isdn)
        args += (args.empty() ? L"" : L" ") + (L"-dunisdn" + digits(isdn_default, isdn_flag, isdn_lock));
    // The program path is quoted: a blank in it must not make another
    // program run.
    const std::wstring command = L"\"" + program + L"\" " + args;
    // Both media share one command in one value, so a later call replaces the earlier one. Windows
    // removes a RunOnce value when it runs it.
    const wchar_t run_once[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    reg_create_key(HKEY_CURRENT_USER, run_once);
    reg_set_string(HKEY_CURRENT_USER, run_once, L"Zorv DUN setup", command);
}
