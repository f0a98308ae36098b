// The packet filter and the connection tracking on a sequence of frames.
// Input: a settings byte (inspection level, S90 exceptions), then records of
// {direction and time step, length, bytes of an IPv4 packet}. Checks: the
// filter and tracking read nothing beyond the frame (the sanitizers), a
// window rewritten by the tracking keeps the segment's checksum equal to a
// full recomputation, and no half keeps more than 32 early segments.
#include "ppp/cts_tracking.h"
#include "ppp/cts_control.h"
#include "ppp/packet_filter.h"
#include "ppp/ppp_test_support.h"

#include <cstdlib>
#include <cstring>

using namespace ppp_testing;

namespace {

bool tcp_checksum_right(const uint8_t *ip, uint32_t n)
{
    if (n < 40 || ip[9] != 6 || ip[0] >> 4 != 4 || (ppp_get16(ip + 6) & 0x3FFF))
        return false;
    const uint32_t hl = (ip[0] & 0x0F) * 4u, total = ppp_get16(ip + 2);
    if (hl < 20 || total > n || total < hl + 20)
        return false;
    return inet_checksum_pseudo(ip, n, total - hl) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    link_fixture t;
    t.host.frequency = 10000000;
    t.host.regs[89] = data[0] & 7;
    t.host.regs[90] = data[0] >> 3;
    t.defaults();
    t.l->local_addr = 0xC633640A;
    t.l->cts->max_connections = 100;
    t.l->cts->max_half_open = 10;
    t.l->cts->window_by_delay = 300000;
    t.l->cts->rx_bandwidth = t.l->cts->tx_bandwidth = 20000;
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t control = data[at];
        const uint32_t n = std::min<uint32_t>(data[at + 1] * 8u, uint32_t(size - at - 2));
        at += 2;
        // The frame on the heap, exactly its size: a read past it is caught.
        std::vector<uint8_t> frame(4 + n);
        frame[0] = 0xFF;
        frame[1] = 0x03;
        frame[2] = 0x00;
        frame[3] = 0x21;
        memcpy(frame.data() + 4, data + at, n);
        at += n;
        t.host.now += uint64_t(control >> 2) * 100000;
        const uint32_t dir = control & 1 ? ppp_dir_tx : ppp_dir_rx;
        const bool was_right = tcp_checksum_right(frame.data() + 4, n);
        ppp_frame f;
        ppp_parse_frame(t.l, frame.data(), uint32_t(frame.size()), dir, &f, false);
        cts_on_frame(t.l->cts.get(), &f);
        if (was_right && !tcp_checksum_right(frame.data() + 4, n))
            abort();
        if (firewall_check(t.l, &f))
            cts_forget_unanswered(t.l->cts.get(), &f);
        for (const auto &e : t.l->cts->conns)
            if (e.second->in.ooo.size() > 32 || e.second->out.ooo.size() > 32)
                abort();
        if (control & 2)
            cts_port_timer(t.l->cts.get(), t.host.now);
    }
    cts_on_disconnect(t.l->cts.get());
    return 0;
}
