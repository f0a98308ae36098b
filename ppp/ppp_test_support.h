// A port fixture for the PPP code: registers, a receive ring that keeps
// every byte, a transmit path that keeps every frame, the trace as text,
// and the calls the code makes of its port.
#pragma once

#include "lib/checksum.h"
#include "lib/format.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_watch.h"
#include "ppp/ppp_link.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ppp_testing {

using bytes = std::vector<uint8_t>;

struct test_host : ppp_host {
    std::string log;
    uint32_t cp_level = 3, level = 3;
    uint32_t regs[256] = {};
    std::map<unsigned, std::string> strings;
    bool connected = true;
    bytes app;                  // what reached the application's ring
    uint32_t app_room = 1u << 30;
    bool blocked = false;
    std::vector<bytes> line;    // frames toward the line
    uint32_t line_take = ~0u;   // bytes the transmit path takes of a frame
    ppp_tx_ring ring{65536, 0, 0, 0, 7};
    bool count_blocks = false;  // each frame written stays in flight
    int idle_loads = 0, commits = 0;
    uint8_t cause = 0;
    std::string disconnected;
    std::vector<uint32_t> monitor;
    std::vector<std::string> logins;
    uint64_t now = 0x1122334455667788ull;
    uint64_t frequency = 0; // of the time base: 0 as before hrtime_init
    bool is_ether = false, is_pppoa = false;
    bool is_tracing = true;
    std::string ether_text;     // what went to the port's AT log

    void vlog(const char *format, va_list args) override
    {
        char buf[4096];
        dbg_vsprintf(buf, sizeof buf, format, args);
        log += buf;
    }
    bool tracing() const override { return is_tracing; }
    uint32_t cp_trace_level() const override { return cp_level; }
    uint32_t trace_level() const override { return level; }
    uint32_t sreg(unsigned n) const override { return n < 256 ? regs[n] : 0; }
    size_t string_reg(unsigned n, uint8_t *out, size_t cap) const override
    {
        auto it = strings.find(n);
        if (it == strings.end())
            return 0;
        size_t k = std::min(cap, it->second.size());
        memcpy(out, it->second.data(), k);
        return k;
    }
    void set_string_reg(unsigned n, const uint8_t *data, size_t len) override
    {
        strings[n] = std::string(reinterpret_cast<const char *>(data), len);
    }
    bool data_phase() const override { return connected; }
    uint32_t app_write(const uint8_t *data, uint32_t n) override
    {
        uint32_t k = std::min(n, app_room);
        app.insert(app.end(), data, data + k);
        app_room -= k;
        return k;
    }
    bool rx_blocked() const override { return blocked; }
    void app_commit() override { ++commits; }
    uint32_t line_write(const uint8_t *data, uint32_t n) override
    {
        uint32_t k = std::min(n, line_take);
        line.emplace_back(data, data + k);
        if (count_blocks)
            ++ring.blocks_in_flight;
        return k;
    }
    ppp_tx_ring tx_ring() const override { return ring; }
    void idle_tx_load() override { ++idle_loads; }
    void set_cause(uint8_t c) override
    {
        if (!cause)
            cause = c;
    }
    void disconnect(const char *tag) override { disconnected = tag; }
    void monitor_state(uint32_t s) override { monitor.push_back(s); }
    void login_event(uint32_t, const char *user) override { logins.push_back(user); }
    uint64_t hrtime() override { return now; }
    uint64_t hrtime_frequency() const override { return frequency; }
    bool ether() const override { return is_ether; }
    bool pppoa() const override { return is_pppoa; }
    void ether_log(const char *text) override { ether_text += text; }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
};

// A link on a test host, reset and connected.
struct link_fixture {
    test_host host;
    std::unique_ptr<ppp_link> link = std::make_unique<ppp_link>();
    ppp_link *l = link.get();
    link_fixture()
    {
        l->host = &host;
        l->mode = 1;
        host.regs[89] = 1;
        ppp_reset(l);
        ppp_link_defaults(l);
    }
    // The process-wide address names of a login go with the link.
    ~link_fixture() { ppp_release(l); }
    void defaults()
    {
        ppp_reset(l);
        ppp_link_defaults(l);
    }
};

// The async HDLC form of a frame: flag, escaped bytes and FCS, flag;
// escaping every control character as before LCP is open.
inline bytes hdlc(const bytes &frame, uint32_t accm = 0xFFFFFFFFu)
{
    uint16_t fcs = uint16_t(~fcs16_update_bitwise(0xFFFF, frame.data(), frame.size()));
    bytes body = frame;
    body.push_back(uint8_t(fcs));
    body.push_back(uint8_t(fcs >> 8));
    bytes out{0x7E};
    for (uint8_t b : body) {
        if (b == 0x7D || b == 0x7E || (b < 0x20 && (accm >> b & 1))) {
            out.push_back(0x7D);
            out.push_back(uint8_t(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
    return out;
}

// Undoes hdlc(): the frames of a stream whose FCS is good; the others are
// counted in *bad.
inline std::vector<bytes> unhdlc(const bytes &stream, size_t *bad = nullptr)
{
    std::vector<bytes> frames;
    bytes cur;
    bool esc = false, open = false;
    for (uint8_t b : stream) {
        if (b == 0x7E) {
            if (open && !cur.empty()) {
                uint16_t r = fcs16_update_bitwise(0xFFFF, cur.data(), cur.size());
                if (r == fcs16_good_residue && cur.size() >= 2)
                    frames.emplace_back(cur.begin(), cur.end() - 2);
                else if (bad)
                    ++*bad;
            }
            cur.clear();
            open = true;
            esc = false;
        } else if (esc) {
            cur.push_back(uint8_t(b ^ 0x20));
            esc = false;
        } else if (b == 0x7D) {
            esc = true;
        } else {
            cur.push_back(b);
        }
    }
    return frames;
}

// An LCP, IPCP, PAP ... packet in a frame with address and control fields.
inline bytes control(uint16_t protocol, uint8_t code, uint8_t id, const bytes &data)
{
    bytes f{0xFF, 0x03, uint8_t(protocol >> 8), uint8_t(protocol), code, id, uint8_t((data.size() + 4) >> 8),
            uint8_t(data.size() + 4)};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// FF 03 00 21, an IPv4 header (DF set, header checksum filled in), the
// transport bytes.
inline bytes ipv4_frame(uint8_t protocol, uint32_t src, uint32_t dst, const bytes &transport, uint8_t ttl = 64)
{
    bytes f = {0xFF, 0x03, 0x00, 0x21, 0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, ttl, protocol, 0, 0};
    f.resize(24);
    ppp_put32(&f[16], src);
    ppp_put32(&f[20], dst);
    f.insert(f.end(), transport.begin(), transport.end());
    ppp_put16(&f[6], uint32_t(f.size() - 4));
    inet_checksum_store(&f[4], 20, &f[14]);
    return f;
}

} // namespace ppp_testing
