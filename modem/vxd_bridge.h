// The bridge to the virtual-device driver "VZORV.VXD": its requests, the
// driver thread that waits for its events and dispatches them, and the
// lifecycle of a port (open, close, release) with its ring buffers.
//
// Threads and locks:
// - the driver thread (vxd_thread, time-critical) waits for the wake event
//   and for driver events (request 3) WITHOUT win_mutex, and handles each
//   event while holding win_mutex;
// - open_port, close_port, port_release, port_state_init, port_teardown,
//   vxd_put_rx and vxd_app_write run under win_mutex (driver thread, CAPI
//   thread, ticks);
// - vxd_ioctl may be called by any thread; each call has its own completion
//   event. Requests are issued while holding win_mutex, never the wait.
// - the main thread sets the wake event (message 0x8682) and calls
//   vxd_stop_thread at shutdown, which holds win_mutex only around the
//   shutdown request.
// - the open-port count is changed atomically only (modem/port_table.h).
#pragma once

#include "modem/vxd_events.h"
#include "modem/vxd_protocol.h"

#include <windows.h>

#include <cstdint>

struct port;

// The open driver, null while closed.
extern HANDLE vxd_handle;

// Opens "\\.\" + name (no access, no sharing, overlapped, delete on close):
// the handle, or null (logged).
HANDLE vxd_open(const char *name);
// Sends one request when the driver is open; waits for a pending one. False
// when the driver is closed or the request failed (logged).
bool vxd_ioctl(vxd_request &request);

// The driver thread (start-up creates it; no argument).
DWORD WINAPI vxd_thread(void *unused);
// Ends the driver thread at shutdown, in order: the quit flag, the wake
// event, request 1 (makes a pending request 3 return), then a wait of up to
// vxd_stop_wait_ms; then closes the thread, the driver and the wake event.
// A driver thread that does not end logs "Forced thread end (2)" (the driver
// was open) or "(1)", the state is saved (both within a bounded wait, as the
// thread may hold any lock), and the process ends at once with exit code 1
// (process_end_now of lib/thread_end.h). The caller holds no lock.
void vxd_stop_thread();
constexpr uint32_t vxd_stop_wait_ms = 250;
void open_port(port *p);
void close_port(port *p);
void port_release(port *p);
// Allocates and frees the per-connection buffers.
void port_state_init(port *p);
void port_teardown(port *p);

// Hands received data to the driver.
void vxd_put_rx(port *p);
// Set while a delivery runs, which keeps a second one from starting (it can
// call back into the receive path); while set, every ring keeps what it
// holds. Only touched under win_mutex.
extern uint32_t rx_delivery_guard;
// Event 9: the application wrote data.
void vxd_app_write(const vxd_request &event);

// Request 13: the four lines of line_state with their change flags since the
// last one (msr_sent). With only_changed nothing is sent when no line changed.
void vxd_send_msr(port *p, bool only_changed = false);
// Request 11: the transmit state changed.
void vxd_tx_state(port *p);

