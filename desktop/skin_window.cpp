/*
 * Runs one skinned desktop window: it loads a skin from an ini file, draws the skin's elements
 * into a memory bitmap and puts that bitmap on screen with its shape, transparency and fades. load
 * settles the skin's path in the settings, and parse then builds elements, window, bitmap and
 * region from it. Values arrive through set_value and set_text, possibly on other threads, so the
 * element list is guarded by the values lock. Timers mostly just post messages, which default_proc
 * turns into steps on the window's own thread. Loading must succeed before painting, since paint
 * draws only when the back bitmap exists.
 */
#include "desktop/skin_window.h"

#include "desktop/app_startup.h"
#include "desktop/skin_env_win.h"
#include "desktop/skin_window_list.h"
#include "lib/aw.h"
#include "lib/cpu.h"
#include "lib/dll_table.h"
#include "lib/file.h"
#include "lib/msg_box.h"
#include "lib/profile_locked.h"

#include <algorithm>
#include <cstdio>
#include <memory>

// Optional hook, called at the end of each paint that had a back bitmap, with the finished picture
// and the overall alpha used for it.
void (*skin_window_paint_log)(skin_window &, const skin_bitmap &, uint32_t) = nullptr;
// When set, automatic show and hide requests work even for a window whose autohide setting is off.
bool skin_no_tray = false;

namespace {

// A null profile, a missing key and an empty value all give the empty string, so callers can't
// tell them apart.
std::wstring setting(profile *doc, const std::wstring &section, const wchar_t *key)
{
    std::wstring value;
    if (!doc || !doc->get_value(section, key, value))
        value.clear();
    return value;
}

int32_t setting_int(profile *doc, const std::wstring &section, const wchar_t *key, int32_t def)
{
    std::wstring v = setting(doc, section, key);
    return v.empty() ? def : skin_parse_int(v);
}

// Looks only at the first two characters: "\skins\a.ini" and "C:\a.ini" pass, "skins\a.ini" does
// not. A drive letter without a backslash, as in "C:a.ini", passes as well.
bool absolute_path(const std::wstring &p)
{
    return (!p.empty() && p[0] == L'\\') || (p.size() > 1 && p[1] == L':');
}

// Keeps the current directory and brings it back.
class current_directory_keeper {
public:
    current_directory_keeper()
    {
        wchar_t buf[512];
        DWORD n = aw_GetCurrentDirectory(512, buf);
        // On a directory too long for the buffer the call returns the size needed, 512 or more.
        // saved_ then stays empty and the destructor leaves the current directory alone.
        if (n > 0 && n < 512)
            saved_.assign(buf, n);
    }
    ~current_directory_keeper()
    {
        if (!saved_.empty())
            aw_SetCurrentDirectory(saved_.c_str());
    }

private:
    std::wstring saved_;
};

// CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all; default_proc uses it to fade the
// window out.
constexpr UINT class_style = CS_NOCLOSE | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;

} // namespace

skin_window::skin_window(skin_services &services) : services_(services)
{
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&values_lock_);
}

// The order matters: timers stop first because their callbacks use this object or its window, and
// the locks go last because release_skin still takes the values lock.
skin_window::~skin_window()
{
    for (uint32_t *t : {&refresh_timer_, &hide_timer_, &fade_timer_, &slide_timer_, &repaint_timer_, &poll_timer_})
        stop_timer(*t);
    release_skin();
    release_emulation();
    destroy();
    DeleteCriticalSection(&values_lock_);
    DeleteCriticalSection(&lock_);
}

// Takes the id by reference and zeroes it, as zero is the mark for "not running" that the rest of
// the class tests. Stopping a stopped timer does nothing.
void skin_window::stop_timer(uint32_t &id)
{
    if (id)
        services_.timer_remove(id);
    id = 0;
}

// Each start raises the generation and sends it along as wparam. A message still queued from an
// earlier timer carries the old number, so default_proc drops it. The callback captures the window
// handle by value and touches no member.
uint32_t skin_window::start_timer(uint32_t period_ms, UINT msg, uint32_t &generation)
{
    HWND h = hwnd();
    WPARAM g = ++generation;
    return services_.timer_add(period_ms, [h, msg, g] { aw_PostMessage(h, msg, g, 0); });
}

int skin_window::running_timers() const
{
    int n = 0;
    for (uint32_t t : {refresh_timer_, hide_timer_, fade_timer_, slide_timer_, repaint_timer_, poll_timer_})
        n += t != 0;
    return n;
}

// Returns the window to the state before a load and may be called twice, as each handle is cleared
// after its release. The elements go under the values lock because set_value may be walking them
// on another thread.
void skin_window::release_skin()
{
    {
        values_guard g(*this);
        skin_.elements.clear();
    }
    if (skin_.cache && skin_.background.pixels)
        skin_.cache->release(skin_.background);
    skin_.background = skin_bitmap();
    skin_.cache = nullptr;
    if (layered_dc_) {
        // The back bitmap must be selected out of the DC before both are deleted: GDI doesn't
        // delete a bitmap that is still selected.
        SelectObject(layered_dc_, layered_old_);
        DeleteDC(layered_dc_);
        layered_dc_ = nullptr;
    }
    if (back_bitmap_)
        DeleteObject(back_bitmap_);
    back_bitmap_ = nullptr;
    back_ = skin_bitmap();
    layered_ = false;
}

// Returns false after a message box if neither the chosen skin nor the fallback can be used. On
// success the window is also placed, at its saved position or automatically.
bool skin_window::load(skin_window_params &params)
{
    settings_ = params.settings;
    section_ = params.section;
    skin_type_ = params.skin_type;
    refresh_ms_ = params.refresh_ms;

    std::wstring path = setting(settings_, section_, L"skinfile");
    if (!absolute_path(path)) {
        path = params.skin_dir + path;
        // The full path is stored because parse reads "skinfile" again from the settings instead
        // of taking the path from here.
        if (settings_)
            settings_->set_value(section_, L"skinfile", path);
    }
    current_directory_keeper keeper;
    size_t slash = path.find_last_of(L"\\/");
    // size_t(-1) plus one wraps to 0, so the test below measures a path without any separator from
    // its first character.
    if (slash == std::wstring::npos)
        slash = size_t(-1);
    else
        aw_SetCurrentDirectory(path.substr(0, slash + 1).c_str());
    // An empty name (the key missing) names the directory: the fallback too.
    if (slash + 1 >= path.size() || !file_exists(path)) {
        std::wstring fallback = params.skin_dir + skin_type_ + L".ini";
        aw_SetCurrentDirectory(params.skin_dir.c_str());
        if (!file_exists(fallback)) {
            msg_box_indirect(nullptr, L"Unable to open skin INI-file\n" + fallback, L"Error loading skin",
                             MB_ICONEXCLAMATION);
            return false;
        }
        if (settings_)
            settings_->set_value(section_, L"skinfile", fallback);
    }
    try {
        parse(params);
    } catch (const skin_error &e) {
        msg_box_indirect(nullptr, L"Error reading skin for " + section_ + L"\n" + e.text(), L"Error loading skin",
                         MB_ICONEXCLAMATION);
        return false;
    }
    skin_window_set_topmost(this, setting_int(settings_, section_, L"topmost", 0) != 0);
    auto_hide_ = setting_int(settings_, section_, L"autohide", hide_asked) != 0;

    std::wstring pos = setting(settings_, section_, L"window");
    bool placed = false;
    // A saved position is two decimal numbers with exactly one space between them, as
    // save_position writes it, for example "100 -20". Anything else leads to automatic placement.
    if (!pos.empty() && std::count(pos.begin(), pos.end(), L' ') == 1) {
        wchar_t *end = nullptr;
        long x = wcstol(pos.c_str(), &end, 10), y = 0;
        bool two = end != pos.c_str() && *end == L' ';
        if (two) {
            const wchar_t *second = end + 1;
            y = wcstol(second, &end, 10);
            two = end != second;
        }
        if (two) {
            place(int(x), int(y));
            RECT desktop, r = {int(x), int(y), int(x) + width_, int(y) + height_}, common;
            GetWindowRect(GetDesktopWindow(), &desktop);
            // The saved place counts only if at least 25 pixels of the window lie on the desktop:
            // an overlap of 5 by 5 is enough, one of 24 by 1 is not. This keeps a window from
            // staying out of reach after the screen has shrunk.
            placed = IntersectRect(&common, &r, &desktop) &&
                     int64_t(common.right - common.left) * (common.bottom - common.top) >= 25;
        }
    }
    if (!placed)
        skin_window_auto_place(this, skin_auto_arrange != 0);
    return true;
}

// Throws skin_error when a step fails, and load turns that into a message box. The window is
// created only on the first call; later skins reuse it, so styles, region and size are set anew
// each time.
void skin_window::parse(skin_window_params &params)
{
    std::wstring path = setting(settings_, section_, L"skinfile");
    // Read once into memory: the readers ask for hundreds of keys.
    profile_locked file;
    file.open(path, false, 0);
    skin_doc_profile doc(file);

    release_skin();
    if (!hwnd() && !create(class_style, params.icon, params.small_icon, nullptr, params.title.c_str(), WS_POPUP,
                           WS_EX_TOOLWINDOW, params.owner, nullptr, params.instance))
        throw skin_error(L"Unable to create skin window", nullptr);
    tooltip(params.tooltip_title.c_str(), params.tooltip_text.c_str());
    msg_posted_ = message_id("skin_posted");
    msg_hide_ = message_id("skin_hide");
    msg_fade_ = message_id("skin_fade");
    msg_slide_ = message_id("skin_slide");
    msg_repaint_ = message_id("skin_repaint");
    msg_poll_ = message_id("skin_poll");
    // A fade of the old skin ends here; a window that was fading out hides.
    stop_timer(fade_timer_);
    stop_timer(poll_timer_);
    // A negative step means the window was fading out. Its fade timer is gone now, so the hide at
    // the fade's end has to be done here.
    if (fade_alpha_ != -1 && fade_in_step_ < 0)
        show_async(SW_HIDE, false);
    fade_alpha_ = -1;
    release_emulation();

    skin_read_context ctx;
    ctx.owner = this;
    ctx.services = &services_;
    ctx.doc = &doc;
    ctx.path = path;
    {
        values_guard g(*this);
        skin_load(skin_, ctx, [&params](const std::wstring &name) { return params.value_id(name); });
    }
    // With neither layered windows nor emulation there is no way to show partial transparency, so
    // the skin is treated as opaque.
    if (!user_UpdateLayeredWindow && !skin_.trans_emu)
        skin_.alpha = 255;
    // Blending is needed for a translucent skin, for per-pixel alpha, or just for a fade. An
    // opaque skin with a blend time therefore still gets a layered window where the system has
    // them.
    blend_ = skin_.alpha < 255 || skin_.alpha_channel || skin_.blend_time > 0;
    width_ = skin_.background.width;
    height_ = skin_.background.height;
    compute_steps();
    if (skin_.alpha_channel)
        build_alpha_pixels();

    back_bitmap_ = top_down_dib(width_, height_, back_);
    if (!back_bitmap_)
        throw skin_error(L"Unable to create skin back buffer", nullptr);

    DWORD ex = DWORD(GetWindowLongA(hwnd(), GWL_EXSTYLE));
    layered_ = user_UpdateLayeredWindow && blend_;
    if (layered_) {
        SetWindowLongA(hwnd(), GWL_EXSTYLE, LONG(ex | WS_EX_LAYERED));
        HDC wdc = GetDC(hwnd());
        layered_dc_ = CreateCompatibleDC(wdc);
        ReleaseDC(hwnd(), wdc);
        // The bitmap stays selected for the life of the skin. paint writes its pixels directly
        // through back_, and UpdateLayeredWindow reads them through this DC.
        layered_old_ = SelectObject(layered_dc_, back_bitmap_);
    } else if (ex & WS_EX_LAYERED) {
        SetWindowLongA(hwnd(), GWL_EXSTYLE, LONG(ex & ~DWORD(WS_EX_LAYERED)));
    }

    std::vector<skin_run> runs;
    HRGN region = nullptr;
    // A background all in the key colour has no shape to make a window of.
    if (region_runs(skin_.background, nullptr, skin_.key, runs, skin_region_max_runs) && !runs.empty())
        region = static_cast<HRGN>(region_from_runs(runs, 0, 0));
    if (!region)
        throw skin_error(L"Unable to create skin window region", nullptr);
    // Only cut_to_shape needs the runs later, and it works only on layered windows.
    shape_runs_ = layered_ ? std::move(runs) : std::vector<skin_run>();
    // On success the system owns the region and it must not be touched again; only after a failure
    // is it still ours to delete.
    if (!SetWindowRgn(hwnd(), region, FALSE))
        DeleteObject(region);
    set_size(width_, height_);
    if (!layered_ && blend_ && skin_.alpha_channel)
        build_edge_points();
}

// The new path goes into the settings before load, which reads it from there. If loading fails,
// the old path is put back so that the next start doesn't pick the failed skin.
bool skin_window::change_skin(skin_window_params &params, const std::wstring &path)
{
    std::wstring old = setting(settings_ ? settings_ : params.settings, params.section, L"skinfile");
    if (params.settings)
        params.settings->set_value(params.section, L"skinfile", path);
    bool was_visible = visible();
    if (load(params)) {
        if (!user_UpdateLayeredWindow)
            stale_ = true;
        if (was_visible)
            InvalidateRect(hwnd(), nullptr, FALSE);
        return true;
    }
    if (params.settings)
        params.settings->set_value(params.section, L"skinfile", old);
    return false;
}

// A direct request acts at once. An automatic one is ignored unless autohide or skin_no_tray is
// on, and an automatic hide waits for hide_delay first. A show of either kind cancels a pending
// hide.
void skin_window::show_state(bool show, bool automatic)
{
    if (automatic && !auto_hide_ && !skin_no_tray)
        return;
    if (show) {
        stop_timer(hide_timer_);
        if (visible())
            return;
        if (skin_auto_arrange)
            skin_window_place_corner(this, width_, height_);
        fade_start(true, !automatic);
        return;
    }
    if (!automatic) {
        stop_timer(hide_timer_);
        if (!visible() && fade_alpha_ == -1) {
            // Hidden, or a fade-in that has not begun: nothing to fade.
            stop_timer(fade_timer_);
            show_async(SW_HIDE, false);
            return;
        }
        fade_start(false, false);
        return;
    }
    // A countdown already running is not restarted, so repeated automatic hides count from the
    // first one.
    if (hide_timer_)
        return;
    int32_t delay = setting_int(settings_, section_, L"hide_delay", 5000);
    HWND h = hwnd();
    UINT m = msg_hide_;
    hide_timer_ = services_.timer_add(uint32_t(std::max(delay, 1)), [h, m] { aw_PostMessage(h, m, 0, 0); });
}

// Stops a slide first, otherwise its next tick would move the window away from the place just
// given.
void skin_window::place(int x, int y)
{
    stop_timer(slide_timer_);
    move_to(x, y);
    set_size(width_, height_);
    // Asynchronous: timer callbacks place windows too, and must not wait for
    // the main thread.
    SetWindowPos(hwnd(), topmost_ ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
}

// Ends the refresh for good: refresh_ended_ keeps a later show from starting the timer again. The
// stop comes after the lock is released because it waits for a running callback, and that callback
// may itself be waiting for the values lock.
void skin_window::refresh_end()
{
    {
        values_guard g(*this);
        refresh_on_ = false;
        refresh_ended_ = true;
    }
    stop_timer(refresh_timer_);
}

// Several elements may share an id and each gets the value; an unknown id is ignored. Can be
// called from any thread, as the list is walked under the values lock.
void skin_window::set_value(int32_t id, int64_t value)
{
    values_guard g(*this);
    for (skin_element &e : skin_.elements)
        if (e.value_id == id)
            e.element->set_value64(value);
}

void skin_window::set_text(int32_t id, const std::wstring &text)
{
    values_guard g(*this);
    for (skin_element &e : skin_.elements)
        if (e.value_id == id)
            e.element->set_text(text);
}

void skin_window::invalidate(const skin_rect &r)
{
    RECT rc = {r.left, r.top, r.right, r.bottom};
    if (hwnd())
        InvalidateRect(hwnd(), &rc, FALSE);
}

int32_t skin_window::window_index()
{
    return skin_window_index(this);
}

bool skin_window::cursor_client(int32_t &x, int32_t &y)
{
    POINT p;
    if (!hwnd() || !GetCursorPos(&p) || !ScreenToClient(hwnd(), &p))
        return false;
    x = p.x;
    y = p.y;
    return true;
}

// Hands work to the window's thread and returns without waiting. Without a window the work stays
// queued until a later message makes run_posted empty the queue. An empty function must not be
// posted, since run_posted takes it for the end of the queue.
void skin_window::post(std::function<void()> work)
{
    {
        EnterCriticalSection(&lock_);
        posted_.push_back(std::move(work));
        LeaveCriticalSection(&lock_);
    }
    if (hwnd())
        aw_PostMessage(hwnd(), msg_posted_, 0, 0);
}

// One message drains the whole queue, so messages that follow may find nothing to do. The work
// runs outside the lock and may itself call post.
void skin_window::run_posted()
{
    for (;;) {
        std::function<void()> work;
        EnterCriticalSection(&lock_);
        if (!posted_.empty()) {
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        LeaveCriticalSection(&lock_);
        if (!work)
            return;
        work();
    }
}

void skin_window::save_position()
{
    RECT r;
    if (!settings_ || !GetWindowRect(hwnd(), &r))
        return;
    wchar_t text[32];
    swprintf(text, 32, L"%d %d", int(r.left), int(r.top));
    settings_->set_value(section_, L"window", text);
}

void skin_window::cut_to_shape()
{
    // A system need not clip a layered window's picture to its region (Wine
    // shows the key colour there): outside the shape the picture is fully
    // transparent, inside a skin without an alpha channel fully opaque.
    size_t k = 0;
    // The runs must be sorted by row and then from left to right, since k only moves forward. In a
    // row 10 wide with runs 2 to 4 and 6 to 8, pixels 0-1, 4-5 and 8-9 are cleared and 2-3 and 6-7
    // kept; x1 is the first pixel past a run.
    for (int32_t y = 0; y < height_; ++y) {
        uint32_t *row = back_.at(0, y);
        int32_t x = 0;
        for (; k < shape_runs_.size() && shape_runs_[k].y == y; ++k) {
            const skin_run &r = shape_runs_[k];
            for (; x < r.x0; ++x)
                row[x] = 0;
            if (!skin_.alpha_channel)
                for (; x < r.x1; ++x)
                    row[x] |= 0xFF000000u;
            x = r.x1;
        }
        for (; x < width_; ++x)
            row[x] = 0;
    }
}

// Composes the whole picture in back_, whatever the size of the update area. A layered window then
// gets it with UpdateLayeredWindow; otherwise it is blended by hand over the captured background
// and copied to the window's DC.
void skin_window::paint()
{
    RECT update;
    if (!GetUpdateRect(hwnd(), &update, FALSE) || IsRectEmpty(&update))
        return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    if (back_.pixels) {
        {
            values_guard g(*this);
            skin_.paint(back_, nullptr);
        }
        uint32_t alpha = 255;
        if (layered_) {
            cut_to_shape();
            for (const alpha_pixel &e : alpha_pixels_) {
                uint32_t *p = back_.at(e.x, e.y);
                // AC_SRC_ALPHA expects colours already multiplied by their alpha. With alpha 128 a
                // red of 200 becomes 200 * 128 / 256 = 100; the alpha byte itself stays.
                uint32_t a = *p >> 24;
                *p = (*p & 0xFF000000u) | ((*p >> 16 & 0xFF) * a / 256) << 16 | ((*p >> 8 & 0xFF) * a / 256) << 8 |
                     (*p & 0xFF) * a / 256;
            }
            if (fade_alpha_ != -1) {
                fade_alpha_ = std::clamp(fade_alpha_, 0, int32_t(skin_.alpha));
                alpha = uint32_t(fade_alpha_);
            } else if (!services_.fade_effect()) {
                alpha = 255;
            } else {
                // No fade is running but fades are in use: after a fade-in the skin shows at its
                // own alpha. Before one it is painted with alpha 0, so it doesn't flash up ahead
                // of the fade.
                alpha = fade_in_step_ >= 1 ? skin_.alpha : 0;
            }
            SIZE size = {width_, height_};
            POINT source = {0, 0};
            BLENDFUNCTION blend = {AC_SRC_OVER, 0, BYTE(alpha), AC_SRC_ALPHA};
            user_UpdateLayeredWindow(hwnd(), nullptr, nullptr, &size, layered_dc_, &source, 0, &blend, ULW_ALPHA);
        } else {
            if ((fade_alpha_ != -1 || skin_.alpha < 255) && captured_.pixels) {
                int32_t a = fade_alpha_ != -1 ? std::clamp(fade_alpha_, 0, int32_t(skin_.alpha)) : int32_t(skin_.alpha);
                draw_options o;
                // The captured background is laid over the skin with the opposite weight: for a
                // skin alpha of 200 it is drawn with 55.
                o.alpha = uint32_t(255 - a);
                o.key = skin_.key;
                o.blend = true;
                blit_alpha(captured_, back_, 0, 0, width_, height_, 0, 0, o);
                alpha = uint32_t(a);
            }
            emulate_edges();
            BITMAPINFOHEADER h = top_down_header(width_, height_);
            SetDIBitsToDevice(dc, 0, 0, DWORD(width_), DWORD(height_), 0, 0, 0, UINT(height_), back_.pixels,
                              reinterpret_cast<BITMAPINFO *>(&h), DIB_RGB_COLORS);
            // Remembers the colours just drawn at the sample points. RGB swaps the byte order, so
            // a pixel of 0x102030 is stored as 0x302010.
            for (inner_sample &s : inner_samples_) {
                uint32_t p = *back_.at(s.x, s.y);
                s.colour = RGB(p >> 16 & 255, p >> 8 & 255, p & 255);
            }
        }
        if (skin_window_paint_log)
            skin_window_paint_log(*this, back_, alpha);
    }
    EndPaint(hwnd(), &ps);
}

// The registered messages are compared before the switch because their ids are known only at run
// time. Until parse has run they are 0, which is also WM_NULL, hence the extra test of msg.
LRESULT skin_window::default_proc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == msg_posted_ && msg) {
        run_posted();
        return 0;
    }
    if (msg == msg_hide_ && msg) {
        // The message may still be queued after show_state has stopped the timer; a zero id then
        // means the hide was called off.
        if (hide_timer_) {
            stop_timer(hide_timer_);
            fade_start(false, false);
        }
        return 0;
    }
    if (msg == msg_fade_ && msg) {
        if (fade_timer_ && wparam == fade_gen_)
            fade_step(fade_show_);
        return 0;
    }
    if (msg == msg_slide_ && msg) {
        if (slide_timer_ && wparam == slide_gen_)
            slide_tick();
        return 0;
    }
    if (msg == msg_repaint_ && msg) {
        if (repaint_timer_ && wparam == repaint_gen_) {
            if (visible())
                InvalidateRect(hwnd(), nullptr, FALSE);
            else
                stop_timer(repaint_timer_);
        }
        return 0;
    }
    if (msg == msg_poll_ && msg) {
        if (poll_timer_ && wparam == poll_gen_)
            recapture_poll();
        return 0;
    }
    wnd *owner = parent();
    switch (msg) {
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED)
            show_state(false, false);
        break;
    case WM_PAINT:
        paint();
        return 0;
    // Claims the background as erased: paint covers the whole window, and erasing first would only
    // flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_WINDOWPOSCHANGED:
        // Where the system has layered windows, a window paints itself anew
        // after every move, layered or not.
        if (user_UpdateLayeredWindow)
            InvalidateRect(hwnd(), nullptr, FALSE);
        break;
    case WM_CHAR:
        // Escape during a drag puts the window back where drag_rect_ says and saves that position.
        if (drag_state() != 0 && wparam == 0x1B) {
            move_to(drag_rect_.left, drag_rect_.top);
            SetWindowPos(hwnd(), nullptr, drag_rect_.left, drag_rect_.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            save_position();
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wparam) == 0 && owner)
            owner->on_message(msg, wparam, lparam);
        return 0;
    case WM_INITMENUPOPUP:
    case WM_RBUTTONDOWN:
    case WM_EXITMENULOOP:
        if (owner)
            owner->on_message(msg, wparam, lparam);
        break;
    case WM_LBUTTONUP:
        save_position();
        break;
    case WM_LBUTTONDBLCLK:
        // on_mouse returns true when no element took the click, so only a double click on a free
        // part of the skin fades the window out.
        if (on_mouse(int(short(LOWORD(lparam))), int(short(HIWORD(lparam))), wnd_mouse_down))
            fade_start(false, false);
        break;
    case wnd_msg_show: {
        LRESULT r = wnd::default_proc(msg, wparam, lparam);
        if (!user_UpdateLayeredWindow && skin_.alpha_channel && !repaint_timer_) {
            uint32_t words[4];
            cpu_id(words, 1);
            // Bits 8 to 11 hold the processor family: 0x6FB gives 6 and a repaint every 200 ms,
            // while a family below 6 repaints once a second.
            uint32_t family = words[0] >> 8 & 0xF;
            repaint_timer_ = start_timer(family >= 6 ? 200 : 1000, msg_repaint_, repaint_gen_);
        }
        // The refresh hands the values over on the timer's thread: only an
        // element whose picture changes reaches the window (InvalidateRect).
        // A timer whose stop a hide has posted goes on in its phase.
        if (refresh_ms_ != -1 && !refresh_ended_) {
            {
                values_guard g(*this);
                refresh_on_ = true;
            }
            if (!refresh_timer_)
                refresh_timer_ = services_.refresh_timer_add(uint32_t(std::max(refresh_ms_, 1)), [this] {
                    if (push_values)
                        push_values(*this);
                });
        }
        InvalidateRect(hwnd(), nullptr, FALSE);
        UpdateWindow(hwnd());
        arrange_skin_windows();
        return r;
    }
    case wnd_msg_hide: {
        // From here on no refresh reaches the elements. The timer itself is
        // stopped from the message queue: a hide may come while the caller
        // holds the port lock, which a running refresh may be waiting for,
        // and the stop waits for a running call.
        {
            values_guard g(*this);
            refresh_on_ = false;
        }
        if (refresh_timer_)
            post([this] {
                // Checked again when the work runs: if the window was shown in the meantime,
                // refresh_on_ is true and the timer goes on.
                if (!refresh_on_)
                    stop_timer(refresh_timer_);
            });
        break;
    }
    default:
        break;
    }
    return wnd::default_proc(msg, wparam, lparam);
}

// Returns true if no element took the event. The call stands before "|| taken" so that each
// element sees the event even after another has taken it.
bool skin_window::on_mouse(int x, int y, int kind)
{
    bool taken = false;
    for (skin_element &e : skin_.elements)
        taken = e.element->on_mouse(x, y, kind) || taken;
    return !taken;
}

void skin_window::on_popup(bool open)
{
    sampling_ = !open;
}
