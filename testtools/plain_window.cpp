// plain_window.exe: the smallest window program (a class, one window and its
// message loop), built like our own programs. make bench measures zorvwin
// against it under the same Wine in the same run (tools/bench_footprint.py).
//
//   plain_window.exe                     the window alone
//   plain_window.exe --ticks             and a thread that wakes up when the
//                                        port ticks do (every 10 and 55 ms
//                                        from the start) and does nothing else
//   plain_window.exe --threads N --load A.DLL,B.DLL ...
//                                        and N more threads that only wait,
//                                        with the modules loaded: what Wine
//                                        charges for zorvwin's threads and
//                                        modules, without zorvwin's own work
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

// The wake-ups of the two port ticks, with nothing done in them.
DWORD WINAPI tick_thread(void *)
{
    const double start = counter_ms();
    double next10 = start + 10, next55 = start + 55;
    for (;;) {
        const double due = next10 < next55 ? next10 : next55;
        const double now = counter_ms();
        if (due > now)
            Sleep(DWORD(due - now + 0.999));
        // Sleep may end a little before its time: a deadline that close
        // counts as reached, or it would cost a wake-up of its own.
        const double after = counter_ms() + 0.5;
        while (next10 <= after)
            next10 += 10;
        while (next55 <= after)
            next55 += 55;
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
        if (!strcmp(a, "--ticks")) {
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
