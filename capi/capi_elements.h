// CAPI parameter elements without a port: the fixed tables that turn the
// service registers into B protocols, CIP values, listen masks and the Q.931
// bearer capability (BC), low layer (LLC) and high layer (HLC) compatibility
// elements; the V.110 user-rate decoder; the octet reader of received
// elements and the readers of INFO_IND elements.
//
// Pure code: no Win32 call; builds natively (fuzzing). The readers take
// outside input and never read past the element or the bytes present.
//
// Threads: none; everything here is a function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t capi_bc_max = 14;
constexpr size_t capi_llc_max = 17;
constexpr size_t capi_hlc_max = 5;

// The three elements of a service: raw contents (no identifier, no length).
struct capi_service_elements {
    uint8_t bc[capi_bc_max];
    uint8_t bc_len;
    uint8_t llc[capi_llc_max];
    uint8_t llc_len;
    uint8_t hlc[capi_hlc_max];
    uint8_t hlc_len;
};

// The line facts that the element builder needs.
struct capi_line_facts {
    bool line_64k = true;     // the line rate setting is 64000
    bool shared_attach = false; // the port is attached to a shared line (key 2)
};

// The elements of service S16 with variant S17; false when no table row
// matches (then all three are empty, except for S16 = 7, which builds the
// V.110/V.120 elements).
bool capi_service_elements_of(unsigned s16, unsigned s17, const capi_line_facts &line,
                              capi_service_elements &out);

// The CIP value of S16 (and S17 for S16 = 16).
uint8_t capi_cip_of(unsigned s16, unsigned s17);

// The CIP listen mask halves (S107, S108) of the accepted-services mask S14.
void capi_listen_masks_of(uint16_t s14, uint16_t &s107, uint16_t &s108);

// B1 and B2 of the protocol choice S20 (0-10), B3 of S21 (0-4).
uint8_t capi_b1_of_s20(unsigned s20);
uint8_t capi_b2_of_s20(unsigned s20);
uint8_t capi_b3_of_s21(unsigned s21);

// The V.110 user-rate byte (S27).
struct capi_rate {
    uint16_t rate;
    uint16_t data_bits;
    uint16_t parity;
    uint16_t stop_bits;
};
capi_rate capi_user_rate(uint8_t u);

// The rate of a Q.931 user rate (0-31; 65535 for the undefined ones).
uint16_t capi_q931_rate(unsigned user_rate);

// One octet of an element: elem[0] is the element's length byte, the
// content follows (at most avail bytes in all are present). Octets group by
// their extension bit (bit 8 set ends a group); group 3 is the group of the
// first content octet, and index counts within the group from 0 (octet 5a is
// group 5, index 1). 255 when the element has no such octet.
uint8_t capi_elem_octet(const uint8_t *elem, size_t avail, unsigned group, unsigned index);

// The readable parts of INFO_IND elements (content bytes without the length
// byte; nothing beyond size is read).
// Called party number: the digits after the type octet, at most 30.
std::string capi_called_party_text(const uint8_t *elem, size_t size);
// Redirecting number: the digits after the octets of group 3 (up to the one
// with bit 8 set, one more when the next is not a digit), at most 30.
std::string capi_redirecting_text(const uint8_t *elem, size_t size);
// Date and time (year, month, day, hour, minute and, when present, second).
struct capi_net_time {
    unsigned year, month, day, hour, minute, second;
    bool has_second;
};
bool capi_date_time(const uint8_t *elem, size_t size, capi_net_time &t);
// The log line of a channel identification element.
std::string capi_channel_id_text(uint8_t octet);
