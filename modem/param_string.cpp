// The start-up configuration that follows from the parameter string (see
// modem/param_string.h; the string itself: modem/param_switches.cpp).
//
// Threads: the main thread during start-up (no lock: the driver thread does
// not exist yet); capi_vendor_defaults and capi_profile_apply under win_mutex.
#include "modem/param_string.h"

#include "lib/file.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "modem/at_info.h"
#include "modem/budget_store.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/profile_store.h"
#include "modem/program_state.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// The controller fix of a zero-based COM number, or -1.
int32_t controller_fix(uint32_t com)
{
    // The fixes hold one-based COM numbers as typed, hence com + 1. With two fixes for one port
    // the earlier one wins.
    for (uint32_t i = 0; i < param_cfg.ctrl_fix_count; ++i)
        if (param_cfg.ctrl_fix_com[i] == com + 1)
            return int32_t(param_cfg.ctrl_fix_ctrl[i]);
    return -1;
}
} // namespace

// ---------------------------------------------------------------- per port

void port_defaults()
{
    for (uint32_t i = 0; i < port_max; ++i) {
        // Slots past port_count are cleared; a configured slot may still be null, so the loops
        // here test each pointer.
        if (i >= port_count) {
            port_table[i] = nullptr;
            continue;
        }
        if (!port_table[i])
            continue;
        port_name_init(i);
        port *p = port_table[i];
        p->index = i;
        p->mon_index = i;
        p->is_aux = com_numbers[i] == com_aux;
        // The call-duration field (-1) and the status letter ("?") of the
        // monitor: filled by the port value queries.
        p->fixed_ctrl = -1;
        if (!p->is_aux) {
            const int32_t ctrl = controller_fix(com_numbers[i]);
            if (ctrl >= 0) {
                p->fixed_ctrl = ctrl;
                dbg_printf("controller on port %d is fixed to %d\n", int(com_numbers[i]), int(ctrl));
            }
        }
    }
    // The status query shows the first port until a call ends elsewhere.
    status_query_port = port_count ? port_table[0] : nullptr;
}

// Copies is_aux, which port_defaults sets, so it has to run after that.
void port_kind_defaults()
{
    for (uint32_t i = 0; i < port_count; ++i)
        if (port *p = port_table[i])
            p->aux_data = p->is_aux;
}

// Each port starts out linked only to itself, a ring of one, so following a link never meets null.
void port_link_init()
{
    for (uint32_t i = 0; i < port_count; ++i)
        if (port *p = port_table[i])
            p->main_port = p->ring_prev = p->ring_next = p->rx_owner = p->send_cursor = p;
}

// Needs the final buffer sizes: until param_finish has run they may still be 0 or unrounded.
void port_line_defaults()
{
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (!p)
            continue;
        p->line_state = ls_cts | ls_dsr | ls_tx_space | ls_tx_empty;
        p->command_mode = 1;
        p->dtr_on = 1;
        vxd_send_msr(p);
        vxd_tx_state(p);
        p->held_call = -1;
        p->rx_size = param_cfg.rx_buf_size;
        p->tx_size = param_cfg.tx_buf_size;
    }
}

void sreg_limits_apply()
{
    // S22 follows -B in full while S28 stops at 2048: -B4096 gives limits of 4096 and 2048. The
    // 0xFFFF bound keeps the cast to 16 bits from wrapping.
    sreg_upper_limit_set(22, uint16_t(std::min<uint32_t>(param_cfg.b2_frame_len, 0xFFFF)));
    sreg_upper_limit_set(26, uint16_t(std::min<uint32_t>(param_cfg.b2_window, 0xFFFF)));
    sreg_upper_limit_set(28, uint16_t(std::min<uint32_t>(param_cfg.b2_frame_len, 2048)));
    rconfig_load();
    for (uint32_t i = 0; i < port_count; ++i)
        if (port *p = port_table[i]) {
            port_modem_reset(p);
            mdm_profile_activate(p, 0);
        }
    budget_load_all();
}

// ---------------------------------------------------------------- old files

void old_files_convert()
{
    old_profiles_convert();
    old_budget_convert();
}

// ---------------------------------------------------------------- CAPI

void capi_vendor_defaults(const char *maker)
{
    static const struct {
        const char *name;
        uint32_t code;
    } makers[] = {{"TELES", 1},     {"AVM", 2},         {"PowerISDN", 3},  {"ITK", 4},
                  {"ELSA", 5},      {"BinTec", 6},      {"Pelmar Tech", 7}, {"PXR", 7},
                  {"Diehl", 8},     {"Eicon", 8},       {"Dr. Neuhaus", 9}, {"SEDLBAUER", 10},
                  {"U.S. Robotics", 11}, {"Stollmann", 11}};
    uint32_t code = 0;
    // A case-sensitive substring search in table order: the first name found decides, and several
    // names share a code. A null or unlisted maker text gives code 0.
    for (const auto &m : makers)
        if (maker && strstr(maker, m.name)) {
            code = m.code;
            break;
        }
    // capi_profile_apply reads this code, so the maker defaults have to be set before the profile
    // is applied.
    param_cfg.maker_code = code;
    switch (code) {
    case 1: param_cfg.maker_flag = 1; break;
    case 2: service_table[7][2] = 129; service_table[7][7] = 163; break;
    case 4: service_table[7][2] = 12; break;
    case 5: service_table[7][2] = 12; service_table[7][7] = 0; service_table[12][2] = 22; break;
    case 6: service_table[7][2] = 240; service_table[7][7] = 4; break;
    case 9: param_cfg.maker_flag = 1; service_table[7][2] = 15; break;
    default: break;
    }
    // The other codes leave modem_support as it is. Codes 6 and 9 also set profile_applied, so a
    // repeated call skips this step; capi_profile_apply does not test the flag and still
    // overwrites modem_support.
    switch (code) {
    case 1: case 2: case 4: case 5: case 6: case 8: case 9:
        if (!param_cfg.profile_applied) {
            param_cfg.modem_support = 1;
            if (code == 6 || code == 9)
                param_cfg.profile_applied = 1;
        }
        break;
    default: break;
    }
}

void capi_profile_apply(const capi_profile_record &prof)
{
    // With -K2 the record is not read: all five broadband bits are set, and the V.110 and V.120
    // switches keep their values.
    if (param_cfg.no_capi_profile) {
        param_cfg.broadband = 0x1F;
        param_cfg.capi_profile_value = -1;
        return;
    }
    const uint32_t b1 = prof.b1_protocols, b2 = prof.b2_protocols, b3 = prof.b3_protocols;
    // B1 bits 10-13 become bits 0-3 and B2 bit 13 becomes bit 4: b1 = 0x0C00 with b2 = 0x2000
    // gives 0x13.
    param_cfg.broadband = uint8_t(((b1 >> 10) & 0x0F) | (((b2 >> 13) & 1) << 4));
    // The profile can only switch this off, so a -JV from the parameter string stays in force.
    if (!(b1 & (1u << 2)))
        param_cfg.v110_on = 0;
    param_cfg.modem_support = uint8_t((b1 >> 7) & 0x07);
    param_cfg.x31_support = uint8_t((b2 >> 3) & 1);
    // Maker code 5 keeps its V.120 setting even when the profile lacks the bit.
    if (param_cfg.maker_code != 5 && !(b2 & (1u << 9)))
        param_cfg.v120_on = 0;
    // Bit 5 outranks bit 4: 2 and 3 both give 2, bit 4 alone gives 1.
    const uint32_t fax = (b3 >> 4) & 0x03;
    param_cfg.fax_support = uint8_t(fax >= 2 ? 2 : fax);
    // Bit 8 counts 1 and bit 10 counts 2, so b2 = 0x0500 gives 3.
    param_cfg.v42bis_support = uint8_t(((b2 >> 8) & 1) + 2 * ((b2 >> 10) & 1));
    param_cfg.profile_applied = 1;
}

// ---------------------------------------------------------------- trace

void trace_setup()
{
    // trace_flags gets its value at the end of param_parse, so this call belongs after the
    // parsing.
    log_trace_setup(trace_flags, home_dir);
}
