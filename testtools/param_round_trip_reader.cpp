/*
 * Feeds a line to zorvwin's own parser, which fills global tables, and copies out a plain result;
 * both functions reset first, so calls do not affect one another.
 */
#include "testtools/param_round_trip.h"

#include "modem/param_switches.h"
#include "modem/sregs.h"

#include <cstring>

zorvwin_reading zorvwin_read_params(const std::string &line)
{
    param_reset();
    // Cleared besides param_reset, or a line without -z0 could show an earlier line's MSN.
    std::memset(msn_defaults, 0, sizeof msn_defaults);
    param_parse(line.c_str());
    zorvwin_reading r;
    for (uint32_t i = 0; i < param_max_ports && param_cfg.port_com[i] != 255; ++i) // 255: no port (auxiliary)
        r.ports.push_back(param_cfg.port_com[i]);
    r.msn = msn_defaults[0];
    r.monitor_level = param_cfg.monitor_level;
    r.set_clock = param_cfg.set_clock;
    r.ras_checker = param_cfg.ras_checker;
    r.name_errors = param_cfg.name_errors;
    param_reset();
    return r;
}

uint32_t zorvwin_default_monitor_level()
{
    param_reset();
    return param_cfg.monitor_level;
}
