// Helper of the port tests and benchmarks: the ports of a parameter string
// set up as the start-up sets them up before any application opens a port
// (without the settings files: no profiles, budgets or old files).
#pragma once

#include "modem/at_info.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/sregs.h"

namespace port_testing {

// Parses param into fresh port records with their defaults and modem state.
inline void configure_ports(const char *param)
{
    port_table_free();
    param_reset();
    sreg_tables_reset();
    param_parse(param);
    port_table_alloc();
    port_defaults();
    port_kind_defaults();
    port_link_init();
    port_line_defaults();
    for (uint32_t i = 0; i < port_count; ++i)
        port_modem_reset(port_table[i]);
}

} // namespace port_testing
