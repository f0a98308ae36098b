// The AT interpreter's field group of the port record (modem/port.h): the
// command line being collected, the last dial command's numbers and the
// paging states. Standard headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

// Size of the command line: 100 characters and the terminator. Characters are
// stored while fewer than at_cmd_max are collected.
constexpr int at_cmd_max = 100;
constexpr int at_cmd_size = at_cmd_max + 1;

constexpr int at_dial_channels = 8;   // numbers of the last dial command
constexpr int at_dial_size = 31;      // each at most 30 characters and NUL

// The AT state of a port (a field group of `port`, modem/port.h).
struct port_at_fields {
    char cmd_line[at_cmd_size];  // byte 0 "A", byte 1 "T" or "/", commands from byte 2
    int16_t cmd_len;              // characters collected; 0: waiting for an "A"
    int16_t cmd_last_len;         // length of the last executed line (A/)
    uint8_t cmd_final_sent;       // a command produced its own final response
    // The stored settings that the commands change (at_x, at_echo ... msn)
    // are the register group's (modem/sregs.h): resets and profiles keep them.
    char dial_number[at_dial_channels][at_dial_size];
    int32_t dial_number_len[at_dial_channels];
    uint8_t off_hook;             // ATH1: incoming calls are refused
    uint8_t dial_abort;           // 1: a call is being set up, one S4 may follow; 2: it came
    uint32_t help_paging;         // the help text waits for a key
    int32_t help_offset;          // read offset in the help file
    uint32_t log_paging;          // the AT#T0 log page waits for a key
    uint8_t dtr_saved;            // dtr_on saved while the port is a remote-configuration target
    uint8_t charge_reported;      // the call's charge units went out with a result
};
