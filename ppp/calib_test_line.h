// An in-process DSL line for the line calibration's tests and benchmark:
// the program's echo requests leave a real link and shaping state, the line
// serialises them in ATM cells at its sync rates, the routers behind it
// answer with time-exceeded messages or echo replies, and the answers come
// back through the link's tracking on the test clock; every wait of the
// calibration moves the clock. The boxes and the settings are recorded.
#pragma once

#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/hrtime.h"
#include "ppp/calib_run.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_test_support.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace calib_testing {

using namespace ppp_testing;

// Models a slow ATM line and the first routers behind it in simulated time, so a calibration runs
// to its end without real waiting. calib_stats makes the link send, and take_frames books the new
// frames on the upstream at the current clock. upstream then works out the whole journey at once
// and files the answer in arrivals under its due time. sleep_us moves the clock from one due
// arrival to the next and feeds each frame to the link. line_model holds the settings and the true
// rates and delays that results can be compared with.
constexpr uint32_t local_ip = 0x0A00020F; // 10.0.2.15
constexpr uint32_t target_ip = 0xC6336401; // 198.51.100.1
constexpr uint32_t hop_base = 0x0A000100;  // hop h is 10.0.1.h

// The line and the provider's first routers.
struct line_model {
    uint32_t up_sync = 128000, down_sync = 768000; // bit/s
    uint32_t encapsulation = 32;                    // bytes per packet before the cells
    uint64_t one_way_us = 10000;
    struct hop {
        bool time_exceeded = true, echo = true;
        uint64_t delay_us = 1000;
        uint32_t rate_limit = 0; // time-exceeded answers in a burst, then one a second (0: none)
        uint32_t tokens = 0;
        // Zero marks a router that has not been asked yet; its first time-exceeded answer fills
        // the bucket to rate_limit.
        uint64_t refilled = 0;
    };
    std::vector<hop> hops = std::vector<hop>(4);
    uint32_t mtu = 1492;
    uint32_t quote = 8;            // bytes quoted after the IP header; 0: up to 576 bytes in all (RFC 1812)
    uint32_t loss_per_mille = 0;   // both ways
    uint64_t noise_interval_us = 0; // other frames from the line
    uint64_t offline_at_us = 0;    // the link goes down (0: never)
    uint32_t jitter_us = 0;        // each answer up to this much later, at random

    // Derived truth.
    double up_rate() const { return up_sync / 8.0 * 48 / 53; }
    // Each 53-byte cell carries 48 bytes, so the default 768000 bit/s leaves about 86943 bytes/s.
    double down_rate() const { return down_sync / 8.0 * 48 / 53; }
    // The echo time of a 28-byte request to the first hop that answers.
    double ping_delay_us(uint32_t first) const
    {
        // first counts hops from 1 and must not exceed hops.size(), since the vector is indexed
        // without a check.
        double hop_us = 0;
        for (uint32_t h = 0; h < first; ++h)
            hop_us += double(hops[h].delay_us);
        // The cell count is fixed at two, 848 bits each way, which holds for an encapsulation of
        // 13 to 60 bytes. With the defaults and first = 1 the sum is 22000 + 6625 + 1104, about
        // 29729 µs.
        return 2 * (double(one_way_us) + hop_us) + 2 * 424e6 / up_sync + 2 * 424e6 / down_sync;
    }
};

// The link's side of the port: the program's time base (the test clock).
struct clocked_link_host : test_host {
    uint64_t hrtime() override { return uint64_t(hrtime_now()); }
    uint64_t hrtime_frequency() const override { return ::hrtime_frequency; }
    uint8_t hrtime_generation() const override { return ::hrtime_generation(); }
};

struct line_host : calib_host {
    hrtime_test_clock clock;
    // Declared after clock, so it is destroyed before the clock it points to.
    std::unique_ptr<hrtime_clock_scope> scope;
    clocked_link_host link_host;
    std::unique_ptr<ppp_link> link = std::make_unique<ppp_link>();
    ppp_link *l = link.get();
    line_model m;
    size_t taken = 0;
    std::multimap<uint64_t, bytes> arrivals; // µs -> frame from the line
    // When each direction finishes its last booked frame; a later frame waits until then.
    uint64_t up_free = 0, down_free = 0;
    uint32_t rng = 12345;
    uint64_t next_noise = 0;
    uint32_t noise_sent = 0;

    std::string log;
    std::vector<std::wstring> texts;
    std::vector<std::pair<std::wstring, box_kind>> boxes;
    int box_answer = 6, start_answer = 6;
    std::wstring section = L"cts-pppoe-user";
    bool have_user = true;
    uint32_t target_address = target_ip;
    bool full = false;
    std::map<std::string, std::wstring> ml;
    std::vector<calib_setting> stored;
    int stores = 0, reloads = 0;
    std::vector<std::pair<uint32_t, int32_t>> checks;
    std::vector<uint32_t> router_echo_sizes; // IP sizes of echo requests to a hop
    int boxes_while_calibrating = 0;
    std::vector<std::pair<uint64_t, std::string>> timed_log; // (µs, text)

    line_host()
    {
        clock.frequency = 10000000;
        // Starts at 100000 s, which leaves zero free to mean "not set yet" in next_noise and in a
        // hop's refilled.
        clock.now = int64_t(clock.frequency) * 100000;
        // The test clock is installed before the link is reset, so the link reads simulated time
        // from the start.
        scope = std::make_unique<hrtime_clock_scope>(&clock);
        link_host.cp_level = link_host.level = 0;
        link_host.regs[80] = 3;
        l->host = &link_host;
        l->mode = 1;
        ppp_reset(l);
        ppp_link_defaults(l);
        // Address and MTU are set after the reset and the defaults, so neither can overwrite them.
        l->local_addr = local_ip;
        l->mtu = 1492;
        ml = {{"b_calib", L"Calibr."},
              {"b_abort", L"Calibration aborted."},
              {"b_pos", L"Phase:"},
              {"b_details", L"Details:"},
              {"b_descr", L"Reason:"},
              {"b_try_later", L"Try again later."},
              {"b_offline", L"The connection is offline."},
              {"cal_uptp", L"TCP upstream: %u bytes/s\n"},
              {"cal_pingtime", L"Ping: %u ms\n"},
              {"cal_mtu", L"MTU: %d\n"},
              {"cal_bestmtu", L"Best MTU: %d (+%d.%02d%%)\n"},
              {"cal_ask", L"Store?"},
              {"cal_starttext", L"Calibrate now?"}};
    }
    // The link is released here while link_host and the clock still exist; members are destroyed
    // only after this body.
    ~line_host() override { ppp_release(l); }

    // Ten ticks make 1 µs at the 10 MHz set in the constructor. The factors of 10 in advance_to
    // depend on the same frequency.
    uint64_t now() const { return uint64_t(clock.now) / 10; }
    // The comma operator returns the second expression, 0 to 999, from the upper half of the new
    // state. The fixed seed makes runs repeatable: from 12345 the first draw is 236.
    uint32_t random() { return rng = rng * 1103515245u + 12345u, (rng >> 16) % 1000; }
    uint64_t random_us(uint32_t span) { return uint64_t(random()) * span / 1000; }
    // Without loss no number is drawn, so the random sequence is left to the jitter.
    bool lost() { return m.loss_per_mille && random() < m.loss_per_mille; }
    static uint64_t cells_us(uint32_t ip_len, uint32_t encapsulation, uint32_t sync)
    {
        // Adding 47 rounds up to whole cells. A 1492-byte packet with 32 bytes of encapsulation
        // takes 32 cells, 106000 µs at 128000 bit/s.
        const uint64_t cells = (ip_len + encapsulation + 8 + 47) / 48;
        return cells * 424 * 1000000 / sync;
    }
    uint64_t hop_us(uint32_t n) const
    {
        uint64_t t = 0;
        for (uint32_t h = 0; h < n && h < m.hops.size(); ++h)
            t += m.hops[h].delay_us;
        return t;
    }
    // A frame toward the application after the downstream line.
    void downstream(uint64_t at, bytes frame)
    {
        const uint32_t ip_len = uint32_t(frame.size() - 4);
        // The 4 bytes of PPP header were taken off above because cells_us expects the IP length.
        // Frames are serialised in the order of the calls.
        const uint64_t dep = std::max(at, down_free) + cells_us(ip_len, m.encapsulation, m.down_sync);
        // Booked before the loss is drawn: a lost frame has still occupied the line. Jitter is
        // added only to the arrival, so it delays a frame without holding up the line, and frames
        // may overtake each other.
        down_free = dep;
        if (!lost())
            arrivals.emplace(dep + m.one_way_us + (m.jitter_us ? random_us(m.jitter_us) : 0), std::move(frame));
    }
    // An ICMP packet with its checksum.
    static bytes ip_packet(uint32_t src, uint32_t dst, const bytes &transport)
    {
        bytes f = ipv4_frame(1, src, dst, transport);
        // The ICMP message starts at 24, after 4 bytes of PPP and 20 of IP header, and its
        // checksum sits 2 bytes in.
        inet_checksum_store(&f[24], transport.size(), &f[26]);
        return f;
    }
    // One packet the link sent toward the line.
    void upstream(const bytes &frame)
    {
        // Only frames with an uncompressed IPv4 protocol field and room for an IP and an ICMP
        // header count; others take no line time.
        if (frame.size() < 4 + 28 || frame[2] != 0x00 || frame[3] != 0x21)
            return;
        const uint8_t *ip = &frame[4];
        const uint32_t ip_len = uint32_t(frame.size() - 4);
        const uint64_t dep = std::max(now(), up_free) + cells_us(ip_len, m.encapsulation, m.up_sync);
        up_free = dep;
        // Lost and oversized packets vanish only after up_free has moved, since they were sent. No
        // error message comes back for a packet above the MTU.
        if (lost() || ip_len > m.mtu)
            return;
        const uint32_t dst = ppp_get32(ip + 16);
        const uint32_t ttl = ip[8];
        const uint64_t at_line_end = dep + m.one_way_us;
        for (uint32_t h = 1; h <= m.hops.size(); ++h) {
            line_model::hop &hp = m.hops[h - 1];
            const uint32_t address = hop_base + h;
            // Hop delays are paid on the way out and again on the way back; with 1000 µs per hop,
            // hop 2 adds 4000 µs in all.
            const uint64_t at = at_line_end + hop_us(h);
            const uint64_t back = at + hop_us(h);
            // Checked before the TTL, so an echo to hop 3 with TTL 3 gets a reply, while with TTL
            // 2 the loop has already ended at hop 2 with time-exceeded.
            if (dst == address) {
                router_echo_sizes.push_back(ip_len);
                if (hp.echo && ip[20] == 8) {
                    bytes icmp(frame.begin() + 24, frame.end());
                    icmp[0] = 0;
                    // Changing the type to 0 invalidates the request's checksum, so the field is
                    // cleared and ip_packet computes a new one.
                    icmp[2] = icmp[3] = 0;
                    downstream(back, ip_packet(address, local_ip, icmp));
                }
                return;
            }
            if (ttl == h) {
                if (!hp.time_exceeded)
                    return;
                if (hp.rate_limit) {
                    // Only whole seconds earn tokens; min keeps the unsigned difference from
                    // wrapping.
                    const uint64_t refill = (at - std::min(at, hp.refilled)) / 1000000;
                    if (hp.refilled == 0 || refill) {
                        // The first use fills the bucket, later ones add a token per second up to
                        // the limit. With a limit of 3, three probes are answered at once and a
                        // fourth only a full second after the first.
                        hp.tokens = std::min<uint32_t>(hp.rate_limit, hp.refilled ? hp.tokens + uint32_t(refill) : hp.rate_limit);
                        hp.refilled = at;
                    }
                    if (!hp.tokens)
                        return;
                    --hp.tokens;
                }
                // The limit of 548 plus 8 bytes of ICMP and 20 of IP header makes 576.
                const uint32_t quoted = m.quote ? std::min(ip_len, 20 + m.quote) : std::min(ip_len, 548u);
                bytes icmp = {11, 0, 0, 0, 0, 0, 0, 0};
                icmp.insert(icmp.end(), frame.begin() + 4, frame.begin() + 4 + quoted);
                downstream(back, ip_packet(address, local_ip, icmp));
                return;
            }
        }
        // Beyond the routers: the target keeps silent.
    }
    void take_frames()
    {
        // taken persists between calls, so a frame enters the line once, stamped with the clock at
        // this call.
        for (; taken < link_host.line.size(); ++taken)
            upstream(link_host.line[taken]);
    }
    void noise_until(uint64_t t)
    {
        if (!m.noise_interval_us)
            return;
        // The first noise frame is due at the time of the first wait, not at clock zero, which
        // would produce a huge backlog.
        if (!next_noise)
            next_noise = now();
        for (; next_noise <= t; next_noise += m.noise_interval_us) {
            bytes udp(8 + 100, 0x55);
            ppp_put16(&udp[4], uint32_t(udp.size()));
            // A zero UDP checksum means that none was computed, which IPv4 allows.
            ppp_put16(&udp[6], 0);
            bytes f = ipv4_frame(17, 0x0A000202, local_ip, udp);
            ++noise_sent;
            downstream(next_noise, f);
        }
    }
    void advance_to(uint64_t t)
    {
        // Noise due by t is booked first, so the loop below can deliver what arrives in time; the
        // rest stays in arrivals.
        noise_until(t);
        while (!arrivals.empty() && arrivals.begin()->first <= t) {
            auto it = arrivals.begin();
            // The link must see the arrival time, not the end of the wait, or measured echo times
            // would be too long. max keeps the clock from going back.
            clock.now = int64_t(std::max(now(), it->first) * 10);
            bytes f = std::move(it->second);
            // The entry is removed before the link runs, so the loop holds no iterator across the
            // call.
            arrivals.erase(it);
            ppp_from_line(l, f.data(), uint32_t(f.size()), false);
        }
        clock.now = int64_t(std::max(now(), t) * 10);
    }

    uint32_t calib_stats(uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out) override
    {
        cts_state *c = l->cts.get();
        if (!c)
            return 1;
        const uint32_t r = cts_calib_stats(c, size, count, flags, address, ttl, out);
        // Frames sent by the call are taken before the clock can move, so they leave at the time
        // they were sent.
        take_frames();
        return r;
    }
    // offline_at_us is compared with the absolute clock, which starts at 100000 s; a test has to
    // add its offset to now().
    bool online() override { return !m.offline_at_us || now() < m.offline_at_us; }
    bool port_value(uint32_t id, uint32_t &value) override
    {
        switch (id) {
        case 0: value = 1492; return true;
        case 1: value = 1; return true;
        case 2: value = 10000; return true;
        default: return false;
        }
    }
    bool port_text(uint32_t id, std::wstring &text) override
    {
        if (id == 3 && have_user) {
            text = L"user";
            return true;
        }
        if (id == 9) {
            text = section;
            return true;
        }
        return false;
    }
    void sleep_us(uint64_t us) override { advance_to(now() + us); }
    uint64_t now_us() override { return now(); }
    void vlog(const char *format, va_list args) override
    {
        char buf[4096];
        dbg_vsprintf(buf, sizeof buf, format, args);
        log += buf;
        timed_log.emplace_back(now(), buf);
    }
    uint32_t trace_level() override { return 1; }
    void set_text(const std::wstring &text) override
    {
        // Only a change is recorded: A, A, B, A leaves three entries.
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
    }
    std::wstring text(const char *key) override
    {
        auto it = ml.find(key);
        // An unknown key comes back in angle brackets, so a missing text shows up in what the test
        // records.
        return it == ml.end() ? std::wstring(L"<") + std::wstring(key, key + strlen(key)) + L">" : it->second;
    }
    uint32_t target() override { return target_address; }
    bool full_boundary() override { return full; }
    int box(const std::wstring &text, box_kind kind) override
    {
        boxes.emplace_back(text, kind);
        if (l->calibrating)
            ++boxes_while_calibrating; // the port is released before a box
        return kind == box_ask ? box_answer : 1;
    }
    int ask_start(const std::wstring &) override { return start_answer; }
    bool store(const std::wstring &, const std::vector<calib_setting> &values) override
    {
        ++stores;
        stored = values;
        return true;
    }
    bool reload_all() override
    {
        ++reloads;
        return true;
    }
    void tcpip_check(uint32_t rate, int32_t ping_delay) override { checks.emplace_back(rate, ping_delay); }

    bool logged(const std::string &t) const { return log.find(t) != std::string::npos; }
    const calib_setting *value(const std::string &key) const
    {
        // The pointer leads into stored and is valid only until the next store.
        for (const calib_setting &s : stored)
            if (s.key == key)
                return &s;
        return nullptr;
    }
    int64_t logged_number(const std::string &prefix) const
    {
        // The last occurrence counts, so repeated output yields its newest number. Text without a
        // number after the prefix makes stoll throw; a missing prefix gives -1.
        const size_t at = log.rfind(prefix);
        return at == std::string::npos ? -1 : std::stoll(log.substr(at + prefix.size()));
    }
};

inline bool within(double got, double truth, double share, double plus = 0)
{
    // truth must not be negative. 14490 with a share of 0.05 accepts a deviation of 724.5; plus
    // leaves room when truth is near zero.
    return std::fabs(got - truth) <= truth * share + plus;
}

// Fits ASCII text only, as each wide character is cut to one char.
inline std::string narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

} // namespace calib_testing
