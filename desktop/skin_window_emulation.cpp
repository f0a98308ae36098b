// Translucency of skin windows on systems without layered windows: the
// screen behind the window, captured before it shows, is blended into every
// paint by the window's opacity; anti-aliased edge pixels take the live
// colours just outside the outline; and with "trans_emu" a change seen at
// the points around the outline cuts a hole into the region so that the
// windows below repaint there, and the hole is captured again once they
// have (or after a bound, when what they show there looks like the skin).
//
// The screen is read in blocks: one BitBlt of the window's box widened by
// one pixel serves all points of one paint or poll.
#include "desktop/skin_window.h"

#include "desktop/skin_env_win.h"
#include "lib/dll_table.h"
#include "lib/tick_count.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

// Works from point lists in window coordinates, taken from the skin's background: translucent
// pixels, points just outside the outline and a coarse grid inside it. The outline points must
// exist before a capture, which stores the screen colour at each one on the desktop. A paint mixes
// the translucent pixels and compares the outline points with those colours; a difference sets
// stale_, which stops further comparing until the next capture. With "trans_emu" it also cuts
// hole_ and starts the poll, which captures the hole, puts the saved region back and stops itself.
struct neighbour_offset {
    int32_t dx, dy;
    uint32_t weight;
};
// Straight neighbours weigh 10 and diagonal ones 7, close to the inverse of their distances 1 and
// 1.41. A pixel may use just some of them, so users divide by the sum of the weights taken.
constexpr neighbour_offset neighbour_table[] = {{-1, -1, 7}, {0, -1, 10}, {1, -1, 7}, {1, 0, 10},
                                               {1, 1, 7},   {0, 1, 10},  {-1, 1, 7}, {-1, 0, 10}};

// The poll's period and the time after which a hole is captured whatever
// the screen shows there.
constexpr uint32_t poll_period_ms = 20;
constexpr uint64_t poll_bound_ms = 1000;

// The screen under the window's box widened by one pixel, in one BitBlt.
class screen_box {
public:
    // Copies the screen once and keeps the pixels until destruction; the device contexts are
    // released here. When the bitmap fails or the box misses the desktop, pixels_ stays null, at()
    // refuses every point and the read is not counted.
    screen_box(const RECT &window, uint64_t &reads)
    {
        GetWindowRect(GetDesktopWindow(), &desktop_);
        // A 100x60 window at (200, 300) gives a 102x62 box from (199, 299), so the window's column
        // -1 is column 0 here and its column 100 is column 101.
        left_ = window.left - 1;
        top_ = window.top - 1;
        w_ = window.right - window.left + 2;
        h_ = window.bottom - window.top + 2;
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        skin_bitmap image;
        bitmap_ = top_down_dib(w_, h_, image);
        // Only the part on the desktop: a block reaching off it is refused whole.
        RECT want = {left_, top_, left_ + w_, top_ + h_}, part;
        if (bitmap_ && IntersectRect(&part, &want, &desktop_)) {
            HGDIOBJ old = SelectObject(mem, bitmap_);
            BitBlt(mem, part.left - left_, part.top - top_, part.right - part.left, part.bottom - part.top, screen,
                   part.left, part.top, SRCCOPY);
            // GDI may still hold the copy in its batch; the flush must come before the pixels are
            // read from memory.
            GdiFlush();
            SelectObject(mem, old);
            pixels_ = image.pixels;
            ++reads;
        }
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
    }
    ~screen_box()
    {
        if (bitmap_)
            DeleteObject(bitmap_);
    }
    screen_box(const screen_box &) = delete;
    screen_box &operator=(const screen_box &) = delete;

    // The colour at the screen point; false (black) off the desktop.
    bool at(int32_t sx, int32_t sy, COLORREF &colour) const
    {
        // Set before the checks, because emulate_edges ignores the result and counts a refused
        // point as black.
        colour = 0;
        POINT p = {sx, sy};
        int32_t x = sx - left_, y = sy - top_;
        if (!PtInRect(&desktop_, p) || !pixels_ || x < 0 || y < 0 || x >= w_ || y >= h_)
            return false;
        uint32_t v = pixels_[size_t(y) * size_t(w_) + size_t(x)];
        // The bitmap keeps red in bits 16 to 23, a COLORREF in the low byte: 0x204080 turns into
        // 0x804020.
        colour = RGB(v >> 16 & 255, v >> 8 & 255, v & 255);
        return true;
    }

private:
    RECT desktop_{};
    int32_t left_ = 0, top_ = 0, w_ = 0, h_ = 0;
    HBITMAP bitmap_ = nullptr;
    const uint32_t *pixels_ = nullptr;
};

} // namespace

void skin_window::release_emulation()
{
    alpha_pixels_.clear();
    edge_points_.clear();
    inner_samples_.clear();
    if (captured_bitmap_)
        DeleteObject(captured_bitmap_);
    captured_bitmap_ = nullptr;
    // The descriptor refers to the pixels of the bitmap just deleted, so it must not outlive it.
    captured_ = skin_bitmap();
    if (saved_region_)
        DeleteObject(saved_region_);
    saved_region_ = nullptr;
    hole_ = RECT{};
    change_ = RECT{};
}

void skin_window::build_alpha_pixels()
{
    alpha_pixels_.clear();
    const skin_bitmap &bg = skin_.background;
    uint32_t key = skin_.key;
    auto is_key = [&](int32_t x, int32_t y) { return *bg.at(x, y) == key; };
    for (int32_t y = 0; y < bg.height; ++y)
        for (int32_t x = 0; x < bg.width; ++x) {
            uint32_t p = *bg.at(x, y);
            // Opaque pixels need no mixing, and key pixels lie outside the shape.
            if (p >> 24 == 255 || p == key)
                continue;
            // With layered windows the system does the blending: the entry keeps an empty
            // neighbour list and emulate_edges passes over it.
            alpha_pixel e{x, y, {}};
            if (!user_UpdateLayeredWindow)
                for (const neighbour_offset &n : neighbour_table) {
                    int32_t nx = x + n.dx, ny = y + n.dy;
                    // Positions outside the picture count as background and are tested first, so
                    // is_key never reads beyond it. Pixel (4, 0) beside a 4x4 key corner takes
                    // three neighbours above and two on the left, with weights 7+10+7+10+7 = 41.
                    if (nx < 0 || ny < 0 || nx >= bg.width || ny >= bg.height || is_key(nx, ny))
                        e.neighbours.push_back({nx, ny, n.weight});
                }
            alpha_pixels_.push_back(std::move(e));
        }
}

void skin_window::build_edge_points()
{
    edge_points_.clear();
    const skin_bitmap &bg = skin_.background;
    uint32_t key = skin_.key;
    auto solid = [&](int32_t x, int32_t y) { return *bg.at(x, y) != key; };
    // A point can be reached from both a column and a row; the set keeps it once.
    std::set<std::pair<int32_t, int32_t>> seen;
    auto add = [&](int32_t x, int32_t y) {
        if (seen.insert({x, y}).second)
            edge_points_.push_back({x, y, 0});
    };
    // Goes inwards from both ends of every second column and notes the point just before the first
    // solid pixel. In an 80-pixel column whose first and last four are key, that gives y = 3 and y
    // = 76; a fully solid column gives -1 and 80, which the widened screen box still covers.
    for (int32_t x = 0; x < bg.width; x += 2) {
        int32_t y = 0;
        while (y < bg.height && !solid(x, y))
            ++y;
        // A column without solid pixels is left out, which also ensures that the upward search
        // below stops inside the picture.
        if (y == bg.height)
            continue;
        add(x, y - 1);
        y = bg.height - 1;
        while (!solid(x, y))
            --y;
        add(x, y + 1);
    }
    for (int32_t y = 0; y < bg.height; y += 2) {
        int32_t x = 0;
        while (x < bg.width && !solid(x, y))
            ++x;
        if (x == bg.width)
            continue;
        add(x - 1, y);
        x = bg.width - 1;
        while (!solid(x, y))
            --x;
        add(x + 1, y);
    }
    if (skin_.trans_emu) {
        inner_samples_.clear();
        for (int32_t y = 0; y < bg.height; y += 8)
            for (int32_t x = 0; x < bg.width; x += 8)
                if (solid(x, y))
                    inner_samples_.push_back({x, y, 0});
        if (saved_region_)
            DeleteObject(saved_region_);
        // GetWindowRgn copies into an existing region, so one is created first. The window must
        // already have its shape: without one the call fails, and a null saved_region_ tells the
        // poll to restore nothing.
        saved_region_ = CreateRectRgn(0, 0, 0, 0);
        if (saved_region_ && GetWindowRgn(hwnd(), saved_region_) == ERROR) {
            DeleteObject(saved_region_);
            saved_region_ = nullptr;
        }
    }
    stale_ = false;
    sampling_ = true;
}

// A null area makes a new bitmap and captures the whole window; otherwise just that rectangle of
// the existing picture is renewed. If the new bitmap fails, it returns with stale_ and the edge
// colours as they were.
void skin_window::capture_background(const RECT *area)
{
    RECT a = {0, 0, width_, height_};
    if (!area) {
        if (captured_bitmap_)
            DeleteObject(captured_bitmap_);
        captured_bitmap_ = top_down_dib(width_, height_, captured_);
        if (!captured_bitmap_)
            return;
    } else {
        a = *area;
    }
    // The area within the window and on the desktop.
    RECT desktop, inside = {0, 0, width_, height_}, screen_area;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Moves the desktop into window coordinates. For a window whose left edge is at -20 the
    // desktop starts at 20, so columns 0 to 19 are not read from the screen.
    OffsetRect(&desktop, -rect_.left, -rect_.top);
    if (captured_bitmap_ && IntersectRect(&a, &a, &inside) && IntersectRect(&screen_area, &a, &desktop)) {
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, captured_bitmap_);
        BitBlt(mem, screen_area.left, screen_area.top, screen_area.right - screen_area.left,
               screen_area.bottom - screen_area.top, screen, rect_.left + screen_area.left,
               rect_.top + screen_area.top, SRCCOPY);
        GdiFlush();
        SelectObject(mem, old);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        ++screen_reads_;
    }
    // The edge colours are taken along with the picture, so later paints compare against what was
    // captured; clearing stale_ then lets them compare again.
    sample_edge_colours();
    stale_ = false;
}

void skin_window::sample_edge_colours()
{
    if (edge_points_.empty())
        return;
    screen_box box(rect_, screen_reads_);
    for (edge_point &e : edge_points_) {
        COLORREF c;
        // A point off the desktop keeps its old colour, which does no harm as detection skips such
        // points too.
        if (box.at(rect_.left + e.x, rect_.top + e.y, c))
            e.colour = c;
    }
}

void skin_window::emulate_edges()
{
    bool any_neighbours = false;
    for (const alpha_pixel &e : alpha_pixels_)
        any_neighbours = any_neighbours || !e.neighbours.empty();
    // Detection waits while a fade runs, and after a change until the next capture. If no pixel
    // needs mixing either, the paint reads nothing from the screen.
    bool detect = !edge_points_.empty() && fade_alpha_ == -1 && !stale_ && sampling_;
    if (!any_neighbours && !detect)
        return;
    screen_box box(rect_, screen_reads_);
    uint32_t alpha = skin_.alpha;
    for (const alpha_pixel &e : alpha_pixels_) {
        if (e.neighbours.empty())
            continue;
        uint32_t sr = 0, sg = 0, sb = 0, w = 0;
        for (const neighbour &n : e.neighbours) {
            COLORREF c;
            box.at(rect_.left + n.x, rect_.top + n.y, c);
            sr += GetRValue(c) * n.weight;
            sg += GetGValue(c) * n.weight;
            sb += GetBValue(c) * n.weight;
            w += n.weight;
        }
        if (w == 0)
            continue;
        uint32_t *p = back_.at(e.x, e.y);
        uint32_t a = *p >> 24, r = *p >> 16 & 255, g = *p >> 8 & 255, b = *p & 255;
        // Mixes one channel with the weighted mean of the colours outside. At full opacity, a =
        // 128, c = 64 and a mean of 200 give (127*200 + 64*128 + 128) >> 8 = 131.
        auto mix = [&](uint32_t c, uint32_t sum) -> uint32_t {
            if (alpha == 255)
                return ((255 - a) * sum / w + c * a + 128) >> 8;
            // Below full opacity the pixel's own alpha is scaled first. With alpha 160 the same
            // pixel gets a2 = 80, and 5120 + 175*200 + 128 shifted by 8 gives 157.
            uint32_t a2 = (a * alpha + 128) >> 8;
            return (((c * a * alpha + 128) >> 8) + (255 - a2) * sum / w + 128) >> 8;
        };
        *p = (*p & 0xFF000000u) | (mix(r, sr) & 255) << 16 | (mix(g, sg) & 255) << 8 | (mix(b, sb) & 255);
    }
    if (!detect)
        return;
    // Change detection, from the same read of the screen.
    bool changed = false;
    for (const edge_point &e : edge_points_) {
        COLORREF c;
        if (!box.at(rect_.left + e.x, rect_.top + e.y, c) || c == e.colour)
            continue;
        // change_ still holds the previous change, so the first differing point starts it afresh
        // and later ones widen it: (0, 3) and (40, -1) give left 0, top -1, right 41, bottom 4.
        if (!changed)
            change_ = RECT{e.x, e.y, e.x + 1, e.y + 1};
        change_.left = std::min<LONG>(change_.left, e.x);
        change_.top = std::min<LONG>(change_.top, e.y);
        change_.right = std::max<LONG>(change_.right, e.x + 1);
        change_.bottom = std::max<LONG>(change_.bottom, e.y + 1);
        changed = true;
    }
    if (!changed)
        return;
    if (skin_.trans_emu) {
        if (IsRectEmpty(&hole_))
            hole_ = change_;
        else
            UnionRect(&hole_, &hole_, &change_);
        cut_hole();
        // A poll already running keeps its start time, so further changes do not push back the
        // time bound.
        if (!poll_timer_) {
            poll_started_ms_ = tick_count64();
            poll_timer_ = start_timer(poll_period_ms, msg_poll_, poll_gen_);
        }
    }
    stale_ = true;
}

// Takes the hole out of the window's present region, not the saved one, so earlier cuts stay. A
// window without a region is left alone.
void skin_window::cut_hole()
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    HRGN hole = CreateRectRgn(hole_.left, hole_.top, hole_.right, hole_.bottom);
    if (region && hole && GetWindowRgn(hwnd(), region) != ERROR &&
        CombineRgn(region, region, hole, RGN_DIFF) != ERROR && SetWindowRgn(hwnd(), region, TRUE))
        region = nullptr; // the system owns it now
    if (region)
        DeleteObject(region);
    if (hole)
        DeleteObject(hole);
}

void skin_window::recapture_poll()
{
    screen_box box(rect_, screen_reads_);
    int32_t total = 0, changed = 0;
    for (const inner_sample &s : inner_samples_) {
        POINT p = {s.x, s.y};
        COLORREF c;
        if (!PtInRect(&hole_, p) || !box.at(rect_.left + s.x, rect_.top + s.y, c))
            continue;
        ++total;
        changed += c != s.colour;
    }
    // Keeps waiting while fewer than nine tenths of the samples in the hole differ from their
    // stored colours: of 20, 18 must have changed. The division rounds down, so a hole with one
    // sample or none is captured at the first poll.
    if (changed < total * 9 / 10 && tick_count64() - poll_started_ms_ < poll_bound_ms)
        return;
    // Must come before the region is restored: with the hole closed, the screen would show the
    // window itself there.
    capture_background(&hole_);
    if (saved_region_) {
        // The system takes over the region it is given, so it gets a copy and saved_region_
        // remains for the next hole.
        HRGN copy = CreateRectRgn(0, 0, 0, 0);
        if (copy && CombineRgn(copy, saved_region_, nullptr, RGN_COPY) != ERROR && SetWindowRgn(hwnd(), copy, TRUE))
            copy = nullptr;
        if (copy)
            DeleteObject(copy);
    }
    stop_timer(poll_timer_);
    // Reads the screen anew after the region is restored; these colours are what the next poll
    // over this area compares with.
    screen_box after(rect_, screen_reads_);
    for (inner_sample &s : inner_samples_) {
        POINT p = {s.x, s.y};
        COLORREF c;
        if (PtInRect(&hole_, p) && after.at(rect_.left + s.x, rect_.top + s.y, c))
            s.colour = c;
    }
    // The last change is kept, so the next hole is the union of both. Once it equals the bounding
    // box of the whole shape it is emptied, and the next hole starts from its own change alone.
    hole_ = change_;
    RECT box_rect = {};
    if (saved_region_)
        GetRgnBox(saved_region_, &box_rect);
    if (EqualRect(&hole_, &box_rect))
        hole_ = RECT{};
}
