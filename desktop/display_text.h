// The text element: a number, a time or a short text in character cells cut
// from a font bitmap (desktop/display.h for the element contract).
#pragma once

#include "desktop/display.h"

class text_display : public display {
public:
    ~text_display() override { release(font_); }
    void configure(const skin_read_context &context) override;
    void set_value64(int64_t v) override;
    void set_value(int32_t v) override { set_value64(v); }
    void set_text(const std::wstring &text) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;

    const std::wstring &shown() const { return shown_; }
    int32_t y_offset() const { return y_offset_; }

private:
    enum { fmt_centre = 1, fmt_right = 2, fmt_middle = 4, fmt_bottom = 8 };
    uint32_t format_ = 0;
    uint32_t digits_ = 0;
    bool blank_zero_ = false, zero_pad_ = false, pad_ = false, keep_left_ = false;
    int style_ = 0;
    skin_bitmap font_;
    int32_t frame_width_ = 0, frame_height_ = 0, y_offset_ = 0, rows_ = 0;
    std::wstring font_chars_, shown_, last_input_;
};
