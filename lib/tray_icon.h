// An icon in the taskbar's notification area that belongs to a library window
// (lib/wnd.h): it switches between preloaded icons, shows balloon tips,
// reports mouse clicks to a derived class and comes back when the taskbar is
// created again (Explorer restarted).
//
// The icon hooks two messages of its window: its own callback message (the
// window's private message "taskbar_icon<id>") and "TaskbarCreated". Its id is
// a number of its own (1, 2 ...), never reused in the process.
//
// Main thread only, like its window.
#pragma once

#include "lib/aw.h"
#include "lib/wnd.h"

#include <vector>

// The number of the registered message "TaskbarCreated" (0 until the first
// tray_icon::create).
extern UINT taskbar_created_msg;

// The callback notice that clears the balloon, posted from the timer thread to
// the icon's window (the shell's notices are all below it).
constexpr UINT tray_notice_clear_balloon = 0x8000;

class tray_icon : public wnd_child {
public:
    tray_icon();
    ~tray_icon() override;

    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled) override;
    // The mouse on the icon (the base does nothing): left button down; right
    // button down or WM_CONTEXTMENU; left double click or middle button down.
    virtual void on_left_down(UINT id, UINT mouse_msg);
    virtual void on_right(UINT id, UINT mouse_msg);
    virtual void on_other_click(UINT id, UINT mouse_msg);

    // Prepares the icon on the owner window (nothing is shown yet). With a
    // name base, icon i is loaded by load_icon under the base followed by i in
    // decimal (the base alone when count is 1). True when every icon loaded.
    bool create(HINSTANCE instance, wnd *owner, const wchar_t *tip, const wchar_t *name_base,
                int count, bool from_file);
    // Shows icon index (0 to count - 1) or removes the icon (-1).
    void set_icon(int index);
    // A balloon at the shown icon (text at most 254 characters, title 62); it
    // is cleared time-out + 1000 ms after the shell reports it showing.
    void balloon(const wchar_t *title, const wchar_t *text, UINT timeout_ms);
    void clear_balloon();

    // LoadImage of an icon at the default size, shared (the system owns it:
    // never destroy it), from a file or the module's resources; VGA colours on
    // NT before XP and on 9x before Me.
    static HICON load_icon(HINSTANCE instance, const wchar_t *name, bool from_file);

    int current() const { return current_; }
    UINT id() const { return id_; }
    UINT callback_message() const { return callback_msg_; }
    HWND window() const { return window_; }
    const aw_notify_icon_w &record() const { return notify_; }
    const std::vector<HICON> &icons() const { return icons_; }
    UINT balloon_time() const { return balloon_time_; }

    // The icon with that id, or null.
    static tray_icon *from_id(UINT id);

protected:
    aw_notify_icon_w notify_;
    std::vector<HICON> icons_;
    int current_ = -1;
    UINT balloon_time_ = 0;
    wnd *owner_window_ = nullptr;

private:
    static void balloon_timer(void *context, uintptr_t argument);
    BOOL notify(DWORD message);

    // Set by create and not changed afterwards: the timer thread reads them.
    UINT id_ = 0;
    HWND window_ = nullptr;
    UINT callback_msg_ = 0;
};

// Test seam: every Shell_NotifyIcon call of the tray icons goes through it
// (aw_Shell_NotifyIcon by default).
extern BOOL (*tray_shell_notify)(DWORD message, aw_notify_icon_w *data);
