// The call control's entries for the modem commands while the call control
// is absent (see modem/call_dial.h). (Filled by the call control.)
#include "modem/call_dial.h"

#include "capi/capi_binding.h"
#include "lib/log.h"
#include "modem/mdmres.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/vxd_bridge.h"

namespace {

const char *const reason_texts[38] = {
    "None", "By remote", "DTR drop", "Disconnect B3 timeout", "Disconnect D timeout",
    "CAPI reset", "Connect timeout", "Inactivity timeout", "", "Dynamic CCB",
    "Connect aborted", "", "ATH command", "Time/Charge Limit", "CAPI error", "",
    "Password mismatch", "Low DTR", "Port close", "Remote config", "", "Status window",
    "Fax cancelled", "No response to Echo-Req", "Host congested", "Call waiting",
    "PPPoE disconnect", "No PPPoE device", "No ethernet card found",
    "PPPoE server congestion", "Port limit exceeded", "Session limit exceeded",
    "Radius server not responding", "No free IP address", "Time budget exceeded",
    "Volume budget exceeded", "Active Terminate-Request", "Authentication failed",
};

constexpr uint8_t disc_no_ethernet = 28;

} // namespace

const char *disc_reason_text(uint32_t cause)
{
    return cause < 38 ? reason_texts[cause] : "unknown";
}

const char *disc_reason_text(const port *p)
{
    return disc_reason_text(p ? p->disc_cause : 0u);
}

void dcd_on(port *p)
{
    if (p->line_state & ls_dcd)
        return;
    p->line_state |= ls_dcd;
    vxd_send_msr(p);
    dbg_printf("<DCD>");
}

void dcd_off(port *p)
{
    p->line_state &= ~ls_dcd;
    vxd_send_msr(p);
    dbg_printf("</DCD>");
}

void ri_off(port *p)
{
    p->line_state &= ~ls_ri;
    vxd_send_msr(p);
}

int call_screen(port *p, uint32_t)
{
    if (p->call_active)
        return 0;
    p->dial_abort = 1;
    p->call_active = 1;
    if (p->sreg[92]) {
        // A DSL call: no PPPoE adapter can be found.
        if (!p->disc_cause)
            p->disc_cause = disc_no_ethernet;
    } else {
        // CAPI is loaded for the call; without a registered application the
        // attempt cannot start.
        capi_load(8000);
    }
    port_disconnected(p);
    return 1;
}

void port_disconnected(port *p)
{
    if (p->at_dcd_mode == 1 && (p->line_state & ls_dcd))
        dcd_off(p);
    mdmres(p, res_no_carrier);
    dbg_printf("Port %d disconnected\n", static_cast<int>(p->index));
    p->connected = 0;
    p->command_mode = 1;
    p->off_hook = 0;
    p->dial_abort = 0;
    p->call_active = 0;
    if (p->call_state) {
        p->call_state = 0;
        port_event_call_state(p->index, 0);
    }
}
