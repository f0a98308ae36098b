// The driver's events as the driver thread takes them apart: any event
// number, port field and arguments against a port table of up to eight
// ports (some of them auxiliary, some open). Input: a byte of the port
// count, one byte per port (its COM number, bit 7: auxiliary), a byte of
// open ports, then events of ten bytes: the event number, a byte choosing
// the port field (a port of the table, another port record, or any number),
// four bytes of a and four of b. A port is opened only by its COM number,
// closed, told DTR or handed data only when it is one of the table's open
// ports; the adapter events go on to the DSL calls; the thread ends at event
// 0 only, the program after more than 100 close-alls in a row.
#include "fuzz_check.h"

#include "capi/capi_binding.h"
#include "modem/data_path.h"
#include "modem/ether_call.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/vxd_bridge.h"
#include "modem/vxd_events.h"

#include <cstring>
#include <memory>

port *port_table[port_max];
uint32_t com_numbers[port_max];
uint32_t port_count;

namespace {

std::unique_ptr<port> ports[port_max + 1]; // the last one is outside the table
uint32_t expected_open_com = 0xFFFFFFFF;
bool expect_port_event = false;
uint32_t eth_events = 0;

bool in_table(const port *p)
{
    for (uint32_t i = 0; i < port_count; ++i)
        if (port_table[i] == p)
            return true;
    return false;
}

void check_known_open(const port *p)
{
    FUZZ_CHECK(expect_port_event);
    FUZZ_CHECK(in_table(p) && p->is_open);
}

} // namespace

// What the events lead to, recorded.
int capi_load(uint32_t) { return 1; }
uint32_t API_REGISTER() { return 0; }
void open_port(port *p)
{
    FUZZ_CHECK(in_table(p) && com_numbers[p->index] == expected_open_com);
    p->is_open = 1;
}
void close_port(port *p)
{
    FUZZ_CHECK(in_table(p));
    p->is_open = 0;
}
void port_dtr_changed(port *p, bool) { check_known_open(p); }
void vxd_app_write(const vxd_request &ev) { check_known_open(reinterpret_cast<const port *>(ev.port)); }
void eth_event(const vxd_request &ev)
{
    FUZZ_CHECK(ev.function >= 14 && ev.function <= 32);
    ++eth_events;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    port_count = 1 + data[0] % port_max;
    size_t pos = 1;
    for (uint32_t i = 0; i <= port_max; ++i) {
        ports[i] = std::make_unique<port>();
        memset(static_cast<void *>(ports[i].get()), 0, sizeof(port));
        ports[i]->index = i < port_max ? i : 0;
    }
    for (uint32_t i = 0; i < port_max; ++i) {
        port_table[i] = i < port_count ? ports[i].get() : nullptr;
        com_numbers[i] = 255;
    }
    for (uint32_t i = 0; i < port_count && pos < size; ++i, ++pos)
        com_numbers[i] = (data[pos] & 0x80) ? com_aux : data[pos] & 0x1F;
    const uint8_t open = pos < size ? data[pos++] : 0;
    for (uint32_t i = 0; i < port_count; ++i)
        ports[i]->is_open = (open >> i) & 1;
    vxd_close_all_count = 0;
    uint32_t close_alls = 0;
    eth_events = 0;
    while (pos + 10 <= size) {
        const uint8_t *e = data + pos;
        pos += 10;
        vxd_request ev{e[0], 0, 0, 0};
        uint32_t a, b;
        memcpy(&a, e + 2, 4);
        memcpy(&b, e + 6, 4);
        ev.a = a;
        ev.b = b;
        const uint8_t pick = e[1];
        if (pick < port_max)
            ev.port = uintptr_t(ports[pick].get());
        else if (pick == port_max)
            ev.port = uintptr_t(ports[port_max].get());
        else
            ev.port = uintptr_t(a) * 977 + pick;
        const port *named = reinterpret_cast<const port *>(ev.port);
        expected_open_com = uint32_t(ev.a);
        expect_port_event = port_valid(named);
        FUZZ_CHECK(expect_port_event == (in_table(named) && named->is_open));
        const uint32_t before_eth = eth_events;
        uintptr_t drv_before[port_max];
        bool open_before[port_max];
        for (uint32_t i = 0; i < port_count; ++i) {
            drv_before[i] = ports[i]->drv_port;
            open_before[i] = ports[i]->is_open;
        }
        const vxd_event_result r = vxd_event_dispatch(ev);
        close_alls = ev.function == vxd_ev_close_all ? close_alls + 1 : 0;
        FUZZ_CHECK((r == vxd_event_result::end_thread) == (ev.function == vxd_ev_out_of_resources));
        FUZZ_CHECK((r == vxd_event_result::end_process) == (ev.function == vxd_ev_close_all && close_alls > 100));
        FUZZ_CHECK((eth_events != before_eth) == (ev.function >= 14 && ev.function <= 32));
        for (uint32_t i = 0; i < port_count; ++i)
            if (ports[i]->drv_port != drv_before[i])
                FUZZ_CHECK(ev.function == vxd_ev_opened && !open_before[i] && ports[i]->drv_port == ev.port);
        if (ev.function == vxd_ev_close_all)
            for (uint32_t i = 0; i < port_count; ++i)
                FUZZ_CHECK(com_numbers[i] == com_aux ? ports[i]->is_open == open_before[i] : !ports[i]->is_open);
        if (r != vxd_event_result::go_on)
            break;
    }
    for (auto &p : ports)
        p.reset();
    return 0;
}
