// The library's window object: see lib/wnd.h.
#include "lib/wnd.h"

#include "lib/aw.h"
#include "lib/dll_table.h"
#include "lib/dll_version.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "lib/timer_service.h"

#include <process.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// Slots of the window's and the class's extra bytes, each pointer-wide
// (SetWindowLongPtr and SetClassLongPtr write a whole pointer on 64-bit).
namespace {

constexpr int slot = int(sizeof(LONG_PTR));
constexpr int window_object_index = 0;    // the wnd of the window, 0 while none is attached
constexpr int window_extra_bytes = slot;
constexpr int class_use_count_index = 0;  // further windows that share the class
constexpr int class_named_index = slot;   // 1: registered under the caller's name, never shared
constexpr int class_extra_bytes = 2 * slot;

#ifndef _WIN64
static_assert(window_extra_bytes == 4 && class_extra_bytes == 8 && class_named_index == 4);
static_assert(sizeof(WNDCLASSEXW) == 48);
#endif

// The tool record as every version of the tooltip control knows it (up to
// the text pointer): 40 bytes on the 32-bit target.
constexpr UINT tool_record_size = UINT(offsetof(TTTOOLINFOW, lParam));
static_assert(offsetof(TTTOOLINFOA, lParam) == tool_record_size);
#ifndef _WIN64
static_assert(tool_record_size == 40);
#endif

// The tooltip messages whose A and W forms differ.
constexpr UINT tip_addtool_a = WM_USER + 4, tip_addtool_w = WM_USER + 50;
constexpr UINT tip_updatetext_a = WM_USER + 12, tip_updatetext_w = WM_USER + 57;
constexpr UINT tip_settitle_a = WM_USER + 32, tip_settitle_w = WM_USER + 33;
static_assert(tip_addtool_a == TTM_ADDTOOLA && tip_addtool_w == TTM_ADDTOOLW);
static_assert(tip_updatetext_a == TTM_UPDATETIPTEXTA && tip_updatetext_w == TTM_UPDATETIPTEXTW);
static_assert(tip_updatetext_a == 0x40C && tip_updatetext_w == 0x439);
static_assert(tip_settitle_a == TTM_SETTITLEA && tip_settitle_w == TTM_SETTITLEW);

// What an anonymous class was registered with. The class's own values cannot
// serve: the system makes a small icon from the large one when none is given,
// and GetClassLong then reports that one.
struct anonymous_class {
    ATOM atom;
    HINSTANCE instance;
    UINT style;
    HICON icon;
    HICON small_icon;
    HBRUSH background;
};

// A class whose last window was destroyed by the system (its parent or owner
// went, DefWindowProc closed it): it is unregistered once the window is gone.
struct orphan_class {
    ATOM atom;
    HINSTANCE instance;
};

// The process's library windows, newest first, and what belongs to them.
// Built by the first wnd object, freed by the last one.
struct window_registry {
    std::vector<HWND> windows;
    std::vector<anonymous_class> anonymous;
    std::vector<orphan_class> orphans;
};

window_registry *registry = nullptr;
unsigned live_objects = 0;
// The number of the next anonymous class name; never goes back.
uint32_t anonymous_counter = 0;
volatile LONG exit_cleanup_started = 0;

const wchar_t anonymous_prefix[] = L"Zorv CLS";

// A class atom where a class name is expected.
LPCWSTR atom_name(ATOM atom) { return reinterpret_cast<LPCWSTR>(uintptr_t(atom)); }

void forget_anonymous(ATOM atom, HINSTANCE instance)
{
    if (!registry)
        return;
    auto &a = registry->anonymous;
    a.erase(std::remove_if(a.begin(), a.end(),
                           [&](const anonymous_class &c) { return c.atom == atom && c.instance == instance; }),
            a.end());
}

void unregister_class(ATOM atom, HINSTANCE instance)
{
    aw_UnregisterClass(atom_name(atom), instance);
    forget_anonymous(atom, instance);
}

// Unregisters the orphaned classes whose windows are gone.
void flush_orphans()
{
    if (!registry)
        return;
    auto &o = registry->orphans;
    for (size_t i = 0; i < o.size();) {
        if (aw_UnregisterClass(atom_name(o[i].atom), o[i].instance) ||
            GetLastError() != ERROR_CLASS_HAS_WINDOWS) {
            forget_anonymous(o[i].atom, o[i].instance);
            o.erase(o.begin() + long(i));
        } else {
            ++i;
        }
    }
}

// The destructors of static objects and the functions registered to run at
// exit, on this thread, without ending the process; once per process. The
// program's own end of the session comes first, while they are still there.
void run_exit_cleanup()
{
    if (InterlockedExchange(&exit_cleanup_started, 1) == 0) {
        if (wnd_session_end_hook)
            wnd_session_end_hook();
        _cexit();
    }
}

// The one-shot timer 500 ms after the tooltip popped.
void wnd_tip_popped(void *context, uintptr_t)
{
    static_cast<wnd *>(context)->on_popup(false);
}

// The timer service is one of the static objects: gone after the clean-up.
void remove_tip_timer(wnd *w)
{
    if (!wnd_exit_cleanup_ran())
        timer_remove(&program_timer_service, wnd_tip_popped, w);
}

int signed_x(LPARAM lparam) { return short(LOWORD(lparam)); }
int signed_y(LPARAM lparam) { return short(HIWORD(lparam)); }

} // namespace

void (*wnd_session_end_hook)() = nullptr;

bool wnd_exit_cleanup_ran()
{
    return exit_cleanup_started != 0;
}

// ---------------------------------------------------------------------------
// wnd_child

wnd_child::~wnd_child()
{
    if (owner_)
        owner_->remove_child(this);
}

LRESULT wnd_child::on_message(UINT, WPARAM, LPARAM, bool &)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Construction and the virtual defaults

wnd::wnd()
{
    if (!registry)
        registry = new window_registry;
    ++live_objects;
}

wnd::~wnd()
{
    if (hwnd_)
        destroy();
    remove_tip_timer(this);
    for (auto &c : children_)
        if (c.second->owner_ == this)
            c.second->owner_ = nullptr;
    if (--live_objects == 0 && registry) {
        flush_orphans();
        delete registry;
        registry = nullptr;
    }
}

LRESULT wnd::default_proc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    return aw_DefWindowProc(hwnd_, msg, wparam, lparam);
}

bool wnd::on_mouse(int, int, int)
{
    return false;
}

void wnd::on_popup(bool) {}

LRESULT wnd::on_query_end_session()
{
    return 1;
}

// ---------------------------------------------------------------------------
// Creation and destruction

bool wnd::create(UINT class_style, HICON icon, HICON small_icon, HBRUSH background,
                 const wchar_t *title, DWORD style, DWORD ex_style, wnd *parent, HMENU menu_or_id,
                 HINSTANCE instance, const wchar_t *class_name)
{
    if (hwnd_)
        destroy();
    parent_ = parent;
    instance_ = instance;
    flush_orphans();

    ATOM atom = 0;
    HWND shared_with = nullptr; // a window whose class this one joins
    if (!class_name) {
        for (HWND h : registry->windows) {
            if (aw_GetClassLong(h, class_named_index))
                continue;
            ATOM a = ATOM(GetClassWord(h, GCW_ATOM));
            for (const anonymous_class &c : registry->anonymous) {
                if (c.atom == a && c.instance == instance && c.style == class_style && c.icon == icon &&
                    c.small_icon == small_icon && c.background == background) {
                    atom = a;
                    shared_with = h;
                    break;
                }
            }
            if (atom)
                break;
        }
    }
    if (shared_with) {
        aw_SetClassLong(shared_with, class_use_count_index,
                        LONG_PTR(aw_GetClassLong(shared_with, class_use_count_index) + 1));
    } else {
        WNDCLASSEXW wc;
        memset(&wc, 0, sizeof wc);
        wc.cbSize = sizeof wc;
        wc.style = class_style;
        wc.lpfnWndProc = wnd_proc;
        wc.cbClsExtra = class_extra_bytes;
        wc.cbWndExtra = window_extra_bytes;
        wc.hInstance = instance;
        wc.hIcon = icon;
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
        wc.hbrBackground = background;
        wc.hIconSm = small_icon;
        if (class_name) {
            wc.lpszClassName = class_name;
            atom = aw_RegisterClassEx(&wc);
        } else {
            // A name that no class of the process bears: the counter only
            // grows, and a name someone else took is skipped.
            for (int tries = 0; tries < 64 && !atom; ++tries) {
                std::wstring name = anonymous_prefix + std::to_wstring(anonymous_counter++);
                wc.lpszClassName = name.c_str();
                atom = aw_RegisterClassEx(&wc);
                if (!atom && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                    break;
            }
            if (atom)
                registry->anonymous.push_back({atom, instance, class_style, icon, small_icon, background});
        }
        if (!atom) {
            instance_ = nullptr;
            return false;
        }
    }

    HWND h = aw_CreateWindowEx(ex_style, atom_name(atom), title, style, CW_USEDEFAULT, 0,
                               CW_USEDEFAULT, 0, parent ? parent->hwnd_ : nullptr, menu_or_id,
                               instance, nullptr);
    if (!h) {
        DWORD error = GetLastError();
        if (shared_with)
            aw_SetClassLong(shared_with, class_use_count_index,
                            LONG_PTR(aw_GetClassLong(shared_with, class_use_count_index) - 1));
        else
            unregister_class(atom, instance);
        instance_ = nullptr;
        SetLastError(error);
        return false;
    }
    if (class_name)
        aw_SetClassLong(h, class_named_index, 1);
    hwnd_ = h;
    aw_SetWindowLong(h, window_object_index, LONG_PTR(this));
    registry->windows.insert(registry->windows.begin(), h);
    GetWindowRect(h, &rect_);
    visible_ = false;
    return true;
}

// Detaches the object from its window. destroy_window false: the system is
// destroying the window already (WM_NCDESTROY).
void wnd::release_window(bool destroy_window)
{
    if (tooltip_) {
        DestroyWindow(tooltip_);
        tooltip_ = nullptr;
    }
    tooltip_active_ = false;
    showing_tip_ = nullptr;
    tip_x_ = tip_y_ = 0;
    mouse_tracking_ = false;
    drag_state_ = 0;
    if (!hwnd_)
        return;
    HWND h = hwnd_;
    hwnd_ = nullptr;
    aw_SetWindowLong(h, window_object_index, 0);
    ULONG_PTR count = aw_GetClassLong(h, class_use_count_index);
    if (count)
        aw_SetClassLong(h, class_use_count_index, LONG_PTR(count - 1));
    if (registry) {
        auto &w = registry->windows;
        w.erase(std::remove(w.begin(), w.end(), h), w.end());
    }
    ATOM atom = ATOM(GetClassWord(h, GCW_ATOM));
    if (destroy_window)
        DestroyWindow(h);
    if (count == 0 && atom) {
        if (destroy_window)
            unregister_class(atom, instance_);
        else if (registry)
            registry->orphans.push_back({atom, instance_});
    }
}

void wnd::destroy()
{
    for (auto &c : children_)
        if (c.second->owner_ == this)
            c.second->owner_ = nullptr;
    remove_tip_timer(this);
    release_window(true);
    flush_orphans();
    instance_ = nullptr;
    children_.clear();
    tip_text_a_.clear();
    tip_text_a_.shrink_to_fit();
    tip_text_w_.clear();
    tip_text_w_.shrink_to_fit();
    tool_.lpszText = nullptr;
}

// ---------------------------------------------------------------------------
// Children and private messages

void wnd::add_child(wnd_child *child, UINT msg)
{
    if (!child)
        return;
    if (child->owner_ && child->owner_ != this)
        child->owner_->remove_child(child);
    children_.emplace(msg, child); // after the ones already there
    child->owner_ = this;
}

void wnd::remove_child(wnd_child *child)
{
    if (!child)
        return;
    for (auto it = children_.begin(); it != children_.end();)
        it = it->second == child ? children_.erase(it) : std::next(it);
    if (child->owner_ == this)
        child->owner_ = nullptr;
}

UINT wnd::message_id(const std::string &name)
{
    auto it = std::find(message_names_.begin(), message_names_.end(), name);
    size_t index = size_t(it - message_names_.begin());
    if (it == message_names_.end())
        message_names_.push_back(name);
    return UINT(wnd_msg_first_private + index);
}

// ---------------------------------------------------------------------------
// Tooltip

// The tool records carry text: the wide form runs only on NT (Windows 9x
// only stubs it).
LRESULT wnd::tip_send(UINT msg, WPARAM wparam, LPARAM lparam)
{
    return aw_use_wide ? SendMessageW(tooltip_, msg, wparam, lparam)
                       : SendMessageA(tooltip_, msg, wparam, lparam);
}

// Points the tool at the buffer of the active side.
void wnd::refresh_tip_buffer()
{
    tool_.lpszText = aw_use_wide ? const_cast<wchar_t *>(tip_text_w_.c_str())
                                 : reinterpret_cast<wchar_t *>(const_cast<char *>(tip_text_a_.c_str()));
}

void wnd::set_tooltip_text(const wchar_t *text)
{
    if (!text)
        text = L"";
    if (aw_use_wide)
        tip_text_w_ = text;
    else
        tip_text_a_ = str_narrow_cstr(text);
    refresh_tip_buffer();
    if (tooltip_) {
        bool nested = in_tip_show_;
        in_tip_show_ = true; // a tip shown again for the new text is no new show
        tip_send(aw_use_wide ? tip_updatetext_w : tip_updatetext_a, 0, LPARAM(&tool_));
        in_tip_show_ = nested;
    }
}

void wnd::tooltip(const wchar_t *title, const wchar_t *text)
{
    if (!hwnd_ || (os_info.is_9x && !os_info.is_98_or_later))
        return;
    if (tooltip_) {
        DestroyWindow(tooltip_);
        tooltip_ = nullptr;
        tooltip_active_ = false;
        showing_tip_ = nullptr;
    }
    DWORD style = WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX;
    if (shlwapi_version() >= 472)
        style |= TTS_BALLOON;
    HWND tip = aw_CreateWindowEx(WS_EX_TOPMOST, L"tooltips_class32", nullptr, style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                 instance_, nullptr);
    if (!tip)
        return;
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    tooltip_ = tip;
    // Line breaks in the text work only with a maximum width.
    tip_send(TTM_SETMAXTIPWIDTH, 0, 0x7FFFFFFE);

    memset(&tool_, 0, sizeof tool_);
    tool_.cbSize = tool_record_size;
    tool_.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool_.hwnd = hwnd_;
    tool_.uId = UINT_PTR(hwnd_);
    tip_text_w_.clear();
    tip_text_a_.clear();
    if (aw_use_wide)
        tip_text_w_ = text ? text : L"";
    else
        tip_text_a_ = str_narrow_cstr(text ? text : L"");
    refresh_tip_buffer();

    if (aw_use_wide) {
        tip_send(tip_settitle_w, TTI_INFO, LPARAM(title ? title : L""));
    } else {
        std::string t = str_narrow_cstr(title ? title : L"");
        tip_send(tip_settitle_a, TTI_INFO, LPARAM(t.c_str()));
    }
    if (!tip_send(aw_use_wide ? tip_addtool_w : tip_addtool_a, 0, LPARAM(&tool_))) {
        DestroyWindow(tip);
        tooltip_ = nullptr;
        return;
    }
    tip_send(TTM_ACTIVATE, TRUE, 0);
    tip_send(TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(3000, 0));
    if (!os_info.is_xp_or_later)
        tip_send(TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(1000, 0));
    tooltip_active_ = true;
}

void wnd::tooltip_enable(bool on)
{
    if (!tooltip_ || tooltip_active_ == on)
        return;
    tip_send(TTM_POP, 0, 0);
    tip_send(TTM_ACTIVATE, on, 0);
    tooltip_active_ = on;
}

// ---------------------------------------------------------------------------
// Position and showing

void wnd::move_to(int x, int y)
{
    OffsetRect(&rect_, x - rect_.left, y - rect_.top);
    if (hwnd_)
        SetWindowPos(hwnd_, nullptr, x, y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS);
}

void wnd::set_size(int cx, int cy)
{
    rect_.right = rect_.left + cx;
    rect_.bottom = rect_.top + cy;
    if (hwnd_)
        SetWindowPos(hwnd_, nullptr, 0, 0, cx, cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS);
}

void wnd::show_async(int show_cmd, bool foreground)
{
    HWND h = hwnd_;
    if (show_cmd == 0) {
        visible_ = false;
        aw_PostMessage(h, wnd_msg_hide, 0, 0);
    } else {
        visible_ = true;
        aw_PostMessage(h, wnd_msg_show, WPARAM(show_cmd), foreground);
    }
}

BOOL skin_window_set_topmost(wnd *window, bool topmost)
{
    if (!window)
        return FALSE;
    window->topmost_ = topmost;
    return SetWindowPos(window->hwnd_, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CALLBACK wnd_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto self = reinterpret_cast<wnd *>(aw_GetWindowLong(window, window_object_index));
    if (!self || self->hwnd() != window)
        return aw_DefWindowProc(window, msg, wparam, lparam);
    return self->on_message(msg, wparam, lparam);
}

void wnd::on_mouse_move(int x, int y, WPARAM keys)
{
    if ((keys & MK_LBUTTON) && drag_state_ != 0) {
        if (drag_state_ == 1 && (abs(x - drag_x_) > 3 || abs(y - drag_y_) > 3))
            drag_state_ = 2;
        // The point under the cursor stays under it.
        if (drag_state_ == 2)
            move_to(rect_.left + x - drag_x_, rect_.top + y - drag_y_);
    } else {
        if (!mouse_tracking_ && comctl_TrackMouseEvent) {
            TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, hwnd_, HOVER_DEFAULT};
            if (comctl_TrackMouseEvent(&t))
                mouse_tracking_ = true;
        }
        tooltip_enable(on_mouse(x, y, wnd_mouse_move));
    }
    // Leaving the place where the tip showed pops it: more than 10 pixels
    // sideways or any vertical movement.
    if (showing_tip_) {
        if (tip_x_ == 0 && tip_y_ == 0) {
            tip_x_ = x;
            tip_y_ = y;
        } else if (abs(x - tip_x_) > 10 || y != tip_y_) {
            aw_PostMessage(showing_tip_, TTM_POP, 0, 0);
        }
    }
}

LRESULT wnd::on_message(UINT msg, WPARAM wparam, LPARAM lparam)
{
    // The hooks first, in the order they were added. A hook may unhook
    // itself or others: only those still registered are asked.
    auto range = children_.equal_range(msg);
    if (range.first != range.second) {
        std::vector<wnd_child *> hooks;
        for (auto it = range.first; it != range.second; ++it)
            hooks.push_back(it->second);
        for (wnd_child *c : hooks) {
            auto now = children_.equal_range(msg);
            if (std::none_of(now.first, now.second, [c](const auto &e) { return e.second == c; }))
                continue;
            bool handled = false;
            LRESULT r = c->on_message(msg, wparam, lparam, handled);
            if (handled)
                return r;
        }
        if (!hwnd_)
            return 0;
    }

    switch (msg) {
    case WM_CLOSE:
        if (HWND parent = GetParent(hwnd_)) {
            aw_PostMessage(parent, WM_CLOSE, wparam, lparam);
            return 0;
        }
        PostQuitMessage(0);
        break;
    case WM_QUERYENDSESSION:
        return on_query_end_session();
    case WM_ENDSESSION:
        if (wparam) {
            // The session ends and the process with it: static objects and
            // exit functions get their turn now. Nothing of this object is
            // touched afterwards (it may be one of those static objects).
            run_exit_cleanup();
            return 0;
        }
        break;
    case WM_POWER:
        if (wparam == PWR_SUSPENDREQUEST)
            return PWR_OK;
        if (wparam == PWR_SUSPENDRESUME)
            return 0;
        break;
    case WM_NOTIFY: {
        auto n = reinterpret_cast<const NMHDR *>(lparam);
        if (!n || !tooltip_ || n->hwndFrom != tooltip_)
            break;
        if (n->code == UINT(TTN_SHOW)) {
            // Some tooltips show again when their text is updated: that
            // nested notice is no new show.
            if (in_tip_show_)
                return 0;
            // The mouse message that armed the tip reached the tooltip before
            // the window switched it off: it does not show.
            if (!tooltip_active_) {
                aw_PostMessage(tooltip_, TTM_POP, 0, 0);
                return 0;
            }
            in_tip_show_ = true;
            on_popup(true);
            tool_.uId = n->idFrom;
            refresh_tip_buffer();
            tip_send(aw_use_wide ? tip_updatetext_w : tip_updatetext_a, 0, LPARAM(&tool_));
            showing_tip_ = n->hwndFrom;
            in_tip_show_ = false;
            return 0;
        }
        if (n->code == UINT(TTN_POP)) {
            // Only a show that was reported is reported gone.
            if (showing_tip_ && !wnd_exit_cleanup_ran())
                timer_add(&program_timer_service, wnd_tip_popped, 500, this, 0, timer_one_shot);
            tip_x_ = tip_y_ = 0;
            showing_tip_ = nullptr;
        }
        break;
    }
    case WM_INITMENUPOPUP:
        on_popup(true);
        break;
    case WM_EXITMENULOOP:
        on_popup(false);
        break;
    case WM_LBUTTONDOWN: {
        int x = signed_x(lparam), y = signed_y(lparam);
        if (on_mouse(x, y, wnd_mouse_down)) {
            drag_rect_ = rect_;
            drag_x_ = x;
            drag_y_ = y;
            drag_state_ = 1;
            SetCapture(hwnd_);
        }
        break;
    }
    case WM_LBUTTONUP:
        on_mouse(signed_x(lparam), signed_y(lparam), wnd_mouse_up);
        if (hwnd_ && GetCapture() == hwnd_)
            ReleaseCapture();
        drag_state_ = 0;
        break;
    case WM_MOUSEMOVE:
        on_mouse_move(signed_x(lparam), signed_y(lparam), wparam);
        break;
    case WM_MOUSELEAVE:
        mouse_tracking_ = false;
        on_mouse(-1, -1, wnd_mouse_move);
        break;
    case wnd_msg_show:
        ShowWindowAsync(hwnd_, int(wparam));
        if (lparam)
            SetForegroundWindow(hwnd_);
        skin_window_set_topmost(this, topmost_);
        break;
    case wnd_msg_hide:
        ShowWindowAsync(hwnd_, SW_HIDE);
        break;
    case WM_NCDESTROY: {
        // Destroyed by the system (with its parent or owner, or by
        // DefWindowProc on WM_CLOSE), not by destroy().
        LRESULT r = default_proc(msg, wparam, lparam);
        release_window(false);
        return r;
    }
    default:
        break;
    }
    if (!hwnd_)
        return 0;
    return default_proc(msg, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Helpers

unsigned shlwapi_version()
{
    return dll_version("shlwapi.dll");
}

void close_window_by_class(const wchar_t *class_name, unsigned timeout_ms)
{
    // One attempt per 100 ms of the time-out, and none once the time-out has
    // passed on the clock (sleeps of a loaded machine take longer). The
    // clock is the timers' own, not the tick count, which may read a
    // second of closing as less under Wine.
    const uint32_t start = timer_clock_ms();
    for (unsigned elapsed = 0; elapsed < timeout_ms && timer_clock_ms() - start < timeout_ms; elapsed += 100) {
        HWND h = aw_FindWindow(class_name, nullptr);
        if (!h)
            return;
        aw_PostMessage(h, WM_CLOSE, 0, 0);
        Sleep(100);
    }
}
