// plain_window.exe: the smallest window program (a class, one window and its
// message loop), built like our own programs. make bench measures zorvwin
// against it under the same Wine in the same run (tools/bench_footprint.py).
//
//   plain_window.exe                     the window alone
//   plain_window.exe --ticks MS[,MS...]  and a thread that wakes up every MS
//                                        milliseconds of each period from the
//                                        start (an open idle port: 55, its
//                                        shown window's value refresh: 40)
//                                        and does nothing else; it waits as
//                                        zorvwin's timer thread does (a
//                                        wake_signal's time-out), so what it
//                                        costs is what Wine charges for the
//                                        wake-ups themselves
//   plain_window.exe --threads N --load A.DLL,B.DLL ...
//                                        and N more threads that only wait,
//                                        with the modules loaded: what Wine
//                                        charges for zorvwin's threads and
//                                        modules, without zorvwin's own work
#include "lib/cond_sync.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

double counter_ms()
{
    static LARGE_INTEGER f;
    if (!f.QuadPart)
        QueryPerformanceFrequency(&f);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

// The periods of --ticks (ms).
std::vector<double> tick_periods;

// The wake-ups of periodic timers, with nothing done in them.
DWORD WINAPI tick_thread(void *)
{
    static wake_signal never_set;
    const double start = counter_ms();
    std::vector<double> next;
    for (double p : tick_periods)
        next.push_back(start + p);
    for (;;) {
        const double due = *std::min_element(next.begin(), next.end());
        const double now = counter_ms();
        if (due > now)
            never_set.wait(DWORD(due - now + 0.999));
        // The wait may end a little before its time: a deadline that close
        // counts as reached, or it would cost a wake-up of its own.
        const double after = counter_ms() + 0.5;
        for (size_t i = 0; i < next.size(); ++i)
            while (next[i] <= after)
                next[i] += tick_periods[i];
    }
}

DWORD WINAPI waiting_thread(void *)
{
    Sleep(INFINITE);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    for (int i = 1; i < __argc; ++i) {
        const char *a = __argv[i];
        if (!strcmp(a, "--ticks") && i + 1 < __argc) {
            for (const char *p = __argv[++i]; *p;) {
                char *end;
                const double ms = strtod(p, &end);
                if (end == p || ms <= 0)
                    return 2;
                tick_periods.push_back(ms);
                p = *end == ',' ? end + 1 : end;
            }
            CloseHandle(CreateThread(nullptr, 0, tick_thread, nullptr, 0, nullptr));
        } else if (!strcmp(a, "--threads") && i + 1 < __argc) {
            for (int n = atoi(__argv[++i]); n > 0; --n)
                CloseHandle(CreateThread(nullptr, 0, waiting_thread, nullptr, 0, nullptr));
        } else if (!strcmp(a, "--load") && i + 1 < __argc) {
            std::string list = __argv[++i];
            for (size_t at = 0; at <= list.size();) {
                size_t end = list.find(',', at);
                if (end == std::string::npos)
                    end = list.size();
                if (end > at && !LoadLibraryA(list.substr(at, end - at).c_str()))
                    return 2;
                at = end + 1;
            }
        } else {
            return 2;
        }
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "ZV_PLAIN_WINDOW";
    if (!RegisterClassA(&wc))
        return 1;
    HWND hwnd = CreateWindowA(wc.lpszClassName, "plain", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                              nullptr, instance, nullptr);
    if (!hwnd)
        return 1;
    ShowWindow(hwnd, show);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return 0;
}
