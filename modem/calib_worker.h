// The line calibration's worker thread on a port (ppp/calib_run.h): the
// start with its refusals, one run at a time, and the port, boxes, settings
// and registry check the run works through.
//
// Threads: calib_start on the main thread (tray) and on the timer thread
// (after a PPPoE login); the run on its own thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Starts a run in mode 3 (measure) or 7 (ask first) on the first port whose
// PPP link is not down. Refusals ("Error 4" to "Error 7") show a stop box
// unless the mode is 7. True when the worker runs.
bool calib_start(int mode);
// A worker runs.
bool calib_running();

// The PPP link state of a port (0 down, 4 up; 3 a keep-alive unanswered).
uint32_t calib_port_state(uint32_t index);

// The TCP/IP registry check after a stored calibration: the report, the
// advice for a line of rate bytes/s with the echo time (µs) plus 250 ms as
// its round trip, and, when [Zorv] CalibTcpipApply is set, the advice
// written.
void calib_tcpip_check(uint32_t rate, int32_t ping_delay);

// Settings in [Zorv]: the target's host name and the address used when the
// name cannot be looked up; whether the registry advice is written.
constexpr const wchar_t calib_host_key[] = L"CalibHost";
constexpr const wchar_t calib_address_key[] = L"CalibAddress";
constexpr const wchar_t calib_apply_key[] = L"CalibTcpipApply";

// Test seams: the box of the refusals and of the run, and the thread start.
extern int (*calib_show_box)(const std::wstring &text, UINT style);
extern HANDLE (*calib_create_thread)(LPTHREAD_START_ROUTINE routine, void *param, DWORD *thread_id);
