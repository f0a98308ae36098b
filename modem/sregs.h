// The register set of every modem port: 130 unsigned 16-bit S-registers with
// fixed limits and process-wide defaults, 16 unsigned 32-bit "*S" registers,
// 17 string registers (text or raw bytes for the CAPI elements and PPP), and
// the stored modem settings that resets clear and profiles save (the "AT
// settings area": X level, echo, quiet ... own numbers, dial prefix).
//
// Also here: the process-wide tables (limits, defaults, string register
// lengths, the ten own numbers of the start-up), the string register command
// (&S), and the listing texts of AT&V. The listings are returned as text;
// the AT interpreter writes them to the port (every "\n" there becomes CR LF).
//
// Nothing here calls Windows: the command parser and the tables take outside
// input and are also built natively for fuzzing.
//
// Threads: the port fields are changed under win_mutex (driver thread, CAPI
// thread, ticks); the process-wide tables are written only by the start-up
// before any port opens and read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include "modem/sreg_fields.h"

// ---------------------------------------------------------------------------
// Process-wide tables

// Limits (inclusive). Constant but for the upper limits of S22, S26 and S28,
// which the start-up sets from the B2 frame length and window.
extern uint16_t sreg_min[sreg_count];
extern uint16_t sreg_max[sreg_count];
// Defaults that resets copy into a port; the start-up switches may change
// entries within the limits.
extern uint16_t sreg_defaults[sreg_count];
extern uint32_t xsreg_defaults[xsreg_count];
// Maximum length of each string register in bytes.
extern const uint16_t string_register_max[string_register_count];
// The ten own numbers of the start-up (switch -Z), each terminated.
extern char msn_defaults[msn_count][msn_size];

// Back to the tables as the program ships them (start-up and tests).
void sreg_tables_reset();

// n below sreg_count and value within the limits of S<n>.
bool sreg_in_limits(unsigned n, uint32_t value);
// The value moved into the limits of S<n> (n must be below sreg_count).
uint16_t sreg_clamp(unsigned n, uint32_t value);
// Sets the default of S<n> when the value lies within its limits (the -X
// switch of the start-up); false, and nothing changes, otherwise.
bool sreg_default_set(unsigned n, uint32_t value);
// Sets the upper limit of S<n> (never below its lower limit) and cuts the
// default to it.
void sreg_upper_limit_set(unsigned n, uint16_t max);

// The line-parameter group that a change of S<n> affects: S14 1, S16 and S17
// 2, S20, S21 and S27 3, all others 0.
unsigned sreg_line_mode(unsigned n);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hex_digit_value(char c);

// ---------------------------------------------------------------------------
// String registers

// Stores up to the register's maximum length of bytes (the rest is dropped).
// False for a register that does not exist.
bool string_register_set(port_sreg_fields &regs, unsigned id, const void *bytes, size_t len);
// The used bytes of a register, its length cut into 0 and its maximum.
size_t string_register_used(const port_sreg_fields &regs, unsigned id);

// The string register command, after "&S" of a command line (NUL-terminated).
// `cursor` points behind "&S" and is left behind what the command used:
//   <number>="text" or '...'   text (the closing quote is consumed);
//   <number>=<hex digits>       bytes, at most twice the maximum length of
//                               digits, an odd last digit a byte of its own;
//   <number>=<anything else>    an empty register (the character stays);
//   <number>?                   the listing (below).
// A quoted text fills the register up to its maximum; a further character
// before the closing quote makes the command fail (the bytes stay).
struct string_register_result {
    bool ok = true;       // false: the line answers ERROR
    int written = -1;     // the register written (&S3 sends its identity)
    std::string listing;  // the text of "?", for the port
};
string_register_result string_register_command(port_sreg_fields &regs, const char *&cursor);

// ---------------------------------------------------------------------------
// Listings (AT&V)

// "S%03d=%05u  " per register from r1 to r2 (at most S129), a line feed after
// every register whose number leaves 4 when divided by 5.
std::string sreg_listing(const port_sreg_fields &regs, unsigned r1, unsigned r2);
// "*S%02d=%09lu  " per register from r1 to r2 (at most *S15), a line feed
// after every register whose number leaves 3 when divided by 4 and a final
// one when the count is not a multiple of 4.
std::string xsreg_listing(const port_sreg_fields &regs, unsigned r1, unsigned r2);
// "\n&S%-2i=" and the bytes of the register.
std::string string_register_listing(const port_sreg_fields &regs, unsigned id);
// The bytes of a register as "%02x%s": `wrap` after every 16th byte when more
// follow, "-" after the 8th byte of each group of 16 when the register holds
// more than 8 bytes, a blank otherwise. Every byte of the PAP password
// (&S13) is shown as "**". The listing wraps with "\n     ", the settings
// block of the log with "\n    ".
std::string string_register_bytes_text(const port_sreg_fields &regs, unsigned id, const char *wrap);
