// Van Jacobson decompression (see ppp/vj.h).
#include "ppp/vj.h"

#include "lib/checksum.h"
#include "ppp/ppp_frame.h"

#include <cstring>

namespace {

// Rebuilds full TCP/IP headers from packets that carry only what changed since the previous one.
// An uncompressed packet fills one of 16 slots with its header; a compressed one applies its
// deltas to the header of the named slot, or of the last slot used, and saves the result for its
// successor. Slots are therefore usable only after an uncompressed packet filled them, and packets
// must arrive in order. A refused packet sets the toss flag, which holds until a packet names its
// slot.
constexpr uint8_t ch_c = 0x40, ch_i = 0x20, ch_p = 0x10, ch_s = 0x08, ch_a = 0x04, ch_w = 0x02,
                  ch_u = 0x01;
constexpr uint8_t special_i = 0x0B, special_d = 0x0F, specials = 0x0F;

// A bounded reader over the compressed header.
struct reader {
    const uint8_t *p, *end;
    bool ok = true;
    // Past the end this yields 0 and clears ok for good, so a caller may do several reads and test
    // ok once afterwards.
    uint32_t byte()
    {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    uint32_t word()
    {
        uint32_t hi = byte();
        return hi << 8 | byte();
    }
    // One byte 1..255, or 0 and two bytes.
    uint32_t delta()
    {
        uint32_t b = byte();
        // A zero from an exhausted reader must not be taken for the zero that announces a two-byte
        // value.
        return b || !ok ? b : word();
    }
};

void add16(uint8_t *field, uint32_t d) { ppp_put16(field, ppp_get16(field) + d); }
void add32(uint8_t *field, uint32_t d) { ppp_put32(field, ppp_get32(field) + d); }

uint8_t *toss(vj_state *s)
{
    s->flags |= 1;
    return nullptr;
}

} // namespace

void vj_init(vj_state *s)
{
    memset(s, 0, sizeof *s);
    for (uint8_t i = 0; i < 16; ++i)
        s->rx[i].id = i;
    // 255 is no slot, so a compressed packet without a slot number is refused until some packet
    // has named one.
    s->last_recv = s->last_sent = 255;
}

uint8_t *vj_uncompress(uint8_t *data, uint32_t length, uint32_t type, vj_state *s, uint8_t *out,
                       uint32_t *out_len)
{
    if (type == vj_type_ip) {
        *out_len = length;
        return data;
    }
    if (type == vj_type_uncompressed) {
        if (length < 20 || length > ppp_buf_size)
            return toss(s);
        uint32_t slot = data[9];
        if (slot >= 16)
            return toss(s);
        uint32_t ip_hl = (data[0] & 0x0F) * 4u;
        if (ip_hl < 20 || length < ip_hl + 20)
            return toss(s);
        uint32_t tcp_hl = (data[ip_hl + 12] >> 4) * 4u;
        uint32_t hlen = ip_hl + tcp_hl;
        if (tcp_hl < 20 || hlen > length || hlen > sizeof s->rx[0].hdr)
            return toss(s);
        s->last_recv = uint8_t(slot);
        s->flags &= ~1u;
        memcpy(out, data, length);
        // Byte 9 of the IP header carried the slot number; 6 is the TCP protocol number that
        // belongs there.
        out[9] = 6;
        vj_slot &cs = s->rx[slot];
        memcpy(cs.hdr, out, hlen);
        // The saved header keeps a zero IP checksum, so the checksum of each rebuilt header is
        // computed over a cleared field.
        cs.hdr[10] = cs.hdr[11] = 0;
        cs.hdr_len = uint16_t(hlen);
        *out_len = length;
        return out;
    }
    if (type != vj_type_compressed)
        return nullptr;
    reader r{data, data + length};
    uint32_t changes = r.byte();
    if (!r.ok)
        return toss(s);
    if (changes & ch_c) {
        uint32_t slot = r.byte();
        if (!r.ok || slot >= 16)
            return toss(s);
        s->flags &= ~1u;
        s->last_recv = uint8_t(slot);
    } else if (s->flags & 1) {
        return nullptr;
    }
    if (s->last_recv >= 16 || !s->rx[s->last_recv].hdr_len)
        return toss(s);
    vj_slot &cs = s->rx[s->last_recv];
    // Work on a copy: a packet refused half-way leaves the slot as it was.
    uint8_t h[sizeof cs.hdr];
    uint32_t hlen = cs.hdr_len;
    memcpy(h, cs.hdr, hlen);
    uint8_t *th = h + (h[0] & 0x0F) * 4u;
    uint32_t sum = r.word();
    if (!r.ok)
        return toss(s);
    ppp_put16(th + 16, sum);
    if (changes & ch_p)
        th[13] |= 0x08;
    else
        th[13] &= uint8_t(~0x08);
    // The payload size of the previous packet: a saved total length of 552 with a 40-byte header
    // gives 512. special_i advances both acknowledgment and sequence number by it, special_d the
    // sequence number alone.
    uint32_t last_data = ppp_get16(h + 2) - hlen;
    switch (changes & specials) {
    case special_i:
        add32(th + 8, last_data);
        add32(th + 4, last_data);
        break;
    case special_d:
        add32(th + 4, last_data);
        break;
    default:
        // The deltas lie in the packet in this order: urgent, window, acknowledgment, sequence,
        // then IP ID. Swapping two reads would put values in the wrong fields.
        if (changes & ch_u) {
            th[13] |= 0x20;
            ppp_put16(th + 18, r.delta());
        } else {
            th[13] &= uint8_t(~0x20);
        }
        if (changes & ch_w)
            add16(th + 14, r.delta());
        if (changes & ch_a)
            add32(th + 8, r.delta());
        if (changes & ch_s)
            add32(th + 4, r.delta());
        break;
    }
    if (changes & ch_i)
        add16(h + 4, r.delta());
    else
        add16(h + 4, 1);
    if (!r.ok)
        return toss(s);
    uint32_t data_len = uint32_t(r.end - r.p);
    if (hlen + data_len > ppp_buf_size)
        return toss(s);
    // Set before the header is saved, because the next packet derives its last_data from this
    // length.
    ppp_put16(h + 2, hlen + data_len);
    memcpy(cs.hdr, h, hlen);
    memcpy(out, h, hlen);
    memmove(out + hlen, r.p, data_len);
    uint32_t ip_hl = (out[0] & 0x0F) * 4u;
    inet_checksum_store(out, ip_hl, out + 10);
    *out_len = hlen + data_len;
    return out;
}

uint8_t *vj_uncompress_frame(ppp_link *l, uint8_t *data, uint32_t length, uint32_t protocol,
                             bool from_line, uint32_t *out_len)
{
    uint32_t type = protocol == 0x21 ? vj_type_ip
                    : protocol == 0x2D ? vj_type_compressed
                    : protocol == 0x2F ? uint32_t(vj_type_uncompressed)
                                       : 0u;
    // Other protocols become type 0 and give null without touching the state. Both directions
    // share one output buffer, so a result there lasts only until the next packet is decompressed.
    return vj_uncompress(data, length, type, from_line ? &l->vj_line : &l->vj_app, l->vj_buf, out_len);
}
