// The rules an offered call is judged by, without a port: number patterns
// and the include/exclude lines of the [callerid] list, a port's caller
// accept list, the B protocol that the call's bearer asks for, and the
// in-band identification line two systems of this kind exchange when a data
// call connects.
//
// Pure code: no Win32 call; builds natively (fuzzing). Elements are contents
// without their length byte; nothing beyond an element's or a block's size
// is read.
//
// Threads: none; everything here is a function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A text from the line as the trace shows it: bytes outside 32-126 as '.'.
std::string incall_printable(std::string_view text);

// A number pattern: without '*' the whole number equals the pattern; with
// one, the number starts with the part before it.
bool incall_pattern_match(std::string_view number, std::string_view pattern);

// The include/exclude lines ("Include=<pattern>", "Exclude=<pattern>", keys
// without regard to case): the last line whose pattern matches decides;
// without one the default stands.
bool incall_filter_lines(std::string_view number, const std::vector<std::string> &lines, bool dflt);

// The calling number as the caller rules see it.
struct incall_caller {
    bool present = false;  // the element holds digits
    bool verified = true;  // no presentation octet, or screening "passed" / "network provided"
    std::string digits;    // with the national prefix when asked for, no subaddress
};
incall_caller incall_caller_of(const uint8_t *number, size_t number_len, bool national_prefix);

// A port's accept list (numbers of at most 30 digits separated by any
// non-digit; empty: every caller): the caller must be present, verified and
// equal to one of them.
bool incall_accept_list_ok(const incall_caller &caller, std::string_view list);

// ATM calls: the AAL type of an offered call's ATM part (the structure after
// the nine that follow the CIP value of a CONNECT_IND given whole; -1 when
// the call has none), a port's listen value (its ATM listen options: bit 0
// on, bits 1-6 the base mask; with its CIP mask), and whether the port takes
// the call.
int incall_atm_aal_type(const uint8_t *msg, size_t len);
uint32_t incall_atm_listen_value(uint8_t options, uint32_t cip_mask);
bool incall_atm_accepts(int aal_type, uint8_t options, uint32_t listen_value);

// What the bearer evaluation reads besides the call.
struct incall_bearer_setup {
    uint16_t s22 = 0, s26 = 0, s37 = 0, s44 = 0, s113 = 0;
    uint32_t tx_size = 0;
    uint8_t v110_level = 1, v120_level = 1, modem_level = 0, fax_level = 0;
    bool profile_b2_7 = false, profile_b3_7 = false; // the controller offers B2 / B3 protocol 7
};

// The B protocol of an accepted call and the data-path values it sets.
struct incall_bearer {
    uint32_t b1 = 0, b2 = 0, b3 = 0;
    uint32_t rate = 0, data_bits = 8, parity = 0, stop_bits = 0, window = 2;
    uint8_t address_a = 3;
    uint32_t reject = 0;       // 7: incompatible destination
    uint32_t win_size = 0, block_max = 0;
    // The largest block the bearer allows before any B3 header is taken off:
    // what a call answered with other B protocols than these is bounded by.
    uint32_t block_limit = 0;
    uint8_t llc_6a = 0, llc_7a = 0;
};

// The largest block of a call whose B3 protocol puts a header of its own into
// every block: 2 bytes fewer for B3 1, 3 for B3 2 and 3.
uint32_t incall_b3_block(uint32_t block, uint32_t b3);

// The B protocol that the CIP (low 5 bits), BC, LLC and HLC of an offered
// call ask for.
incall_bearer incall_bearer_eval(uint16_t cip, const uint8_t *bc, size_t bc_len, const uint8_t *llc,
                                 size_t llc_len, const uint8_t *hlc, size_t hlc_len, const incall_bearer_setup &s);

// The identification line a port sends when its data call connects.
std::string inband_id_line(uint16_t s22, uint16_t s26, unsigned compression_offer, unsigned value);

// What a received identification line says.
struct inband_id {
    std::string system;     // field 0 (at most 4 characters)
    std::string version;    // field 1 (at most 26, upper-cased)
    std::string extra;      // field 2 (at most 6)
    uint32_t block = 0;     // field 3 (0: not given)
    uint32_t window = 0;    // field 4 (0: not given)
    int offer = -1;         // field 7 with its sending and receiving bits swapped (-1: not given)
};

// Reads a received block as an identification line: false when it is none
// (shorter than 12 bytes, or no "InBaNd:" that starts within its first 6).
bool inband_parse(const uint8_t *data, size_t len, inband_id &out);
