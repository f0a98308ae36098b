// Helpers of the window, menu and tray icon tests: a recording window, the
// message pump, the real mouse (SendInput) and memory above 4 GB.
#pragma once

#include "lib/wnd.h"

#include <windows.h>

#include <functional>
#include <mutex>

#include "testtools/test_clock.h"
#include "testtools/test_thread.h"
#include <new>
#include <vector>

namespace wnd_test {

// Dispatches the thread's messages for ms milliseconds (on the performance
// counter: the tick count of a loaded Wine may move by a jump).
inline void pump(unsigned ms)
{
    const double start = counter_ms();
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(5);
    } while (counter_ms() - start < double(ms));
}

// Pumps until the condition holds or the time-out passes; the condition's last answer.
inline bool pump_until(const std::function<bool()> &done, unsigned timeout_ms)
{
    const double start = counter_ms();
    for (;;) {
        if (done())
            return true;
        if (counter_ms() - start >= double(timeout_ms))
            return done();
        pump(10);
    }
}

// The real mouse: absolute moves and buttons through SendInput.
inline void mouse_to(int x, int y)
{
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG((int64_t(x) * 65536 + cx - 1) / cx);
    in.mi.dy = LONG((int64_t(y) * 65536 + cy - 1) / cy);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
    pump(30);
}

inline void mouse_button(DWORD flags)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
    pump(30);
}

inline void click(DWORD down, DWORD up)
{
    mouse_button(down);
    mouse_button(up);
}

// A window that records what reaches its virtual operations.
struct recording_window : wnd {
    struct mouse_call {
        int x, y, kind;
    };
    std::vector<UINT> seen; // messages that reached default_proc
    std::vector<mouse_call> mouse;
    bool drag_on_down = false; // on_mouse answer for button down
    bool tip_on_move = false;  // ... for moves

    test_mutex lock; // on_popup (false) comes from the timer thread
    std::vector<std::pair<bool, DWORD>> popups; // (open, thread id)

    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        seen.push_back(msg);
        return wnd::default_proc(msg, wparam, lparam);
    }
    bool on_mouse(int x, int y, int kind) override
    {
        mouse.push_back({x, y, kind});
        return kind == wnd_mouse_down ? drag_on_down : kind == wnd_mouse_move ? tip_on_move : false;
    }
    void on_popup(bool open) override
    {
        std::lock_guard<test_mutex> g(lock);
        popups.push_back({open, GetCurrentThreadId()});
    }
    size_t count(UINT msg) const
    {
        size_t n = 0;
        for (UINT m : seen)
            n += m == msg;
        return n;
    }
    std::vector<std::pair<bool, DWORD>> popup_calls()
    {
        std::lock_guard<test_mutex> g(lock);
        return popups;
    }
    bool left() const
    {
        for (const mouse_call &c : mouse)
            if (c.x == -1 && c.y == -1 && c.kind == wnd_mouse_move)
                return true;
        return false;
    }
    // A visible popup window at (x, y) with the brush, shown without activation.
    bool create_shown(HBRUSH brush, int x, int y, int cx, int cy, const wchar_t *class_name = nullptr)
    {
        if (!create(0, nullptr, nullptr, brush, L"wnd test", WS_POPUP, WS_EX_TOOLWINDOW, nullptr, nullptr,
                    GetModuleHandleW(nullptr), class_name))
            return false;
        move_to(x, y);
        set_size(cx, cy);
        ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
        UpdateWindow(hwnd());
        pump(50);
        return true;
    }
};

// Memory for one object above 4 GB on the 64-bit target (anywhere on the
// 32-bit one), so that a pointer cut to 32 bits would be found out.
template <class T>
struct high_object {
    void *memory = nullptr;
    T *object = nullptr;
    high_object()
    {
        memory = VirtualAlloc(nullptr, sizeof(T), MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
        if (memory)
            object = new (memory) T;
    }
    ~high_object()
    {
        if (object)
            object->~T();
        if (memory)
            VirtualFree(memory, 0, MEM_RELEASE);
    }
    high_object(const high_object &) = delete;
    high_object &operator=(const high_object &) = delete;
    T *operator->() { return object; }
    T &operator*() { return *object; }
};

} // namespace wnd_test
