// A skin window: a borderless popup of the skin's shape (the region of the
// background's pixels that differ from the key colour) that paints the
// skin's picture and its display elements into a back buffer of its own and
// hands that to the system in one call (SetDIBitsToDevice, or
// UpdateLayeredWindow when the system has it and the skin is translucent).
// The elements reach it through display_owner; its per-window settings live
// in its section of the program's settings document ("skinfile", "topmost",
// "autohide", "window", "hide_delay").
//
// Not built yet: fades and slides (shows and hides are immediate), and the
// translucency emulation for systems without layered windows (a translucent
// skin is painted opaque there).
//
// Main thread, except the timer callbacks (value refresh, hide delay), which
// only post to the window; posted work is queued under the window's critical
// section.
#pragma once

#include "desktop/skin_load.h"
#include "lib/wnd.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class profile;

struct skin_window_params {
    virtual ~skin_window_params() = default;
    // The value id a display element's "value" names, -1 for none.
    virtual int32_t value_id(const std::wstring &) { return -1; }

    wnd *owner = nullptr;
    HICON icon = nullptr, small_icon = nullptr;
    std::wstring title, tooltip_title, tooltip_text;
    int32_t refresh_ms = -1; // value refresh period while visible; -1 none
    HINSTANCE instance = nullptr;
    std::wstring skin_type;  // "monitor" or "comport": also the fallback skin's name
    std::wstring section;    // the window's section in the settings
    std::wstring skin_dir;   // the home directory, ending with a backslash
    profile *settings = nullptr;
};

class skin_window : public wnd, public display_owner {
public:
    explicit skin_window(skin_services &services);
    ~skin_window() override;

    // Reads the settings, finds the skin file (made absolute, or the
    // fallback), creates the hidden window, applies "topmost", "autohide"
    // and "window". False (after the error box) when the skin does not load;
    // the caller then destroys the object.
    bool load(skin_window_params &params);
    // Switches to another skin file; a failed load keeps the old "skinfile".
    bool change_skin(skin_window_params &params, const std::wstring &path);
    // automatic: a request that follows an event, which obeys "autohide"
    // (unless the tray icon is off) and hides after "hide_delay".
    void show_state(bool show, bool automatic);
    // Top-left corner to (x, y), the background's size, the topmost choice again.
    void place(int x, int y);

    // Hands a value to the elements bound to the id (main thread).
    void set_value(int32_t id, int64_t value);
    void set_text(int32_t id, const std::wstring &text);

    // Runs on the main thread at every value refresh while visible.
    std::function<void(skin_window &)> push_values;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool auto_hide() const { return auto_hide_; }
    bool layered() const { return layered_; }
    const std::wstring &section() const { return section_; }

    // display_owner
    void invalidate(const skin_rect &rect) override;
    int32_t window_index() override;
    bool cursor_client(int32_t &x, int32_t &y) override;
    void post(std::function<void()> work) override;

    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    bool on_mouse(int x, int y, int kind) override;
    void on_popup(bool open) override;

private:
    void parse(skin_window_params &params); // throws skin_error
    void release_skin();
    void paint();
    void save_position();
    void stop_timer(uint32_t &id);
    void run_posted();

    skin_services &services_;
    skin skin_;
    profile *settings_ = nullptr;
    std::wstring section_, skin_type_;
    int32_t refresh_ms_ = -1;
    int32_t width_ = 0, height_ = 0;
    bool auto_hide_ = true;
    bool layered_ = false;
    bool blend_ = false;
    bool sampling_ = true;
    HBITMAP back_bitmap_ = nullptr;
    skin_bitmap back_;
    HDC layered_dc_ = nullptr;
    HGDIOBJ layered_old_ = nullptr;
    uint32_t refresh_timer_ = 0, hide_timer_ = 0;
    UINT msg_posted_ = 0, msg_refresh_ = 0, msg_hide_ = 0;
    CRITICAL_SECTION lock_; // guards posted_
    std::deque<std::function<void()>> posted_;
};

// Test seam: every paint reports its back buffer and the constant alpha
// handed to the system (255 when the window is not layered).
extern void (*skin_window_paint_log)(skin_window &window, const skin_bitmap &back, uint32_t alpha);

// True while the tray icon is switched off: every window follows automatic
// show and hide requests.
extern bool skin_no_tray;
