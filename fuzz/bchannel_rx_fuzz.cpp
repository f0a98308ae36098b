// The B-channel receive path as a peer drives it: blocks arrive on the main
// port and on the extra channels of its bundle, the application reads the
// receive ring, channels end. The first block of a call may be the peer's
// in-band identification (AT&K: sizes, window, the compression agreed,
// then compressed data); a 2-byte block on an extra channel is a control
// block of the bundle protocol (the next block skipped, the channel
// dropped). Four setting bytes, then steps of an op byte, a length byte and
// that many data bytes: op bits 0-1 choose a block (0, 3), a read of
// length x 4 bytes (1) or a channel's call ending (2), bits 2-3 the channel.
// Every block is answered once and only once, never read after its answer
// (the world frees it then), the ring and the held blocks stay within
// their bounds, and the sizes the peer asks for stay within the registered
// ones.
#include "bchannel_world.h"
#include "fuzz_check.h"

#include "modem/bchannel.h"
#include "modem/param_string.h"
#include "modem/port.h"

#include <algorithm>

namespace {

void check_ports()
{
    port *m = bchannel_world::main_port();
    FUZZ_CHECK(m->rx_count <= m->rx_size && m->rx_rd < m->rx_size);
    FUZZ_CHECK(m->comp_state <= 4);
    FUZZ_CHECK(m->win_size <= 32 && m->win_size <= std::max<uint32_t>(param_cfg.b2_window, 7));
    FUZZ_CHECK(m->block_max <= std::max<uint32_t>(param_cfg.b2_frame_len, 2048));
    for (unsigned k = 0; k < bchannel_world::channels(); ++k) {
        const port *c = bchannel_world::channel(k);
        FUZZ_CHECK(c->rx_held_num <= 8 && c->rx_held_first < 8);
        for (uint32_t i = 0; i < c->rx_held_num; ++i)
            FUZZ_CHECK(c->rx_held[(c->rx_held_first + i) % 8].length <= param_cfg.b2_frame_len);
    }
    FUZZ_CHECK(!bchannel_world::what_was_seen().bad_answer);
}

void app_reads(uint32_t n) { bchannel_world::app_reads(bchannel_world::main_port(), n); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    bchannel_world::reset(data, 4);
    size_t pos = 4;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
        const uint8_t *block = data + pos + 2;
        pos += 2 + len;
        port *c = bchannel_world::channel((op >> 2) & 3);
        switch (op & 3) {
        case 1:
            app_reads(uint32_t(len) * 4);
            break;
        case 2:
            // The channel's call ends: what it holds is answered unread.
            while (c->rx_held_num)
                b3_resp(c, 1);
            break;
        default:
            bchannel_world::receive(c, block, len);
            break;
        }
        check_ports();
    }
    // Every block is answered once the application has read everything and
    // the calls have ended.
    for (int round = 0; round < 64 && bchannel_world::unanswered(); ++round) {
        app_reads(bchannel_world::main_port()->rx_size);
        for (unsigned k = 0; k < bchannel_world::channels(); ++k) {
            port *ch = bchannel_world::channel(k);
            while (ch->rx_held_num)
                b3_resp(ch, 1);
        }
    }
    FUZZ_CHECK(bchannel_world::unanswered() == 0);
    check_ports();
    // What the ports sent is an identification line, each.
    const std::string &lines = bchannel_world::what_was_seen().sent_lines;
    for (size_t at = 0; at < lines.size();) {
        FUZZ_CHECK(lines.compare(at, 12, "InBaNd:Zorv,") == 0);
        const size_t end = lines.find('\n', at);
        FUZZ_CHECK(end != std::string::npos && lines[end - 1] == ';');
        at = end + 1;
    }
    bchannel_world::finish();
    return 0;
}
