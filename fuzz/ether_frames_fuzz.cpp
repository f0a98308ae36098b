// The DSL call's frame path: the driver's adapter events (frames of the
// session, transmit confirmations, status, connect and disconnect
// indications, the access concentrator's disconnect request) into the
// program's own event handling and B-channel receive path, for two ports on
// DSL lines (adapter handles 0x5A00 and 0x5B00) and one on ISDN, while the
// application reads. Four setting bytes (as bchannel_rx has them, one
// channel), then steps of an op byte, a length byte and that many data
// bytes: op bits 0-2 the event or a read, bits 3-4 the adapter or index the
// event names (one of the two, an unknown one, none). A frame is taken by
// the port of its adapter only, and every frame is answered once and only
// once: at once when no port's session runs on its adapter, otherwise when
// the application has read it or the call ends; the indications reach only
// ports on DSL lines.
#include "bchannel_world.h"
#include "fuzz_check.h"

#include "modem/bchannel.h"
#include "modem/ether_events.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/vxd_bridge.h"

#include <algorithm>
#include <cstdarg>

namespace {

constexpr uintptr_t adapters[4] = {0x5A00, 0x5B00, 0x7777, 0};
uint32_t indications;

void check_dsl(const port *p)
{
    FUZZ_CHECK(p && p->eth_line);
    ++indications;
}

port *dsl_port(unsigned k) { return k == 0 ? bchannel_world::main_port() : port_table[1]; }

void check_ports()
{
    for (unsigned i = 0; i < 2; ++i)
        bchannel_world::check_port(dsl_port(i));
}

} // namespace

// What the events ask of the DSL calls, and the driver.
void eth_disconnect_request(uintptr_t, port *p)
{
    if (p)
        check_dsl(p);
}
void eth_tapi_status(uintptr_t, uint32_t, uintptr_t) {}
void eth_connect_indication(port *p, uint32_t) { check_dsl(p); }
void eth_disconnect_indication(port *p) { check_dsl(p); }
bool vxd_ioctl(vxd_request &r)
{
    if (r.function == vxd_req_eth_send_control)
        bchannel_world::answer_block(r.a);
    return true;
}
void tdump(uint32_t, int, const uint8_t *, size_t) {}
void at_log(const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t settings[4] = {uint8_t(data[0] & ~3u), data[1], data[2], data[3]};
    bchannel_world::reset(settings, 4);
    bchannel_world::make_dsl(dsl_port(0), adapters[0]);
    bchannel_world::make_dsl(dsl_port(1), adapters[1]);
    indications = 0;
    size_t pos = 4;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
        const uint8_t *bytes = data + pos + 2;
        pos += 2 + len;
        const unsigned which = (op >> 3) & 3;
        const uintptr_t adapter = adapters[which];
        vxd_request ev{0, adapter, 0, len};
        switch (op & 7) {
        case 0:
        case 1:
            ev.function = vxd_ev_eth_frame;
            ev.a = bchannel_world::hold_block(bytes, len);
            eth_event(ev);
            break;
        case 2:
            bchannel_world::app_reads(dsl_port(which & 1), uint32_t(len) * 8);
            break;
        case 3:
            ev.function = vxd_ev_eth_tx_confirm;
            eth_event(ev);
            break;
        case 4:
            ev = vxd_request{vxd_ev_eth_connect, which, len, 0};
            eth_event(ev);
            break;
        case 5:
            ev = vxd_request{vxd_ev_eth_disconnect, which, 0, 0};
            eth_event(ev);
            break;
        case 6:
            ev = vxd_request{vxd_ev_eth_status, adapter, len & 3, len};
            eth_event(ev);
            break;
        default:
            ev = vxd_request{uint32_t(vxd_ev_eth_disconnect_req + (len & 1 ? 0 : 17)), adapter, which, 0};
            eth_event(ev);
            break;
        }
        check_ports();
    }
    // Every frame is answered once the application has read everything and
    // the calls have ended.
    port *const dsl[2] = {dsl_port(0), dsl_port(1)};
    bchannel_world::drain(dsl, 2);
    FUZZ_CHECK(bchannel_world::unanswered() == 0);
    check_ports();
    bchannel_world::finish();
    return 0;
}
