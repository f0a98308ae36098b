// The PPP data path on a port: the link of ppp/ppp_link.h with its port side
// (registers, rings, the trace log, the disconnect), and the points where
// the call path hands over to it.
//
// Threads: under win_mutex (driver thread, CAPI thread, port timer).
#pragma once

#include "ppp/ppp_stats.h"

#include <cstdint>

struct port;
struct ppp_link;

// With the port's rings at open (PPP inspection available); at teardown.
void ppp_port_create(port *p);
void ppp_port_destroy(port *p);
ppp_link *ppp_link_of(const port *p);

// PPP inspection runs on the port's call.
bool ppp_runs(const port *p);
// The call's PPP authentication has passed (PAP Ack or CHAP Success seen).
bool ppp_port_auth_done(const port *p);

// The connection is up: the inspection mode of the call from S75 (bit 0 on,
// bits 0 and 1 in LLC encapsulation), the link state reset and set for the
// connection.
void ppp_port_connected(port *p);
// The call ended (the port is reset after it).
void ppp_port_disconnected(port *p);
// The inspection mode of the call is cleared with the port's call state.
void ppp_port_reset(port *p);

// Application bytes (outside command mode): all consumed.
uint32_t ppp_port_app_data(port *p, const uint8_t *data, uint32_t length);
// A received block of the line.
void ppp_port_from_line(port *p, const uint8_t *data, uint32_t length, bool more_follows);
// The transmit ring was purged: the deframer starts a new frame.
void ppp_port_clear_rx(port *p);
// Transmit room freed: the queue goes on.
void ppp_port_tx_room(port *p);
// The port timer's elapsed ticks for the keep-alive.
void ppp_port_ticks(port *p, uint32_t ticks);

// The PPP link state the monitor shows (4 network layer up, 3 a keep-alive
// request unanswered), 0 without a connected call with inspection.
uint32_t ppp_port_state(const port *p);
// The line calibration's progress text (at most 16 characters kept).
void ppp_port_set_calib_text(port *p, const wchar_t *text);

// The link's counters for the ATI7 page; whether PPP inspection runs (the
// same as ppp_runs).
ppp_counters ppp_counters_of(const port *p);
bool ppp_connection_runs(const port *p);

// The port's traffic-shaping state, or null (no PPP inspection).
struct cts_state;
cts_state *cts_of(const port *p);
// The peer's name the port shows until its connect (the shaping state's
// name text): "none" while a call is set up, "No CAPI" or "No Ethernet"
// when one could not start.
void ppp_port_peer_name(port *p, const char *text);
// The 10 ms shaping tick: cts_timer_all on the time base's now, forced.
void cts_timer();
// The shaping timer of every connected port that carries its own call in
// its data phase with PPP inspection; a run that is not forced within 5 ms
// of the last one is skipped (false).
bool cts_timer_all(uint64_t now, bool forced);
// True when cts_timer_all has a port to serve (the 10 ms tick runs only
// then).
bool cts_timer_wanted();
// The shaping settings loaded again on every open, connected port with a
// PPP link up. True.
bool cts_reload_all();
// The line calibration's statistics request on a port (see
// ppp/cts_state.h), under win_mutex: 0, or 1 for a port without a
// shaping state.
uint32_t cts_calib_stats(port *p, uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out);

// At start-up ([Zorv] HandleTSopt, [Zorv] DefaultRealm; the transmit burst)
// and shutdown (the address names).
void ppp_init(bool handle_ts_opt);
void ppp_addr_list_free();
