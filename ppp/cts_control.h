// Traffic shaping control: every frame that passes a port is measured
// (cts_on_frame), the transmit direction is paced by a token bucket in
// front of the port's send queue, urgent frames bypass it, small probes
// measure the line delay while the line is busy, and the measured delay
// lowers the transmit rate (a delay the upstream caused) or tames the
// receive windows of saturated TCP downloads.
//
// Threads: under win_mutex: the 10 ms tick (timer-service thread), the
// driver and CAPI threads (frames), the calibration worker's requests.
#pragma once

#include "ppp/cts_state.h"

#include <cstdint>

struct ppp_frame;

// The probe target: an address beyond any provider's network; the probes'
// hop limit lets only the first XHops routers answer.
constexpr uint32_t cts_probe_target = 0xC0000201; // 192.0.2.1

// A frame from the line, or one that goes to the line now.
void cts_on_frame(cts_state *c, ppp_frame *f);
// A queued frame as it leaves: its raw PPP bytes. True when the connection
// tracking refused it.
bool cts_account_raw(cts_state *c, const uint8_t *bytes, uint32_t n);
// An outgoing frame that passes the send queue (asked only while tx_on).
bool cts_is_fast_out(cts_state *c, ppp_frame *f);
void cts_tx_refill(cts_state *c);
// True when the frame may go now: always without transmit shaping or while
// calibrating.
bool cts_tx_permitted(cts_state *c);
void cts_flush_queue(cts_state *c);
// The per-port part of the 10 ms tick.
void cts_port_timer(cts_state *c, uint64_t now);
// The call ended: learned values saved, probes and meters cleared.
void cts_on_disconnect(cts_state *c);
void cts_probe_timer(cts_state *c, uint64_t now);
void cts_send_probe(cts_state *c, uint32_t target, uint32_t hops);
void cts_probe_sent(cts_state *c, uint16_t ident, uint16_t seq);
bool cts_probe_answer(cts_state *c, uint16_t ident, uint16_t seq);
// One answered probe's delay in microseconds.
void cts_adjust(cts_state *c, uint32_t delay);
