// The trace decoder of PPP frames: one readable line per frame in the trace
// log (IP one-liners with addresses, ports and TCP flags; LCP, IPCP and CCP
// packets with their options; PAP and CHAP with the user name, never the
// password), followed by a hex dump where that helps.
//
// It also stores the length field, code and identifier of a control packet
// into the frame's descriptor, which the inspector reads, and it keeps the
// multilink short-sequence flags of an acknowledged LCP request: so it runs
// for every frame, traced or not. Bytes from the line or the application
// reach the log only as printable characters.
//
// Threads: under win_mutex; the names returned by the *_name functions live
// in shared buffers until the next call.
#pragma once

#include "ppp/ppp_frame.h"

#include <cstdint>

void ppp_log_frame(ppp_link *l, ppp_frame *f);

const char *ppp_protocol_name(uint32_t protocol);
const char *cp_code_name(uint32_t code);
// message: the ICMP message (its identifier is read for echo texts).
const char *icmp_name(uint32_t type, uint32_t code, const uint8_t *message, uint32_t length);

// Flips "rx: "/"tx: " at the end of the link's log prefix between upper and
// lower case.
void ppp_prefix_toggle_case(ppp_link *l);
