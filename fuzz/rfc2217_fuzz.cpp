// The Telnet / COM-port-option parser as a TCP client drives it. Input: a
// byte of data room, a byte of chunk length, then the client's bytes. Checks
// that every feed makes progress, stays within its room, and that the data
// path is transparent: data encoded toward a binary peer and fed back comes
// out unchanged.
#include "sim/rfc2217.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t room = size_t(data[0] % 64) + 1;
    const size_t chunk = size_t(data[1] % 32) + 1;
    const uint8_t *in = data + 2;
    const size_t n = size - 2;

    rfc2217_server server;
    std::string out;
    server.start(out);
    std::vector<uint8_t> buf(room);
    size_t pos = 0;
    while (pos < n) {
        const size_t give = std::min(chunk, n - pos);
        out.clear();
        rfc2217_server::result r = server.feed(in + pos, give, buf.data(), room, out);
        if (r.consumed > give || r.produced > room)
            abort();
        // Replies may run past the limit by one reply at most.
        if (out.size() > rfc2217_server::reply_limit + 256)
            abort();
        // No progress is possible only when the data room is full.
        if (r.consumed == 0 && r.act == rfc2217_server::action::none && out.empty() && r.produced < room)
            abort();
        pos += r.consumed;
        if (r.consumed == 0 && r.produced == 0 && out.empty() && r.act == rfc2217_server::action::none)
            break;
        uint8_t state = uint8_t(r.produced);
        server.notify_modem_state(state, out);
    }

    // Transparency: what encode makes of the input, a binary peer reads back.
    rfc2217_server a, b;
    std::string ignored;
    const uint8_t agree[] = {telnet::iac, telnet::do_, telnet::opt_binary, telnet::iac, telnet::will,
                             telnet::opt_binary};
    uint8_t sink[8];
    a.feed(agree, sizeof agree, sink, sizeof sink, ignored);
    b.feed(agree, sizeof agree, sink, sizeof sink, ignored);
    std::vector<uint8_t> enc(a.encoded_size(in, n) + 1);
    size_t produced = 0;
    if (a.encode(in, n, enc.data(), enc.size(), produced) != n || produced != a.encoded_size(in, n))
        abort();
    std::vector<uint8_t> dec(n + 1);
    size_t got = 0, used = 0;
    while (used < produced) {
        rfc2217_server::result r = b.feed(enc.data() + used, produced - used, dec.data() + got, dec.size() - got,
                                          ignored);
        if (r.consumed == 0)
            abort();
        used += r.consumed;
        got += r.produced;
    }
    if (got != n || memcmp(dec.data(), in, n) != 0)
        abort();
    return 0;
}
