// The driver's adapter events (see modem/ether_events.h).
#include "modem/ether_events.h"

#include "capi/capi_call_events.h"
#include "capi/data_dump.h"
#include "lib/log.h"
#include "modem/at_log.h"
#include "modem/bchannel.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/vxd_bridge.h"

// Takes the driver's adapter events one at a time, finds the port each concerns and passes it to
// the B-channel path or the DSL call code. Frames and transmit confirmations name their port by
// adapter handle, the connect, disconnect and disconnect-request events by table index. Both
// lookups give null for a port that is not on a DSL line. While a port's connect thread runs, its
// indications are only noted on the port.
port *eth_port_by_index(uintptr_t index)
{
    if (index >= port_count || index >= port_max)
        return nullptr;
    port *p = port_table[index];
    return p && p->eth_line ? p : nullptr;
}

port *eth_port_by_adapter(uintptr_t handle)
{
    // Zero would otherwise match a DSL port whose eth_adapter is 0.
    if (!handle)
        return nullptr;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *p = port_table[i];
        if (p && p->eth_line && p->eth_adapter == handle)
            return p;
    }
    return nullptr;
}

void eth_event(const vxd_request &ev)
{
    switch (ev.function) {
    case vxd_ev_eth_tx_confirm:
        if (port *p = eth_port_by_adapter(ev.port))
            b3_data_conf(p, 0);
        break;
    case vxd_ev_eth_disconnect_req: {
        // The index is in ev.a here and the adapter handle in ev.port; a null port is passed on as
        // well.
        port *p = eth_port_by_index(ev.a);
        eth_disconnect_request(ev.port, p);
        break;
    }
    case vxd_ev_eth_frame: {
        port *p = eth_port_by_adapter(ev.port);
        const uint8_t *block = reinterpret_cast<const uint8_t *>(ev.a);
        if (!block)
            break;
        if (!p) {
            // No port's session (any more): the block goes back unread.
            vxd_request r{vxd_req_eth_send_control, ev.port, ev.a, 0};
            vxd_ioctl(r);
            break;
        }
        if (trace_flags & trace_flag_rxd)
            tdump(p->index, 2, block, ev.b);
        b3_data_ind_block(p, block, uint32_t(ev.b), ev.a);
        break;
    }
    case vxd_ev_eth_status:
        if (!ev.port)
            break;
        if (!ev.a)
            at_log("STATIND general=%x\n", unsigned(ev.b));
        else
            eth_tapi_status(ev.port, uint32_t(ev.a - 1), ev.b);
        break;
    case vxd_ev_eth_connect: {
        port *p = eth_port_by_index(ev.port);
        if (!p)
            break;
        if (p->eth_connecting) {
            // The bits are or-ed, so a connect followed by a disconnect leaves 3.
            p->eth_early |= 1;
            p->eth_early_pppoa = uint32_t(ev.a);
            break;
        }
        eth_connect_indication(p, uint32_t(ev.a));
        break;
    }
    case vxd_ev_eth_disconnect: {
        port *p = eth_port_by_index(ev.port);
        if (!p)
            break;
        if (p->eth_connecting) {
            p->eth_early |= 2;
            break;
        }
        eth_disconnect_indication(p);
        break;
    }
    default:
        at_log("Unknown func %d\n", int(ev.function));
        break;
    }
}
