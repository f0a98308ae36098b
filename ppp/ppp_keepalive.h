// The PPP keep-alive: LCP Echo-Requests of the program's own toward the
// line once the link is up, local answers to both sides' Echo-Requests, the
// end of a call whose line peer stops answering, and the program's own ICMP
// echo requests.
//
// Threads: under win_mutex (the 55 ms port timer, the thread that delivered
// the frame).
#pragma once

#include "ppp/ppp_link.h"

#include <cstdint>

// At login: starts when S83 >= 2.
void ppp_keepalive_start(ppp_link *l);
// One step, when echo_timer has run down.
void ppp_echo_keepalive(ppp_link *l);
// An LCP Echo-Request or Echo-Reply (the packet after the protocol field).
void ppp_echo_answer(ppp_link *l, const uint8_t *packet, uint32_t length, uint32_t direction);
// One ICMP echo request toward the line (destination in host order).
void ppp_ping(ppp_link *l, uint32_t size, uint8_t ttl, uint32_t destination, uint16_t sequence);
