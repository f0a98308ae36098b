// The library's window object and the objects that hook its messages.
//
// Every window of the resident program (the hidden main window, the skin and
// monitor windows) is a wnd or derives from it. One window procedure serves
// them all: it finds the object in the window's extra bytes, offers the
// message to the wnd_child objects registered for its number, applies the
// built-in handling (dragging with the left button, mouse-leave tracking, a
// tooltip, show and hide from any thread, closing, session end, power) and
// passes the rest to the object's default_proc.
//
// Windows that name no class share anonymous classes: one per combination of
// class style, icons, background brush and module, counted in the class's
// extra bytes and unregistered with its last window.
//
// Everything here belongs to the thread that creates the windows; there is no
// lock. wnd::show_async is the one operation for other threads (it posts).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class wnd;

// An object that hooks single messages of a window (wnd::add_child). It is
// asked before the window's own handling, in the order the hooks were added.
class wnd_child {
public:
    wnd_child() = default;
    // Unhooks itself from its window when it is still registered.
    virtual ~wnd_child();
    wnd_child(const wnd_child &) = delete;
    wnd_child &operator=(const wnd_child &) = delete;

    // Sets handled to end the message's processing with the result.
    virtual LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled);

    // The window it is registered with, or null.
    wnd *owner() const { return owner_; }

private:
    friend class wnd;
    wnd *owner_ = nullptr;
};

// Reserved messages of every library window.
enum : UINT {
    wnd_msg_show = 0x800,         // wParam the show command, lParam nonzero: to the foreground
    wnd_msg_hide = 0x801,
    wnd_msg_first_private = 0x802 // the named private messages (wnd::message_id)
};

// Mouse events of wnd::on_mouse.
enum : int {
    wnd_mouse_up = 0,   // left button up
    wnd_mouse_down = 1, // left button down: true arms dragging
    wnd_mouse_move = 2  // move (true: tooltip on); (-1, -1) the mouse left the window
};

class wnd {
public:
    wnd();
    virtual ~wnd();
    wnd(const wnd &) = delete;
    wnd &operator=(const wnd &) = delete;

    // Everything the built-in handling passes on ends here. The base calls
    // DefWindowProc; derived windows put their own message handling here.
    virtual LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam);
    // The mouse in client coordinates (see wnd_mouse_*). The base returns false.
    virtual bool on_mouse(int x, int y, int kind);
    // True when a menu of the window opens or its tooltip shows; false when
    // the menu loop ends or 500 ms after the tooltip popped (that call comes
    // from the thread of program_timer_service). The base does nothing.
    virtual void on_popup(bool open);
    // The answer to WM_QUERYENDSESSION. The base returns 1.
    virtual LRESULT on_query_end_session();

    // Creates the window (not shown) at CW_USEDEFAULT; callers place it with
    // move_to and set_size. Without a class name the window shares an
    // anonymous class with the windows of the same class style, icons, brush
    // and module; a named class is never shared (a name already registered
    // fails). parent: owner or parent object, or null. An existing window of
    // the object is destroyed first. True when the window exists. The class
    // owns the brush: the system deletes it when the class is unregistered.
    bool create(UINT class_style, HICON icon, HICON small_icon, HBRUSH background,
                const wchar_t *title, DWORD style, DWORD ex_style, wnd *parent, HMENU menu_or_id,
                HINSTANCE instance, const wchar_t *class_name = nullptr);
    // Unhooks all children, destroys tooltip and window, releases the class.
    void destroy();

    void add_child(wnd_child *child, UINT msg);
    void remove_child(wnd_child *child);

    // The number of a private message of this window by name: the first name
    // asked for gets wnd_msg_first_private, the next one more, and so on.
    UINT message_id(const std::string &name);

    // Gives the window a tooltip with the information icon, a title and one
    // tool covering the window (nothing on Windows 95).
    void tooltip(const wchar_t *title, const wchar_t *text);
    // Pops the tip and (de)activates the tooltip when the state changes.
    void tooltip_enable(bool on);
    // Changes the text; it shows from the next time the tip shows.
    void set_tooltip_text(const wchar_t *text);

    // Moves or sizes the window (asynchronous SetWindowPos, no z-order change,
    // no activation) and keeps the rectangle.
    void move_to(int x, int y);
    void set_size(int cx, int cy);
    // Show command 0 hides, any other shows (lParam: to the foreground).
    // Callable from any thread: it only posts to the window's thread.
    void show_async(int show_cmd, bool foreground);

    HWND hwnd() const { return hwnd_; }
    HWND tooltip_window() const { return tooltip_; }
    const RECT &rect() const { return rect_; }
    bool visible() const { return visible_; }
    bool topmost() const { return topmost_; }
    wnd *parent() const { return parent_; }
    HINSTANCE instance() const { return instance_; }
    int drag_state() const { return drag_state_; }

    // The built-in handling; wnd_proc calls it for the window's messages.
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam);

protected:
    friend BOOL skin_window_set_topmost(wnd *window, bool topmost);

    std::multimap<UINT, wnd_child *> children_;
    std::vector<std::string> message_names_;
    TTTOOLINFOW tool_{};           // the tooltip's tool (text pointer: the active side's buffer)
    HWND hwnd_ = nullptr;
    HWND tooltip_ = nullptr;
    std::string tip_text_a_;       // the tooltip text of the narrow side
    std::wstring tip_text_w_;      // ... of the wide side
    int tip_x_ = 0, tip_y_ = 0;    // first mouse position after the tip showed; (0, 0) not yet
    HWND showing_tip_ = nullptr;   // the tooltip that reported TTN_SHOW
    bool tooltip_active_ = false;
    bool in_tip_show_ = false;     // inside the handling of TTN_SHOW
    RECT drag_rect_{};             // window rectangle at the button press
    int drag_x_ = 0, drag_y_ = 0;  // client position of the press
    bool mouse_tracking_ = false;  // a TME_LEAVE request is outstanding
    int drag_state_ = 0;           // 0 idle, 1 armed, 2 dragging
    RECT rect_{};                  // screen coordinates
    HINSTANCE instance_ = nullptr;
    bool visible_ = false;         // the last request of show_async
    bool topmost_ = false;         // the choice of skin_window_set_topmost
    wnd *parent_ = nullptr;

private:
    void release_window(bool destroy_window);
    void refresh_tip_buffer();
    LRESULT tip_send(UINT msg, WPARAM wparam, LPARAM lparam);
    void on_mouse_move(int x, int y, WPARAM keys);
};

// The window procedure of every library class.
LRESULT CALLBACK wnd_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// Stores the topmost choice and applies it (no move, size or activation);
// SetWindowPos's result. The show message applies the choice again.
BOOL skin_window_set_topmost(wnd *window, bool topmost);

// True once WM_ENDSESSION ran the process's exit-time clean-up: static
// objects (the timer service among them) are gone, the process ends soon.
bool wnd_exit_cleanup_ran();

// The program's end of the session (null: none), run once by the first
// library window that hears WM_ENDSESSION, before the exit-time clean-up.
// The system tells every top-level window in an order of its own, so a
// window other than the one that takes the message itself may be first;
// the program's work must then still find the static objects there.
extern void (*wnd_session_end_hook)();

// The version of shlwapi.dll as major * 100 + minor, 0 when unknown.
unsigned shlwapi_version();

// Posts WM_CLOSE every 100 ms to the top-level window of the class for as
// long as one exists and the time-out has not passed.
void close_window_by_class(const wchar_t *class_name, unsigned timeout_ms);
