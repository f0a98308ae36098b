/*
 * Formats a value as a number, a scaled number or a time and draws it with cells cut from a font
 * bitmap. configure checks the cell size against the rectangle and the font, and the later steps
 * rely on those checks. set_value64 builds the string for the chosen style and passes it to
 * set_text, which fits it to the digit count and asks for a repaint. paint then finds each
 * character's position in font_chars_, which is also its column in the bitmap.
 */
#include "desktop/display_text.h"

#include <algorithm>

void text_display::configure(const skin_read_context &context)
{
    display::configure(context);
    skin_read_rect(context, L"rect", rect_);
    std::wstring style = skin_read_string(context, L"style");
    if (style.empty())
        style = L"n";
    if (style.size() > 1)
        throw skin_error(L"Invalid style", &context);
    switch (style[0]) {
    case L'n': style_ = 0; break;
    case L'e': style_ = 1; break;
    case L'h': style_ = 2; break;
    case L't': style_ = 3; break;
    default: throw skin_error(L"Unknown style", &context);
    }
    digits_ = uint32_t(skin_read_int(context, L"digits", 0));
    if (digits_ == 0)
        throw skin_error(L"Need at least one digit", &context);
    for (wchar_t c : skin_lower(skin_read_string(context, L"flags"))) {
        if (c == L'b')
            blank_zero_ = true;
        else if (c == L'l')
            keep_left_ = true;
        else if (c == L'r')
            pad_ = true;
        else if (c == L'z')
            zero_pad_ = pad_ = true;
    }
    frame_width_ = skin_read_int(context, L"framewidth", 0);
    frame_height_ = skin_read_int(context, L"frameheight", 0);
    // Must come before the divisions by the cell size below.
    if (frame_width_ < 1 || frame_height_ < 1)
        throw skin_error(L"Invalid frameheight/framewidth", &context);
    if (frame_width_ > rect_.width() || frame_height_ > rect_.height())
        throw skin_error(L"Framesize exceeds rectangle", &context);
    // A negative digits setting has become a huge unsigned number by now, so it is refused here as
    // well.
    if (digits_ > uint32_t(rect_.width() / frame_width_))
        throw skin_error(L"digits exceed rectangle width", &context);
    for (wchar_t c : skin_lower(skin_trim(skin_read_string(context, L"format")))) {
        if (c == L'c')
            format_ |= fmt_centre;
        else if (c == L'r')
            format_ |= fmt_right;
        else if (c == L'm')
            format_ |= fmt_middle;
        else if (c == L'b')
            format_ |= fmt_bottom;
    }
    acquire(context, L"fontbitmap", L"Missing fontbitmap", L"Unable to load fontbitmap", font_);
    font_chars_ = skin_read_string(context, L"fontbitmapchars");
    if (font_chars_.empty())
        throw skin_error(L"Missing fontbitmapchars", &context);
    // The product is taken in 64 bits so that a long character list cannot overflow and slip past
    // the check.
    if (int64_t(frame_width_) * int64_t(font_chars_.size()) > font_.width)
        throw skin_error(L"bitmapchars exceed fontbitmap width", &context);
    // A cell taller than the font would read below it.
    if (frame_height_ > font_.height)
        throw skin_error(L"frameheight exceeds fontbitmap height", &context);
    rows_ = font_.height / frame_height_;
    // Not negative, since the cell fits the rectangle. With a height of 20 and a cell of 12, 8
    // pixels are spare: middle starts at 4, bottom at 8, and bottom wins if both are set.
    int32_t spare = rect_.bottom - frame_height_ - rect_.top;
    y_offset_ = (format_ & fmt_bottom) ? spare : (format_ & fmt_middle) ? spare / 2 : 0;
}

namespace {

// Decimal (or lower-case hexadecimal) of v, right-aligned in width cells,
// with zeros after the sign when zeros is set, like "%0*d" and "%*d".
std::wstring number_text(int64_t v, bool hex, uint32_t width, bool pad, bool zeros)
{
    std::wstring digits;
    // Negating as unsigned also handles the smallest int64_t, whose positive value does not fit.
    // Hexadecimal keeps the sign bits, so -1 gives sixteen f digits.
    uint64_t u = hex ? uint64_t(v) : (v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    // Runs at least once, so zero yields "0" and not an empty string.
    do {
        unsigned d = unsigned(u % (hex ? 16 : 10));
        digits.insert(digits.begin(), wchar_t(d < 10 ? L'0' + d : L'a' + d - 10));
        u /= hex ? 16 : 10;
    } while (u);
    std::wstring sign = !hex && v < 0 ? L"-" : L"";
    if (pad && sign.size() + digits.size() < width) {
        size_t fill = width - sign.size() - digits.size();
        // In width 4, -5 becomes "-005" with zeros and "  -5" with blanks.
        if (zeros)
            return sign + std::wstring(fill, L'0') + digits;
        return std::wstring(fill, L' ') + sign + digits;
    }
    return sign + digits;
}

std::wstring two(int32_t v, bool zeros)
{
    std::wstring s = number_text(v, false, 2, zeros, true);
    return s;
}

} // namespace

void text_display::set_value64(int64_t v)
{
    if (v == 0 && blank_zero_) {
        set_text(L"");
        return;
    }
    std::wstring text;
    switch (style_) {
    case 0:
    case 2:
        text = number_text(v, style_ == 2, digits_, pad_, zero_pad_);
        break;
    case 1: {
        static const struct {
            int64_t below, unit;
            wchar_t letter;
        } units[] = {{1000000LL, 1000LL, L'K'}, {1000000000LL, 1000000LL, L'M'},
                     {1000000000000LL, 1000000000LL, L'G'}, {INT64_MAX, 1000000000000LL, L'T'}};
        if (v < 1000) {
            text = number_text(v, false, 0, false, false);
            break;
        }
        // The letter stands where the decimal point would be, followed by thousandths of the unit:
        // 1234567 gives "1M234", while 12345 gives "12K345", cut to "12K34". The last row takes
        // whatever is left, even INT64_MAX, which is not below its own limit.
        for (const auto &u : units) {
            if (v < u.below || u.letter == L'T') {
                text = number_text(v / u.unit, false, 0, false, false) + u.letter +
                       number_text(v % u.unit / (u.unit / 1000), false, 3, true, true);
                break;
            }
        }
        text = text.substr(0, 5);
        break;
    }
    default: {
        // The value counts seconds: 125 gives 2'05 and 3725 gives 1:02, or 1:02:05 with more than
        // five digits. Whole days are dropped, so 90000 gives 1:00.
        int32_t t = int32_t(uint64_t(v));
        if (t < 3600) {
            text = two(t / 60, zero_pad_) + L"'" + two(t % 60, true);
        } else {
            int32_t s = t % 86400;
            text = two(s / 3600, zero_pad_) + L":" + two(s % 3600 / 60, true);
            if (digits_ > 5)
                text += L":" + two(s % 60, true);
        }
    }
    }
    set_text(text);
}

void text_display::set_text(const std::wstring &text)
{
    // Compared with the raw input, because shown_ may have been cut, padded or recoded since.
    if (text == last_input_)
        return;
    last_input_ = shown_ = text;
    // Keeps the right end unless keep_left_ is set: with three digits, "12345" becomes "345", or
    // "123" with the flag.
    if (shown_.size() > digits_)
        shown_ = keep_left_ ? shown_.substr(0, digits_) : shown_.substr(shown_.size() - digits_);
    if (pad_ && shown_.size() < digits_)
        shown_.insert(0, digits_ - shown_.size(), L' ');
    // Replaces one code by one other, so the length fitted above stays valid; paint looks up the
    // replaced codes.
    for (wchar_t &c : shown_) {
        switch (c) {
        case 0x81: c = 0xFC; break;
        case 0x84: c = 0xE4; break;
        case 0x8E: c = 0xC4; break;
        case 0x94: c = 0xF6; break;
        case 0x99: c = 0xD6; break;
        case 0x9A: c = 0xDC; break;
        case 0xE1: c = 0xDF; break;
        default: break;
        }
    }
    invalidate();
}

void text_display::paint(const skin_bitmap &target, const skin_rect *region)
{
    if (outside(region) || !font_.pixels)
        return;
    uint32_t n = uint32_t(shown_.size());
    if (n == 0)
        return;
    bool multi_row = font_.height > frame_height_ && n > 1;
    if (uint64_t(n) * uint32_t(frame_width_) > uint64_t(rect_.width()))
        n = uint32_t(rect_.width() / frame_width_);
    int32_t spare = rect_.right - int32_t(n) * frame_width_ - rect_.left;
    // Right wins over centre if both are set.
    int32_t x_offset = (format_ & fmt_right) ? spare : (format_ & fmt_centre) ? spare / 2 : 0;
    for (uint32_t i = 0; i < n; ++i) {
        size_t k = font_chars_.find(shown_[i]);
        // A character that the font lacks leaves its cell undrawn but still takes up its place.
        if (k == std::wstring::npos)
            continue;
        int32_t top = 0;
        if (multi_row) {
            // On a font taller than one cell, characters further right are cut from lower down.
            // Four rows of height 10 give four characters the tops 0, 10, 20, 30; eight characters
            // move by 5, and the last, at 35, is held to 30 to stay inside a bitmap 40 high.
            uint64_t t = uint64_t(uint32_t(rows_)) * i * uint32_t(frame_height_) / n;
            top = int32_t(std::min<uint64_t>(t, uint64_t(font_.height - frame_height_)));
        }
        skin_rect src{int32_t(k) * frame_width_, top, int32_t(k) * frame_width_ + frame_width_, top + frame_height_};
        draw_bitmap_part(target, rect_.left + x_offset + int32_t(i) * frame_width_, rect_.top + y_offset_, font_, src,
                         options_);
    }
}
