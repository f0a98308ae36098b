// The driver options the wizard's pages edit, read out of an installed
// driver's switches and written back into the switch text the features page
// shows. A value the user typed into that text wins over the option state.
//
// Pure text functions: no Win32 call (the platform comes in as flags), so
// they build natively for fuzzing. Main thread only: the wizard owns the
// one option state of a run.
#pragma once

#include "setup/wizard/driver_params.h"

#include <string>

constexpr size_t driver_msn_max = 256;
constexpr size_t driver_area_code_max = 33;
constexpr size_t driver_param_string_max = 512;

struct driver_options {
    bool isdn_on = true;        // "-kc" turns it off
    long dsl_value = 0;         // "-s<n>", always written
    std::wstring msn;           // "-z0=<digits>"
    bool tcpip_tuning = true;   // "-km" turns it off
    bool time_sync = false;     // "-jt"
    bool dynamic_capi = false;  // "-kr", NT only
    long firewall_level = 0;    // "-x89=<n>"
    bool call_monitor = false;  // read "-l4", written "-l<n>"
    std::wstring area_code;     // "-h<code>" or "-h=<code>"
    bool number_block_on = false; // "-k9"
    long number_block_mode = 0; // "-x117=<n>"
    long shaping_level = 3;     // "-x80=<n>", 3 is the default
    std::wstring param_string;  // the remaining switches
};

// Where the driver runs: dynamic CAPI is honoured on NT only, and number
// blocking needs Windows 95 OSR2, NT 4 with service pack 3, or later.
struct driver_platform {
    bool nt = false;
    bool number_block_supported = true;
};

// Fills the options from the record's switches and MSN (the switches read
// are cut out of record.switches; the record's MSN is moved into the options).
void driver_options_read(driver_options &options, driver_params &record, const driver_platform &platform);
// Rebuilds options.param_string: the switches known here end up behind all
// other words, in a fixed order.
void driver_options_write(driver_options &options, const driver_platform &platform);
