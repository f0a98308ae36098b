// The offered call's texts (see capi/incall_text.h).
#include "capi/incall_text.h"

#include "capi/capi_elements.h"

#include <cstring>

namespace {

// One octet of an element given as contents (see capi_elem_octet).
uint8_t octet(const uint8_t *e, size_t len, unsigned group, unsigned index)
{
    // capi_elem_octet gets the element with its length byte in front, so the contents are copied
    // behind one; anything past 63 bytes is cut.
    uint8_t buf[64];
    size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
    buf[0] = uint8_t(n);
    if (n)
        memcpy(buf + 1, e, n);
    return capi_elem_octet(buf, n + 1, group, index);
}

uint8_t own_cip_of_capability(unsigned capability)
{
    switch (capability) {
    case 0: return 1;
    case 8: return 2;
    case 9: return 3;
    case 16: return 4;
    case 17: return 5;
    case 24: return 6;
    default: return 2;
    }
}

} // namespace

std::string incall_line_text(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        // The unsigned copy makes bytes from 128 up compare as above 126 even where char is
        // signed. Each byte is replaced in place, so the length stays.
        const uint8_t b = uint8_t(c);
        if (b < 32 || b > 126 || c == '/' || c == '"' || c == '\'')
            c = '.';
    }
    return out;
}

uint8_t incall_cip_map(uint16_t received_cip, const uint8_t *bc, size_t bc_len, const uint8_t *hlc, size_t hlc_len)
{
    // Without a BC the received CIP stands, cut to its low byte, and 0 becomes 1.
    if (!bc_len)
        return uint8_t(received_cip ? received_cip : 1);
    uint8_t o3 = bc[0];
    unsigned capability = o3 & 0x1F;
    if ((o3 & 0x60) || capability >= 25)
        return 2;
    uint8_t o4 = octet(bc, bc_len, 4, 0);
    // 255 stands for an absent octet and must be ruled out first. Example: 0xC0 gives (0xC0 >> 5)
    // & 3 = 2, so the call is packet mode, CIP 7.
    if (o4 != 255 && ((o4 >> 5) & 3) == 2)
        return 7;
    uint8_t c = own_cip_of_capability(capability);
    uint8_t o5 = octet(bc, bc_len, 5, 0);
    uint8_t o5a = octet(bc, bc_len, 5, 1);
    // These two refinements come before the HLC is read, because the HLC cases below test the
    // refined value: 26 and 27 need c to be 9 already.
    if (c == 5 && o5 != 255 && (o5 & 127) == 0x25)
        c = 9;
    if (c == 2 && o5 != 255 && (o5 & 127) == 0x21 && o5a != 255 && (o5a & 127) == 15)
        c = 8;
    // The HLC only refines a value: BC 0x90 gives 4, and HLC 0x91 0x84 turns that into 17. A
    // combination not listed keeps c.
    if (hlc_len >= 2 && hlc[0] == 0x91) {
        unsigned h = hlc[1] & 127;
        uint8_t o4a = octet(hlc, hlc_len, 4, 1);
        if (h == 1 && (c == 1 || c == 4))
            return 16;
        if (h == 4 && (c == 1 || c == 4))
            return 17;
        if (c == 2) {
            static const uint8_t from[] = {0x21, 0x24, 0x28, 0x31, 0x32, 0x35, 0x38, 0x41};
            // The position in the table gives the CIP: 0x21 at 0 gives 18, 0x41 at 7 gives 25.
            for (unsigned i = 0; i < sizeof from; ++i)
                if (h == from[i])
                    return uint8_t(18 + i);
        }
        if (c == 9 && h == 1)
            return 26;
        if (h == 0x60 && c == 9 && o4a == 1)
            return 27;
        if (h == 0x60 && c == 2 && o4a == 2)
            return 28;
    }
    return c;
}

std::string incall_caller_text(const uint8_t *number, size_t number_len, const uint8_t *sub, size_t sub_len,
                               bool national_prefix, uint8_t own_cip)
{
    // The limit includes the type and presentation octets, leaving at most 26 digits, or 27
    // without a presentation octet.
    if (number_len > 28)
        number_len = 28;
    std::string digits;
    uint8_t type = 0, pres = 0;
    bool has_pres = false;
    if (number_len) {
        type = number[0];
        size_t at = 1;
        // A clear top bit in the type octet means that a presentation octet follows before the
        // digits.
        if (!(type & 0x80) && number_len >= 2) {
            pres = number[1];
            has_pres = true;
            at = 2;
        }
        digits.assign(reinterpret_cast<const char *>(number + at), number_len - at);
        // Trailing zero bytes must go before the mapping, which would turn them into dots.
        while (!digits.empty() && digits.back() == 0)
            digits.pop_back();
        digits = incall_line_text(digits);
    }
    // The calling subaddress goes after '@' (at most to position 58).
    if (sub_len > 1 && ((sub[0] >> 4) == 9 || (sub[0] >> 4) == 10) && digits.size() < 58) {
        digits += '@';
        for (size_t i = 1; i < sub_len && digits.size() < 58; ++i)
            if (sub[i] >= 32 && sub[i] <= 126)
                digits += incall_line_text(std::string_view(reinterpret_cast<const char *>(sub + i), 1));
    }
    // A number that already starts with '0' gets no prefix. Type 0x20 has kind 2, so "301234"
    // becomes "0301234".
    if (national_prefix && !digits.empty() && digits[0] != '0') {
        unsigned kind = (type >> 4) & 7;
        if (kind == 1)
            digits.insert(0, "00");
        else if (kind == 2)
            digits.insert(0, "0");
    }
    if (digits.empty())
        return own_cip == 1 || own_cip == 4 ? "unknown" : "secret";
    if (has_pres && ((pres >> 5) & 3) == 1)
        digits += 'R';
    // Both marks can appear: 0xA0 gives "R?". Without has_pres, the initial 0 would mark a number
    // as unverified.
    if (has_pres && ((pres & 3) == 0 || (pres & 3) == 2))
        digits += '?';
    return digits;
}

std::string incall_called_digits(const uint8_t *number, size_t number_len)
{
    if (number_len < 2)
        return std::string();
    size_t n = number_len - 1 < 30 ? number_len - 1 : 30;
    std::string s(reinterpret_cast<const char *>(number + 1), n);
    size_t z = s.find('\0');
    // The cut at the zero byte comes before the mapping, which would hide it as a dot.
    if (z != std::string::npos)
        s.resize(z);
    return incall_line_text(s);
}

std::string incall_subaddress_bytes(const uint8_t *sub, size_t sub_len)
{
    if (sub_len < 2 || ((sub[0] >> 4) != 9 && (sub[0] >> 4) != 10))
        return std::string();
    // These bytes are raw, zeros included, and need incall_line_text before being shown.
    return std::string(reinterpret_cast<const char *>(sub + 1), sub_len - 1);
}

bool incall_ends_with(const std::string &text, const char *tail, size_t tail_len)
{
    // The size test comes before the subtraction, which would otherwise wrap.
    return tail_len && text.size() >= tail_len && memcmp(text.data() + text.size() - tail_len, tail, tail_len) == 0;
}
