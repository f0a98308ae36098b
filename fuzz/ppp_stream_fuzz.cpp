// The PPP data path as both peers drive it: the application's async HDLC
// stream and frames from the line, mixed, through the deframer, the parser
// with Van Jacobson decompression, the trace decoder, the inspector, the
// send path, the keep-alive and traffic shaping. Input: four setting bytes
// (S75 bits, the inspection level and echo interval, an adapter line, trace
// levels, shaping on), then
// chunks of one header byte (bit 7: from the line, bit 6: the line frame
// goes on, low bits + 1: length) and their bytes; with shaping on each chunk
// also moves the clock by its header byte in milliseconds and runs the
// shaping timer. Checks that every byte of
// the application is consumed and that what reaches either side is whole:
// each frame toward the application has a good FCS.
#include "ppp/cts_control.h"
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_send.h"
#include "ppp/ppp_test_support.h"

#include <cstdlib>

using namespace ppp_testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    link_fixture t;
    t.host.regs[75] = uint32_t(data[0]) << 8 | (data[0] & 3);
    t.host.regs[89] = data[1] & 7;
    t.host.regs[83] = data[1] >> 4;
    t.host.regs[84] = 3;
    t.host.regs[99] = 28 + data[2];
    t.host.is_ether = data[2] & 1;
    t.host.is_pppoa = data[2] & 2;
    t.host.level = data[3] & 3;
    t.host.cp_level = data[3] >> 2 & 3;
    t.host.strings[7] = "@realm";
    t.defaults();
    t.l->mode = data[3] & 0x10 ? 2 : 1;
    cts_state *c = t.l->cts.get();
    const bool shaping = data[3] & 0x20;
    if (shaping) {
        t.host.frequency = 10000000;
        c->version = 2;
        c->tx_low = 8000;
        c->tx_high = 9000;
        c->rx_bandwidth = 20000;
        c->ping_delay = 20000;
        c->dest_delay = 100000;
        c->start_delay = 250000;
        c->measure_method = data[2] >> 6;
        cts_set_tx(c, true);
        cts_set_rx(c, true);
        t.l->local_addr = 0x0A00020F;
    }
    size_t at = 4;
    while (at < size) {
        uint8_t h = data[at++];
        size_t n = std::min<size_t>((h & 0x3F) + 1u, size - at);
        if (h & 0x80) {
            ppp_from_line(t.l, data + at, uint32_t(n), h & 0x40);
        } else if (ppp_deframe(t.l, data + at, uint32_t(n)) != n) {
            abort();
        }
        at += n;
        if (t.l->echo_timer)
            ppp_echo_keepalive(t.l);
        if ((h & 0xC0) == 0x40)
            ppp_queue_flush(t.l);
        if (shaping) {
            t.host.now += uint64_t(h) * 10000;
            cts_port_timer(c, t.host.now);
        }
    }
    size_t bad = 0;
    unhdlc(t.host.app, &bad);
    if (bad)
        abort();
    ppp_release(t.l);
    return 0;
}
