// The ATM parameters of CAPI messages (see capi/capi_atm.h).
#include "capi/capi_atm.h"

#include "capi/capi_codec.h"

namespace {

// Bytes the B2 protocols 0-13 add to a block.
const uint8_t overhead_by_b2[14] = {3, 0, 0, 4, 0, 0, 0, 0, 3, 6, 6, 0, 4, 4};
// B1 by AAL type 0-5.
const uint8_t b1_by_aal[6] = {13, 10, 11, 12, 12, 13};
// The CBR rates of Q.2931 in 1000 bytes/s, and their codes.
const uint16_t cbr_rates[10] = {8, 193, 789, 4008, 5592, 12216, 256, 1056, 4296, 17408};
// Runs parallel to cbr_rates, so both tables must change together: rate 193 at index 1 has code 4.
// capi_atm_cbr_rate loops over exactly ten entries.
const uint8_t cbr_codes[10] = {1, 4, 5, 6, 7, 8, 16, 17, 18, 19};
// The layer-3 bytes of the TR 9577 form (PPP over the connection).
const uint8_t tr9577[8] = {207, 0, 0, 0, 0, 207, 0, 0};

// Absolute difference without unsigned wrap-around, capped at 32 bits. Two distances beyond the
// cap compare as equal, so neither counts as nearer.
uint32_t distance(uint64_t a, uint64_t b)
{
    uint64_t d = a > b ? a - b : b - a;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
}

// Writes an identifier and a three-byte value, high byte first; bits 24-31 of the value are
// dropped.
void be24(capi_writer &w, uint8_t id, uint32_t v)
{
    w.u8(id);
    w.u8(uint8_t(v >> 16));
    w.u8(uint8_t(v >> 8));
    w.u8(uint8_t(v));
}

void be16(capi_writer &w, uint8_t id, uint32_t v)
{
    w.u8(id);
    w.u8(uint8_t(v >> 8));
    w.u8(uint8_t(v));
}

uint32_t backward_pcr(const capi_atm_setup &s)
{
    return s.pcr_bwd ? s.pcr_bwd : s.pcr_fwd;
}

// One structure of a run: its content, or false when it does not fit.
bool next_struct(const uint8_t *&pos, const uint8_t *end, capi_atm_span &out)
{
    // Also ends the walk for a default span, whose null data gives equal null pointers here.
    if (pos >= end)
        return false;
    size_t n = *pos;
    size_t head = 1;
    // A first byte of 0xFF announces a 16-bit length, low byte first: FF 2C 01 is a 300-byte
    // structure with a 3-byte head.
    if (n == 0xFF) {
        if (end - pos < 3)
            return false;
        n = size_t(pos[1]) | size_t(pos[2]) << 8;
        head = 3;
    }
    // Compares with the bytes left instead of forming a pointer past the end. The cursor moves
    // only on success, so a failed call leaves pos where it was.
    if (size_t(end - pos) < head + n)
        return false;
    out.data = pos + head;
    out.size = n;
    pos += head + n;
    return true;
}

// Values inside the ATM elements are big-endian, unlike the structure lengths in next_struct. At
// most four bytes fit the result.
uint32_t get_be(const uint8_t *p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// The rate of a traffic descriptor (0 when it names no peak cell rate).
uint32_t traffic_rate(capi_atm_span td)
{
    uint32_t pcr[4] = {}; // 0x82-0x85
    bool have[4] = {};
    size_t i = 0;
    while (i < td.size) {
        uint8_t id = td.data[i];
        size_t len;
        // len includes the identifier byte. An unknown identifier ends the walk, since its length
        // and so the next element's start cannot be known; rates found before it still count.
        if (id == 0xBE)
            len = 1;
        else if (id == 0xBF)
            len = 2;
        else if ((id >= 0x82 && id <= 0x85) || id == 0x88 || id == 0x89 || (id >= 0x90 && id <= 0x93) ||
                 id == 0xA0 || id == 0xA1 || id == 0xB0 || id == 0xB1)
            len = 4;
        else
            break;
        // A truncated last element is dropped, which also guarantees the three value bytes that
        // get_be reads below.
        if (td.size - i < len)
            break;
        if (id >= 0x82 && id <= 0x85) {
            pcr[id - 0x82] = get_be(td.data + i + 1, 3);
            have[id - 0x82] = true;
        }
        i += len;
    }
    auto mean = [&](int a, int b) -> uint32_t {
        if (have[a] && have[b])
            return uint32_t((uint64_t(pcr[a]) + pcr[b]) / 2);
        return have[a] ? pcr[a] : have[b] ? pcr[b] : 0;
    };
    // 0x82 and 0x84 are the forward pair, 0x83 and 0x85 the backward one. Where both of a pair
    // came, their average counts, otherwise the one present.
    uint32_t fwd = mean(0, 2), bwd = mean(1, 3);
    // The smaller direction decides, but a zero direction counts as not given and leaves the other
    // one.
    uint32_t cells = fwd && bwd ? (fwd < bwd ? fwd : bwd) : (fwd ? fwd : bwd);
    if (!cells)
        return 0;
    // A cell carries 48 payload bytes, 384 bits, so 1000 cells/s give 384000. The cap begins at
    // 0xAAAAAA, as in capi_atm_rate; from 0xAAAAAB on the product would overflow 32 bits.
    return cells >= 0xAAAAAA ? 0xFFFFFFFFu : cells * 384;
}

// B2, B3 and the PPP mode of a broadband low-layer information.
void read_lli(capi_atm_span e, capi_atm_eval &out)
{
    size_t i = 0;
    while (i < e.size) {
        uint8_t o = e.data[i];
        // Each group's first octet holds the layer in bits 5-6 and the protocol in bits 0-4: 0xCC
        // is layer 2, protocol 12. Groups of another layer, such as the leading 0xA0, are passed
        // over.
        unsigned layer = (o >> 5) & 3;
        unsigned proto = o & 31;
        // The octets of this layer: up to the one with bit 8 set.
        size_t j = i;
        while (j < e.size && !(e.data[j] & 0x80))
            ++j;
        // Always beyond i, so the loop ends even when no octet has bit 8 set.
        size_t next = j < e.size ? j + 1 : e.size;
        uint8_t follow = i + 1 < e.size ? e.data[i + 1] : 0;
        if (layer == 2) {
            // Counterpart of the 0xCC that capi_atm_lli_element writes for B2 1 with bit 1 of S75
            // set.
            if (proto == 12) {
                out.ppp_mode = 2;
                out.b2 = 1;
                out.b3 = 0;
            } else if (proto == 13 || proto == 17) {
                out.b2 = 0;
            } else if (proto == 16) {
                // User specified: the protocol in the next octet.
                out.b2 = follow & 63;
                // The 0xD0 octet has bit 8 set itself, so the scan above stops on it. Without this
                // skip its protocol octet would be read as a new group: B2 12 is sent as D0 CC,
                // and the CC would turn on PPP mode 2.
                next = i + 2 < e.size ? i + 2 : e.size;
            }
        } else if (layer == 3) {
            if (proto == 6) {
                out.b3 = 3;
            } else if (proto == 7) {
                out.b3 = 2;
            } else if (proto == 10) {
                out.b3 = 1;
            } else if (proto == 11) {
                // Replaces what a layer-2 group may have set before, and the PPP mode below
                // likewise replaces a 2 with a 1.
                out.b2 = 1;
                out.b3 = 0;
                // The TR 9577 form names PPP by its NLPID in octet 2 or 7.
                if ((i + 1 < e.size && e.data[i + 1] == 207) || (i + 6 < e.size && e.data[i + 6] == 207))
                    out.ppp_mode = 1;
            } else if (proto == 16) {
                // The mask takes off the 0xC0 that capi_atm_lli_element puts on the protocol
                // octet.
                out.b3 = follow & 63;
            } else {
                // An unrecognised layer-3 protocol still counts as naming B3 0, so b3 does not
                // stay at -1 and the registers do not fill it in.
                out.b3 = 0;
            }
            // The layer-3 octets run to the end of the element (TR 9577
            // bytes carry no extension bits).
            break;
        }
        i = next;
    }
}

} // namespace

uint32_t capi_atm_overhead(uint32_t b2, uint32_t length)
{
    // An unknown B2 adds nothing, and the test keeps the table index in range.
    if (b2 >= 14)
        return 0;
    // With B2 13 a length of 1502 adds 4 + (1502 & 3) = 6 bytes.
    return overhead_by_b2[b2] + (b2 == 13 ? (length & 3) : 0);
}

uint32_t capi_atm_rate(uint32_t pcr_fwd, uint32_t pcr_bwd)
{
    // Without this an unset backward rate would win as the smaller one: 1000 forward and 0
    // backward must give 384000, not 0.
    uint32_t bwd = pcr_bwd ? pcr_bwd : pcr_fwd;
    uint32_t cells = pcr_fwd < bwd ? pcr_fwd : bwd;
    return cells > 0xAAAAA9 ? 0xFFFFFFFFu : cells * 384;
}

capi_atm_cbr capi_atm_cbr_rate(uint32_t pcr_fwd)
{
    // Bytes per second, computed in 64 bits because the product can exceed 32. The division rounds
    // down: 171 cells/s give 7999.
    uint64_t r = uint64_t(pcr_fwd) * 4678 / 100;
    size_t nearest = 0;
    for (size_t i = 0; i < 10; ++i) {
        // Tests r + 1 because the rounding above leaves an exact rate one short: 171 cells/s give
        // 7999, which matches 8 * 1000 and returns code 1.
        if (uint64_t(cbr_rates[i]) * 1000 == r + 1)
            return {cbr_codes[i], 0};
        if (distance(uint64_t(cbr_rates[i]) * 1000, r) < distance(uint64_t(cbr_rates[nearest]) * 1000, r))
            nearest = i;
    }
    uint32_t best = distance(uint64_t(cbr_rates[nearest]) * 1000, r);
    // Low rates are tried as multiples of 1000 bytes/s: 64 cells/s give r = 2993 and n = 3, only 7
    // away, so the result is 0x41 with multiplier 3. The multiple must be strictly nearer, so a
    // table code wins a tie.
    if (r < 7000) {
        uint64_t n = (r + 501) / 1000;
        if (n >= 1 && distance(n * 1000, r) < best)
            return {0x41, uint16_t(n)};
    } else {
        uint64_t n = (r + 4001) / 8000;
        // A single 8000 is already the table's first entry, hence n from 2; the upper bound is
        // what the 16-bit multiplier holds. 342 cells/s give r = 15998 and n = 2.
        if (n >= 2 && n <= 0xFFFF && distance(n * 8000, r) < best)
            return {0x40, uint16_t(n)};
    }
    return {cbr_codes[nearest], 0};
}

void capi_atm_aal_element(capi_writer &w, const capi_atm_setup &s)
{
    size_t at = w.open();
    // Must come before the plain b1 == 10 branch: subtype 255 turns B1 10 into AAL type 0 instead
    // of type 1. The types written here map back to the same B1 through b1_by_aal; another B1
    // leaves the structure empty.
    if (s.b1 == 10 && s.aal1_subtype == 255) {
        w.u8(0);
    } else if (s.b1 == 11) {
        w.u8(2);
    } else if (s.b1 == 10) {
        w.u8(1);
        w.u8(0x85);
        w.u8(s.aal1_subtype);
        capi_atm_cbr cbr = capi_atm_cbr_rate(s.pcr_fwd);
        w.u8(0x86);
        w.u8(cbr.code);
        if (cbr.code == 0x40 || cbr.code == 0x41)
            be16(w, 0x87, cbr.multiplier);
        // Fields that are zero are left out. Options 0x16 write clock recovery 2, error correction
        // 1 and the block size element.
        if (s.aal_options & 3) {
            w.u8(0x88);
            w.u8(s.aal_options & 3);
        }
        if ((s.aal_options >> 2) & 3) {
            w.u8(0x89);
            w.u8((s.aal_options >> 2) & 3);
        }
        if (s.aal_options & 0x10)
            be16(w, 0x8A, s.block_max + capi_atm_overhead(s.b2, s.block_max));
        if (s.partial_fill) {
            w.u8(0x8B);
            w.u8(s.partial_fill);
        }
    } else if (s.b1 == 12 || s.b1 == 13) {
        // The announced size covers the B2 bytes too: 2048 with B2 0 gives 2051.
        // capi_atm_shrunk_block takes them off again on the receiving side.
        uint32_t size = s.block_max + capi_atm_overhead(s.b2, s.block_max);
        w.u8(s.b1 == 12 ? 3 : 5);
        be16(w, 0x8C, size);
        be16(w, 0x81, size);
    }
    w.close(at);
}

void capi_atm_traffic_element(capi_writer &w, const capi_atm_setup &s)
{
    size_t at = w.open();
    be24(w, 0x84, s.pcr_fwd);
    be24(w, 0x85, backward_pcr(s));
    unsigned cap = s.capability & 31;
    if (s.bearer_class == 3 || s.bearer_class == 16) {
        if (cap == 0) {
            // The forward value alone switches the pair on; a backward rate without a forward one
            // is not sent.
            if (s.further[0]) {
                be24(w, 0x92, s.further[0]);
                be24(w, 0x93, s.further[1]);
            }
            // This identifier stands alone without a value, which is why traffic_rate gives it
            // length 1.
            w.u8(0xBE);
        } else if (cap == 9 || cap == 10) {
            if (s.further[0]) {
                be24(w, 0x90, s.further[0]);
                be24(w, 0x91, s.further[1]);
                be24(w, 0xB0, s.further[2]);
                be24(w, 0xB1, s.further[3]);
            }
            w.u8(0xBF);
            w.u8(0);
        } else if (s.bearer_class == 16 && cap == 12) {
            // Unlike the cases above, both rates are written here even when they are zero.
            be24(w, 0x92, s.further[0]);
            be24(w, 0x93, s.further[1]);
        }
    }
    w.close(at);
}

void capi_atm_bearer_element(capi_writer &w, const capi_atm_setup &s)
{
    // Octet 7: susceptibility to clipping (bits 6-5) and the user-plane
    // connection configuration (bits 2-1).
    uint8_t last = uint8_t(0x80 | (s.capability & 0x20) | ((s.capability >> 6) & 1));
    size_t at = w.open();
    // Bit 8 marks the last octet of a group. Class 16 leaves it clear because the capability octet
    // follows; the other classes set it and send no capability.
    if (s.bearer_class == 16) {
        w.u8(16);
        w.u8(uint8_t((s.capability & 31) | 0x80));
    } else {
        w.u8(uint8_t(s.bearer_class | 0x80));
    }
    // For capability 0x6A, clipping and point-to-multipoint both set, this octet is 0xA1.
    w.u8(last);
    w.close(at);
}

void capi_atm_lli_element(capi_writer &w, const capi_atm_setup &s)
{
    // B2 13 with B3 0 is what an accepting port assumes for B1 13 when nothing is named and S76 is
    // not 1 (see capi_atm_eval_ind), so that combination needs no element.
    if (!(s.l3_len || s.b2 != 13 || s.b3 != 0)) {
        w.empty();
        return;
    }
    size_t at = w.open();
    w.u8(0xA0);
    if ((s.s75 & 2) && s.b2 == 1) {
        w.u8(0xCC);
    } else if (s.b2) {
        w.u8(0xD0);
        w.u8(uint8_t(s.b2 | 0xC0));
    } else {
        w.u8(0xD1);
    }
    // The fixed PPP bytes take precedence over the port's own layer-3 bytes. read_lli finds the
    // 207 in them and reports PPP mode 1.
    if ((s.s75 & 3) == 1) {
        w.u8(0x6B);
        w.bytes(tr9577, sizeof tr9577);
    } else if (s.l3_len) {
        w.u8(0x6B);
        // The length is a free byte, so it is held to the eight bytes the l3 array has.
        w.bytes(s.l3, s.l3_len > 8 ? 8 : s.l3_len);
    } else if (s.b3 == 1) {
        w.u8(0xEA);
    } else if (s.b3 == 2 || s.b3 == 3) {
        w.u8(s.b3 == 2 ? 0x67 : 0x66);
        w.u8(s.s36 == 8 ? 0x20 : 0x40);
        // The default packet size: the exponent whose power of two is
        // nearest to S28, the lower one on a tie.
        unsigned best = 4;
        // Only exponents 4 to 12 are possible: S28 of 0 gives 4, 192 lies midway between 128 and
        // 256 and gives 7, and 5000 gives 12.
        for (unsigned e = 5; e <= 12; ++e)
            if (distance(1u << e, s.s28) < distance(1u << best, s.s28))
                best = e;
        w.u8(uint8_t(best));
        w.u8(uint8_t(s.s37));
    } else {
        w.u8(0x70);
        w.u8(uint8_t(s.b3 | 0xC0));
    }
    w.close(at);
}

void capi_atm_qos_element(capi_writer &w, const capi_atm_setup &s)
{
    // An empty structure still fills the slot, so the parts after it keep their position in the
    // connect parameters.
    if (!s.qos) {
        w.empty();
        return;
    }
    size_t at = w.open();
    w.u8(1);
    w.u8(0);
    w.u8(0);
    w.u8(3);
    w.u8(uint8_t(s.qos >> 8));
    w.u8(uint8_t(s.qos));
    w.close(at);
}

void capi_atm_alert_part(capi_writer &w)
{
    // A length byte written by hand: it covers the first two empty structures, one byte each, and
    // the third stands outside.
    w.u8(2);
    w.empty();
    w.empty();
    w.empty();
}

bool capi_atm_conn_id(capi_writer &w, uint32_t conn_id, uint16_t vpi, uint16_t vci, const uint8_t *uu,
                      size_t uu_len, uint8_t uu_protocol)
{
    unsigned mode = conn_id & 0xFFFF;
    // Tested before anything is opened, so a refused mode leaves the writer as it was.
    if (mode != 1 && mode != 2)
        return false;
    size_t add = w.open();
    size_t bci = w.open();
    if (mode == 2) {
        w.u16(4);
        // Connection identifier 0x10002 is mode 2 with this word set to 1.
        w.u16(uint16_t((conn_id >> 16) & 1));
        w.u16(vpi);
        w.u16(vci);
    } else {
        w.u16(5);
        w.u8(5);
        // Bit 17 becomes 8 and bit 18 becomes 1: identifier 0x20001 is mode 1 with 0x88 here.
        w.u8(uint8_t(0x80 | ((conn_id & (1u << 17)) ? 8 : 0) | ((conn_id & (1u << 18)) ? 1 : 0)));
        w.u8(uint8_t(vpi >> 8));
        w.u8(uint8_t(vpi));
        w.u8(uint8_t(vci >> 8));
        w.u8(uint8_t(vci));
    }
    w.close(bci);
    w.empty(); // keypad
    if (uu_len) {
        size_t u = w.open();
        w.u8(uu_protocol);
        w.bytes(uu, uu_len);
        w.close(u);
    } else {
        // The slot is filled even without user-user bytes, otherwise the facility structure would
        // move into its place.
        w.empty();
    }
    w.empty(); // facility
    w.close(add);
    return true;
}

void capi_atm_connect_part(capi_writer &w, const capi_atm_setup &s)
{
    size_t at = w.open();
    // The order from here on is what the readers rely on: capi_atm_find_part skips this first
    // structure, then capi_atm_eval_part takes AAL parameters, traffic, bearer, high-layer and
    // low-layer information by position.
    w.empty();
    capi_atm_aal_element(w, s);
    capi_atm_traffic_element(w, s);
    capi_atm_bearer_element(w, s);
    w.structure(s.bhli, s.bhli_len > sizeof s.bhli ? sizeof s.bhli : s.bhli_len);
    capi_atm_lli_element(w, s);
    capi_atm_qos_element(w, s);
    capi_atm_alert_part(w);
    w.close(at);
}

void capi_atm_listen_part(capi_writer &w, uint32_t mask, uint32_t service, bool long_form)
{
    size_t at = w.open();
    if (long_form) {
        w.empty();
        // In the long form each value is a structure of its own, with its length byte 4 in front.
        w.u8(4);
        w.u32(mask);
        w.u8(4);
        w.u32(service);
    } else {
        w.u32(mask);
        w.u32(service);
    }
    w.close(at);
}

void capi_atm_resp_part(capi_writer &w, int aal_type, const capi_atm_setup &s)
{
    if (aal_type != 3 && aal_type != 5)
        return;
    size_t at = w.open();
    capi_atm_aal_element(w, s);
    // They hold the places of traffic descriptor, bearer capability, high-layer and low-layer
    // information.
    for (int i = 0; i < 4; ++i)
        w.empty();
    w.close(at);
}

capi_atm_span capi_atm_find_part(const uint8_t *msg, size_t len)
{
    // The structures start at offset 14, after the 8-byte header, the PLCI and the CIP value, so
    // at least one byte more is needed.
    if (!msg || len < 15)
        return {};
    const uint8_t *pos = msg + 14, *end = msg + len;
    capi_atm_span s;
    // Each pass overwrites s, which leaves the tenth structure in it.
    for (int i = 0; i < 10; ++i)
        if (!next_struct(pos, end, s))
            return {};
    if (!s.size)
        return {};
    const uint8_t *in = s.data, *in_end = s.data + s.size;
    capi_atm_span first;
    // Data stays non-null here on purpose: callers test the pointer to tell an ATM call from
    // another one.
    if (!next_struct(in, in_end, first))
        return {s.data + s.size, 0};
    return {in, size_t(in_end - in)};
}

capi_atm_aal capi_atm_aal_params(capi_atm_span part)
{
    capi_atm_aal a;
    const uint8_t *pos = part.data, *end = part.data + part.size;
    capi_atm_span e;
    if (!part.data || !next_struct(pos, end, e) || !e.size)
        return a;
    a.present = true;
    a.offered_type = e.data[0];
    // The cap keeps the type a valid index into b1_by_aal.
    a.type = e.data[0] > 5 ? 5 : e.data[0];
    uint32_t fwd = 0, bwd = 0, block = 0;
    size_t i = 1;
    while (i < e.size) {
        uint8_t id = e.data[i];
        size_t len;
        if (id == 0x81 || id == 0x87 || id == 0x8A || id == 0x8C)
            len = 3;
        else if (id == 0x82)
            len = 5;
        else if ((id >= 0x84 && id <= 0x86) || id == 0x88 || id == 0x89 || id == 0x8B)
            len = 2;
        else
            break;
        // A cut-off element ends the walk, and the values collected so far are kept.
        if (e.size - i < len)
            break;
        // (Only the three-byte elements carry a 16-bit value: a two-byte
        // one at the end of the part has nothing after its one byte.)
        uint32_t v = len == 3 ? get_be(e.data + i + 1, 2) : 0;
        if (id == 0x81)
            bwd = v;
        else if (id == 0x8C)
            fwd = v;
        else if (id == 0x8A)
            block = v;
        i += len;
    }
    if (a.type == 1) {
        a.maxlen = block;
        a.sdt = block != 0;
    } else if (a.type == 3 || a.type == 5) {
        // The smaller of the two sizes, with 0 meaning not given: 4096 forward and 2048 backward
        // give 2048, 1500 backward alone gives 1500.
        a.maxlen = bwd && (bwd < fwd || !fwd) ? bwd : fwd;
    }
    return a;
}

capi_atm_eval capi_atm_eval_part(capi_atm_span part, uint16_t s100, uint16_t s76)
{
    capi_atm_eval ev;
    capi_atm_aal aal = capi_atm_aal_params(part);
    if (aal.present) {
        ev.aal_type = aal.type;
        ev.b1 = b1_by_aal[aal.type];
        ev.maxlen = aal.maxlen;
    } else {
        ev.b1 = (s100 >= 10 && s100 <= 13 && s76 == 1) ? s100 : 13;
    }
    // After the AAL parameters: traffic descriptor, bearer capability,
    // high-layer and low-layer information.
    const uint8_t *pos = part.data, *end = part.data + part.size;
    capi_atm_span e[5];
    int n = 0;
    // Stops at the first missing or malformed structure, so n tells which positions were really
    // read. The walk starts again at the AAL parameters, which take e[0].
    while (n < 5 && part.data && next_struct(pos, end, e[n]))
        ++n;
    if (n > 1)
        ev.rate = traffic_rate(e[1]);
    if (n > 4)
        read_lli(e[4], ev);
    return ev;
}

uint32_t capi_atm_shrunk_block(uint32_t block_max, uint32_t maxlen, uint32_t b2)
{
    if (!maxlen)
        return block_max;
    uint32_t over = capi_atm_overhead(b2, maxlen);
    // A limit that leaves no room for data is ignored; it would also make the subtraction below
    // wrap or give an empty block.
    if (maxlen <= over)
        return block_max;
    // With B2 13 and a maximum of 1500 there are 1496 bytes left, so a block of 2048 shrinks to
    // 1496.
    uint32_t left = maxlen - over;
    return left < block_max ? left : block_max;
}

uint32_t capi_atm_b3_maxlen(const uint8_t *msg, size_t len)
{
    // Offset 12 is the end of the header and the four-byte identifier; this message has no CIP
    // value.
    if (!msg || len < 12)
        return 0;
    const uint8_t *pos = msg + 12, *end = msg + len;
    capi_atm_span s;
    for (int i = 0; i < 4; ++i)
        if (!next_struct(pos, end, s))
            return 0;
    const uint8_t *in = s.data, *in_end = s.data + s.size;
    capi_atm_span first;
    // The first inner structure is skipped as in capi_atm_find_part. If nothing follows it,
    // capi_atm_aal_params reports no parameters and the length is 0.
    if (!s.size || !next_struct(in, in_end, first))
        return 0;
    return capi_atm_aal_params({in, size_t(in_end - in)}).maxlen;
}
