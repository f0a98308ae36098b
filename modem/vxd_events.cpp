// The driver's events (see modem/vxd_events.h).
#include "modem/vxd_events.h"

#include "capi/capi_binding.h"
#include "modem/data_path.h"
#include "modem/ether_events.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/vxd_bridge.h"

// Turns one driver record into calls on the port table, the data path or the adapter code. Open
// events find their port by COM number, while close, DTR and data events carry a record address
// that must pass port_valid before it is cast. The close-all counter carries over from one event
// to the next.
uint32_t vxd_close_all_count = 0;

namespace {
constexpr uint32_t close_all_limit = 100;
} // namespace

bool port_valid(const void *p)
{
    if (!p)
        return false;
    // The address is only compared, and the table's own entry is read, so a stale one gives false.
    for (uint32_t i = 0; i < port_max; ++i)
        if (port_table[i] == p)
            return port_table[i]->is_open != 0;
    return false;
}

vxd_event_result vxd_event_dispatch(const vxd_request &ev)
{
    if (ev.function != vxd_ev_close_all)
        vxd_close_all_count = 0;
    switch (ev.function) {
    case vxd_ev_out_of_resources:
        return vxd_event_result::end_thread;
    case vxd_ev_close_all:
        for (uint32_t i = 0; i < port_count; ++i)
            if (port_table[i] && com_numbers[i] != com_aux)
                close_port(port_table[i]);
        // The ports are closed first; the 100th event in a row still goes on, the 101st ends the
        // process.
        if (++vxd_close_all_count > close_all_limit)
            return vxd_event_result::end_process;
        break;
    case vxd_ev_opened: {
        if (capi_load(0) == 0)
            API_REGISTER();
        for (uint32_t i = 0; i < port_count; ++i) {
            port *p = port_table[i];
            if (!p || com_numbers[i] != ev.a)
                continue;
            // A second open of an open port keeps the handle of the first.
            if (!p->is_open)
                p->drv_port = ev.port;
            // Also reached when the port is already open; only the handle store is skipped.
            open_port(p);
            break;
        }
        break;
    }
    case vxd_ev_closed:
        if (port_valid(reinterpret_cast<void *>(ev.port)))
            close_port(reinterpret_cast<port *>(ev.port));
        break;
    case vxd_ev_dtr_on:
    case vxd_ev_dtr_off:
        if (port_valid(reinterpret_cast<void *>(ev.port)))
            port_dtr_changed(reinterpret_cast<port *>(ev.port), ev.function == vxd_ev_dtr_on);
        break;
    case vxd_ev_data:
        if (port_valid(reinterpret_cast<void *>(ev.port)))
            vxd_app_write(ev);
        break;
    // No port_valid here, as these events carry adapter handles or port indexes.
    default:
        // Events 14-32: the adapters of DSL calls.
        if (ev.function >= 14 && ev.function <= 32)
            eth_event(ev);
        break;
    }
    return vxd_event_result::go_on;
}

// A result of end_process gives false too.
bool vxd_event(const vxd_request &ev) { return vxd_event_dispatch(ev) == vxd_event_result::go_on; }
