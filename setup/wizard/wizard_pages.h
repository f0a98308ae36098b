// The wizard's pages on the shared frame (wiz_page): licence or notes,
// medium, COM ports, install directory, features, notes (confirmation) and
// finish. The caller fills a page's texts and values, runs it, and reads the
// values back. Main thread only.
#pragma once

#include "setup/wizard/wiz_page.h"

#include <string>

class licence_page : public wiz_page {
public:
    std::wstring text, agree_text, agree_box;
    bool agreed = false;
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 107, owner); }
};

class medium_page : public wiz_page {
public:
    std::wstring isdn_caption, dsl_caption, area_label, msn_label, tuning_caption;
    std::wstring msn, area_code;
    bool isdn_on = false, dsl_on = false, tuning_on = false, isdn_editable = false, dsl_editable = false;
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 108, owner); }

private:
    void read(HWND dialog);
};

class com_page : public wiz_page {
public:
    std::wstring explanation;
    std::wstring entries[9];
    bool checked[9] = {}, enabled[9] = {};
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 109, owner); }
};

class dir_page : public wiz_page {
public:
    std::wstring description, dir_label, change_caption, browser_title, directory;
    std::wstring chooser_ok, chooser_cancel; // the button texts of the older shells' chooser
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 110, owner); }

private:
    void choose_directory(HWND dialog);
};

class features_page : public wiz_page {
public:
    std::wstring captions[5], descriptions[5], param_label, param_string;
    bool checked[5] = {}, enabled[5] = {};
    bool nt = false; // the call monitor's box rules the fifth pair
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 111, owner); }
};

class notes_page : public wiz_page {
public:
    std::wstring text;
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 112, owner); }
};

class finish_page : public wiz_page {
public:
    std::wstring label, report;
    std::wstring options[3]; // DSL, ISDN, number blocking
    bool checked[3] = {};
    bool enabled[3] = {true, true, true};
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
    int run(HWND owner) { return wiz_run_page(*this, 124, owner); }
};

// The lines of a text (a final line without line end counts).
int text_line_count(const std::wstring &text);
