// Van Jacobson TCP/IP header decompression (RFC 1144), one state per port
// and direction.
//
// Every field of a compressed packet is read only after its bytes are known
// to be there; a packet that does not fit, names a slot that was never
// filled or grows beyond the output sets the toss flag and is refused, and
// compressed packets are then refused until one names its slot again.
//
// Threads: under win_mutex (see ppp/ppp_link.h).
#pragma once

#include "ppp/ppp_link.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    vj_type_ip = 0x40,
    vj_type_uncompressed = 0x70,
    vj_type_compressed = 0x80,
};

void vj_init(vj_state *s);
// The decompressed IP packet (out, or data itself for type IP) or null;
// out holds ppp_buf_size bytes. *out_len: its length.
uint8_t *vj_uncompress(uint8_t *data, uint32_t length, uint32_t type, vj_state *s, uint8_t *out,
                       uint32_t *out_len);
// The same for a frame's payload of PPP protocol 0x21, 0x2D or 0x2F into the
// link's VJ buffer, with the state of frames from the line or from the
// application.
uint8_t *vj_uncompress_frame(ppp_link *l, uint8_t *data, uint32_t length, uint32_t protocol,
                             bool from_line, uint32_t *out_len);
