/*
 * Shows a value as one picture out of a horizontal strip, in three ways. animation_display passes
 * the value through transform and frame_for, and select_frame asks for a redraw only when the
 * picture changes. slider_display shares that mapping but moves towards its target by a limited
 * step, while motion_display cycles through its frames as long as the value is in range. These two
 * advance only inside set_value, so they stand still unless the caller keeps sending values, even
 * unchanged ones.
 */
#include "desktop/display_animation.h"

#include <algorithm>

namespace {
// Interval test on the 64-bit difference against t widened with its sign.
bool within(uint64_t now, uint64_t last, int32_t t)
{
    // With last = 990 and t = 25, a call at 1000 is within and one at 1015 is not. A clock behind
    // last also counts as within, and a negative t holds nothing back once the clock has reached
    // last.
    return int64_t(now - last) < int64_t(t);
}
} // namespace

void animation_display::configure(const skin_read_context &context)
{
    display::configure(context);
    frame_rect_ = shown_rect_ = skin_rect();
    skin_read_rect(context, L"rect", rect_);
    acquire(context, L"bitmap", L"Missing bitmap", L"Unable to load animation bitmap", strip_);
    if (strip_.height != rect_.height())
        throw skin_error(L"Bitmap height <-> rectangle height mismatch", &context);
    offset_ = skin_read_int(context, L"offset", 0);
    mod_ = skin_read_int(context, L"mod", 1);
    div_ = skin_read_int(context, L"div", 1);
    if (div_ == 0)
        throw skin_error(L"Invalid divisor", &context);
    min_ = skin_read_int(context, L"min", 0);
    max_ = skin_read_int(context, L"max", 0);
    frames_ = skin_read_int(context, L"frames", 0);
    // Negative counts would select frames before the strip.
    if (frames_ < 1 || min_ > max_)
        throw skin_error(L"Invalid numer of frames", &context);
    // Left out, both breaks equal max, so the first segment covers the whole range and frames2 and
    // frames3 may be 0.
    break1_ = skin_read_int(context, L"break1", max_);
    break2_ = skin_read_int(context, L"break2", max_);
    if (!(min_ <= break1_ && break1_ <= break2_ && break2_ <= max_))
        throw skin_error(L"Invalid value for break1 or break2", &context);
    frames2_ = skin_read_int(context, L"frames2", 0);
    frames3_ = skin_read_int(context, L"frames3", 0);
    if (frames2_ < 0 || (break1_ != max_ && frames2_ < 1))
        throw skin_error(L"Invalid value for frames2", &context);
    if (frames3_ < 0 || (break2_ != max_ && frames3_ < 1))
        throw skin_error(L"Invalid value for frames3", &context);
    // set_maximum rescales from these configured values, not from the current ones, so repeated
    // changes do not add up rounding errors.
    break1_conf_ = break1_;
    break2_conf_ = break2_;
    max_conf_ = max_;
    int64_t total = int64_t(frames_) + frames2_ + frames3_;
    if (strip_.width / total != rect_.width())
        throw skin_error(L"Bitmap width/frames <-> rectangle width mismatch", &context);
    // One below min, so that a first value equal to min is not mistaken for a repeat.
    last_ = int32_t(int64_t(min_) - 1);
    select_frame(0);
}

// Each segment spreads its frames evenly over its values, and a break point belongs to the upper
// segment. With min 0, break1 50, break2 and max 100, frames 10, frames2 5 and frames3 0, x = 25
// gives 25 * 10 / 51 = 4 and x = 75 gives 25 * 5 / 51 + 10 - 1 = 11. The subtraction makes a
// segment start on the last frame of the one before.
int32_t animation_display::frame_for(int32_t x) const
{
    int64_t f;
    if (frames3_ != 0 && break2_ <= x && x <= max_)
        f = (int64_t(x) - break2_) * frames3_ / (int64_t(max_) - break2_ + 1) + frames_ + frames2_ - 2;
    else if (frames2_ != 0 && break1_ <= x && x <= break2_)
        f = (int64_t(x) - break1_) * frames2_ / (int64_t(break2_) - break1_ + 1) + frames_ - 1;
    else if (min_ <= x && x <= break1_)
        f = (int64_t(x) - min_) * frames_ / (int64_t(break1_) - min_ + 1);
    else {
        // Only values outside min to max get here. The nearest point lies in a segment, so the
        // recursion goes one level deep.
        const int32_t points[] = {min_, break1_, break2_, max_};
        int32_t best = min_;
        int64_t dist = INT64_MAX;
        for (int32_t p : points) {
            int64_t d = int64_t(p) > x ? int64_t(p) - x : int64_t(x) - p;
            if (d < dist)
                dist = d, best = p;
        }
        return frame_for(best);
    }
    int64_t count = rect_.width() > 0 ? strip_.width / rect_.width() : 1;
    // The formulas can leave the strip: frames 1, frames2 0 and frames3 3 give -1 at max, which
    // becomes 0.
    return int32_t(std::clamp<int64_t>(f, 0, std::max<int64_t>(count - 1, 0)));
}

void animation_display::select_frame(int32_t n)
{
    int32_t w = rect_.width();
    frame_rect_ = {n * w, 0, n * w + w, rect_.height()};
    if (!(frame_rect_ == shown_rect_)) {
        shown_rect_ = frame_rect_;
        invalidate();
    }
}

int32_t animation_display::transform(int32_t v, bool with_offset) const
{
    // The order is offset, division, remainder: v = 130 with offset 5, div 10 and mod 12 gives 13
    // and then 1. The 64-bit sum cannot overflow.
    int64_t x = (with_offset ? int64_t(v) + offset_ : int64_t(v)) / div_;
    if (mod_ > 1)
        x %= mod_;
    return int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

void animation_display::set_value(int32_t v)
{
    if (v == last_)
        return;
    last_ = v;
    select_frame(frame_for(transform(v, true)));
}

void animation_display::set_maximum(int32_t m)
{
    // A maximum below min is ignored and the old one stays.
    if (m >= min_)
        max_ = m;
    auto rescale = [&](int32_t conf) {
        // An empty configured range would divide by zero below, so the breaks go to the new
        // maximum. Otherwise they keep their proportion: min 0, max 100 and break1 50 become
        // break1 100 for a maximum of 200.
        if (max_conf_ == min_)
            return max_;
        int64_t r = (int64_t(conf) - min_) * (int64_t(max_) - min_) / (int64_t(max_conf_) - min_) + min_;
        return int32_t(std::clamp<int64_t>(r, min_, max_));
    };
    break1_ = rescale(break1_conf_);
    break2_ = rescale(break2_conf_);
    int32_t v = last_;
    // set_value returns early on an unchanged value, so last_ is made to differ. The unsigned
    // subtraction avoids signed overflow at the lowest value.
    last_ = int32_t(uint32_t(v) - 1);
    set_value(v);
}

void animation_display::paint(const skin_bitmap &target, const skin_rect *region)
{
    if (outside(region) || frame_rect_.right > strip_.width || frame_rect_.left < 0)
        return;
    draw_bitmap_part(target, rect_.left, rect_.top, strip_, frame_rect_, options_);
}

void slider_display::configure(const skin_read_context &context)
{
    animation_display::configure(context);
    updatetime_ = skin_read_int(context, L"updatetime", 1);
    if (updatetime_ == 0)
        throw skin_error(L"Invalid updatetime", &context);
    scale_ = skin_read_int(context, L"scale", 1);
    if (scale_ == 0)
        throw skin_error(L"Invalid scale", &context);
    stepsize_ = skin_read_int(context, L"stepsize", 1);
    if (stepsize_ == 0)
        throw skin_error(L"Invalid stepsize", &context);
    stepsize2_ = skin_read_int(context, L"stepsize2", stepsize_);
    stepsize3_ = skin_read_int(context, L"stepsize3", stepsize2_);
    // A step of 0 would stop the slider inside a segment, so it is an error where the segment has
    // frames; a segment without frames takes over the step before it.
    if (frames2_ == 0)
        stepsize2_ = stepsize_;
    else if (stepsize2_ == 0)
        throw skin_error(L"Invalid stepsize2", &context);
    if (frames3_ == 0)
        stepsize3_ = stepsize2_;
    else if (stepsize3_ == 0)
        throw skin_error(L"Invalid stepsize3", &context);
    last_step_ = services_ ? services_->now_ms() : 0;
}

void slider_display::set_value(int32_t v)
{
    uint64_t now = services_ ? services_->now_ms() : 0;
    // A value that comes too early is dropped, not remembered; the slider moves on with a later
    // call.
    if (within(now, last_step_, updatetime_))
        return;
    last_step_ = now;
    // The offset is left out here, and scale applies after the division and remainder.
    int64_t target = int64_t(transform(v, false)) * scale_;
    target = std::clamp<int64_t>(target, INT32_MIN, INT32_MAX);
    int64_t cur = last_;
    if (cur == target)
        return;
    // The slider's present position, kept in last_, selects the step, not the target. From 90
    // towards 95 with a step of 10 it stops at 95, because min and max prevent overshoot.
    int64_t step = cur >= break2_ ? stepsize3_ : cur >= break1_ ? stepsize2_ : stepsize_;
    cur = cur < target ? std::min(cur + step, target) : std::max(cur - step, target);
    last_ = int32_t(cur);
    select_frame(frame_for(last_));
}

void motion_display::configure(const skin_read_context &context)
{
    display::configure(context);
    acquire(context, L"bitmap", L"Missing bitmap", L"Unable to load motion bitmap", strip_);
    skin_read_rect(context, L"rect", rect_);
    min_ = skin_read_int(context, L"min", INT32_MIN);
    max_ = skin_read_int(context, L"max", INT32_MAX);
    updatetime_ = skin_read_int(context, L"updatetime", 1);
    idleframe_ = skin_read_int(context, L"idleframe", 0);
    pause_ = skin_read_int(context, L"pause", 0);
    if (min_ > max_)
        throw skin_error(L"min > max", &context);
    if (updatetime_ < 1)
        throw skin_error(L"Invalid updatetime", &context);
    if (pause_ < 0)
        throw skin_error(L"pause must be >= 0", &context);
    frame_width_ = rect_.width();
    frame_height_ = rect_.height();
    if (strip_.height != frame_height_)
        throw skin_error(L"Bitmap height <-> rectangle height mismatch", &context);
    if (strip_.width % frame_width_ != 0)
        throw skin_error(L"Bitmap width <-> rectangle width mismatch", &context);
    frame_count_ = uint32_t(strip_.width / frame_width_);
    // With idleframe set, frame 0 is kept for rest and the cycle starts at frame 1.
    frame_ = idleframe_ ? 1 : 0;
    last_step_ = 0;
    // The zero height differs from a real frame, so the first picture chosen causes a redraw.
    frame_rect_ = {0, 0, frame_width_, 0};
}

void motion_display::set_value(int32_t v)
{
    uint64_t now = services_ ? services_->now_ms() : 0;
    bool in = min_ <= v && v <= max_;
    // Leaving the range ends a pause at once, so the rest picture need not wait for it.
    if (!in)
        pausing_ = false;
    if (pausing_) {
        if (within(now, last_step_, pause_))
            return;
        pausing_ = false;
    }
    if (within(now, last_step_, updatetime_))
        return;
    last_step_ = now;
    int32_t n;
    if (in) {
        // A strip of one frame with idleframe has no cycle: it stays at rest.
        n = std::min<int32_t>(frame_, int32_t(frame_count_) - 1);
        // Four frames with idleframe run 1, 2, 3, 1 and so on. The pause begins at the wrap, so
        // the last frame stays on show for pause_ milliseconds.
        ++frame_;
        if (frame_ >= int32_t(frame_count_)) {
            frame_ = idleframe_ ? 1 : 0;
            if (pause_ > 0)
                pausing_ = true;
        }
    } else {
        // Without a rest picture the motion freezes on its current frame outside the range.
        if (!idleframe_)
            return;
        // The next time the value enters the range, the cycle starts from its beginning.
        frame_ = 1;
        n = 0;
    }
    skin_rect r{n * frame_width_, 0, n * frame_width_ + frame_width_, frame_height_};
    if (!(r == frame_rect_))
        invalidate();
    frame_rect_ = r;
}

void motion_display::paint(const skin_bitmap &target, const skin_rect *region)
{
    if (outside(region))
        return;
    draw_bitmap_part(target, rect_.left, rect_.top, strip_, frame_rect_, options_);
}
