// Skin window fades (25 ms steps of the opacity) and slides (20 ms steps of
// the corner). The ticks only post; every step runs on the main thread.
#include "desktop/skin_window.h"

#include "desktop/skin_window_list.h"
#include "lib/dll_table.h"

#include <algorithm>
#include <cstdlib>

void skin_window::compute_steps()
{
    int32_t in_time = skin_.blend_time, out_time = skin_.blend_out_time;
    int32_t n = std::max(in_time / 25, 1);
    fade_in_step_ = std::max(int32_t(skin_.alpha) / n, 1);
    fade_out_step_ = out_time != 0 ? int32_t(int64_t(fade_in_step_) * in_time / out_time) : fade_in_step_;
    fade_out_step_ = std::max(fade_out_step_, 1);
}

void skin_window::show_now(bool show)
{
    // The steps run on the window's thread: the show takes effect before the
    // step paints, however late the ticks come.
    visible_ = show;
    SendMessageA(hwnd(), show ? wnd_msg_show : wnd_msg_hide, show ? SW_SHOWNOACTIVATE : 0, foreground_);
}

void skin_window::fade_start(bool show, bool foreground)
{
    foreground_ = foreground;
    stop_timer(fade_timer_);
    // Without a fade to run the step comes at once, without a timer.
    bool instant = !services_.fade_effect() ||
                   (show ? skin_.blend_time == 0 : (skin_.blend_out_time == 0 || (!skin_.trans_emu && stale_)));
    if (instant && fade_alpha_ == -1) {
        fade_step(show);
        return;
    }
    fade_show_ = show;
    fade_timer_ = start_timer(25, msg_fade_, fade_gen_);
}

void skin_window::fade_step(bool show)
{
    if (fade_alpha_ != -1 && (show ? fade_in_step_ < 0 : fade_in_step_ > 0))
        fade_start(show, foreground_);
    bool effect = services_.fade_effect();
    if (show) {
        if (skin_.blend_time == 0 || !effect) {
            if (!layered_ && blend_) {
                hole_ = RECT{};
                capture_background(nullptr);
            }
            fade_alpha_ = -1;
            fade_in_step_ = std::abs(fade_in_step_);
            visible_ = true;
            show_now(true);
            stop_timer(fade_timer_);
            InvalidateRect(hwnd(), nullptr, FALSE);
            return;
        }
        fade_in_step_ = std::abs(fade_in_step_);
        if (fade_alpha_ == -1) {
            if (!layered_) {
                hole_ = RECT{};
                capture_background(nullptr);
            }
            fade_alpha_ = 0;
            if (!fade_timer_) {
                fade_show_ = true;
                fade_timer_ = start_timer(25, msg_fade_, fade_gen_);
            }
            visible_ = true;
            show_now(true);
        } else {
            fade_alpha_ += fade_in_step_;
            if (fade_alpha_ >= int32_t(skin_.alpha)) {
                fade_alpha_ = -1;
                stop_timer(fade_timer_);
                tooltip_enable(true);
            }
        }
        InvalidateRect(hwnd(), nullptr, FALSE);
        UpdateWindow(hwnd());
        return;
    }
    if (!effect || skin_.blend_out_time == 0 || (!skin_.trans_emu && stale_)) {
        fade_alpha_ = -1;
        fade_in_step_ = -std::abs(fade_in_step_);
        visible_ = false;
        arrange_skin_windows();
        stop_timer(fade_timer_);
        show_now(false);
        InvalidateRect(hwnd(), nullptr, FALSE);
        return;
    }
    fade_in_step_ = -std::abs(fade_in_step_);
    if (fade_alpha_ == -1) {
        visible_ = false;
        arrange_skin_windows();
        fade_alpha_ = int32_t(skin_.alpha);
        if (!fade_timer_) {
            fade_show_ = false;
            fade_timer_ = start_timer(25, msg_fade_, fade_gen_);
        }
        tooltip_enable(false);
    } else {
        fade_alpha_ -= fade_out_step_;
        if (fade_alpha_ <= 0) {
            // Hidden before any paint: no opaque last frame.
            fade_alpha_ = -1;
            stop_timer(fade_timer_);
            show_now(false);
            InvalidateRect(hwnd(), nullptr, FALSE);
            return;
        }
    }
    // Every step is painted, also when the main thread is late.
    InvalidateRect(hwnd(), nullptr, FALSE);
    UpdateWindow(hwnd());
}

void skin_window::slide_to(int x, int y)
{
    if (rect_.left == x && rect_.top == y) {
        // There already: a slide elsewhere that still runs would move it off.
        stop_timer(slide_timer_);
        return;
    }
    slide_init(slide_x_, rect_.left, x);
    slide_init(slide_y_, rect_.top, y);
    stop_timer(slide_timer_);
    slide_timer_ = start_timer(20, msg_slide_, slide_gen_);
}

void skin_window::slide_tick()
{
    slide_step(slide_x_);
    slide_step(slide_y_);
    int x = slide_at(slide_x_), y = slide_at(slide_y_);
    if (slide_arrived(slide_x_) && slide_arrived(slide_y_)) {
        stop_timer(slide_timer_);
        x = slide_x_.target;
        y = slide_y_.target;
    }
    move_to(x, y);
}
