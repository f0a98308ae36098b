// Elements that show one frame of a picture strip: the animation (the frame
// follows the value at once, in up to three segments), the slider (moves
// toward the value in steps at a limited rate) and the motion (plays its
// frames while the value lies in a range). See desktop/display.h.
#pragma once

#include "desktop/display.h"

class animation_display : public display {
public:
    ~animation_display() override { release(strip_); }
    void configure(const skin_read_context &context) override;
    void set_value(int32_t v) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;
    void set_maximum(int32_t m) override;

    // Frame index for x (clamped to the strip's frames).
    int32_t frame_for(int32_t x) const;
    int32_t shown_frame() const { return rect_.width() > 0 ? shown_rect_.left / rect_.width() : 0; }
    int32_t last() const { return last_; }
    int32_t break1() const { return break1_; }

protected:
    void select_frame(int32_t n);
    int32_t transform(int32_t v, bool with_offset) const;

    skin_bitmap strip_;
    int32_t mod_ = 1, div_ = 1, offset_ = 0;
    int32_t min_ = 0, max_ = 0, frames_ = 0, frames2_ = 0, frames3_ = 0, break1_ = 0, break2_ = 0, last_ = 0;
    int32_t break1_conf_ = 0, break2_conf_ = 0, max_conf_ = 0;
    skin_rect frame_rect_, shown_rect_;
};

class slider_display : public animation_display {
public:
    void configure(const skin_read_context &context) override;
    void set_value(int32_t v) override;

private:
    int32_t stepsize_ = 1, stepsize2_ = 1, stepsize3_ = 1, scale_ = 1, updatetime_ = 1;
    uint64_t last_step_ = 0;
};

class motion_display : public display {
public:
    ~motion_display() override { release(strip_); }
    void configure(const skin_read_context &context) override;
    void set_value(int32_t v) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;

    // Frame on show, -1 before the first.
    int32_t shown_frame() const { return frame_rect_.bottom == 0 ? -1 : frame_rect_.left / frame_width_; }

private:
    int32_t updatetime_ = 1, min_ = INT32_MIN, max_ = INT32_MAX;
    uint32_t frame_count_ = 0;
    int32_t frame_ = 0;
    uint64_t last_step_ = 0;
    int32_t pause_ = 0, frame_width_ = 1, frame_height_ = 0;
    skin_bitmap strip_;
    skin_rect frame_rect_;
    int32_t idleframe_ = 0;
    bool pausing_ = false;
};
