// The world of skins outside a window (fuzz targets, benchmarks): pictures in memory, a window that
// queues posted work, a program whose timers tick on request and whose
// actions do nothing.
#pragma once

#include "desktop/skin_read.h"

#include <deque>
#include <map>

struct skin_world : skin_bitmap_env, display_owner, skin_services {
    std::map<std::wstring, std::string> files;
    bitmap_cache cache_{this};
    std::deque<std::function<void()>> posted;
    std::map<uint32_t, std::function<void()>> timers;
    uint32_t next_timer = 0;
    uint64_t now = 0;
    int32_t cursor_x = 0, cursor_y = 0;

    bool read_file(const std::wstring &name, std::vector<uint8_t> &data) override;
    uint32_t *load_low_depth(const std::wstring &, int32_t, int32_t) override { return nullptr; }
    void tga_box(const wchar_t *) override {}
    void log(const std::string &) override {}
    std::wstring full_path(const std::wstring &name) override { return skin_lower(name); }

    void invalidate(const skin_rect &) override {}
    int32_t window_index() override { return 0; }
    bool cursor_client(int32_t &x, int32_t &y) override
    {
        x = cursor_x, y = cursor_y;
        return true;
    }
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }

    bitmap_cache &cache() override { return cache_; }
    uint64_t now_ms() override { return now; }
    bool fade_effect() override { return true; }
    uint32_t timer_add(uint32_t, std::function<void()> tick) override
    {
        timers[++next_timer] = std::move(tick);
        return next_timer;
    }
    void timer_remove(uint32_t id) override { timers.erase(id); }
    uint32_t language_id() override { return 1031; }
    std::wstring home_dir() override { return L"c:\\zorv"; }
    std::wstring ml_text(const char *) override { return L"text"; }
    bool ras_connection_up() override { return (now / 1000) % 2 != 0; }
    void ras_hangup_start() override {}
    void shell_open_url(const std::wstring &, const std::wstring &) override {}
    void shell_execute(const std::wstring &, const std::wstring &, const std::wstring &, bool) override {}
    void action_wait_box(const std::wstring &) override {}
    bool ask_yes_no(const std::wstring &) override { return true; }
    int32_t port_count() override { return 1; }
    bool port_busy(int32_t) override { return true; }
    void port_disconnect_index(int32_t, int32_t, const char *) override {}
    void tranx_clock_diff_apply() override {}
    void show_skin_windows(int32_t, bool, bool) override {}

    // One tick of every timer, then the work they posted.
    void tick();
};

// A 32-bit top-down BMP of w x h, pixel (x, y) from colour(x, y).
std::string skin_world_bmp(int32_t w, int32_t h, uint32_t (*colour)(int32_t, int32_t));
