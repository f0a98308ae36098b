// The number-blocking page (template 125): off, Internet connections only
// or every package modem, all remote-access connections, the outside-line
// prefix, the double check and the block and warning lists. The settings
// start from "zorv.ini" or, when none are stored, from "zorvblk.ini"; they
// are written only after OK. Main thread of setup.
#pragma once
#include "setup/wizard/wiz_page.h"

#include <string>
#include <vector>

class block_page : public wiz_page {
public:
    std::wstring labels[10]; // off, Internet, all, block, warn, add, remove, prefix, all RAS, double check
    unsigned mode = 0;       // 0 off, 1 Internet connections only, 2 every package modem
    std::vector<std::wstring> block, warn;
    std::wstring prefix;
    bool all_ras = false, double_check = true, lists_changed = false;
    std::wstring stored_prefix; // the prefix as stored before the page
    std::wstring ask_prefix;    // the question before a first prefix ("" asks nothing)

    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    void enable_controls(HWND dialog, bool enable);
    int run(HWND owner) { return wiz_run_page(*this, 125, owner); }
};

// The whole page flow. mode and all_ras come from the caller (the "-x117="
// and "-k9" switches) and go back to it after OK; changed tells whether the
// prefix, the double check or the lists were edited. legal_dir is where the
// legal notice is written as "0190.txt" on every OK.
void number_block_setup(long &mode, bool &all_ras, bool &changed, const std::wstring &legal_dir);
