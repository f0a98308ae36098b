// What traffic shaping follows of the traffic itself: ICMP echoes (matched
// to their replies and time-exceeded messages, for the delay probes and the
// line calibration's statistics) and TCP connections.
//
// The TCP tracking keeps no connections yet: cts_tcp_segment leaves every
// segment alone, so no window is tamed, and the FastOut rule for young
// connections never applies.
//
// Threads: under win_mutex.
#pragma once

#include "ppp/cts_state.h"

struct ppp_frame;

// One ICMP message (valid header) in either direction; may set the frame's
// drop flag (the answer to a delay probe is not passed on).
void cts_on_icmp(cts_state *c, ppp_frame *f);
// One TCP segment with its key; may set the frame's refusal text.
void cts_tcp_segment(cts_state *c, const cts_key &key, ppp_frame *f, uint64_t now);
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
