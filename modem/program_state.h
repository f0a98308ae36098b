// Process-wide state of zorvwin that its start-up owns and every thread
// reads: the port lock, the driver thread's wake event and handle, its quit
// and keep-open flags, the interface token, the platform flags, the
// out-of-memory count, the program's identity texts and the language; and the
// saving of the program state.
//
// Written by the main thread during start-up and shutdown (before the driver
// thread exists and after it has ended); the driver thread sets nothing here
// but reads the wake event, the quit and keep-open flags. The out-of-memory
// count is changed atomically by any thread.
//
// THE THREAD MODEL OF THE PORTS. Every thread that touches a port record
// follows it.
//
// Threads:
// - the main thread: the message loop, every window, box and menu, the tray,
//   COM automation and the report;
// - the driver thread (vxd_thread, time-critical): waits for the wake event
//   and for the next driver event without a lock, handles each event under
//   win_mutex;
// - the timer service's thread (lib/timer_service.h): the 55 ms and 10 ms
//   port ticks under win_mutex; the settings write-back, the log flush, the
//   state save and the desktop's timers without it;
// - the CAPI receive thread: waits for a CAPI signal without the lock and
//   handles each batch of messages under win_mutex (while CAPI is not bound
//   there is no such thread);
// - other workers (the dial-up checker, the dial-warning prompt, dial-up
//   hang-up): wait for their answer without the lock and act on a port as the
//   main thread does.
//
// The lock: win_mutex, one process-wide recursive lock taken with an
// unlimited wait (win_mutex_guard; only the driver thread's end waits for it
// with a limit), guards every field of every port record, the port
// table's open and call state, and the start, stop and idle decision of the
// port ticks. A holder may issue driver requests and CAPI messages, which
// complete at once; no thread waits for a driver event, a CAPI signal, a
// window message, a box or another thread while it holds it. Locks of the
// library (the log, the settings documents, the timer queue) are taken inside
// win_mutex, never the other way round.
//
// How the main thread (and any thread that holds no lock) acts on a port:
// either it takes win_mutex for a short hold around the command (port_command
// in modem/port_table.h), never across a message loop, a box or a wait, or it
// posts the command to a port thread.
// It reads the values it shows without the lock, only through the race-free
// copies of modem/port_values.h and the atomic counts (the open-port count).
// A wait for the ports to become idle loops outside the lock.
//
// Shutdown, on the main thread: the CAPI binding ends its thread, the driver
// thread is ended (vxd_stop_thread), the ticks are stopped and waited for
// (timers_stop_wait), and only then is win_mutex closed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/cond_sync.h"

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

// The process-wide port lock (null until start-up creates it together with
// the driver thread, and again after shutdown closed it). A recursive lock
// that, where the system allows, never leaves the process (lib/cond_sync.h):
// the ticks take it 118 times a second.
extern timed_lock *win_mutex;
// Makes and ends the lock (start-up and shutdown, and tests).
timed_lock *win_mutex_create();
void win_mutex_close();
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
// while the lock does not exist.
class win_mutex_guard {
public:
    win_mutex_guard() : lock_(win_mutex)
    {
        if (lock_)
            lock_->take();
    }
    ~win_mutex_guard()
    {
        if (lock_)
            lock_->release();
    }
    win_mutex_guard(const win_mutex_guard &) = delete;
    win_mutex_guard &operator=(const win_mutex_guard &) = delete;

private:
    timed_lock *lock_;
};

// True when the calling thread holds win_mutex.
inline bool win_mutex_held() { return win_mutex && win_mutex->held(); }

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

// ---------------------------------------------------------------------------
// Saving the program state

// Saves the program state now, on the calling thread: the changed budgets and
// charges, with flush_log the log buffers, then every registered flush. For
// shutdown, the out-of-memory path, the forced ends, a port's close and the
// start and stop of the port ticks; the other port paths, which hold
// win_mutex, ask with state_save_soon instead.
void state_save(bool flush_log);
// Asks for a state save with the log flushed, made by the program's timer
// service within state_save_delay_ms (requests in the meantime share it). Any
// thread, with or without win_mutex: no file is touched on the caller's thread.
void state_save_soon();
constexpr uint32_t state_save_delay_ms = 500;

// A flush that every state save runs after the budgets (the CAPI trace's);
// false when the table of flushes is full or it is registered already.
typedef void (*state_flush_fn)(bool flush_log);
bool state_save_add_flush(state_flush_fn flush);

// Test seam: the queue of state_save_soon (program_timer_service by default;
// null restores it). A pending request stays on the queue it was made on.
class timer_queue;
void state_save_set_queue(timer_queue *queue);
