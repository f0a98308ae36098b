// DSL calls of a port over the driver's network adapters: the connect thread
// that runs the PPPoE discovery (ppp/pppoe_discovery.h) or places a PPPoA
// call through a TAPI selector, what the driver's adapter events ask for
// (modem/ether_events.h takes them apart: the status and TAPI messages, the
// connect and disconnect indications, the access concentrator's PADT), the
// requested disconnect, and the frames of the session toward the line.
//
// Threads and locks:
// - eth_connect, eth_event, EtherDisco and the send functions run under
//   win_mutex (driver thread, CAPI thread, ticks);
// - the connect thread runs the discovery with the driver directly and
//   without any lock, on copies of the port's settings; then it takes
//   win_mutex (port_command) to put the outcome into the port. Nothing waits
//   for it under win_mutex: a connect or disconnect indication that comes
//   while it runs is kept on the port and applied when it ends.
// - the "-a" diagnostic runs eth_discover on a scratch record at start-up.
#pragma once

#include "modem/ether_events.h"
#include "modem/vxd_protocol.h"

#include <windows.h>

#include <cstdint>

struct port;

// Starts a DSL connect attempt with the S92 value v: false while one runs.
bool eth_connect(port *p, uint32_t v);
// The requested disconnect (ATH, DTR drop, port close, timers): "EtherDisco";
// a connected session is ended, a running attempt ends at its connect
// indication.
void EtherDisco(port *p);
// A PPP frame of the session toward the line (request 14): true when handed
// to the driver.
bool eth_send_frame(port *p, const uint8_t *frame, uint32_t length);
// Answers a received block of event 18 (request 17).
void eth_send_control(port *p, uintptr_t block);
// The largest PPP frame over PPPoA.
constexpr uint32_t eth_max_frame() { return 1524; }
// Connect threads still running.
uint32_t eth_connect_threads();
// At shutdown, before the driver closes: no new attempt starts, running
// discoveries end their waits; waits up to wait_ms for the threads (the
// caller holds no lock). True when none runs any more.
bool eth_connect_stop(uint32_t wait_ms);

// The "-a" diagnostic: a zero-filled scratch record set for autodetect that
// stops at the first device that answers; then the discovery on it (the
// adapter handle, or 0).
void eth_diag_prepare(port *p);
HANDLE eth_discover(port *p);
