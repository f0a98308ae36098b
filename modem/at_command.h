// The AT command interpreter of a virtual modem: collects the characters the
// application writes in command mode into a command line, echoes them,
// executes the line and answers with a result code (modem/mdmres.h).
//
// Threads and locks: every entry point runs under win_mutex, on the driver
// thread (data written by the application) or on the CAPI thread (input of
// a remote-configuration call). The module holds no lock of its own.
//
// The parser takes outside input and makes no Win32 call: the help file, the
// remote password file and the calls into other modules go through their own
// headers, so the line parser can also be built natively for fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include "modem/at_fields.h"

struct port;

// Results of mdm_exec_line.
constexpr uint16_t at_line_ok = 1;        // ran through: "OK" follows
constexpr uint16_t at_line_silent = 0;    // a command gave its own result or started a call
constexpr uint16_t at_line_error = 0xFFFF; // "ERROR"

// One character written by the application while the port is in command
// mode (the data path), or typed by a remote-configuration caller.
void mdm_input_char(port *p, uint8_t c);

// Every byte of an application's write in command mode; all count as taken.
uint32_t mdm_input_bytes(port *p, const uint8_t *data, uint32_t length);

// Executes p->cmd_line from its third byte (the line is NUL-terminated).
uint16_t mdm_exec_line(port *p);

// The decimal value of the digits at *cursor (0 when there are none);
// advances the cursor past them. Values beyond 32 bits saturate.
uint32_t mdm_parse_number(const char *&cursor);

// The one-letter setters: true when n is in range (else nothing changes).
// They serve the commands and the profile loader.
bool at_set_x(port *p, uint32_t n, bool apply_table);
bool at_set_echo(port *p, uint32_t n);
bool at_set_quiet(port *p, uint32_t n);
bool at_set_verbose(port *p, uint32_t n);
bool at_set_monitor_mode(port *p, uint32_t n);
bool at_set_channels(port *p, uint32_t n);
bool at_set_m_mode(port *p, uint32_t n);
bool at_set_k_mode(port *p, uint32_t n);
bool at_set_dcd_mode(port *p, uint32_t n);
bool at_set_compression(port *p, uint32_t n);

// DCD follows a change of the AT&C mode while no call is connected: 1 to 0
// raises DCD, 0 to 1 drops it (used by AT&C, the resets and the profiles).
void at_dcd_follow(port *p, uint8_t old_mode);

// True when a call may be set up; on refusal "ERROR" with the reason has
// already been emitted.
bool call_setup_check(port *p, bool force, bool answering);

// The text of a command line as it goes into the trace log: control
// characters as "^" and the character plus 64; from the password of "#K" or
// string register 13 on (modem/trace_secrets.h), the rest of the line is
// "**". Writes at most size - 1 characters and a terminator; returns the
// characters written.
size_t at_line_log_text(const char *line, size_t len, char *out, size_t size);
