// The start-up configuration that follows from the parameter string
// (modem/param_switches.h): the per-port preparation, the conversion of old
// settings files, the CAPI maker defaults and the trace-file settings.
//
// Threads: everything here runs on the main thread during start-up, before
// the driver thread exists (capi_vendor_defaults and capi_profile_apply run
// later under win_mutex when CAPI is bound). Afterwards the settings are only
// read.
#pragma once

#include "modem/config_fields.h"
#include "modem/param_switches.h"

#include <cstdint>
#include <string>

struct port;

// Per-port preparation, in this order, for every configured port.
void port_defaults();
void port_kind_defaults();
void port_link_init();
void port_line_defaults();
// Limits and defaults that depend on the B2 settings, then the remote
// configuration file, the profiles and the budgets.
void sreg_limits_apply();
// Converts the old profile file "PROFILE" and the old budget file "GLOBAL".
void old_files_convert();

// CAPI settings by the maker text, and protocol support from the CAPI
// profile record (run when CAPI is bound).
void capi_vendor_defaults(const char *maker);
struct capi_profile_record {
    uint16_t controllers;
    uint16_t b_channels;
    uint32_t global_options;
    uint32_t b1_protocols;
    uint32_t b2_protocols;
    uint32_t b3_protocols;
};
void capi_profile_apply(const capi_profile_record &profile);

// The trace flags to the trace-file sink ("CTRACE.TXT" in the home directory).
void trace_setup();
