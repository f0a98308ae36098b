// The register field group of the port record (modem/port.h): the S-, "*S"
// and string registers and the stored modem settings. Standard headers only,
// so that port.h includes no module.
#pragma once

#include <cstdint>

constexpr unsigned sreg_count = 130;
constexpr unsigned xsreg_count = 16;
constexpr unsigned string_register_count = 17;
constexpr unsigned string_register_capacity = 128; // the longest register (&S16)
constexpr unsigned string_register_secret = 13;    // the PAP password: never shown or logged
constexpr unsigned msn_count = 10;
constexpr unsigned msn_size = 32; // 31 characters and the terminator
constexpr unsigned dial_prefix_size = 11;

// One string register: not terminated; `len` bytes of `data` are used
// (0 to the register's maximum length).
struct string_reg {
    uint8_t data[string_register_capacity];
    int16_t len;
};

// The port's register field group (a base of `port`, modem/port.h).
struct port_sreg_fields {
    uint16_t sreg[sreg_count];
    uint32_t xsreg[xsreg_count];
    string_reg string_register[string_register_count];

    // The stored modem settings (the AT settings area of a profile). The
    // AT interpreter's setters change them; resets clear them and set the
    // defaults; profiles save and load them.
    uint8_t at_x;            // ATX 0-9
    uint8_t at_echo;         // ATE 0-1
    uint8_t at_quiet;        // ATQ 0-1
    uint8_t at_verbose;      // ATV 0-1
    uint8_t at_monitor_mode; // AT&D 0-3
    uint8_t bundle_channels; // AT&B 1 to the number of ports
    uint8_t service;         // ATB service set 0-15
    uint8_t at_m_mode;       // AT&M 0-1
    uint8_t at_k_mode;       // AT&K 0-2
    uint8_t at_dcd_mode;     // AT&C 0-1
    uint8_t at_compression;  // AT&Q 0-1
    char dial_prefix[dial_prefix_size]; // AT&O, at most 10 characters, terminated
    char msn[msn_count][msn_size];      // own numbers 0-9 (AT&A), terminated
};
