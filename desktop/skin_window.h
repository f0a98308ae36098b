// A skin window: a borderless popup of the skin's shape (the region of the
// background's pixels that differ from the key colour) that paints the
// skin's picture and its display elements into a back buffer of its own and
// hands that to the system in one call (SetDIBitsToDevice, or
// UpdateLayeredWindow when the system has it and the skin is translucent).
// The elements reach it through display_owner; its per-window settings live
// in its section of the program's settings document ("skinfile", "topmost",
// "autohide", "window", "hide_delay").
//
// Shows and hides fade the window's opacity in 25 ms steps; moves made by
// the arrangement slide in 20 ms steps. Without layered windows the
// translucency is emulated: the screen behind the window is captured before
// it shows and blended into every paint, anti-aliased edges take the live
// colours around the outline, and with "trans_emu" a change behind the
// window cuts a hole into its region that is captured again once the
// windows below have repainted it.
//
// Main thread, except the value refresh. The refresh runs on the timer
// service's thread: it hands the values to the elements there, and an
// element whose picture changes invalidates its rectangle, so a refresh that
// changes nothing costs the main thread and the system nothing. The elements
// are guarded by the window's value lock (values_guard): the refresh, the
// paint, a skin's load and release and every other hand-over of values take
// it, and none waits under it for another thread or for a lock that the
// refresh takes (the refresh reads the ports before it takes it). The other
// timer callbacks (hide delay, fade, slide, repaint, recapture poll) only
// post to the window: their work runs on the main thread. A destruction
// that waits for a running callback therefore never waits for the main
// thread; a hide ends the refresh's hand-over at once and stops its timer
// from the message queue. Posted work is queued under the window's critical
// section.
#pragma once

#include "desktop/skin_load.h"
#include "desktop/slide_motion.h"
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
    // Starts a fade (its first step comes with the next 25 ms tick; at once
    // when the fade effect is off or the fade time is 0 and none runs).
    void fade_start(bool show, bool foreground);
    // Slides the top-left corner to (x, y); nothing when it is there.
    void slide_to(int x, int y);

    // -1 while no fade runs.
    int32_t fade_alpha() const { return fade_alpha_; }
    int32_t fade_in_step() const { return fade_in_step_; }
    bool sliding() const { return slide_timer_ != 0; }
    bool fading() const { return fade_timer_ != 0; }
    bool recapturing() const { return poll_timer_ != 0; }
    int32_t fade_out_step() const { return fade_out_step_; }
    // Timers of the window now running (value refresh, hide delay, fade,
    // slide, repaint, recapture poll).
    int running_timers() const;
    // Screen reads of the translucency emulation so far (pixels and blocks).
    uint64_t screen_reads() const { return screen_reads_; }
    bool background_stale() const { return stale_; }
    const RECT &hole() const { return hole_; }

    // Hands a value to the elements bound to the id (any thread; takes the
    // value lock).
    void set_value(int32_t id, int64_t value);
    void set_text(int32_t id, const std::wstring &text);

    // Runs on the timer service's thread at every value refresh while the
    // window is visible (set before the window shows). It takes the value
    // lock itself, after it has read what needs other locks, and hands the
    // values over only while refresh_on() holds.
    std::function<void(skin_window &)> push_values;
    // True from a show to the next hide (read under the value lock).
    bool refresh_on() const { return refresh_on_; }
    // Stops the refresh for good, waiting for a running one (the program's
    // end, before the port lock goes; main thread, holding no lock).
    void refresh_end();

    // Holds the value lock of a window (recursive) for its life.
    class values_guard {
    public:
        explicit values_guard(skin_window &w) : cs_(&w.values_lock_) { EnterCriticalSection(cs_); }
        ~values_guard() { LeaveCriticalSection(cs_); }
        values_guard(const values_guard &) = delete;
        values_guard &operator=(const values_guard &) = delete;

    private:
        CRITICAL_SECTION *cs_;
    };

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool auto_hide() const { return auto_hide_; }
    void set_auto_hide(bool on) { auto_hide_ = on; }
    const std::wstring &skin_type() const { return skin_type_; }
    bool layered() const { return layered_; }
    const std::wstring &section() const { return section_; }
    // The display elements with the value ids they are bound to, in the
    // skin's order (under the value lock while the window may be visible).
    const std::vector<skin_element> &elements() const { return skin_.elements; }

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
    uint32_t start_timer(uint32_t period_ms, UINT msg, uint32_t &generation);
    void run_posted();
    void fade_step(bool show);
    void show_now(bool show);
    void slide_tick();
    void compute_steps();

    // Translucency emulation (no layered windows).
    struct neighbour {
        int32_t x, y;
        uint32_t weight;
    };
    struct alpha_pixel {
        int32_t x, y;
        std::vector<neighbour> neighbours;
    };
    struct edge_point {
        int32_t x, y;
        COLORREF colour;
    };
    struct inner_sample {
        int32_t x, y;
        COLORREF colour;
    };
    void build_alpha_pixels();
    void cut_to_shape();
    void build_edge_points();
    void capture_background(const RECT *area);
    void sample_edge_colours();
    void emulate_edges();
    void cut_hole();
    void recapture_poll();
    void release_emulation();
    COLORREF screen_pixel(HDC screen, const RECT &desktop, int32_t x, int32_t y, bool &on_desktop);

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
    uint32_t refresh_timer_ = 0, hide_timer_ = 0, fade_timer_ = 0, slide_timer_ = 0, repaint_timer_ = 0,
             poll_timer_ = 0;
    // A timer's posts carry its generation: a post of a removed timer is dropped.
    uint32_t fade_gen_ = 0, slide_gen_ = 0, repaint_gen_ = 0, poll_gen_ = 0;
    UINT msg_posted_ = 0, msg_hide_ = 0, msg_fade_ = 0, msg_slide_ = 0, msg_repaint_ = 0,
         msg_poll_ = 0;
    int32_t fade_in_step_ = 1, fade_out_step_ = 1, fade_alpha_ = -1;
    bool fade_show_ = true; // the direction of the running fade timer
    bool foreground_ = false;
    slide_motion slide_x_, slide_y_;

    std::vector<alpha_pixel> alpha_pixels_;
    // A layered window's shape (the runs of its region), cut into each
    // picture through the per-pixel alpha.
    std::vector<skin_run> shape_runs_;
    std::vector<edge_point> edge_points_;
    std::vector<inner_sample> inner_samples_;
    HBITMAP captured_bitmap_ = nullptr;
    skin_bitmap captured_;
    RECT hole_{}, change_{};
    HRGN saved_region_ = nullptr;
    bool stale_ = false;
    uint64_t screen_reads_ = 0;
    uint64_t poll_started_ms_ = 0;
    CRITICAL_SECTION lock_; // guards posted_
    CRITICAL_SECTION values_lock_; // guards the elements and refresh_on_
    bool refresh_on_ = false;      // written on the main thread
    bool refresh_ended_ = false;
    std::deque<std::function<void()>> posted_;
};

// Test seam: every paint reports its back buffer and the constant alpha
// handed to the system (255 when the window is not layered).
extern void (*skin_window_paint_log)(skin_window &window, const skin_bitmap &back, uint32_t alpha);

// True while the tray icon is switched off: every window follows automatic
// show and hide requests.
extern bool skin_no_tray;
