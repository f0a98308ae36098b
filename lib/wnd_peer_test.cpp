// wnd_test_peer.exe, the other process of the window tests: one library
// window of the class "wnd_test_peer" and a message loop. What it sees goes
// to a log file, one line each (opened and closed for every line, so lines written after the
// exit-time clean-up count too).
//
//   wnd_test_peer.exe session LOG   logs its exit functions, its static
//                                   destructor and the WM_ENDSESSION messages
//                                   that reach its default_proc
//   wnd_test_peer.exe stubborn LOG  keeps WM_CLOSE from the window (counted);
//                                   WM_APP ends it after logging the count
//   wnd_test_peer.exe lingers LOG   goes on for 1.5 s after its window and
//                                   loop have ended, then logs "ended"
#include "lib/wnd.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char log_path[MAX_PATH];

void log_line(const char *format, unsigned value = 0)
{
    FILE *f = fopen(log_path, "a");
    if (!f)
        return;
    fprintf(f, format, value);
    fputc('\n', f);
    fclose(f);
}

struct static_witness {
    ~static_witness() { log_line("static destructor"); }
} witness;

void exit_function() { log_line("exit function"); }

struct peer_window : wnd {
    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        if (msg == WM_ENDSESSION)
            log_line("default_proc WM_ENDSESSION %u", unsigned(wparam));
        if (msg == WM_APP) {
            PostQuitMessage(0);
            return 0;
        }
        return wnd::default_proc(msg, wparam, lparam);
    }
};

struct close_counter : wnd_child {
    unsigned closes = 0;
    LRESULT on_message(UINT msg, WPARAM, LPARAM, bool &handled) override
    {
        if (msg == WM_CLOSE) {
            ++closes;
            handled = true;
        }
        if (msg == WM_APP)
            log_line("closes %u", closes);
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    snprintf(log_path, sizeof log_path, "%s", argv[2]);
    bool stubborn = strcmp(argv[1], "stubborn") == 0;
    atexit(exit_function);

    // Heap objects: the exit-time clean-up must not take the window away
    // from the loop below.
    auto window = new peer_window;
    auto counter = new close_counter;
    if (!window->create(0, nullptr, nullptr, nullptr, L"wnd test peer", WS_OVERLAPPED, 0, nullptr, nullptr,
                        GetModuleHandleW(nullptr), L"wnd_test_peer"))
        return 3;
    if (stubborn) {
        window->add_child(counter, WM_CLOSE);
        window->add_child(counter, WM_APP);
    }
    log_line("ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    log_line("loop ended");
    if (strcmp(argv[1], "lingers") == 0) {
        Sleep(1500);
        log_line("ended");
    }
    return 0;
}
