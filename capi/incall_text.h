// What an offered call's CONNECT_IND says, read without a port: the own
// service value (CIP) of its bearer, the caller text shown in RING and kept
// for the call, and the called number's digits.
//
// Pure code: no Win32 call; builds natively (fuzzing). Elements are contents
// without their length byte (as capi_reader::structure gives them); nothing
// beyond an element's size is read, and a short element matches nothing.
//
// Threads: none; everything here is a function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The own CIP of a call: the received CIP value, the bearer capability (BC)
// and the high layer compatibility (HLC).
uint8_t incall_cip_map(uint16_t received_cip, const uint8_t *bc, size_t bc_len, const uint8_t *hlc,
                       size_t hlc_len);

// A far end's text (number, subaddress, name) made fit for a result line,
// a monitor window or a file: every byte outside 32-126 and the delimiters
// that the RING, CONNECT, ATI and fax result lines put around such texts
// ('/', '"', '\'') become '.', so that no far end can end a line or forge a
// field of one.
std::string incall_line_text(std::string_view text);

// The caller text: the calling number's digits (with "00" or "0" in front of
// an international or national number when national_prefix is on), the
// calling subaddress after '@' (types 0x9x and 0xAx; printable bytes, at most
// up to the 58th position), then 'R' for a restricted and '?' for an
// unverified number; "unknown" (own CIP 1 and 4) or "secret" without digits.
// Digits and subaddress are mapped as by incall_line_text.
std::string incall_caller_text(const uint8_t *number, size_t number_len, const uint8_t *sub, size_t sub_len,
                               bool national_prefix, uint8_t own_cip);

// The called number's digits (after the type octet, up to a zero byte), at
// most 30, mapped as by incall_line_text.
std::string incall_called_digits(const uint8_t *number, size_t number_len);

// The subaddress's bytes after its type octet when the type is 0x9x or 0xAx
// (else empty).
std::string incall_subaddress_bytes(const uint8_t *sub, size_t sub_len);

// True when text ends with tail (an empty tail never matches).
bool incall_ends_with(const std::string &text, const char *tail, size_t tail_len);
