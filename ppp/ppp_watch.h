// The PPP link inspector: sees every parsed frame of both directions and
// lets it go on, rewrites it, or drops it and answers it itself. It follows
// the LCP, authentication and IPCP negotiation of both sides without being
// an endpoint: it keeps each side's ACCM, fits the MRUs to an adapter line,
// refuses CCP and header compression beyond 16 slots, appends a realm to the
// PAP user name, learns the local address and DNS servers, computes MTU and
// MSS at login, and hands IP packets to the send path's rewriting.
//
// Threads: under win_mutex; ppp_addr_names (lib/addr_names.h) is changed
// here and read by the log formatter under its own lock.
#pragma once

#include "ppp/ppp_frame.h"

#include <cstdint>

// 0: send the frame on; 1: it was dropped, answered or replaced.
int ppp_inspect(ppp_link *l, ppp_frame *f);
// A frame the program made: logged, then toward the application
// (ppp_dir_rx) or the line (ppp_dir_tx, forced). Only in the data phase.
void ppp_inject(ppp_link *l, uint32_t direction, uint8_t *frame, uint32_t length);
// The negotiation as a frame passes toward the application or the line.
void ppp_track_negotiation(ppp_link *l, const uint8_t *frame, uint32_t length, uint32_t direction);

// Start of each call, connect, end of the call.
void ppp_reset(ppp_link *l);
void ppp_link_defaults(ppp_link *l);
void ppp_release(ppp_link *l);
// Clears the deframer unless the receive ring is blocked.
void ppp_clear_rx(ppp_link *l);

// Builds FF 03, the protocol, then a control packet (code, identifier,
// length) with data into out (room for ppp_buf_size + 8 bytes): its length.
uint32_t ppp_build_control(uint8_t *out, uint32_t protocol, uint8_t code, uint8_t ident, const uint8_t *data,
                           uint32_t data_len);
