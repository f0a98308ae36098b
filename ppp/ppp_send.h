// IP rewriting and the line send path: TCP MSS clamping and time-stamp
// removal, IP fragmentation to the link MTU, TCP resets and ICMP errors for
// refused packets, and the one send path toward the line that checks the
// transmit ring and window, lets urgent frames overtake and keeps the rest
// in the port's queue.
//
// A queued packet owns its copy of the bytes (shared by handles); the
// caller's buffer may be reused at once.
//
// Threads: under win_mutex.
#pragma once

#include "ppp/ppp_frame.h"

#include <cstdint>

// Sends, queues or discards the frame; true.
bool ppp_to_line(ppp_link *l, ppp_frame *f, bool forced);
void ppp_queue_flush(ppp_link *l);
void ppp_queue_clear(ppp_link *l);
// 1 when a block of n bytes fits the transmit ring now.
int en_block(ppp_link *l, uint32_t n, bool report);

void ppp_mss_clamp(ppp_link *l, ppp_frame *f);
// 0: send unchanged; 1: handled here.
int ppp_fragment(ppp_link *l, ppp_frame *f);
// ip points at an IP header inside a frame buffer with 32 bytes of room
// before the end of what the buffer holds beyond the packet's header + 8.
void ppp_icmp_error(ppp_link *l, const uint8_t *ip, uint32_t ip_len, uint8_t type, uint8_t code, uint32_t extra);
void ppp_tcp_reset(ppp_link *l, ppp_frame *f);

bool ppp_is_urgent(ppp_link *l, ppp_frame *f);
bool ppp_is_activity(ppp_link *l, ppp_frame *f);

