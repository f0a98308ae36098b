// The frame every screen of setup shares: a modal dialog from the program's
// resources driven by a page object that carries the texts and values. The
// one dialog procedure gives each page its title, a bold subtitle, the
// picture on the left with the edition's advert text drawn onto it and the
// OK/Back/Cancel buttons that exist only with a caption, and hands every
// message to the page's own handler.
//
// A page runs on the thread that calls wiz_run_page (the wizard's main
// thread; the progress window's own thread for its page). Nothing is locked:
// a page object belongs to the thread that runs it.
#pragma once

#include <windows.h>

#include <string>

// Control numbers every page template has.
enum : int {
    wiz_id_ok = 1,
    wiz_id_cancel = 2,
    wiz_id_back = 1001,
    wiz_id_subtitle = 1027,
    wiz_id_picture = 1045,
};

// The page results.
enum : int { wiz_next = 0, wiz_back = 1, wiz_cancel = 2, wiz_failed = -1 };

class wiz_page {
public:
    wiz_page() = default;
    virtual ~wiz_page();
    wiz_page(const wiz_page &) = delete;
    wiz_page &operator=(const wiz_page &) = delete;

    // The page's handler: true when it consumed the message.
    virtual bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) = 0;

    std::wstring title, subtitle, advert;
    std::wstring ok_caption, back_caption, cancel_caption;

    // Fonts, captions, picture and subtitle of a dialog being set up.
    void init_dialog(HWND dialog);
    void load_bitmap(HWND dialog);

protected:
    HFONT advert_font_ = nullptr;
    HFONT subtitle_font_ = nullptr;
    HFONT page_font_ = nullptr;
};

// The procedure of every page dialog (the page object is the dialog's
// parameter).
INT_PTR CALLBACK wiz_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Runs the page modally from the program's template; wiz_next, wiz_back,
// wiz_cancel, or wiz_failed when the template cannot be created.
int wiz_run_page(wiz_page &page, int template_id, HWND owner);

// A font of the given point size, weight, character set and face (null for
// no face), falling back as far as to the default face and set; null after
// the log line when nothing can be had.
HFONT wiz_create_font(int points, int weight, unsigned charset, const wchar_t *face);

// The character set of the loaded texts (1, the default set, before any).
unsigned wiz_charset();
// The text without any white-space character.
std::wstring str_strip_blanks(const std::wstring &text);
