// Reading a skin file: the error that reports a bad skin, the reading
// context handed to every element's configure, the value readers (integers
// saturate like the run-time's atoi, lists skip empty fields, rectangles
// must lie inside the background) and the two interfaces through which
// elements reach the rest of the program: display_owner (their skin window:
// invalidate a rectangle, its index, the cursor, posting to the main thread)
// and skin_services (the bitmap cache, the clock, timers, the program's
// actions). The skin window and the program fill both (desktop/skin_env_win.h);
// tests give recorders.
//
// Pure: no Win32 call. Main thread only, like the skin windows.
#pragma once

#include "desktop/skin_bitmap.h"
#include "desktop/skin_ini.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct skin_read_context;

class skin_error {
public:
    skin_error(const std::wstring &cause, const skin_read_context *context);
    const std::wstring &text() const { return text_; }

private:
    std::wstring text_;
};

// The skin window of the elements.
class display_owner {
public:
    virtual ~display_owner() = default;
    // The rectangle (background coordinates) must be painted again.
    virtual void invalidate(const skin_rect &rect) = 0;
    // Index among the monitor windows (0 .. ports - 1 for port windows), or -1.
    virtual int32_t window_index() = 0;
    // The cursor in client coordinates; false when unknown.
    virtual bool cursor_client(int32_t &x, int32_t &y) = 0;
    // Runs work later on the window's (main) thread.
    virtual void post(std::function<void()> work) = 0;
};

// The program around the skins.
class skin_services {
public:
    virtual ~skin_services() = default;
    virtual bitmap_cache &cache() = 0;
    virtual uint64_t now_ms() = 0; // tick_count64
    virtual bool fade_effect() = 0;
    // A periodic timer on the program's timer service; the callback runs on
    // that service's thread. 0 when none could be made.
    virtual uint32_t timer_add(uint32_t period_ms, std::function<void()> tick) = 0;
    // The same for a display's value refresh, whose calls may come a little
    // late (up to the program's shortest tick) to share the service's
    // wake-ups with the other timers.
    virtual uint32_t refresh_timer_add(uint32_t period_ms, std::function<void()> tick)
    {
        return timer_add(period_ms, std::move(tick));
    }
    virtual void timer_remove(uint32_t id) = 0;
    virtual uint32_t language_id() = 0;
    virtual std::wstring home_dir() = 0;
    virtual std::wstring ml_text(const char *key) = 0;
    virtual bool ras_connection_up() = 0;
    virtual void ras_hangup_start() = 0;
    virtual void shell_open_url(const std::wstring &address, const std::wstring &shortcut_path) = 0;
    // verb "open", owner the desktop window; empty texts are none.
    virtual void shell_execute(const std::wstring &file, const std::wstring &parameters, const std::wstring &directory,
                               bool hidden) = 0;
    // The "actionwait" box on a thread of its own.
    virtual void action_wait_box(const std::wstring &text) = 0;
    // Yes/no question (caption "Zorv Action"): true on Yes.
    virtual bool ask_yes_no(const std::wstring &text) = 0;
    virtual int32_t port_count() = 0;
    virtual bool port_busy(int32_t index) = 0;
    virtual void port_disconnect_index(int32_t index, int32_t cause, const char *tag) = 0;
    virtual void tranx_clock_diff_apply() = 0;
    virtual void show_skin_windows(int32_t index, bool show, bool automatic) = 0;
};

struct skin_read_context {
    display_owner *owner = nullptr;
    skin_services *services = nullptr;
    uint32_t key = 0xFF000000u;
    skin_doc *doc = nullptr;
    std::wstring path;
    std::wstring section;
    int32_t background_width = 0;
    int32_t background_height = 0;
    std::vector<hsv_transform> transforms;
    // Sections of the child chain being read, and the elements made so far
    // (a skin may not loop or nest without bound).
    std::vector<std::wstring> chain;
    std::shared_ptr<int32_t> element_count = std::make_shared<int32_t>(0);
};

// Limits on what one skin may build.
constexpr size_t skin_max_child_depth = 4;
constexpr int32_t skin_max_elements = 20000;

// A copy for a child section; raises when the section is already on the
// chain or the chain is too deep.
skin_read_context skin_read_context_copy(const skin_read_context &context, const std::wstring &section);

std::wstring skin_read_string(const skin_read_context &context, const wchar_t *key);
int32_t skin_read_int(const skin_read_context &context, const wchar_t *key, int32_t def);
void skin_read_rect(const skin_read_context &context, const wchar_t *key, skin_rect &rect);
void skin_read_alpha(const skin_read_context &context, uint32_t &alpha, bool &blend, bool &alpha_channel);
bool skin_read_transforms(const skin_read_context &context, std::vector<hsv_transform> &list);

// The integer rule: leading blanks, a sign, digits; saturates; 0 otherwise.
int32_t skin_parse_int(const std::wstring &text);
// Integers separated by commas (empty fields skipped).
std::vector<int32_t> skin_parse_int_list(const std::wstring &text);
// Red, green, blue (missing 0, each clamped to 0-255) as 0xFFrrggbb.
uint32_t skin_parse_colour(const std::wstring &text);
std::wstring skin_trim(const std::wstring &text);
std::wstring skin_lower(const std::wstring &text);
