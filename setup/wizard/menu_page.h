// The menu page (template 113): up to eight choice buttons, each shown only
// with a caption; a click on one ends the page with that choice. The
// language and edition choosers and the configuration menu use it. Main
// thread only.
#pragma once

#include "setup/wizard/wiz_page.h"

#include <string>

class menu_page : public wiz_page {
public:
    std::wstring choices[8];
    bool enabled[8] = {true, true, true, true, true, true, true, true};
    int chosen = 0; // 1-8 after a click, 0 otherwise
    // The choice that Enter takes, its button the default one and focused;
    // 0 (or a choice without a caption): the first choice with a caption.
    int preselect = 0;

    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 113, owner); }
};

// The control of choice n (1-8).
int menu_choice_id(int n);
