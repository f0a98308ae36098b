// CAPI parameter elements without a port (see capi/capi_elements.h).
#include "capi/capi_elements.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Indexed by the bit number of S14, not by its value; capi_listen_masks_of ORs the entries of all
// set bits. Entries left out of the initializer are zero, so those bits add nothing to the mask.
constexpr uint16_t listen_a[16] = {0x40, 0x232, 0x232, 0x80, 0, 0, 0, 0x104, 0x80};
constexpr uint16_t listen_b[16] = {0x1800, 0x407, 0x407, 0, 8, 0, 0, 0, 0, 0x30, 8};
constexpr uint8_t s20_b1[11] = {0, 0, 0, 1, 0, 0, 4, 0, 2, 3, 3};
constexpr uint8_t s20_b2[11] = {0, 0, 1, 1, 2, 0, 4, 3, 1, 2, 0};
constexpr uint8_t s21_b3[5] = {0, 1, 2, 1, 0};
constexpr uint8_t s16_cip[16] = {2, 16, 16, 2, 18, 2, 2, 2, 2, 21, 19, 2, 2, 2, 27, 2};
constexpr uint8_t s16_16_cip[4] = {2, 27, 5, 28};
constexpr uint16_t rate_a[8] = {1200, 1200, 75, 2400, 4800, 9600, 14400, 19200};
constexpr uint16_t rate_b[16] = {1200, 1200, 75, 2400, 4800, 9600, 14400, 19200, 48000, 56000, 56000};
// Indexed by the low four bits of S17; the values up to 24 are indexes into q931_rate, for example
// entry 5 holds 8, which is 9600 there.
constexpr uint8_t v110_rate_code[16] = {2, 24, 23, 3, 5, 8, 9, 11, 14, 15, 40, 40, 40, 40, 40, 40};
constexpr uint16_t q931_rate[32] = {65535, 600,   1200,  2400,  3600,  4800,  7200,  8000,
                                    9600,  14400, 16000, 19200, 32000, 38400, 48000, 56000,
                                    64000, 65535, 65535, 65535, 65535, 1345,  100,   1200,
                                    1200,  50,    75,    110,   150,   200,   300,   12000};

// One row of the service table; a variant list of up to six S17 values, the
// LLC's last octets differing per variant (tail_per_variant), or fixed.
struct service_row {
    uint8_t s16;
    uint8_t variants[6];
    // Bounds the search in variants, whose unused places are zero: without it S17 = 0 would match
    // the padding of a row such as {1}.
    uint8_t variant_count;
    uint8_t bc[3], bc_len;
    uint8_t llc[5], llc_len;      // the LLC's common octets
    uint8_t llc_var[6];           // per-variant octet after them (0: none)
    uint8_t llc_tail[2], llc_tail_len;
    uint8_t hlc[2], hlc_len;
};

// An S16 value may have several rows, so a row whose variants do not match must not end the
// search. The row for 7 covers S17 = 0 alone; its other variants are computed after the loop.
constexpr service_row rows[] = {
    {1, {1}, 1, {0x80, 0x90, 0xA3}, 3, {}, 0, {}, {}, 0, {0x91, 0x81}, 2},
    {1, {2}, 1, {0x90, 0x90, 0xA3}, 3, {}, 0, {}, {}, 0, {}, 0},
    {1, {3}, 1, {0x91, 0x90, 0xA5}, 3, {}, 0, {}, {}, 0, {0x91, 0x81}, 2},
    {2, {1, 2}, 2, {0x90, 0x90, 0xA3}, 3, {}, 0, {}, {}, 0, {0x91, 0x84}, 2},
    {2, {3, 4}, 2, {0x90, 0x90, 0xA3}, 3, {}, 0, {}, {}, 0, {}, 0},
    {3, {4, 5, 6, 12}, 4, {0x88, 0x90}, 2, {0x88, 0x90, 0x21}, 3, {0x83, 0x85, 0x88, 0x90}, {}, 0, {}, 0},
    {4, {0}, 1, {0x88, 0x90}, 2, {0x88, 0x90, 0xA0, 0xD1, 0xE7}, 5, {}, {}, 0, {0x91, 0xA1}, 2},
    {5, {0}, 1, {0x88, 0x90}, 2, {0x88, 0x90, 0xA0, 0xD1, 0xEA}, 5, {}, {}, 0, {}, 0},
    {7, {0}, 1, {0x88, 0x90}, 2, {}, 0, {}, {}, 0, {}, 0},
    {8, {1, 2, 3, 4, 5, 6}, 6, {0x88, 0x90}, 2, {0x88, 0x90, 0x21}, 3, {0x83, 0x85, 0x88, 0x8E, 0x90, 0x8B},
     {0xC6, 0xE6}, 2, {}, 0},
    {9, {0}, 1, {0x88, 0x90}, 2, {0x88, 0x90, 0xA0, 0xD1, 0xE7}, 5, {}, {}, 0, {0x91, 0xB1}, 2},
    {10, {0}, 1, {0x88, 0x90}, 2, {0x88, 0x90, 0xA0, 0xD1, 0xE7}, 5, {}, {}, 0, {0x91, 0xA4}, 2},
    {15, {0}, 1, {0x88, 0x90}, 2, {0x88, 0x90, 0xA0, 0xD1, 0xE7}, 5, {}, {}, 0, {0x91, 0xB2}, 2},
    {16, {1, 3}, 2, {0x91, 0x90, 0xA5}, 3, {}, 0, {}, {}, 0, {0x91, 0xE0}, 2},
    {32, {0}, 1, {0x88, 0x90}, 2, {}, 0, {}, {}, 0, {}, 0},
};

// Replaces the element's content; bytes beyond cap are dropped, and len counts those stored.
void set(uint8_t *dst, uint8_t &len, size_t cap, std::initializer_list<uint8_t> bytes)
{
    len = 0;
    for (uint8_t b : bytes)
        if (len < cap)
            dst[len++] = b;
}

} // namespace

// Looks up the table first and builds the elements by rule only for S16 = 7. On false, out is all
// zero, so every length reads 0.
bool capi_service_elements_of(unsigned s16, unsigned s17, const capi_line_facts &line,
                              capi_service_elements &out)
{
    memset(&out, 0, sizeof out);
    for (const service_row &r : rows) {
        if (r.s16 != s16)
            continue;
        for (unsigned v = 0; v < r.variant_count; ++v) {
            if (r.variants[v] != s17)
                continue;
            memcpy(out.bc, r.bc, r.bc_len);
            out.bc_len = r.bc_len;
            memcpy(out.llc, r.llc, r.llc_len);
            out.llc_len = r.llc_len;
            // The octets go in as common part, variant octet, tail. S16 = 8 with S17 = 2 gives 88
            // 90 21, then 85, then C6 E6: six octets, the longest LLC here, which out.llc must be
            // able to hold.
            if (r.llc_var[v])
                out.llc[out.llc_len++] = r.llc_var[v];
            memcpy(out.llc + out.llc_len, r.llc_tail, r.llc_tail_len);
            out.llc_len = uint8_t(out.llc_len + r.llc_tail_len);
            memcpy(out.hlc, r.hlc, r.hlc_len);
            out.hlc_len = r.hlc_len;
            return true;
        }
    }
    if (s16 != 7)
        return false;
    // V.110 and V.120 by the variant.
    set(out.bc, out.bc_len, capi_bc_max, {0x88, 0x90});
    unsigned code = v110_rate_code[s17 & 15];
    // Tested before S17, so a shared attach gets this one LLC for every variant that reaches this
    // point.
    if (line.shared_attach) {
        set(out.llc, out.llc_len, capi_llc_max, {0x88, 0x90, 0xA9, 0xD1, 0xE7});
    } else if (s17 == 0x40) {
        set(out.llc, out.llc_len, capi_llc_max, {0x88, 0x90, 0x21, 0x4D, 0x00, 0xBB});
    } else if (s17 < 0xA0 || s17 > 0xBF) {
        unsigned n = ~s17;
        // Starts from B2 in the low byte: a clear bit 5 of S17 adds 8, a clear bit 3 adds 1, a set
        // bit 4 adds 40 hex. S17 = 3 gives BB, and with code 3 the LLC 88 90 21 43 00 BB. The cast
        // to uint8_t drops the carry above bit 7.
        unsigned last = ((n & 0x20) | 0x40) / 4 + ((n & 8) | 0x10) / 8 + (((s17 & 0xF8) | 0xE8) * 4);
        set(out.llc, out.llc_len, capi_llc_max,
            {0x88, 0x90, 0x21, uint8_t(code + 0x40), 0x00, uint8_t(last)});
    } else {
        bool bit4 = s17 & 0x10;
        // B1 takes its code from the line instead of the table: 16 and 15 are 64000 and 56000 in
        // q931_rate.
        if (s17 == 0xB1)
            code = line.line_64k ? 16 : 15;
        // Only A0 to BF get here. The product's low byte is 80 hex for A0 to AF and 0 for B0 to
        // BF, so A3 yields 83 and B1 on a 64k line yields 10 hex.
        uint8_t rate = uint8_t(((~s17) & 0xF0) * 8 + code);
        if (bit4)
            set(out.llc, out.llc_len, capi_llc_max, {0x88, 0x90, 0x28, rate, 0x80});
        else
            set(out.llc, out.llc_len, capi_llc_max, {0x88, 0x90, 0x21, rate});
    }
    return true;
}

// S17 matters only for S16 = 16, where its low two bits choose; S16 values above 16 get 2.
uint8_t capi_cip_of(unsigned s16, unsigned s17)
{
    if (s16 < 16)
        return s16_cip[s16];
    if (s16 == 16)
        return s16_16_cip[s17 & 3];
    return 2;
}

// Both results are overwritten, and S14 = 0 leaves them zero. S14 = 3 gives 0x40 | 0x232 = 0x272
// and 0x1800 | 0x407 = 0x1C07.
void capi_listen_masks_of(uint16_t s14, uint16_t &s107, uint16_t &s108)
{
    s107 = 0;
    s108 = 0;
    for (unsigned b = 0; b < 16; ++b) {
        if (s14 & (1u << b)) {
            s107 = uint16_t(s107 | listen_a[b]);
            s108 = uint16_t(s108 | listen_b[b]);
        }
    }
}

// Out-of-range values map to 0, as in the two functions below, so a register value needs no check
// by the caller.
uint8_t capi_b1_of_s20(unsigned s20)
{
    return s20 <= 10 ? s20_b1[s20] : 0;
}

uint8_t capi_b2_of_s20(unsigned s20)
{
    return s20 <= 10 ? s20_b2[s20] : 0;
}

uint8_t capi_b3_of_s21(unsigned s21)
{
    return s21 < 5 ? s21_b3[s21] : 0;
}

// The top two bits choose the layout. FD hex is layout 3: rate_a[5] = 9600, 7 data bits, parity 1,
// stop bits 2. Layout 2 carries only a rate and keeps the other defaults; layout 0 leaves the rate
// at 0.
capi_rate capi_user_rate(uint8_t u)
{
    capi_rate r{0, 8, 0, 0};
    switch (u >> 6) {
    case 3:
    case 1:
        r.rate = (u >> 6) == 3 ? rate_a[u & 7] : 38400;
        r.data_bits = (u & 0x20) ? 7 : 8;
        r.parity = (u >> 4) & 1;
        r.stop_bits = (u & 8) ? 2 : 0;
        break;
    case 2:
        r.rate = rate_b[u & 15];
        break;
    default:
        break;
    }
    return r;
}

// The mask keeps the index inside the table; codes 0 and 17 to 20 return 65535 instead of a bit
// rate.
uint16_t capi_q931_rate(unsigned user_rate)
{
    return q931_rate[user_rate & 31];
}

// Here elem starts with its length byte, unlike in the text functions below. Groups count from 3,
// and an octet with bit 7 set is the last of its group: in 03 21 83 90, group 3 holds 21 and 83,
// group 4 holds 90. An octet that is not there gives 255.
uint8_t capi_elem_octet(const uint8_t *elem, size_t avail, unsigned group, unsigned index)
{
    if (!elem || avail == 0 || group < 3)
        return 255;
    size_t len = elem[0];
    // The length byte comes from the message and may claim more than is available.
    if (len > avail - 1)
        len = avail - 1;
    unsigned g = 3;
    unsigned in_group = 0;
    for (size_t i = 1; i <= len; ++i) {
        uint8_t o = elem[i];
        if (g == group && in_group == index)
            return o;
        if (o & 0x80) {
            ++g;
            in_group = 0;
            // An index past the end of its group must not run on into the next one.
            if (g > group)
                break;
        } else {
            ++in_group;
        }
    }
    return 255;
}

std::string capi_called_party_text(const uint8_t *elem, size_t size)
{
    if (size < 2)
        return {};
    // The first octet is skipped, and at most 30 characters are taken.
    size_t n = size - 1 > 30 ? 30 : size - 1;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char c = char(elem[1 + i]);
        out += (c >= 32 && c < 127) ? c : '?';
    }
    return out;
}

std::string capi_redirecting_text(const uint8_t *elem, size_t size)
{
    size_t i = 0;
    // Skips through the first octet with bit 7 set. If none has it, i ends beyond size and the
    // text is empty.
    while (i < size && !(elem[i] & 0x80))
        ++i;
    ++i;
    // One more octet may stand before the digits: 80 81 31 32 gives "12".
    if (i < size && !(elem[i] >= '0' && elem[i] <= '9'))
        ++i;
    std::string out;
    for (; i < size && out.size() < 30; ++i) {
        char c = char(elem[i]);
        out += (c >= 32 && c < 127) ? c : '?';
    }
    return out;
}

// Copies the values unchecked; network_time tests the ranges and expands the two-digit year. With
// fewer than five octets t stays untouched.
bool capi_date_time(const uint8_t *elem, size_t size, capi_net_time &t)
{
    if (size < 5)
        return false;
    t.year = elem[0];
    t.month = elem[1];
    t.day = elem[2];
    t.hour = elem[3];
    t.minute = elem[4];
    t.has_second = size >= 6;
    t.second = t.has_second ? elem[5] : 0;
    return true;
}

std::string capi_channel_id_text(uint8_t o)
{
    static const char *const names[4] = {"no channel", "B1 channel", "B2 channel", "any channel"};
    const char *kind = (o & 0x40) ? "Explicit" : (o & 0x20) ? "Primary rate" : "Basic rate";
    // The low two bits name a channel only when bits 5 and 6 are both clear: 89 hex is a basic
    // rate B1 channel, A9 hex "other channel".
    const char *name = (o & 0x60) ? "other channel" : names[o & 3];
    char buf[120];
    snprintf(buf, sizeof buf, "Channel identification: %s, channel type: %c, %s\n", kind, (o & 4) ? 'D' : 'B', name);
    return buf;
}

