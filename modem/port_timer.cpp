// The port timer (see modem/port_timer.h).
//
// Threads: called by tick55 on the timer-service thread with win_mutex held;
// everything here runs under that lock and never waits.
#include "modem/port_timer.h"

#include "lib/hrtime.h"
#include "modem/data_path.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/vxd_bridge.h"

void port_timer(uint32_t ticks)
{
    hrtime_hibernation_check();
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (!p || !p->main_port)
            return; // the bundle links are not set up yet: nothing runs
    }
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        if (p->main_port != p || p->is_aux)
            continue;
        // Receive data that the driver could not take yet goes again.
        vxd_put_rx(p);
        // The receive hold after CONNECT: counts down and, at 0, ends.
        if (p->rx_chunk_on > 0) {
            p->rx_chunk_on = ticks >= uint32_t(p->rx_chunk_on) ? 0 : p->rx_chunk_on - int32_t(ticks);
            if (!p->rx_chunk_on)
                rx_hold_end(p);
        }
        // RING and RINGING repetition, the delayed CONNECT, the compressor
        // flush at idle, bundling, the PPP keep-alive, budgets and charges,
        // the inactivity, connect and clearing timers, the status refresh and
        // the speaker tune of the port, the limits of extra channels and
        // auxiliary ports, and the global status word and totals after the
        // ports: filled by the call control and the budgets (until then no
        // port carries a call, so none of them has anything to count).
    }
}
