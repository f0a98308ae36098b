// Process-wide state of zorvwin that its start-up owns and every thread
// reads: the port lock, the driver thread's wake event and handle, its quit
// and keep-open flags, the interface token, the platform flags, the
// out-of-memory count, the program's identity texts and the language.
//
// Threads: written by the main thread during start-up and shutdown (before
// the driver thread exists and after it has ended); the driver thread sets
// nothing here but reads the wake event, the quit and keep-open flags. The
// out-of-memory count is changed atomically by any thread.
//
// win_mutex, one unnamed Win32 mutex taken with an unlimited wait, serialises
// all work on port records: the driver thread per event, the CAPI thread per
// batch, the 55 ms and 10 ms ticks, the dial-warning answer. A thread that
// holds it may issue driver requests and CAPI messages; no thread waits for a
// driver event or a CAPI signal while holding it. The main thread never takes
// it (it reads port values for display without it).
#pragma once

#include <windows.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Identity

constexpr const char *program_version = "5.24";   // the version text
constexpr const wchar_t *program_version_w = L"5.24";
constexpr uint32_t program_build = 2740;            // the build number
constexpr const char *program_build_text = "2740";
// The banner title, the caption of every box of the program (the same text as
// msg_box_banner of lib/msg_box.h).
constexpr const wchar_t *program_title = L"Zorv/Win v5.24   DSL/ISDN";
// The window class of the main window, by which other programs find it.
constexpr const wchar_t *main_window_class = L"ZORVMON!";

// The banner of the log and the AT information pages, built by
// driver_startup (three lines, see desktop/startup.cpp).
extern char program_banner[256];

// ---------------------------------------------------------------------------
// The port lock and the driver thread

// The process-wide port lock (null before start-up step 21 and after
// shutdown closed it).
extern HANDLE win_mutex;
// The driver thread's wake event: manual reset, created non-signalled; set by
// the main thread when the driver posts its service message (0x8682), reset
// by the driver thread before each wait.
extern HANDLE vxd_wake_event;
// The thread running vxd_thread, priority time-critical.
extern HANDLE vxd_thread_handle;
// Set by vxd_stop_thread at shutdown.
extern volatile uint32_t vxd_quit;
// Set by the "-f" switch: the driver stays open while no port is open.
extern uint32_t vxd_keep_open;

// Takes win_mutex (unlimited wait) for the life of the guard; does nothing
// while the mutex does not exist.
class win_mutex_guard {
public:
    win_mutex_guard() : held_(win_mutex != nullptr && WaitForSingleObject(win_mutex, INFINITE) != WAIT_FAILED) {}
    ~win_mutex_guard()
    {
        if (held_)
            ReleaseMutex(win_mutex);
    }
    win_mutex_guard(const win_mutex_guard &) = delete;
    win_mutex_guard &operator=(const win_mutex_guard &) = delete;

private:
    bool held_;
};

// ---------------------------------------------------------------------------
// Platform, start-up counters, language

// The program's instance handle (kept by WinMain).
extern HINSTANCE program_instance;
// The interface token: the first character of the version text and its last
// three, from the least significant byte up; 0x34322E35 for "5.24". The
// driver's service message carries it in lParam.
extern uint32_t interface_token;
// Set when the operating system's build number is below 1998 (Windows 95).
extern uint8_t is_win95;
// Failed allocations during start-up and port opening; shown once at start.
extern volatile uint32_t out_of_memory_count;
// Configured ports whose COM number is not 255 (the auxiliary ports follow
// them in the port table).
extern uint32_t com_port_count;
// The program's language id ([Zorv] "fulllangid", default 1033).
extern uint32_t program_lang_id;

// The clock difference in seconds that the ISDN network reported and the
// flag that one was measured (set by the CAPI dispatcher, applied by the
// clock correction).
extern int32_t net_clock_diff;
extern uint32_t net_clock_known;

// The port of the last call, whose text the status query shows; null until a
// call was made (set by the call control when a call ends).
struct port;
extern port *status_query_port;

// Counts one failed allocation (any thread).
void out_of_memory_note();
