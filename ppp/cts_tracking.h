// What traffic shaping follows of the traffic itself: ICMP echoes (matched
// to their replies and time-exceeded messages, for the delay probes and the
// line calibration's statistics) and TCP connections.
//
// Every TCP connection is tracked from its SYN: the [tcpip] limits (tracked
// connections, incoming half-open ones), resets checked against the
// windows, the advertised windows rewritten (WindowByDelay, taming), and
// long uploads teach the transmit bounds when they close. Early segments
// are kept, at most 32 a direction and only within the granted window.
//
// Threads: under win_mutex.
#pragma once

#include "ppp/cts_state.h"

struct ppp_frame;

// One ICMP message (valid header) in either direction; may set the frame's
// drop flag (the answer to a delay probe is not passed on).
void cts_on_icmp(cts_state *c, ppp_frame *f);
// One TCP segment with its key; may set the frame's refusal text
// ("connection non-active", "connections exhausted", "syn-flood
// protection", "invalid RST").
void cts_tcp_segment(cts_state *c, const cts_key &key, ppp_frame *f, uint64_t now);
// The frame's error text is a refusal of the tracking.
bool cts_refused(const ppp_frame *f);
// Marks the connection closed; with learn a long upload may raise the
// transmit bounds.
void cts_conn_close(cts_state *c, cts_conn &k, bool learn, uint64_t now);
// Kind 1 established, 2 synchronised, 3 not both acknowledged, 4 the remote
// side sent a SYN and we did not; any other kind: tracked at all.
bool cts_conn_query(cts_state *c, uint32_t local, uint32_t remote, uint16_t lport, uint16_t rport, uint32_t kind);
// A linear search; a port of 0 matches any.
bool cts_conn_exists(cts_state *c, uint32_t local, uint32_t remote, uint16_t lport, uint16_t rport,
                     bool established_only);
// A refused frame of an attempt nobody answered: its connection goes.
void cts_forget_unanswered(cts_state *c, ppp_frame *f);
// Connections the remote side opened that are not acknowledged both ways.
uint32_t cts_count_half_open(const cts_state *c);
// Expired connections removed (with not_established_too every connection
// not established): the number kept.
uint32_t cts_kill_idle(cts_state *c, uint64_t now, bool not_established_too);
// Every connection and echo record removed.
void cts_drop_all(cts_state *c);
// Echo records older than 7000 ms removed.
void cts_purge_pings(cts_state *c);

bool cts_conn_established(const cts_conn &k);
uint32_t cts_conn_mss(const cts_conn &k);
// A window capped to what WindowByDelay allows at the rate.
uint32_t cts_window_by_delay(const cts_state *c, uint32_t window, uint32_t rate, uint32_t mss);
