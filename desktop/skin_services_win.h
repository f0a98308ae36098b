// The program around the skins on Win32: the picture cache, tick_count64,
// the program's timer service, the multilingual texts, the shell and the
// message boxes of the actions. The program's parts are virtual here: in this
// base no dial-up connection counts as up and a hang-up request does nothing,
// every port counts as idle so "disconnect" asks nothing and does nothing, and
// "sync" applies nothing; the monitor windows' services
// (desktop/monitor_window.cpp) reach the real dial-up connection, ports and
// network clock.
//
// Main thread, except the timer callbacks, which run on the program's timer
// service thread (the elements only post from there).
#pragma once

#include "desktop/skin_read.h"

#include <windows.h>

#include <map>

class win_skin_services : public skin_services {
public:
    win_skin_services() { InitializeCriticalSection(&lock_); }
    ~win_skin_services() override;
    win_skin_services(const win_skin_services &) = delete;
    win_skin_services &operator=(const win_skin_services &) = delete;
    bitmap_cache &cache() override;
    uint64_t now_ms() override;
    bool fade_effect() override;
    uint32_t timer_add(uint32_t period_ms, std::function<void()> tick) override;
    uint32_t refresh_timer_add(uint32_t period_ms, std::function<void()> tick) override;
    void timer_remove(uint32_t id) override;
    uint32_t language_id() override;
    std::wstring home_dir() override;
    std::wstring ml_text(const char *key) override;
    bool ras_connection_up() override { return false; }
    void ras_hangup_start() override {}
    void shell_open_url(const std::wstring &address, const std::wstring &shortcut_path) override;
    void shell_execute(const std::wstring &file, const std::wstring &parameters, const std::wstring &directory,
                       bool hidden) override;
    void action_wait_box(const std::wstring &text) override;
    bool ask_yes_no(const std::wstring &text) override;
    int32_t port_count() override;
    bool port_busy(int32_t) override { return false; }
    void port_disconnect_index(int32_t, int32_t, const char *) override {}
    void tranx_clock_diff_apply() override {}
    void show_skin_windows(int32_t index, bool show, bool automatic) override;
    // Timers added and not yet removed.
    size_t timer_count();

private:
    struct timer {
        win_skin_services *owner;
        uint32_t id;
        std::function<void()> tick;
    };
    static void on_timer(void *context, uintptr_t argument);
    uint32_t add_timer(uint32_t period_ms, std::function<void()> tick, uint32_t flags);
    CRITICAL_SECTION lock_; // guards timers_ and next_id_
    std::map<uint32_t, timer *> timers_;
    uint32_t next_id_ = 0;
};
