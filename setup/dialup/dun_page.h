// The dial-up set-up page (template 115): the user picks a proposal (the own
// connection, an existing entry, a provider of the profile file), completes
// name, user name and password and confirms; the page makes a new entry on
// the package's DSL or ISDN modem or copies the existing entry onto it, sets
// the entry's options and Internet settings and puts a link on the desktop.
// The password typed or composed here goes to remote access only: setup
// never writes it to a file or the log. Main thread of setup.
#pragma once
#include "setup/dialup/dun_profile.h"
#include "setup/wizard/wiz_page.h"

#include <map>
#include <string>
#include <vector>

// Page flags (the edition's dial-up flags).
enum : unsigned {
    dun_flags_lock = 0x1F,          // all set: the page keeps its preselected proposal
    dun_flag_no_legal = 0x20,       // no legal notice after the entry is made
    dun_flag_replace = 0x40,        // an entry of the same name is replaced; nothing is copied
    dun_flag_no_link = 0x80,        // no desktop link
    dun_flag_preview_user = 0x200,  // "PreviewUserPw" always on
    dun_flag_keep_preview_phone = 0x400,
};

class dun_page : public wiz_page {
public:
    bool isdn = false;
    std::wstring modem; // the package modem's device name
    unsigned flags = 0;
    std::wstring labels[9]; // name, user, password, phone, line note, auto, default, proposals, show all
    dun_connection current;
    std::vector<dun_connection> proposals;
    std::map<std::wstring, std::wstring> country_names; // profile tag to name
    std::wstring country_code;
    bool entry_created = false;

    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(bool isdn_page, const std::wstring &device);
    int fill_list(HWND dialog, bool show_all);
    void on_select(HWND dialog, int proposal);
    void show_connection(HWND dialog, const dun_connection &c);

private:
    bool confirm(HWND dialog); // true: the page ends
    std::map<int, int> positions_; // list position to proposal index
    bool access_pending_ = false, login_pending_ = false;
    bool change_mode_ = false;
    std::wstring source_name_;
    int last_selection_ = -1;
};

// Dialogs 116 (Kelnet access data) and 129 (Yar login): lParam points to a
// user name and password pair that OK fills.
using dun_credentials = std::pair<std::wstring, std::wstring>;
INT_PTR CALLBACK access_data_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK isp_login_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The first installed modem of the package for the medium: its description.
bool dun_find_package_modem(bool isdn, std::wstring &device);

// One dial-up set-up. firewall_off is kept for the page and not used;
// proposal_name (may be null) renames the preselected proposals.
void setup_dun(bool isdn, bool make_default, bool firewall_off, unsigned page_flags,
               const std::wstring *proposal_name);

// The set-up after the next start: HKCU RunOnce "Zorv DUN setup" = the quoted
// program path and "-dundsl<d><f><l>" / "-dunisdn<d><f><l>".
void dun_set_runonce(const std::wstring &program, bool dsl, bool dsl_default, bool dsl_flag, bool dsl_lock,
                     bool isdn, bool isdn_default, bool isdn_flag, bool isdn_lock);
