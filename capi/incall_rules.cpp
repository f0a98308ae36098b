// The rules of an offered call (see capi/incall_rules.h).
#include "capi/incall_rules.h"

#include "capi/capi_atm.h"

#include "capi/capi_elements.h"

#include <cstdio>
#include <cstring>

namespace {

// One octet of a bearer element (BC or LLC) given as contents: octet
// group 3 and 4 by position, groups 5, 6 and 7 by their layer bits (01, 10,
// 11 in bits 7-6 of the group's first octet); index counts within the group
// (octet 5a is group 5, index 1). 255 when the element has no such octet.
uint8_t octet(const uint8_t *e, size_t len, unsigned group, unsigned index)
{
    if (!e || !len)
        return 255;
    size_t at = 0;
    unsigned number = 3;
    while (at < len) {
        size_t start = at;
        // A clear bit 7 means that the group goes on; the octet with bit 7 set is its last. In 80
        // 90 A3 each group is one octet, and A3 has 01 in its layer bits, so it is group 5 and
        // octet(e, 3, 5, 0) gives A3.
        while (at < len && !(e[at] & 0x80))
            ++at;
        size_t end = at < len ? at + 1 : len; // one past the group's last octet
        unsigned g = number;
        if (number >= 5)
            g = 4 + ((e[start] >> 5) & 3);
        // The first matching group decides, and an index past its end gives 255, on which the
        // callers keep the value they had.
        if (g == group)
            return index < end - start ? e[start + index] : 255;
        at = end;
        ++number;
    }
    return 255;
}

bool key_is(std::string_view line, std::string_view key)
{
    if (line.size() < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char a = line[i], b = key[i];
        if (a >= 'a' && a <= 'z')
            a = char(a - 32);
        if (b >= 'a' && b <= 'z')
            b = char(b - 32);
        if (a != b)
            return false;
    }
    return true;
}

// The bearer profile of a CIP: transfer mode, capability, layer-1 protocol,
// synchronous/asynchronous, user rate, stop bits, data bits, parity, layer 2,
// layer 3, high layer, extended high layer.
struct profile_row {
    uint8_t mode, capability, l1, async, rate, stop, data, parity, l2, l3, hl, ehl;
};

profile_row profile_of(unsigned cip)
{
    profile_row r{0, 8, 0, 0, 11, 1, 3, 3, 13, 0, 1, 1};
    switch (cip & 31) {
    case 1: case 16: r.capability = 0; r.l1 = 3; break;
    case 3: r.capability = 9; break;
    case 4: r.capability = 16; r.l1 = 3; break;
    case 5: case 9: case 26: r.capability = 17; r.l1 = 3; break;
    case 6: case 27: r.capability = 24; break;
    case 7: r.mode = 2; r.l2 = 6; r.l3 = 6; break;
    case 8: r.l1 = 1; r.rate = 15; break;
    case 17: r.capability = 16; r.l1 = 3; r.hl = 4; break;
    case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: r.hl = 4; break;
    case 28: r.capability = 24; r.ehl = 2; break;
    default: break;
    }
    return r;
}

void cap_block(incall_bearer &b, uint32_t at_most)
{
    if (b.block_max > at_most)
        b.block_max = at_most;
}

} // namespace

std::string incall_printable(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '.';
    return out;
}

bool incall_pattern_match(std::string_view number, std::string_view pattern)
{
    size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return number == pattern;
    // A number shorter than the prefix yields a shorter piece and fails. 030* takes 03012, and a
    // lone * takes every number, an empty one too.
    return number.substr(0, star) == pattern.substr(0, star);
}

bool incall_filter_lines(std::string_view number, const std::vector<std::string> &lines, bool dflt)
{
    bool result = dflt;
    // There is no early exit, since a later line overrides: with Include=030* and then
    // Exclude=03012, 03012 is refused and 03013 taken.
    for (const std::string &l : lines) {
        std::string_view line(l);
        if (key_is(line, "Include=") && incall_pattern_match(number, line.substr(8)))
            result = true;
        else if (key_is(line, "Exclude=") && incall_pattern_match(number, line.substr(8)))
            result = false;
    }
    return result;
}

incall_caller incall_caller_of(const uint8_t *number, size_t number_len, bool national_prefix)
{
    incall_caller c;
    if (number_len > 28)
        number_len = 28;
    if (!number || !number_len)
        return c;
    uint8_t type = number[0];
    size_t at = 1;
    if (!(type & 0x80) && number_len >= 2) {
        uint8_t pres = number[1];
        // Screening values 0 and 2 leave the number unverified, 1 and 3 verify it. The octet is
        // present only when bit 7 of the type octet is clear.
        c.verified = !((pres & 3) == 0 || (pres & 3) == 2);
        at = 2;
    }
    for (size_t i = at; i < number_len; ++i)
        c.digits += char(number[i]);
    while (!c.digits.empty() && c.digits.back() == 0)
        c.digits.pop_back();
    // Bits 4-6 of the type octet hold the type of number: 1 adds 00, 2 adds 0. The octets 21 81
    // followed by the digits 30123 give 030123, verified. A number that starts with 0 already
    // stays as it is.
    if (national_prefix && !c.digits.empty() && c.digits[0] != '0') {
        unsigned kind = (type >> 4) & 7;
        if (kind == 1)
            c.digits.insert(0, "00");
        else if (kind == 2)
            c.digits.insert(0, "0");
    }
    c.present = !c.digits.empty();
    return c;
}

bool incall_accept_list_ok(const incall_caller &caller, std::string_view list)
{
    bool any = false;
    for (char ch : list)
        any |= ch >= '0' && ch <= '9';
    // A list without a digit admits every caller, so this test must come before the one that
    // refuses absent or unverified numbers.
    if (!any)
        return true;
    if (!caller.present || !caller.verified)
        return false;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && !(list[i] >= '0' && list[i] <= '9'))
            ++i;
        size_t start = i;
        while (i < list.size() && list[i] >= '0' && list[i] <= '9')
            ++i;
        std::string_view entry = list.substr(start, i - start);
        if (entry.size() > 30)
            entry = entry.substr(0, 30);
        if (!entry.empty() && entry == caller.digits)
            return true;
    }
    return false;
}

int incall_atm_aal_type(const uint8_t *msg, size_t len)
{
    capi_atm_span part = capi_atm_find_part(msg, len);
    if (!part.data)
        return -1;
    // The type as offered, not capped: a type above 5 refuses the call.
    capi_atm_aal aal = capi_atm_aal_params(part);
    return aal.present ? aal.offered_type : 0;
}

// The CIP bits widen the base mask with the bits that incall_atm_accepts looks up by AAL type: 2
// for type 0, 4 for type 1, 32 for type 5. With options 1 and CIP mask 0x14, mask bit 4 adds 6 and
// mask bit 2 adds 32, so the result 38 takes types 0, 1 and 5.
uint32_t incall_atm_listen_value(uint8_t options, uint32_t cip_mask)
{
    uint32_t v = options & 0x7E;
    if (!(options & 1))
        return v;
    if (cip_mask & 1)
        return v | 1;
    if (cip_mask & 0x4030032)
        v |= 6;
    else if (cip_mask & 0x18000040)
        v |= 4;
    if (cip_mask & 0x3FC038C)
        v |= 32;
    return v;
}

bool incall_atm_accepts(int aal_type, uint8_t options, uint32_t listen_value)
{
    static const uint8_t bit_of_aal[6] = {2, 4, 8, 16, 0, 32};
    // Option bit 1 takes the call before the type is looked at, even type -1 or one above 5.
    // Otherwise type 4, with 0 in the table, is refused, and the range check keeps the index
    // inside the table.
    if (options & 2)
        return true;
    if (aal_type < 0 || aal_type > 5)
        return false;
    return (bit_of_aal[aal_type] & listen_value) != 0;
}

// Starts from the profile of the CIP, lets LLC, BC and HLC overwrite what they carry, maps the
// result to B1, B2 and B3, and last derives the line values. BC is applied after LLC and so has
// the last word on mode and capability. An element with a non-zero length needs a valid pointer,
// as its first octet is read directly.
incall_bearer incall_bearer_eval(uint16_t cip, const uint8_t *bc, size_t bc_len, const uint8_t *llc,
                                 size_t llc_len, const uint8_t *hlc, size_t hlc_len, const incall_bearer_setup &s)
{
    incall_bearer b;
    b.win_size = s.s26;
    b.block_max = s.s22;
    if (s.tx_size && b.block_max > s.tx_size)
        b.block_max = s.tx_size;
    profile_row r = profile_of(cip);
    auto layer1_from = [&r](const uint8_t *e, size_t n) {
        // Index 3 is octet 5c; 5b is passed over. Each octet is applied on its own, so an absent
        // one leaves the profile's values standing.
        uint8_t o5 = octet(e, n, 5, 0), o5a = octet(e, n, 5, 1), o5c = octet(e, n, 5, 3);
        if (o5 != 255)
            r.l1 = o5 & 31;
        if (o5a != 255) {
            r.async = (o5a >> 6) & 1;
            r.rate = o5a & 31;
        }
        if (o5c != 255) {
            r.stop = (o5c >> 5) & 3;
            r.data = (o5c >> 3) & 3;
            r.parity = o5c & 7;
        }
    };
    if (llc_len) {
        uint8_t o4 = octet(llc, llc_len, 4, 0);
        if (o4 != 255)
            r.mode = (o4 >> 5) & 3;
        r.capability = llc[0] & 31;
    }
    if (bc_len) {
        uint8_t o4 = octet(bc, bc_len, 4, 0);
        if (o4 != 255)
            r.mode = (o4 >> 5) & 3;
        r.capability = bc[0] & 31;
        layer1_from(bc, bc_len);
    } else if (llc_len) {
        // Layer 1 comes from the LLC only when there is no BC, while layers 2 and 3 below come
        // from the LLC alone.
        layer1_from(llc, llc_len);
    }
    if (llc_len) {
        uint8_t o6 = octet(llc, llc_len, 6, 0), o6a = octet(llc, llc_len, 6, 1);
        uint8_t o7 = octet(llc, llc_len, 7, 0), o7a = octet(llc, llc_len, 7, 1);
        b.llc_6a = o6a == 255 ? 0 : o6a;
        b.llc_7a = o7a == 255 ? 0 : o7a;
        if (o6 != 255)
            r.l2 = o6 & 31;
        if (o7 != 255)
            r.l3 = o7 & 31;
    }
    if (hlc_len) {
        uint8_t o4 = octet(hlc, hlc_len, 4, 0), o4a = octet(hlc, hlc_len, 4, 1);
        if (o4 != 255)
            r.hl = o4 & 127;
        if (o4a != 255)
            r.ehl = o4a & 127;
    }

    auto modem_service = [&b, &s] {
        static const uint8_t b1_by_level[4] = {7, 7, 8, 7};
        b.b1 = b1_by_level[s.modem_level & 3];
        b.b2 = s.profile_b2_7 ? 7 : 1;
        b.b3 = s.profile_b3_7 ? 7 : 0;
    };
    auto fax_service = [&b, &s] {
        b.b1 = 4;
        b.b2 = 4;
        b.b3 = s.fax_level >= 2 ? 5 : 4;
    };
    // Mode 2 decides without regard to the capability; CIP 7 lands here with no element at all.
    // The 128 counts before the B3 header, so with larger configured sizes block_limit becomes 128
    // and block_max 125.
    if (r.mode == 2) {
        b.b1 = 0;
        b.b2 = 3;
        b.b3 = 3;
        b.window = s.s37;
        cap_block(b, 128);
    } else if (r.capability == 0 || r.capability == 16 || r.capability == 17) {
        // High layer 4 asks for fax and goes before the choice by s44. With fax level 0 such a
        // call still gets B1 1, B2 1 and B3 0.
        if (r.hl == 4) {
            if (s.fax_level)
                fax_service();
            else
                b.b1 = 1, b.b2 = 1, b.b3 = 0;
        } else if (s.s44 == 1 && s.modem_level) {
            modem_service();
        } else if (s.s44 == 2 && s.fax_level) {
            fax_service();
        } else {
            b.b1 = 1, b.b2 = 1, b.b3 = 0;
        }
    } else if (r.capability == 24) {
        b.b1 = b.b2 = b.b3 = 0;
    } else {
        bool chosen = false; // B2 and B3 come with the choice
        switch (r.l1) {
        case 1: b.b1 = r.async ? 2 : 3; break;
        case 0: b.b1 = 0; break;
        case 2: case 3:
            if (s.s44 == 1 && s.modem_level) {
                modem_service();
                chosen = true;
            } else if (s.s44 == 2 && s.fax_level) {
                b.b1 = 4;
            } else {
                b.b1 = 1;
            }
            break;
        case 5: b.b1 = 1; break;
        default: b.b1 = 0; break;
        }
        // A modem choice keeps its own B2 and B3, and B1 1 fixes them at 1 and 0; only the
        // remaining cases look at layers 2 and 3.
        if (!chosen && b.b1 == 1) {
            b.b2 = 1;
            b.b3 = 0;
        } else if (!chosen) {
            if (r.l2 == 6) {
                b.b2 = 3;
                b.window = s.s37;
                cap_block(b, 128);
            } else if (b.b1 == 2 || b.b1 == 3) {
                b.b2 = 1;
            } else if (r.l1 == 8) {
                b.b1 = 0;
                b.b2 = 9;
                b.window = 4;
                cap_block(b, 256);
            } else {
                b.b2 = 0;
            }
            // This runs before the layer 3 tests, so s37 replaces the 7 when layer 3 is 6 or 7.
            if (r.l2 == 17)
                b.window = 7;
            if (r.l3 == 6) {
                b.b3 = 3;
                b.window = s.s37;
                cap_block(b, 128);
            } else if (r.l3 == 7) {
                b.b3 = 2;
                b.window = s.s37;
            } else if (r.l3 == 10) {
                b.b3 = 1;
            } else {
                b.b3 = 0;
            }
        }
        if ((b.b1 == 2 && !s.v110_level) || (b.b2 == 9 && !s.v120_level))
            b.reject = 7;
    }
    b.rate = b.b1 >= 7 && b.b1 <= 9 ? s.s113 : capi_q931_rate(r.rate);
    // The element codes become CAPI values here: the profile's data 3, parity 3 and stop 1 give 8
    // data bits, no parity and one stop bit.
    b.data_bits = r.data == 2 ? 7 : r.data == 1 ? 5 : 8;
    b.parity = r.parity == 0 ? 1 : r.parity == 2 ? 2 : 0;
    b.stop_bits = r.stop == 3 ? 1 : 0;
    b.address_a = b.b2 == 2 ? 193 : (b.b2 >= 9 && b.b2 <= 11) ? 0 : 3;
    b.block_limit = b.block_max;
    b.block_max = incall_b3_block(b.block_max, b.b3);
    return b;
}

uint32_t incall_b3_block(uint32_t block, uint32_t b3)
{
    const uint32_t header = b3 == 1 ? 2 : (b3 == 2 || b3 == 3) ? 3 : 0;
    // A block no larger than the header gives 0 instead of wrapping: with B3 3, 2048 gives 2045
    // and 3 gives 0.
    return block > header ? block - header : 0;
}

std::string inband_id_line(uint16_t s22, uint16_t s26, unsigned compression_offer, unsigned value)
{
    char b[128];
    // Block and window go out in hex, as inband_parse reads them: 2048 and 7 become 800,7. The
    // fixed 0 and 2 are the values it demands in fields 5 and 6 before it reads on.
    std::snprintf(b, sizeof b, "InBaNd:Zorv,%s %s (%d),%s,%x,%x,0,2,%x,%x;", "5.24", "W 5.24", 0, "ISDN",
                  unsigned(s22), unsigned(s26), compression_offer, value);
    return b;
}

bool inband_parse(const uint8_t *data, size_t len, inband_id &out)
{
    if (!data || len < 12)
        return false;
    size_t at = 0;
    while (at < 6 && data[at] != 'I')
        ++at;
    if (at == 6 || len - at < 7 || memcmp(data + at + 1, "nBaNd:", 6) != 0)
        return false;
    at += 7;
    out = inband_id();
    unsigned field = 0;
    std::string text;
    auto finish = [&]() -> bool { // false: stop reading
        switch (field) {
        case 0: out.system = text; return true;
        case 1: out.version = text; return true;
        case 2: out.extra = text; return true;
        default: break;
        }
        uint32_t v = 0;
        // Reading stops at the first character that is no hex digit, so an empty field gives 0.
        // The loop below has already upper-cased the digits, and its cap of 8 characters keeps v
        // within 32 bits.
        for (char c : text) {
            unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10) : 16;
            if (d == 16)
                break;
            v = v * 16 + d;
        }
        switch (field) {
        case 3: out.block = v; return true;
        case 4: out.window = v; return true;
        // Another value here or in field 6 stops the reading, but the fields stored so far stay
        // and the function still returns true.
        case 5: return v == 0;
        case 6: return v == 2;
        // Swaps bits 0 and 1 and keeps the rest, so 5 becomes 6.
        case 7: out.offer = int((v & ~3u) | ((v & 1) << 1) | ((v >> 1) & 1)); return true;
        case 8: return false; // the last field: nothing after it is read
        default: return false;
        }
    };
    static const size_t sizes[3] = {4, 26, 6};
    for (;; ++at) {
        char c = at < len ? char(data[at]) : ';'; // the block's end ends the line
        if (c == ';' || c == ',') {
            bool go_on = finish();
            if (c == ';' || !go_on || field >= 8)
                break;
            ++field;
            text.clear();
            continue;
        }
        if (field != 0 && field != 2 && c >= 'a' && c <= 'z')
            c = char(c - 32);
        size_t cap = field < 3 ? sizes[field] : 8;
        // Characters past the cap are dropped and do not fail the line.
        if (text.size() < cap)
            text += c;
    }
    return true;
}
