// Call control while it is absent (see modem/call_control.h): no port carries
// a call. (Filled by the call control.)
//
// Threads: under win_mutex.
#include "modem/call_control.h"

#include "modem/port.h"

void disco(port *, uint32_t, const char *)
{
    // No call to clear.
}

namespace {
int32_t idle_ticks(const port *p, unsigned reg)
{
    // Minutes, or seconds with S74 bit 7; seconds become 55 ms ticks as
    // seconds * 19663 / 1080.
    uint64_t seconds = p->sreg[reg];
    if (!(p->sreg[74] & 0x80))
        seconds *= 60;
    return int32_t(seconds * 19663 / 1080);
}
} // namespace

void idle_timer_rx_load(port *p)
{
    p->idle_timer = idle_ticks(p, 19);
    p->idle_rx_timer = idle_ticks(p, 85);
}

void idle_timer_tx_load(port *p)
{
    p->idle_timer = idle_ticks(p, 19);
    p->idle_tx_timer = idle_ticks(p, 86);
}
