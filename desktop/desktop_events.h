// The desktop's handlers of the port core's events (modem/port_events.h): a
// port opened with monitor mode 1 or 2 shows its monitor window, a released
// port hides it; each port tick's status word drives the tray icon's frame;
// a PPPoE connection that came up starts the line calibration or the check
// whether an automatic time synchronisation is due; a clock set from the
// network time is recorded as the last synchronisation.
//
// Threads: desktop_events_install and desktop_events_bind on the main
// thread at start-up, before the driver thread and the ticks run. The
// handlers run on the core thread that raised the event, under win_mutex:
// they read port values, add timers and post to the main window, nothing
// more. The tray frame is set on the main thread from a posted message.
#pragma once

#include <cstdint>

class wnd;

void desktop_events_install();
// Hooks the tray frame message on the main window (once it exists).
void desktop_events_bind(wnd *main);

// Checks "TimeSyncInterval" and "LastTimeSync" (only with -JT and without
// -JN) and, when a synchronisation is due, starts one automatically 3 s
// later; true when it did.
bool sntp_schedule_check();
// Records now (minutes since 1601, UTC) as "LastTimeSync".
void sntp_save_last();
// The first port whose monitor state is non-zero, or -1.
int first_online_port();
// A PPPoE connection is up: the line calibration (mode 7, 5 s later) when
// the connection asks for it, else the time-synchronisation check; records
// "pppoe_connected".
void pppoe_connected_event();
// The tray icon's frame for the global status word: 1 + bits 0-1 while bit 2
// (a port has DCD) is set, else 0; posted to the main thread when it changes.
int tray_anim_frame(uint32_t status_word);
void tray_anim_update(uint32_t status_word);
// The icon was shown again with frame 0: the next update posts its frame,
// also the one posted last (the hidden icon did not show it).
void tray_anim_shown_idle();

// What pppoe_connected_event asks and starts; tests put fakes in.
struct pppoe_event_env {
    bool (*value)(uint32_t *value, uint32_t index);
    bool (*record)(uint32_t id, uint32_t index, void *buffer, size_t size);
    // Starts the line calibration (null: there is none; the schedule check
    // runs instead).
    void (*calib_start)(int mode);
};
extern pppoe_event_env pppoe_env;
// The account whose connections are never calibrated automatically (the
// Yar service's own): [Zorv] "NoCalibUser", else this name.
extern const char yar_account_name[];
