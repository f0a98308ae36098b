// The parameter string ([Zorv] "param" of "zorv.ini"): port names and
// switches parsed into the start-up settings: the port list, buffer sizes,
// the B2 settings, S-register defaults and stored numbers, CAPI controller
// fixes, the feature switches and the trace flags. What the start-up does
// with them: modem/param_string.h.
//
// The parser takes outside input and makes no Windows call: it is also
// built natively for fuzzing.
//
// Threads: the main thread during start-up, before the driver thread
// exists; afterwards the settings are only read.
#pragma once

#include <cstdint>

constexpr uint32_t param_max_ports = 8;
constexpr uint32_t param_max_len = 511;
constexpr uint32_t param_ctrl_fixes = 8;
constexpr uint32_t param_number_len = 32;

// The settings of the parameter string (defaults as without switches).
struct param_settings {
    // Port list: zero-based COM number (255 auxiliary) and start value (the
    // CAPI controller of an auxiliary port).
    uint32_t port_com[param_max_ports];
    uint32_t port_start[param_max_ports];
    uint32_t aux_count;
    uint32_t name_errors;

    uint32_t rx_buf_size; // bytes per port (0 until derived)
    uint32_t tx_buf_size;
    uint32_t b2_frame_len; // -B
    uint32_t b2_window;    // -W
    uint32_t monitor_level; // -L 0-4
    uint32_t clock_limit;   // -M minutes, 0 no limit
    uint32_t s_mode;        // -S: the PPPoE mode (see pppoe_mode)
    uint32_t ctrl_fix_com[param_ctrl_fixes]; // -O: one-based COM number ...
    uint32_t ctrl_fix_ctrl[param_ctrl_fixes]; // ... and its controller
    uint32_t ctrl_fix_count;
    char caller_prefix[param_number_len]; // -H
    char host_name[16];                  // -N
    uint8_t comp_tx, comp_rx;            // -4
    uint32_t capi_rereg;       // -JR / -JJ
    uint32_t net_time_opt;     // -JS
    uint8_t set_clock;         // -JT
    uint8_t no_sntp;           // -JN
    uint8_t ignore_net_time;   // -JI
    uint8_t v110_on;           // -JV clears
    uint8_t v120_on;           // -JW clears
    uint8_t national_prefix;   // -J1 clears
    uint8_t atm_listen_extra;  // -J$ clears
    uint8_t rate_56k;          // -J5
    uint32_t jp_count;         // -JP
    uint8_t no_dtr_needed;     // -JY
    uint8_t no_capi_profile;   // -K2
    uint8_t ppp_inspect;       // -K3 clears
    uint8_t ras_checker;       // -K9
    uint8_t capi_on;           // -KC clears
    uint8_t fax_on;            // -KF clears
    uint8_t remote_config;     // -KK
    uint8_t adapter_fix;       // -KM clears
    uint8_t all_busy_check;    // -KO
    uint8_t capi_release_on_suspend; // -KP clears
    uint32_t trace_flags;      // -D (active once parsing ends)
    uint32_t decoder_count;    // -DN
    uint32_t trace_verbosity;  // -DV
    uint8_t shaping_debug;     // -DJ
    uint32_t shaping_debug_level; // -DW
    uint8_t switch_error;      // an out-of-range number in the current switch
    // Set when the CAPI maker text names a card maker (codes 1 and 9).
    uint8_t maker_flag;
    uint32_t maker_code;
    uint8_t profile_applied;
    uint8_t broadband;  // ATM support bits
    uint8_t modem_support, fax_support, x31_support, v42bis_support;
    int32_t capi_profile_value; // -1 with -K2
};

extern param_settings param_cfg;
// The PPPoE mode that ATI3 and ATI8 show: -S as setup writes it, 0 without
// and 1 with DSL support; 2 where the switch is not given, which counts as
// on for ATI8 and as off for the kind of a single port in ATI3.
inline uint32_t pppoe_mode() { return param_cfg.s_mode; }
// The full-cell-boundary search of the line calibration (-KE).
extern bool calib_full_boundary;

// Back to the state before any parsing (tests and start-up).
void param_reset();

// Splits the parameter string into port names and switches; never fails.
// Ends with param_finish; the trace flags become active.
void param_parse(const char *text);
// One switch without its "-" or "/": 0 taken, -1 unknown, -2 an auxiliary
// port did not fit.
int param_switch(const char *text);
// The number behind the switch letter; stored in target when it lies within
// [min, max]. Returns the characters used after the letter.
int param_number(const char *text, uint32_t *target, uint32_t min, uint32_t max);
// Default port, port order, COM number table and buffer sizes.
void param_finish();
