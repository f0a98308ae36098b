// PPP frames between the application's asynchronous HDLC-like framing
// (RFC 1662: flag 0x7E, escape 0x7D, ACCM, FCS-16) and the line's bare
// frames: the deframer of the application's byte stream, the collector of
// frames from the line, the framer toward the application, and the frame
// parser that undoes LLC, address/control, protocol-field compression,
// multilink headers and Van Jacobson compression so that later stages see a
// plain IP packet.
//
// Threads: under win_mutex (see ppp/ppp_link.h).
#pragma once

#include "ppp/ppp_link.h"

#include <cstddef>
#include <cstdint>

// Direction codes of a frame: from the line, toward the line, neither; plus
// ppp_dir_generated for frames the program made itself.
enum : uint32_t {
    ppp_dir_rx = 0,
    ppp_dir_tx = 1,
    ppp_dir_none = 2,
    ppp_dir_generated = 4,
};

// Flag bits of a descriptor.
enum : uint32_t {
    ppp_fl_llc = 0x01,
    ppp_fl_no_acfc = 0x02, // address and control fields absent
    ppp_fl_pfc = 0x04,
    ppp_fl_vj = 0x40,
    ppp_fl_mp = 0x80,
    ppp_fl_ip = 0x100,
    ppp_fl_udp = 0x200,
    ppp_fl_tcp = 0x400,
    ppp_fl_icmp = 0x800,
    ppp_ip_allow_short = 0x10000, // ppp_frame_parse_ip: total length may exceed the bytes
};

// One PPP frame or bare IP packet. Views point into the frame (or into the
// link's VJ buffer) and stay within the bytes present.
struct ppp_frame {
    uint8_t *frame;
    uint32_t frame_len;
    uint8_t *cursor;
    uint32_t remaining;
    uint32_t direction;
    uint32_t flags;
    uint32_t protocol;
    uint32_t packet_len, code, ident; // of a control packet, set by the trace decoder
    uint8_t *vj_packet;
    uint32_t vj_len;
    uint8_t *payload;
    uint32_t payload_len;
    uint32_t payload_protocol;
    uint32_t parsed;
    uint8_t drop;
    uint32_t ip_total_len, ip_protocol;
    uint8_t *transport;
    uint32_t transport_len;
    uint8_t udp_valid;
    uint16_t src_port, dst_port;
    uint8_t tcp_valid, icmp_valid;
    const char *error;
};

// The log prefix of a direction code.
const char *ppp_dir_prefix(uint32_t direction);

// Bytes the application wrote: all of them consumed.
uint32_t ppp_deframe(ppp_link *l, const uint8_t *data, uint32_t count);
// A piece of a frame from the line; the frame ends with more_follows false.
void ppp_from_line(ppp_link *l, const uint8_t *data, uint32_t count, bool more_follows);
// One PPP frame into the application's receive ring, framed and escaped.
void ppp_frame_to_app(ppp_link *l, const uint8_t *frame, uint32_t length);

bool ppp_parse_frame(ppp_link *l, uint8_t *frame, uint32_t length, uint32_t direction, ppp_frame *f,
                     bool short_sequence);
void ppp_frame_from_ip(uint8_t *packet, uint32_t length, uint32_t direction, ppp_frame *f);
bool ppp_frame_parse_ip(ppp_frame *f, uint32_t mask);

// Big-endian field helpers.
inline uint16_t ppp_get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t ppp_get32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void ppp_put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void ppp_put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
