// The notification-area icon: see lib/tray_icon.h.
#include "lib/tray_icon.h"

#include "lib/os_info.h"
#include "lib/strings.h"
#include "lib/timer_service.h"

#include <cstring>
#include <map>
#include <string>

UINT taskbar_created_msg = 0;
BOOL (*tray_shell_notify)(DWORD message, aw_notify_icon_w *data) = aw_Shell_NotifyIcon;

namespace {

// The icons by id. Ids count up from 1 and are never given twice, so a
// notice or a posted clear request for an icon that is gone finds nothing.
std::map<UINT, tray_icon *> *icons_by_id = nullptr;
UINT last_id = 0;

constexpr UINT shown_flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// After the exit-time clean-up of a session's end the timer service is gone.
void remove_balloon_timer(tray_icon *icon, timer_callback callback)
{
    if (!wnd_exit_cleanup_ran())
        timer_remove(&program_timer_service, callback, icon);
}

} // namespace

tray_icon *tray_icon::from_id(UINT id)
{
    if (!icons_by_id)
        return nullptr;
    auto it = icons_by_id->find(id);
    return it == icons_by_id->end() ? nullptr : it->second;
}

tray_icon::tray_icon()
{
    memset(&notify_, 0, sizeof notify_);
}

tray_icon::~tray_icon()
{
    remove_balloon_timer(this, balloon_timer);
    if (current_ != -1) {
        notify_.uFlags = shown_flags;
        notify(NIM_DELETE);
        current_ = -1;
    }
    // The icons were loaded shared: the system owns them (the window class
    // of the main window may show the very same handle).
    icons_.clear();
    if (icons_by_id && id_) {
        icons_by_id->erase(id_);
        if (icons_by_id->empty()) {
            delete icons_by_id;
            icons_by_id = nullptr;
        }
    }
    if (owner())
        owner()->remove_child(this);
}

BOOL tray_icon::notify(DWORD message)
{
    return tray_shell_notify(message, &notify_);
}

void tray_icon::on_left_down(UINT, UINT) {}
void tray_icon::on_right(UINT, UINT) {}
void tray_icon::on_other_click(UINT, UINT) {}

HICON tray_icon::load_icon(HINSTANCE instance, const wchar_t *name, bool from_file)
{
    UINT flags = LR_DEFAULTSIZE | LR_SHARED;
    if (from_file)
        flags |= LR_LOADFROMFILE;
    if ((os_info.is_nt && os_info.version < 501) || (os_info.is_9x && os_info.version < 490))
        flags |= LR_VGACOLOR;
    return static_cast<HICON>(aw_LoadImage(from_file ? nullptr : instance, name, IMAGE_ICON, 0, 0, flags));
}

bool tray_icon::create(HINSTANCE instance, wnd *owner, const wchar_t *tip, const wchar_t *name_base,
                       int count, bool from_file)
{
    // A second create starts over on the new window with the same id.
    remove_balloon_timer(this, balloon_timer);
    if (current_ != -1)
        set_icon(-1);
    if (this->owner())
        this->owner()->remove_child(this);
    icons_.clear();
    if (!owner || !owner->hwnd())
        return false;

    owner_window_ = owner;
    if (!id_) {
        id_ = ++last_id;
        if (!icons_by_id)
            icons_by_id = new std::map<UINT, tray_icon *>;
        (*icons_by_id)[id_] = this;
    }
    memset(&notify_, 0, sizeof notify_);
    notify_.cbSize = sizeof notify_;
    notify_.hWnd = owner->hwnd();
    notify_.uID = id_;
    window_ = notify_.hWnd;
    callback_msg_ = owner->message_id("taskbar_icon" + std::to_string(id_));
    notify_.uCallbackMessage = callback_msg_;
    str_copy_w(notify_.szTip, tip ? tip : L"", sizeof notify_.szTip / sizeof notify_.szTip[0]);

    bool ok = true;
    icons_.assign(size_t(count > 0 ? count : 0), nullptr);
    if (name_base) {
        for (int i = 0; i < count; ++i) {
            std::wstring name = name_base;
            if (count > 1)
                name += std::to_wstring(i);
            icons_[size_t(i)] = load_icon(instance, name.c_str(), from_file);
            if (!icons_[size_t(i)])
                ok = false;
        }
    }
    if (!taskbar_created_msg)
        taskbar_created_msg = RegisterWindowMessageA("TaskbarCreated");
    owner->add_child(this, callback_msg_);
    if (taskbar_created_msg)
        owner->add_child(this, taskbar_created_msg);
    current_ = -1;
    return ok;
}

void tray_icon::set_icon(int index)
{
    if (index == current_ || index < -1 || index >= int(icons_.size()))
        return;
    notify_.uFlags = shown_flags;
    if (index == -1) {
        notify(NIM_DELETE);
    } else {
        notify_.hIcon = icons_[size_t(index)];
        notify(current_ == -1 ? NIM_ADD : NIM_MODIFY);
    }
    current_ = index;
}

void tray_icon::balloon(const wchar_t *title, const wchar_t *text, UINT timeout_ms)
{
    if (current_ == -1)
        return;
    str_copy_w(notify_.szInfo, text ? text : L"", 255);
    str_copy_w(notify_.szInfoTitle, title ? title : L"", 63);
    notify_.uTimeout = timeout_ms;
    balloon_time_ = timeout_ms;
    notify_.dwInfoFlags = NIIF_INFO;
    notify_.uFlags = NIF_INFO;
    notify(NIM_MODIFY);
}

void tray_icon::clear_balloon()
{
    balloon(L"", L"", 0);
}

// On the timer thread: the record belongs to the main thread, so the clear
// request goes to the icon's window.
void tray_icon::balloon_timer(void *context, uintptr_t)
{
    auto self = static_cast<tray_icon *>(context);
    aw_PostMessage(self->window_, self->callback_msg_, self->id_, tray_notice_clear_balloon);
}

LRESULT tray_icon::on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled)
{
    if (msg == callback_msg_ && callback_msg_) {
        handled = true;
        if (UINT(wparam) != id_)
            return 0;
        UINT notice = UINT(lparam);
        switch (notice) {
        case WM_LBUTTONDOWN:
            on_left_down(id_, notice);
            break;
        case WM_RBUTTONDOWN:
        case WM_CONTEXTMENU:
            on_right(id_, notice);
            break;
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
            on_other_click(id_, notice);
            break;
        case NIN_BALLOONSHOW:
            // The balloon goes away even when the user is idle.
            remove_balloon_timer(this, balloon_timer);
            if (!wnd_exit_cleanup_ran())
                timer_add(&program_timer_service, balloon_timer, balloon_time_ + 1000, this, 0, timer_one_shot);
            break;
        case NIN_BALLOONHIDE:
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONUSERCLICK:
            remove_balloon_timer(this, balloon_timer);
            break;
        case tray_notice_clear_balloon:
            clear_balloon();
            break;
        default:
            break;
        }
        return 0;
    }
    if (msg == taskbar_created_msg && current_ != -1) {
        // The new taskbar has no icons: ours comes back as it was. Not
        // handled, so others see the message too.
        notify_.uFlags = shown_flags;
        notify_.hIcon = icons_[size_t(current_)];
        notify(NIM_ADD);
    }
    return 0;
}
