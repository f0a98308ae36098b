/*
 * Joins the skin elements to the Win32 program. Many calls pass straight on to a global or a
 * helper; the timers are what keeps state here. add_timer makes a heap record, gives it to the
 * program's timer service as the callback's context and files it in timers_ under its id, with
 * lock_ held. on_timer gets that record back on the service's thread, so timer_remove and the
 * destructor take it out of the service before they delete it.
 */
#include "desktop/skin_services_win.h"

#include "desktop/monitor_window.h"
#include "desktop/skin_env_win.h"
#include "desktop/skin_window_list.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/profile_locked.h"
#include "lib/msg_box.h"
#include "lib/shell_helpers.h"
#include "lib/tick_count.h"
#include "lib/timer_service.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <windows.h>

win_skin_services::~win_skin_services()
{
    cs_guard guard(lock_);
    for (auto &t : timers_) {
        ::timer_remove(&program_timer_service, on_timer, t.second);
        delete t.second;
    }
    timers_.clear();
    guard.leave();
    DeleteCriticalSection(&lock_);
}

bool win_skin_services::fade_effect()
{
    return skin_fade_effect;
}

bitmap_cache &win_skin_services::cache()
{
    return program_bitmap_cache();
}

uint64_t win_skin_services::now_ms()
{
    return tick_count64();
}

void win_skin_services::on_timer(void *context, uintptr_t)
{
    // The record lives until timer_remove has taken it out of the service.
    static_cast<timer *>(context)->tick();
}

uint32_t win_skin_services::timer_add(uint32_t period_ms, std::function<void()> tick)
{
    return add_timer(period_ms, std::move(tick), 0);
}

uint32_t win_skin_services::refresh_timer_add(uint32_t period_ms, std::function<void()> tick)
{
    return add_timer(period_ms, std::move(tick), timer_shares_wakes);
}

// The count is raised before it is used, so the first id is 1, and 0 is what the caller gets when
// the service refuses the timer. The record is filed only after the service has accepted it; on
// refusal it is freed here.
uint32_t win_skin_services::add_timer(uint32_t period_ms, std::function<void()> tick, uint32_t flags)
{
    auto *t = new timer{this, 0, std::move(tick)};
    cs_guard guard(lock_);
    t->id = ++next_id_;
    if (!::timer_add(&program_timer_service, on_timer, period_ms, t, 0, flags)) {
        delete t;
        return 0;
    }
    timers_[t->id] = t;
    return t->id;
}

void win_skin_services::timer_remove(uint32_t id)
{
    timer *t = nullptr;
    {
        // The lock covers only the map. Once the record is out of it, a second call with the same
        // id finds nothing and returns, so one caller alone unhooks and deletes it.
        cs_guard guard(lock_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        t = it->second;
        timers_.erase(it);
    }
    ::timer_remove(&program_timer_service, on_timer, t);
    delete t;
}

size_t win_skin_services::timer_count()
{
    cs_guard guard(lock_);
    return timers_.size();
}

uint32_t win_skin_services::language_id()
{
    return program_lang_id;
}

std::wstring win_skin_services::home_dir()
{
    return ::home_dir;
}

std::wstring win_skin_services::ml_text(const char *key)
{
    return ml_get_text(std::wstring(key, key + strlen(key)));
}

void win_skin_services::shell_open_url(const std::wstring &address, const std::wstring &shortcut_path)
{
    ::shell_open_url(address, shortcut_path);
}

void win_skin_services::shell_execute(const std::wstring &file, const std::wstring &parameters,
                                      const std::wstring &directory, bool hidden)
{
    aw_ShellExecute(GetDesktopWindow(), L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                    directory.empty() ? nullptr : directory.c_str(), hidden ? SW_HIDE : SW_SHOWNORMAL);
}

namespace {
DWORD WINAPI wait_box_thread(void *context)
{
    std::wstring *text = static_cast<std::wstring *>(context);
    msg_box_indirect(nullptr, *text, L"Zorv Action", MB_ICONINFORMATION);
    delete text;
    return 0;
}
} // namespace

void win_skin_services::action_wait_box(const std::wstring &text)
{
    // The caller's text may be gone before the thread reads it, so the thread gets a copy and
    // frees it after the box closes. Closing the handle doesn't stop the thread; if none was
    // started, the copy is freed here.
    auto *copy = new std::wstring(text);
    HANDLE h = CreateThread(nullptr, 0, wait_box_thread, copy, 0, nullptr);
    if (h)
        CloseHandle(h);
    else
        delete copy;
}

bool win_skin_services::ask_yes_no(const std::wstring &text)
{
    return msg_box_indirect(nullptr, text, L"Zorv Action", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int32_t win_skin_services::port_count()
{
    return int32_t(::port_count);
}

void win_skin_services::show_skin_windows(int32_t index, bool show, bool automatic)
{
    ::show_skin_windows(uint32_t(index), show, automatic);
}
