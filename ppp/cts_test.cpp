// Traffic shaping on a link whose host reads the program's time base, with
// the time base replaced by a clock the test moves: the settings and their
// limits, the line size of packets, the meters, the receive decision, the
// token bucket, urgent frames passing the queue, the transmit rule, window
// taming, the delay probes and the calibration's statistics. Every timer
// step is a direct call with the clock's time; nothing waits.
#include "lib/hrtime.h"
#include "ppp/cts_control.h"
#include "ppp/cts_state.h"
#include "ppp/cts_tracking.h"
#include "ppp/ppp_send.h"
#include "ppp/ppp_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ppp_testing;

namespace {

constexpr uint32_t local_ip = 0x0A00020F;  // 10.0.2.15
constexpr uint32_t remote_ip = 0x0A000202; // 10.0.2.2
constexpr uint32_t hop2_ip = 0x0A000102;   // 10.0.1.2

// The port side as the program has it: time from hrtime_now, settings in a
// map ("section/key"), the shaping trace on.
struct clocked_host : test_host {
    std::map<std::string, uint32_t> ini;
    std::map<std::string, std::vector<uint16_t>> lists;
    std::map<std::string, uint32_t> written;
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    std::string ac_name = "AC [1] x";

    uint64_t hrtime() override { return uint64_t(hrtime_now()); }
    uint64_t hrtime_frequency() const override { return ::hrtime_frequency; }
    uint8_t hrtime_generation() const override { return ::hrtime_generation(); }
    bool cts_trace() const override { return true; }
    uint32_t setting_uint(const char *section, const char *key, uint32_t def) override
    {
        auto it = ini.find(std::string(section) + "/" + key);
        return it == ini.end() ? def : it->second;
    }
    void setting_set_uint(const char *section, const char *key, uint32_t value) override
    {
        written[std::string(section) + "/" + key] = value;
    }
    std::vector<uint16_t> setting_list(const char *section, const char *key) override
    {
        auto it = lists.find(std::string(section) + "/" + key);
        return it == lists.end() ? std::vector<uint16_t>{} : it->second;
    }
    void ac_identity(uint8_t out[6], char *name, size_t cap) const override
    {
        memcpy(out, mac, 6);
        snprintf(name, cap, "%s", ac_name.c_str());
    }
};

using keys = std::map<std::string, uint32_t>;

// A connected link on the injected clock; the PPP user is "user".
struct shaping {
    hrtime_test_clock clock;
    std::unique_ptr<hrtime_clock_scope> scope;
    clocked_host host;
    std::unique_ptr<ppp_link> link = std::make_unique<ppp_link>();
    ppp_link *l = link.get();
    cts_state *c = nullptr;

    explicit shaping(uint64_t hz = 10000000, bool ether = false, uint8_t generation = 0)
    {
        clock.frequency = hz;
        clock.generation = generation;
        clock.now = int64_t(hz) * 100000; // a machine up for a day
        scope = std::make_unique<hrtime_clock_scope>(&clock);
        cts_burst_ms = 40;
        host.is_ether = ether;
        host.regs[80] = 3;
        host.regs[89] = 0; // shaping sees the frames; the filter is tested apart
        l->host = &host;
        l->mode = 1;
        ppp_reset(l);
        ppp_link_defaults(l);
        c = l->cts.get();
        l->local_addr = local_ip;
        l->mtu = 1492;
        strcpy(l->user, "user");
    }
    ~shaping() { ppp_release(l); }

    std::string section() const { return host.is_ether ? "cts-pppoe-user-001122aabbcc-AC-1-x" : "cts-isdn-user"; }
    void load(const keys &k)
    {
        for (const auto &e : k)
            host.ini[section() + "/" + e.first] = e.second;
        cts_load_settings(c);
    }
    uint64_t now() const { return uint64_t(clock.now); }
    void ms(uint64_t n) { clock.advance_ms(n); }
    void from_line(const bytes &frame) { ppp_from_line(l, frame.data(), uint32_t(frame.size()), false); }
    void from_app(const bytes &frame)
    {
        bytes s = hdlc(frame);
        ppp_deframe(l, s.data(), uint32_t(s.size()));
    }
    // The 10 ms tick's work for this port.
    void tick() { cts_port_timer(c, now()); }
};

// Transmit shaping at the settings of the case "bounds swapped".
const keys tx_keys = {{"CtsTxEnabled", 1}, {"TxBandwidthLow", 20000}, {"TxBandwidthHigh", 10000},
                      {"Version", 2},      {"PingDelay", 30000}};

// FF 03 00 21, an IPv4 header, the transport bytes (checksums filled in).
bytes ip(uint8_t protocol, uint32_t src, uint32_t dst, const bytes &transport, uint8_t ttl = 64)
{
    return ipv4_frame(protocol, src, dst, transport, ttl);
}

bytes udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t payload)
{
    bytes t(8 + payload, 0x55);
    ppp_put16(&t[0], sport);
    ppp_put16(&t[2], dport);
    ppp_put16(&t[4], uint32_t(t.size()));
    ppp_put16(&t[6], 0);
    return ip(17, src, dst, t);
}

// A TCP segment of the given whole frame length (at least 44).
bytes tcp_frame(uint32_t src, uint32_t dst, size_t frame_len, uint8_t flags = 0x10)
{
    bytes t(frame_len - 24, 0x41);
    ppp_put16(&t[0], 5000);
    ppp_put16(&t[2], 80);
    ppp_put32(&t[4], 1000);
    ppp_put32(&t[8], 2000);
    t[12] = 0x50;
    t[13] = flags;
    ppp_put16(&t[14], 8192);
    ppp_put16(&t[16], 0);
    bytes f = ip(6, src, dst, t);
    inet_checksum_pseudo_store(&f[4], f.size() - 4, t.size(), &f[4 + 20 + 16]);
    return f;
}

bytes icmp(uint32_t src, uint32_t dst, uint8_t type, const bytes &rest, uint8_t ttl = 64)
{
    bytes t = {type, 0, 0, 0};
    t.insert(t.end(), rest.begin(), rest.end());
    inet_checksum_store(t.data(), uint32_t(t.size()), &t[2]);
    return ip(1, src, dst, t, ttl);
}

bytes echo(uint32_t src, uint32_t dst, bool reply, uint16_t ident, uint16_t seq, size_t data)
{
    bytes rest = {uint8_t(ident >> 8), uint8_t(ident), uint8_t(seq >> 8), uint8_t(seq)};
    rest.resize(4 + data, 0x61);
    return icmp(src, dst, reply ? 0 : 8, rest);
}

// A time-exceeded from a router quoting an echo request's IP header and 8 bytes.
bytes time_exceeded(uint32_t router, const bytes &request)
{
    bytes rest = {0, 0, 0, 0};
    rest.insert(rest.end(), request.begin() + 4, request.begin() + 4 + 28);
    return icmp(router, local_ip, 11, rest);
}

// Frames the link put on the line that are ICMP echo requests of the probes.
size_t probes_sent(const clocked_host &h)
{
    size_t n = 0;
    for (const bytes &f : h.line)
        if (f.size() >= 32 && f[3] == 0x21 && f[13] == 1 && f[24] == 8 && ppp_get16(&f[28]) == cts_probe_ident)
            ++n;
    return n;
}

TEST(cts_state, settings_and_their_limits)
{
    struct load_case {
        const char *name;
        uint64_t hz;
        uint32_t s80;
        keys k;
        bool tx, rx;
        uint32_t bandwidth;
        const char *logged; // empty: no settings line at all
    } const cases[] = {
        {"bounds swapped", 10000000, 3, tx_keys, true, false, 10300,
         "CTS settings cts-isdn-user loaded: MTU=2048, TX=10000-20000, Delay=30000, Method=0\n"},
        {"transmit switch off in S80", 10000000, 1, tx_keys, false, false, 0,
         "CTS settings cts-isdn-user loaded: MTU=2048\n"},
        {"version 1", 10000000, 3, [] { keys k = tx_keys; k["Version"] = 1; return k; }(), false, false, 0,
         "CTS settings cts-isdn-user loaded: MTU=2048\n"},
        {"both directions", 10000000, 3,
         [] {
             keys k = tx_keys;
             k["CtsRxEnabled"] = 1;
             k["RxBandwidth"] = 86943;
             k["XHops"] = 3;
             k["Metric"] = 24;
             k["MTU"] = 1400;
             k["BestMSS"] = 1300;
             return k;
         }(),
         true, true, 10300,
         "CTS settings cts-isdn-user loaded: MTU=1400, best MSS=1300, TX=10000-20000, RX=86943, Delay=30000, "
         "Hops=3, Method=0, Metric=24\n"},
        {"delay out of range", 10000000, 3, [] { keys k = tx_keys; k["PingDelay"] = 200001; return k; }(), false,
         false, 0, "CTS settings cts-isdn-user loaded: MTU=2048\n"},
        {"100000 Hz", 100000, 3, tx_keys, false, false, 0, ""},
        {"100001 Hz", 100001, 3, tx_keys, true, false, 10300, "TX=10000-20000"},
    };
    for (const load_case &t : cases) {
        SCOPED_TRACE(t.name);
        shaping s(t.hz);
        s.host.regs[80] = t.s80;
        s.load(t.k);
        EXPECT_EQ(s.c->tx_on, uint32_t(t.tx));
        EXPECT_EQ(s.c->rx_on, uint32_t(t.rx));
        EXPECT_EQ(s.host.logged("tcpip settings loaded: maxconnections=10000, maxhalfopen=500\n"), true);
        if (!*t.logged) {
            EXPECT_FALSE(s.host.logged("CTS settings"));
            EXPECT_STREQ(s.c->section, "");
            continue;
        }
        EXPECT_TRUE(s.host.logged(t.logged)) << s.host.log;
        EXPECT_STREQ(s.c->section, "cts-isdn-user");
        EXPECT_EQ(s.c->tx_low, 10000u);
        EXPECT_EQ(s.c->tx_high, 20000u);
        if (t.tx) {
            EXPECT_EQ(s.c->tx_bandwidth, t.bandwidth);
            EXPECT_EQ(s.c->tx_credit_max, 800);    // 20000 B/s for 40 ms
            EXPECT_EQ(s.c->tx_credit_min, -100000); // five seconds
            EXPECT_TRUE(s.host.logged("setting tx bandwidth to 10300\n"));
            EXPECT_EQ(cts_queue_limit(s.c), 20000u);
        } else {
            EXPECT_EQ(cts_queue_limit(s.c), 65536u);
        }
    }

    // The preset MSS and the lowered MTU reach the login's figures.
    shaping s;
    s.load({{"MTU", 1400}, {"BestMSS", 1300}});
    EXPECT_EQ(s.l->mtu, 1400u);
    EXPECT_EQ(s.l->mss, 1300u);

    // Clamped values; the [tcpip] limits are read with all shaping off too.
    struct clamp_case {
        uint64_t hz;
        keys ini;
        uint32_t connections, half_open, hops, window_by_delay;
    } const clamps[] = {
        {10000000, {{"tcpip/MaxConnections", 50}, {"tcpip/MaxHalfOpen", 0}, {"cts-isdn-user/XHops", 0}}, 100, 10, 2,
         1000000},
        {10000000, {{"cts-isdn-user/XHops", 300}, {"cts-isdn-user/WindowByDelay", 199}}, 10000, 500, 255, 0},
        {100000, {{"tcpip/MaxConnections", 20000}, {"tcpip/MaxHalfOpen", 9}}, 20000, 10, 2, 0},
    };
    for (const clamp_case &t : clamps) {
        shaping s(t.hz);
        s.host.ini = t.ini;
        s.host.lists["cts/FastOutUdpDport"] = {53, 123};
        cts_load_settings(s.c);
        EXPECT_EQ(s.c->max_connections, t.connections);
        EXPECT_EQ(s.c->max_half_open, t.half_open);
        EXPECT_EQ(s.c->xhops, t.hops);
        EXPECT_EQ(s.c->window_by_delay, t.window_by_delay);
        EXPECT_EQ(s.c->fast_udp_dport, (std::vector<uint16_t>{53, 123}));
    }
}

TEST(cts_state, section_names)
{
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    struct name_case {
        bool adapter;
        const char *user, *ac, *name;
    } const cases[] = {
        {false, "a [b] c", "", "cts-isdn-a-b-c"},
        {true, "user", "AC [1] x", "cts-pppoe-user-001122aabbcc-AC-1-x"},
        {true, "x\ty\r\nz", "ac\x1b[2J", "cts-pppoe-xyz-001122aabbcc-ac--2J"},
    };
    for (const name_case &t : cases)
        EXPECT_EQ(cts_section_name(t.adapter, t.user, mac, t.ac), t.name);
    EXPECT_EQ(cts_section_name(false, std::string(300, 'u').c_str(), mac, "").size(), 200u);

    // A PPPoE connection's section is found by its access concentrator.
    shaping s(10000000, true);
    s.load(tx_keys);
    EXPECT_STREQ(s.c->section, "cts-pppoe-user-001122aabbcc-AC-1-x");
    EXPECT_EQ(s.c->tx_on, 1u);
    EXPECT_TRUE(s.host.logged("TX=10000-20000, Delay=30000, Method=2\n")) << s.host.log;
}

TEST(cts_state, line_size_of_packets)
{
    struct size_case {
        bool ether;
        uint32_t method, metric, length, size;
    } const cases[] = {
        {true, 2, 32, 40, 96},     {true, 2, 32, 1492, 1536}, {true, 2, 32, 0, 96}, {false, 2, 32, 1, 96},
        {false, 2, 24, 1500, 1536}, {false, 0, 0, 1500, 1500}, {true, 1, 32, 40, 0},
    };
    for (const size_case &t : cases) {
        shaping s(10000000, t.ether);
        s.c->measure_method = t.method;
        s.c->metric = t.metric;
        EXPECT_EQ(cts_wire_size(s.c, t.length), t.size) << t.length << " method " << t.method;
    }
}

TEST(cts_state, learned_values_saved_at_hang_up)
{
    shaping s;
    s.load({{"CtsTxEnabled", 1},
            {"TxBandwidthLow", 20000},
            {"TxBandwidthHigh", 40000},
            {"RxBandwidth", 50000},
            {"Version", 2},
            {"PingDelay", 30000}});
    s.c->tx_high = 35000;
    cts_on_disconnect(s.c);
    EXPECT_EQ(s.host.written, (std::map<std::string, uint32_t>{{"cts-isdn-user/TxBandwidthHigh", 35000}}));

    // Rates only grow, the upper bound and the base delay only shrink.
    s.host.written.clear();
    s.c->rx_bandwidth = 60000;
    s.c->tx_low = 19000;
    s.c->ping_delay = 20000;
    s.c->tx_high = 45000;
    cts_save_settings(s.c);
    EXPECT_EQ(s.host.written, (std::map<std::string, uint32_t>{{"cts-isdn-user/RxBandwidth", 60000},
                                                                {"cts-isdn-user/PingDelay", 20000}}));
    // Nothing loaded: nothing saved.
    s.host.written.clear();
    cts_reset(s.c);
    cts_save_settings(s.c);
    EXPECT_TRUE(s.host.written.empty());
}

TEST(cts_state, a_call_that_ends_before_its_connect_saves_nothing_under_the_peer_name)
{
    // The learned values differ from those loaded, as after a connection.
    shaping s;
    s.load({{"TxBandwidthHigh", 40000}, {"RxBandwidth", 50000}});
    s.c->tx_high = 35000;
    s.c->rx_bandwidth = 60000;
    for (const char *name : {"none", "No CAPI", "No Ethernet"}) {
        s.host.written.clear();
        cts_show_name(s.c, name);
        EXPECT_STREQ(s.c->section, name);
        cts_on_disconnect(s.c);
        EXPECT_TRUE(s.host.written.empty()) << name;
    }
    // The connect makes it a connection again, without a name.
    cts_reset(s.c);
    EXPECT_STREQ(s.c->section, "");
    s.load({{"TxBandwidthHigh", 40000}});
    s.c->tx_high = 30000;
    s.host.written.clear();
    cts_save_settings(s.c);
    EXPECT_EQ(s.host.written, (std::map<std::string, uint32_t>{{"cts-isdn-user/TxBandwidthHigh", 30000}}));
}

TEST(cts_state, meters_and_a_new_time_base_generation)
{
    shaping s;
    rate_meter &m = s.c->rx_meter;
    const rate_clock clock = cts_clock(s.c);
    for (int i = 0; i < 300; ++i) {
        s.ms(10);
        rate_meter_add(m, clock, s.now(), 100); // 10000 B/s
    }
    EXPECT_EQ(rate_meter_recent(m, clock, 2000), 10000u);
    EXPECT_EQ(rate_meter_recent(m, clock, 200), 10000u); // the newest mark not after 200 ms ago
    rate_meter_prune(m, s.now());
    EXPECT_LE(m.marks.size(), 5u);
    // Impossible times answer 0 and say so.
    EXPECT_EQ(rate_meter_rate(m, clock, s.now(), s.now(), s.now()), 0u);
    EXPECT_EQ(rate_meter_rate(m, clock, 0, 0, 0), 0u);

    // The time base was measured again: the marks of the old ticks go too,
    // so the next rate is that of the new samples alone.
    s.clock.generation = 1;
    const rate_clock next = cts_clock(s.c);
    for (int i = 0; i < 300; ++i) {
        s.ms(10);
        rate_meter_add(m, next, s.now(), 50);
    }
    EXPECT_EQ(rate_meter_recent(m, next, 2000), 5000u);
    EXPECT_EQ(m.total, 15000u);
}

// The receive decision every 500 ms, RxBandwidth 100000. The meters are
// fed one sample per meter and time, so that their rates are exact at the
// boundaries; an outgoing frame makes the decision.
TEST(cts_control, receive_shaping_engages_and_releases)
{
    struct phase {
        uint32_t rate, tcp_percent;
        bool engaged;
    };
    struct rx_case {
        const char *name;
        phase first, second;
        const char *logged;
    } const cases[] = {
        {"95000 at 62 % engages, 87000 releases", {95000, 62, true}, {87000, 62, false}, "rx cts switched off\n"},
        {"exactly 60 % does not engage", {95000, 60, false}, {95000, 63, true}, "rx cts switched on\n"},
        {"exactly 40 % does not release", {95000, 62, true}, {95000, 40, true}, "rx cts switched on\n"},
        {"39 % releases", {95000, 62, true}, {95000, 39, false}, "rx cts switched off (too few TCP traffic)\n"},
        {"87500 is 14/16: still engaged", {95000, 62, true}, {87500, 62, true}, "rx cts switched on\n"},
    };
    for (const rx_case &t : cases) {
        SCOPED_TRACE(t.name);
        shaping s;
        s.load({{"CtsRxEnabled", 1}, {"RxBandwidth", 100000}, {"Version", 2}, {"PingDelay", 20000}});
        ASSERT_EQ(s.c->rx_on, 1u);
        const rate_clock clock = cts_clock(s.c);
        bytes lcp = control(0xC021, 9, 1, {0, 0, 0, 0});
        ppp_frame out{};
        out.frame = lcp.data();
        out.frame_len = uint32_t(lcp.size());
        out.direction = ppp_dir_tx;
        for (const phase &p : {t.first, t.second}) {
            for (int i = 0; i < 300; ++i) {
                s.ms(10);
                rate_meter_add(s.c->rx_meter, clock, s.now(), p.rate / 100);
                rate_meter_add(s.c->rx_tcp_meter, clock, s.now(), p.rate / 100 * p.tcp_percent / 100);
                cts_on_frame(s.c, &out);
            }
            EXPECT_EQ(s.c->rx_engaged, uint32_t(p.engaged)) << p.rate << " " << p.tcp_percent;
        }
        EXPECT_TRUE(s.host.logged(t.logged)) << s.host.log;
        EXPECT_EQ(s.c->rx_bandwidth, 100000u);
    }

    // The same on real frames from the line: a TCP and a UDP frame every
    // 10 ms, 62 % TCP.
    shaping s;
    s.load({{"CtsRxEnabled", 1}, {"RxBandwidth", 100000}, {"Version", 2}, {"PingDelay", 20000}});
    for (uint32_t rate : {95000u, 87000u}) {
        const size_t total = rate / 100, tcp = total * 62 / 100;
        const bytes a = tcp_frame(remote_ip, local_ip, tcp), b = udp(remote_ip, local_ip, 53, 1025, total - tcp - 32);
        ASSERT_EQ(a.size() + b.size(), total);
        for (int i = 0; i < 300; ++i) {
            s.ms(10);
            s.from_line(a);
            s.from_line(b);
        }
        EXPECT_EQ(s.c->rx_engaged, rate == 95000 ? 1u : 0u) << rate;
    }
    EXPECT_TRUE(s.host.logged("rx cts switched on\n"));
    EXPECT_TRUE(s.host.logged("rx cts switched off\n"));
    EXPECT_EQ(s.c->bad_ip_frames, 0u);
    EXPECT_EQ(s.host.app.size() > 600 * 900, true) << "the frames reach the application";
}

TEST(cts_control, token_bucket)
{
    struct refill_case {
        int32_t credit;
        uint32_t pause_ms;
        int32_t after;
    } const cases[] = {
        {-3000, 2000, -425}, // only 250 ms count: 2575 bytes
        {0, 2000, 800},      // never above 40 ms worth of TxBandwidthHigh
        {-1000, 50, -485},
        {-200000, 0, -100000},
    };
    for (const refill_case &t : cases) {
        shaping s;
        s.load(tx_keys);
        cts_tx_refill(s.c);
        s.c->tx_credit = t.credit;
        s.ms(t.pause_ms);
        cts_tx_refill(s.c);
        EXPECT_EQ(s.c->tx_credit, t.after) << t.credit << " after " << t.pause_ms << " ms";
    }
    // The part of a byte a refill leaves is kept for the next one.
    shaping s;
    s.load(tx_keys);
    cts_tx_refill(s.c);
    s.c->tx_credit = -1000;
    for (int i = 0; i < 10; ++i) {
        s.ms(1);
        cts_tx_refill(s.c);
    }
    EXPECT_EQ(s.c->tx_credit, -1000 + 103);

    // Switched on later than the settings were loaded (a query's write):
    // the credit has its range, so frames still leave.
    shaping later;
    keys k = tx_keys;
    k["CtsTxEnabled"] = 0;
    later.load(k);
    EXPECT_EQ(later.c->tx_on, 0u);
    cts_set_tx(later.c, true);
    EXPECT_EQ(later.c->tx_on, 1u);
    EXPECT_EQ(later.c->tx_credit_max, 800);
    later.ms(100);
    EXPECT_TRUE(cts_tx_permitted(later.c));
}

// Urgent frames pass a full queue at once; the rest waits for credit.
TEST(cts_control, urgent_frames_pass_the_queue)
{
    struct urgent_case {
        const char *name;
        bytes frame;
        std::vector<uint16_t> fast_udp_dport;
        bool at_once;
    } const cases[] = {
        {"ICMP of 76 bytes", echo(local_ip, remote_ip, false, 1, 1, 68), {}, true},
        {"ICMP of 77 bytes", echo(local_ip, remote_ip, false, 1, 1, 69), {}, false},
        {"a bare ACK", tcp_frame(local_ip, remote_ip, 44), {}, true},
        {"DNS query", udp(local_ip, remote_ip, 1025, 53, 30), {}, true},
        {"from port 53, 53 a FastOut destination", udp(local_ip, remote_ip, 53, 1025, 30), {53}, true},
        {"from port 53, no FastOut", udp(local_ip, remote_ip, 53, 1025, 30), {}, false},
        {"to port 1026, 1026 a FastOut destination", udp(local_ip, remote_ip, 1025, 1026, 30), {1026}, false},
    };
    for (const urgent_case &t : cases) {
        SCOPED_TRACE(t.name);
        shaping s;
        s.host.lists["cts/FastOutUdpDport"] = t.fast_udp_dport;
        s.load(tx_keys);
        // A bulk frame spends the credit; the next one waits in the queue.
        s.from_app(tcp_frame(local_ip, remote_ip, 1000));
        s.from_app(tcp_frame(local_ip, remote_ip, 1000));
        ASSERT_EQ(s.host.line.size(), 1u);
        ASSERT_EQ(s.l->queue.size(), 1u);
        s.from_app(t.frame);
        EXPECT_EQ(s.host.line.size() == 2 && s.host.line[1] == t.frame, t.at_once);
        // The queue drains at the rate: 10300 B/s.
        for (int i = 0; i < 40 && !s.l->queue.empty(); ++i) {
            s.ms(10);
            s.tick();
        }
        EXPECT_TRUE(s.l->queue.empty());
        EXPECT_EQ(s.host.line.size(), 3u);
    }
}

// Above the queue limit (TxBandwidthHigh bytes) ordinary frames are dropped.
TEST(cts_control, queue_limit_and_pacing)
{
    shaping s;
    s.load(tx_keys);
    for (int i = 0; i < 40; ++i)
        s.from_app(tcp_frame(local_ip, remote_ip, 1000));
    EXPECT_LE(s.l->queue_bytes, 20000u + 1000u);
    EXPECT_GT(s.l->queue_bytes, 20000u);
    const size_t kept = 1 + s.l->queue.size();
    EXPECT_FALSE(cts_tx_permitted(s.c));
    EXPECT_EQ(s.l->cts_queue_delay_ms, 21000u * 1000 / 10300);
    // Two seconds of ticks send 2 s at 10300 B/s, give or take a frame.
    for (int i = 0; i < 200; ++i) {
        s.ms(10);
        s.tick();
    }
    const size_t sent = s.host.line.size();
    EXPECT_GE(sent, 1u + 20u);
    EXPECT_LE(sent, 1u + 22u);
    EXPECT_LE(sent, kept);
}

// Van Jacobson frames that wait in the queue are accounted as they leave
// without a second pass through the decompressor: its slot keeps the
// sequence number the frame's one pass gave it.
TEST(cts_control, queued_vj_frames_are_decompressed_once)
{
    shaping s;
    s.load(tx_keys);
    bytes un = tcp_frame(local_ip, remote_ip, 60);
    un[3] = 0x2F;
    un[4 + 9] = 3; // slot 3
    const bytes comp = {0xFF, 0x03, 0x00, 0x2D, 0x40 | 0x10 | 0x08, 3, 0x00, 0x00, 2, 'a', 'b', 'c'};
    s.from_app(un);                                   // leaves at once
    s.from_app(tcp_frame(local_ip, remote_ip, 1000)); // spends the credit
    s.from_app(comp);                                 // waits
    ASSERT_EQ(s.host.line.size(), 2u);
    ASSERT_EQ(s.l->queue.size(), 1u);
    for (int i = 0; i < 100 && !s.l->queue.empty(); ++i) {
        s.ms(10);
        s.tick();
    }
    ASSERT_TRUE(s.l->queue.empty());
    EXPECT_EQ(s.host.line.back(), comp) << "the frame goes out as it came";
    const vj_slot &slot = s.l->vj_app.rx[3].hdr_len ? s.l->vj_app.rx[3] : s.l->vj_line.rx[3];
    ASSERT_GT(slot.hdr_len, 0);
    EXPECT_EQ(ppp_get32(slot.hdr + 20 + 4), 1000u + 2);
}

TEST(cts_control, transmit_rule_lowers_the_rate)
{
    shaping s;
    s.load({{"CtsTxEnabled", 1},
            {"CtsRxEnabled", 1},
            {"TxBandwidthLow", 20000},
            {"TxBandwidthHigh", 40000},
            {"RxBandwidth", 100000},
            {"Version", 2},
            {"PingDelay", 10000}});
    s.c->tx_bandwidth = 30000;
    // Two probes that blame the upstream change nothing; the third lowers
    // the rate by 0.2 % and pulls the upper bound down to the old rate.
    cts_adjust(s.c, 500000);
    cts_adjust(s.c, 500000);
    EXPECT_EQ(s.c->tx_bandwidth, 30000u);
    EXPECT_EQ(s.c->tx_strikes, 2u);
    cts_adjust(s.c, 500000);
    EXPECT_EQ(s.c->tx_bandwidth, 29940u);
    EXPECT_EQ(s.c->tx_high, 30000u);
    EXPECT_TRUE(s.host.logged("decreasing upper tx bound from 40000 to 30000\n"));
    EXPECT_TRUE(s.host.logged("decreasing tx bandwidth from 30000 to 29940 (max_diff=104740)\n")) << s.host.log;
    // A delay within what one frame each way and the burst allow ends the strikes.
    cts_adjust(s.c, 10000 + 100000);
    EXPECT_EQ(s.c->tx_strikes, 0u);

    // With no rate left, transmit shaping goes off instead of dividing by 0.
    s.c->tx_bandwidth = 0;
    EXPECT_TRUE(cts_tx_permitted(s.c));
    EXPECT_EQ(s.c->tx_on, 0u);
    EXPECT_TRUE(s.host.logged("cts tx on, but bandwidth == 0!\n"));
}

// Two connections at 80000 and 20000 B/s with the delay above its target:
// the faster one's window shrinks, the slower one's grows by one MSS.
TEST(cts_control, window_taming)
{
    for (bool rx_on : {true, false}) {
        SCOPED_TRACE(rx_on ? "receive shaping on" : "receive shaping off");
        shaping s;
        s.load({{"CtsRxEnabled", rx_on}, {"RxBandwidth", 100000}, {"Version", 2}, {"PingDelay", 10000}});
        s.c->rx_engaged = 1;
        s.c->delay_avg = s.c->dest_delay;
        const rate_clock clock = cts_clock(s.c);
        std::shared_ptr<cts_conn> conn[2];
        for (int i = 0; i < 2; ++i) {
            conn[i] = std::make_shared<cts_conn>();
            conn[i]->in.flags = conn[i]->out.flags = 0x11;
            conn[i]->in.mss = conn[i]->out.mss = 1460;
            conn[i]->out.win_max = 65535;
            conn[i]->adv_window = 29200;
            conn[i]->flags = 0x0C;
            rate_meter_init(conn[i]->rx_meter, clock, 1400, 200);
            s.c->conns[{local_ip, remote_ip, uint16_t(5000 + i), 80}] = conn[i];
        }
        for (int t = 0; t < 150; ++t) {
            s.ms(10);
            rate_meter_add(conn[0]->rx_meter, clock, s.now(), 800);
            rate_meter_add(conn[1]->rx_meter, clock, s.now(), 200);
        }
        cts_adjust(s.c, 1000000 + 10000 + 380);
        EXPECT_EQ(s.c->link->cts_line_delay_ms, 460u);
        if (!rx_on) {
            EXPECT_EQ(s.c->taming, 0u);
            EXPECT_EQ(conn[0]->window_limit, 0u);
            EXPECT_FALSE(s.host.logged("rx taming switched on"));
            continue;
        }
        EXPECT_TRUE(s.host.logged("rx taming switched on\n"));
        EXPECT_EQ(s.c->taming, 1u);
        EXPECT_EQ(conn[0]->rate, 80000u);
        EXPECT_EQ(conn[1]->rate, 20000u);
        EXPECT_EQ(conn[0]->window_limit, 14600u);
        EXPECT_EQ(conn[1]->window_limit, 29200u + 1460u);
        EXPECT_EQ(s.c->delay_avg, s.c->dest_delay);
        EXPECT_EQ(s.c->next_adjust, s.now() + s.clock.frequency * (1000 + 2500) / 1000);
    }
}

// While the upload keeps the line busy a probe leaves once a second; hop 2
// answers it with a time-exceeded, which lowers the base delay and never
// reaches the application. An idle line sends none.
TEST(cts_control, delay_probes_while_busy)
{
    shaping s;
    s.load(tx_keys);
    for (int i = 0; i < 100; ++i) {
        s.ms(10);
        s.tick();
    }
    EXPECT_EQ(probes_sent(s.host), 0u) << "idle";

    // The tx meter sees the rate after two seconds of traffic; from then on
    // one probe a second.
    const size_t app_before = s.host.app.size();
    std::vector<uint64_t> sent_at;
    for (int i = 0; i < 400 && sent_at.size() < 2; ++i) {
        s.ms(10);
        if (s.l->queue_bytes < 4000)
            s.from_app(tcp_frame(local_ip, remote_ip, 1000));
        s.tick();
        if (probes_sent(s.host) > sent_at.size())
            sent_at.push_back(s.now());
    }
    ASSERT_EQ(sent_at.size(), 2u);
    EXPECT_EQ(sent_at[1] - sent_at[0], s.clock.frequency);
    const bytes last_probe = s.host.line.back();
    EXPECT_EQ(last_probe.size(), 32u);                 // no payload
    EXPECT_EQ(last_probe[12], 2u);                     // XHops
    EXPECT_EQ(ppp_get32(&last_probe[20]), cts_probe_target);
    ASSERT_FALSE(s.c->probes.empty());
    s.ms(25);
    s.from_line(time_exceeded(hop2_ip, last_probe));
    EXPECT_EQ(s.host.app.size(), app_before) << "the answer is not passed on";
    // (The send time was taken with its bit 0 set: one tick less.)
    EXPECT_EQ(s.c->ping_delay, 24999u);
    EXPECT_TRUE(s.host.logged("delay lowered from 30000 to 24999\n"));
    EXPECT_EQ(s.c->probes.size(), 1u) << "the first probe is still outstanding";
    EXPECT_EQ(s.c->echo_stats.ttl_answers, 1u);
    EXPECT_EQ(s.c->echo_stats.last_responder, hop2_ip);
    // An echo reply to the application's own ping is passed on.
    s.from_line(echo(remote_ip, local_ip, true, 7, 7, 56));
    EXPECT_GT(s.host.app.size(), app_before);
}

// An ICMP error that quotes one of the program's delay probes (destination
// unreachable, source quench, redirect, parameter problem) answers the probe
// and never reaches the application; only time-exceeded answers count for
// the calibration. The same error about the application's own ping is its.
TEST(cts_control, errors_about_probes_stay_here)
{
    struct error_case {
        const char *name;
        uint8_t type, code;
        bool about_probe;
        bool to_app;
        uint32_t ttl_answers;
    } const cases[] = {
        {"host unreachable", 3, 1, true, false, 0},
        {"fragmentation needed", 3, 4, true, false, 0},
        {"source quench", 4, 0, true, false, 0},
        {"redirect", 5, 1, true, false, 0},
        {"parameter problem", 12, 0, true, false, 0},
        {"time exceeded", 11, 0, true, false, 1},
        {"host unreachable for the application's ping", 3, 1, false, true, 0},
        {"time exceeded for the application's ping", 11, 0, false, true, 1},
    };
    for (const error_case &k : cases) {
        SCOPED_TRACE(k.name);
        shaping s;
        s.load(tx_keys);
        if (k.about_probe)
            cts_send_probe(s.c, cts_probe_target, 2);
        else
            s.from_app(echo(local_ip, cts_probe_target, false, 0x1234, 9, 8));
        ASSERT_FALSE(s.host.line.empty());
        const bytes request = s.host.line.back();
        const size_t app_before = s.host.app.size();
        s.ms(20);
        bytes t = {k.type, k.code, 0, 0, 0, 0, 0, 0};
        t.insert(t.end(), request.begin() + 4, request.begin() + 4 + 28);
        inet_checksum_store(t.data(), uint32_t(t.size()), &t[2]);
        s.from_line(ip(1, hop2_ip, local_ip, t));
        EXPECT_EQ(s.host.app.size() > app_before, k.to_app);
        EXPECT_EQ(s.c->echo_stats.ttl_answers, k.ttl_answers);
        if (k.about_probe) {
            EXPECT_TRUE(s.c->probes.empty()) << "the probe is answered";
            EXPECT_TRUE(s.host.logged("delay lowered from 30000 to 19999\n"));
        }
    }
}

TEST(cts_state, calibration_statistics)
{
    shaping s;
    uint32_t out[9];
    cts_calib_stats(s.c, 56, 3, 1 | 2, remote_ip, 64, out);
    EXPECT_EQ(s.l->calibrating, 1);
    ASSERT_EQ(s.host.line.size(), 3u);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(s.l->ping_seq, 3u);
    const size_t app_before = s.host.app.size();
    s.ms(20);
    s.from_line(echo(remote_ip, local_ip, true, cts_probe_ident, 0, 56));
    s.ms(10);
    s.from_line(echo(remote_ip, local_ip, true, cts_probe_ident, 1, 56));
    s.from_line(time_exceeded(hop2_ip, s.host.line[2]));
    s.from_line(udp(remote_ip, local_ip, 53, 1025, 20));
    EXPECT_EQ(s.host.app.size(), app_before) << "nothing reaches the application while calibrating";
    cts_calib_stats(s.c, 0xFFFFFFFFu, 0, 1 | 4, 0, 0, out);
    // The time-exceeded answer is timed like the echo replies (30 ms).
    const uint32_t expect[9] = {3, 2, 1, 20000, 26667, 30000, 10000, hop2_ip, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], expect[i]) << "value " << i;
    EXPECT_EQ(s.host.line.size(), 3u);
    // Cleared last: the next read starts from nothing.
    cts_calib_stats(s.c, 0xFFFFFFFFu, 0, 0, 0, 0, out);
    EXPECT_EQ(s.l->calibrating, 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[3], 0u);
    EXPECT_EQ(out[4], 0u);
}

} // namespace

// --- TCP connection tracking ------------------------------------------------

namespace {

constexpr uint32_t far_peer = 0xCB007101; // 203.0.113.1

struct seg_spec {
    uint32_t src, dst;
    uint16_t sport, dport;
    uint8_t flags;
    uint32_t seq, ack;
    uint16_t window;
    bytes options;
    size_t payload;
};

bytes seg(const seg_spec &k)
{
    bytes t(20 + k.options.size() + k.payload, 0x42);
    ppp_put16(&t[0], k.sport);
    ppp_put16(&t[2], k.dport);
    ppp_put32(&t[4], k.seq);
    ppp_put32(&t[8], k.ack);
    t[12] = uint8_t((20 + k.options.size()) / 4 << 4);
    t[13] = k.flags;
    ppp_put16(&t[14], k.window);
    ppp_put16(&t[16], 0);
    ppp_put16(&t[18], 0);
    std::copy(k.options.begin(), k.options.end(), t.begin() + 20);
    bytes f = ip(6, k.src, k.dst, t);
    inet_checksum_pseudo_store(&f[4], f.size() - 4, t.size(), &f[4 + 20 + 16]);
    return f;
}

const bytes mss_1452 = {2, 4, 0x05, 0xAC};

// A filtering link whose local address is the provider's (S89 1); the
// frames go through the real receive and send paths.
struct tracked : shaping {
    explicit tracked(const keys &tcpip = {}, const keys &section = {})
    {
        host.regs[89] = 1;
        host.regs[90] = 0;
        ppp_link_defaults(l);
        for (const auto &e : tcpip)
            host.ini["tcpip/" + e.first] = e.second;
        load(section);
        l->local_addr = 0xC633640A; // 198.51.100.10
    }
    uint32_t me() const { return l->local_addr; }
    size_t to_app_count() const { return unhdlc(host.app).size(); }
    bytes last_to_line() const { return host.line.empty() ? bytes{} : host.line.back(); }
    // A connection the application opened and both sides acknowledged.
    void open_out(uint16_t lport, uint16_t wnd = 64240, bytes syn_options = mss_1452)
    {
        from_app(seg({me(), far_peer, lport, 80, 0x02, 100, 0, wnd, syn_options, 0}));
        from_line(seg({far_peer, me(), 80, lport, 0x12, 5000, 101, 65535, mss_1452, 0}));
        from_app(seg({me(), far_peer, lport, 80, 0x10, 101, 5001, wnd, {}, 0}));
    }
    cts_conn *conn(uint16_t lport, uint16_t rport = 80)
    {
        auto it = c->conns.find({me(), far_peer, lport, rport});
        return it == c->conns.end() ? nullptr : it->second.get();
    }
};

TEST(cts_tracking, syn_flood_protection)
{
    tracked s({{"MaxHalfOpen", 0}}); // below the floor: 10
    EXPECT_EQ(s.c->max_half_open, 10u);
    s.tick();
    // Spoofed sources nobody answers for: the application's SYN-ACKs stay
    // unanswered.
    for (uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const uint32_t spoofed = far_peer + 1 + i;
        const size_t before = s.to_app_count();
        s.from_line(seg({spoofed, s.me(), uint16_t(1000 + i), 80, 0x02, 7000 * i, 0, 29200, mss_1452, 0}));
        if (i < 11) {
            ASSERT_EQ(s.to_app_count(), before + 1); // the 11th passes: equal is not more
            s.from_app(seg({s.me(), spoofed, 80, uint16_t(1000 + i), 0x12, 9000, 7000 * i + 1, 29200, mss_1452, 0}));
        } else {
            EXPECT_EQ(s.to_app_count(), before);
        }
    }
    EXPECT_TRUE(s.host.logged("tcp: more than 10 incoming half-open connections: 203.0.113.13:1011 to "
                              "198.51.100.10:80\n"));
    EXPECT_TRUE(s.host.logged("(syn-flood protection)"));
    EXPECT_EQ(cts_count_half_open(s.c), 11u);
    s.ms(4000);
    s.tick();
    EXPECT_EQ(s.c->conns.size(), 11u);
    s.ms(1100); // past the 5-s deadline and at the next housekeeping
    s.tick();
    EXPECT_TRUE(s.c->conns.empty());
    const size_t before = s.to_app_count();
    s.from_line(seg({far_peer + 40, s.me(), 2000, 80, 0x02, 1, 0, 29200, mss_1452, 0}));
    EXPECT_EQ(s.to_app_count(), before + 1);
}

TEST(cts_tracking, connection_limit)
{
    tracked s({{"MaxConnections", 100}});
    for (uint16_t i = 0; i < 100; ++i)
        s.open_out(uint16_t(6000 + i));
    ASSERT_EQ(s.c->conns.size(), 100u);
    for (uint16_t i = 0; i < 20; ++i) {
        const size_t sent = s.host.line.size();
        s.from_app(seg({s.me(), far_peer, uint16_t(7000 + i), 80, 0x02, 100, 0, 64240, mss_1452, 0}));
        EXPECT_EQ(s.host.line.size(), sent); // the SYN never leaves
    }
    EXPECT_TRUE(s.host.logged("tcp: 100 connections exhausted: 198.51.100.10:7000 to 203.0.113.1:80\n"));
    // The established ones keep working both ways.
    const size_t sent = s.host.line.size(), got = s.to_app_count();
    s.from_app(seg({s.me(), far_peer, 6000, 80, 0x18, 101, 5001, 64240, {}, 100}));
    s.from_line(seg({far_peer, s.me(), 80, 6099, 0x18, 5001, 101, 65535, {}, 100}));
    EXPECT_EQ(s.host.line.size(), sent + 1);
    EXPECT_EQ(s.to_app_count(), got + 1);
}

TEST(cts_tracking, resets_and_unknown_segments)
{
    tracked s;
    s.open_out(6000);
    s.open_out(6001);
    const size_t got = s.to_app_count();
    // Not part of any tracked connection.
    s.from_line(seg({far_peer, s.me(), 80, 6500, 0x10, 1, 1, 1000, {}, 0}));
    EXPECT_EQ(s.to_app_count(), got);
    EXPECT_TRUE(s.host.logged("refused 6500/TCP from 203.0.113.1:80 to 198.51.100.10:6500 (connection non-active)\n"));
    // Far outside every window: refused, three lines, the connection goes on.
    s.from_line(seg({far_peer, s.me(), 80, 6000, 0x04, 0x80000000u, 0x80000000u, 0, {}, 0}));
    EXPECT_EQ(s.to_app_count(), got);
    EXPECT_TRUE(s.host.logged("RST: incoming: s=2147483648 a=2147483648 tfl=04\n"));
    EXPECT_TRUE(s.host.logged("RST: bx: seq=101, acked=101, winend="));
    EXPECT_TRUE(s.host.logged("RST: ax: seq=5001, acked=5001, winend="));
    EXPECT_TRUE(s.host.logged("(invalid RST)"));
    ASSERT_NE(s.conn(6000), nullptr);
    // Inside the window: the tracked connection ends.
    s.from_line(seg({far_peer, s.me(), 80, 6001, 0x04, 5001 + 100, 0, 0, {}, 0}));
    EXPECT_EQ(s.to_app_count(), got + 1);
    EXPECT_EQ(s.conn(6001), nullptr);
    EXPECT_NE(s.conn(6000), nullptr);
    // A disconnect empties both maps.
    s.from_app(echo(s.me(), far_peer, false, 1, 1, 8));
    EXPECT_FALSE(s.c->echoes.empty());
    cts_on_disconnect(s.c);
    EXPECT_TRUE(s.c->conns.empty());
    EXPECT_TRUE(s.c->echoes.empty());
}

// The application's advertised window against RxBandwidth 20000 and
// WindowByDelay 300000 at MSS 1452: 6000 bytes, down to two segments' pairs.
TEST(cts_tracking, window_rewriting)
{
    struct window_case {
        const char *name;
        uint32_t window_by_delay;
        bytes app_syn, far_syn; // options
        bool vj;
        uint16_t advertised, expected; // the field after the handshake
    } const cases[] = {
        {"capped", 300000, mss_1452, mss_1452, false, 64240, 5808},
        {"below the cap", 300000, mss_1452, mss_1452, false, 4000, 4000},
        {"WindowByDelay 0", 0, mss_1452, mss_1452, false, 64240, 64240},
        {"VJ offered", 300000, mss_1452, mss_1452, true, 64240, 64240},
        {"far shift above 8", 300000, {2, 4, 5, 0xAC, 1, 3, 3, 14}, {2, 4, 5, 0xAC, 1, 3, 3, 9}, false, 64240, 64240},
        // A local shift of 14: 5808 is less than one unit, and stays one.
        {"large local shift", 300000, {2, 4, 5, 0xAC, 1, 3, 3, 14}, {2, 4, 5, 0xAC, 1, 3, 3, 2}, false, 4, 1},
    };
    for (const window_case &k : cases) {
        SCOPED_TRACE(k.name);
        tracked s({}, {{"RxBandwidth", 20000}, {"WindowByDelay", k.window_by_delay}});
        s.l->vj_offered = k.vj;
        s.from_app(seg({s.me(), far_peer, 6000, 80, 0x02, 100, 0, 64240, k.app_syn, 0}));
        s.from_line(seg({far_peer, s.me(), 80, 6000, 0x12, 5000, 101, 65535, k.far_syn, 0}));
        s.from_app(seg({s.me(), far_peer, 6000, 80, 0x10, 101, 5001, k.advertised, {}, 0}));
        const bytes sent = s.last_to_line();
        ASSERT_EQ(sent.size(), 44u);
        EXPECT_EQ(ppp_get16(&sent[4 + 20 + 14]), k.expected);
        EXPECT_EQ(inet_checksum_pseudo(&sent[4], sent.size() - 4, 20), 0); // still right after the change
    }
}

// Two uploads through a 400 kbit/s line: one of 12 s teaches the lower and
// upper transmit bounds at the closing handshake, one of 8 s nothing.
TEST(cts_tracking, learning_the_transmit_bounds)
{
    for (uint32_t seconds : {12u, 8u}) {
        SCOPED_TRACE(seconds);
        tracked s;
        s.open_out(6000);
        uint32_t seq = 101;
        const uint32_t per_10ms = 50000 / 100; // bytes of 10 ms at 50000 bytes/s
        uint64_t line = 0;
        for (uint32_t t = 0; t < seconds * 100; ++t) {
            s.ms(10);
            s.from_app(seg({s.me(), far_peer, 6000, 80, 0x10, seq, 5001, 64240, {}, per_10ms}));
            line += (4 + 20 + 20 + per_10ms - 2 + 47) / 48 * 48;
            seq += per_10ms;
            s.from_line(seg({far_peer, s.me(), 80, 6000, 0x10, 5001, seq, 65535, {}, 0}));
        }
        s.from_app(seg({s.me(), far_peer, 6000, 80, 0x11, seq, 5001, 64240, {}, 0}));
        s.from_line(seg({far_peer, s.me(), 80, 6000, 0x11, 5001, seq + 1, 65535, {}, 0}));
        s.from_app(seg({s.me(), far_peer, 6000, 80, 0x10, seq + 1, 5002, 64240, {}, 0}));
        if (seconds == 8) {
            EXPECT_FALSE(s.host.logged("increasing lower tx bound"));
            EXPECT_EQ(s.c->tx_low, 0u);
            continue;
        }
        EXPECT_TRUE(s.host.logged("increasing lower tx bound from 0 to "));
        EXPECT_TRUE(s.host.logged("increasing upper tx bound from 0 to "));
        const double expected = double(line) / seconds;
        EXPECT_NEAR(double(s.c->tx_low), expected, expected / 10);
        EXPECT_EQ(s.c->tx_high, s.c->tx_low);
    }
}

// Early segments from the line's peer: kept only within the granted window
// and at most 32; the frames still pass.
TEST(cts_tracking, early_segments_are_bounded)
{
    tracked s;
    s.open_out(6000);
    const size_t got = s.to_app_count();
    for (uint32_t i = 0; i < 100; ++i)
        s.from_line(seg({far_peer, s.me(), 80, 6000, 0x18, 5001 + 1000 * (i + 1), 101, 65535, {}, 100}));
    s.from_line(seg({far_peer, s.me(), 80, 6000, 0x18, 5001 + 10000000, 101, 65535, {}, 100}));
    EXPECT_EQ(s.to_app_count(), got + 101);
    cts_conn *k = s.conn(6000);
    ASSERT_NE(k, nullptr);
    EXPECT_LE(k->in.ooo.size(), 32u);
    for (const cts_ooo_segment &o : k->in.ooo)
        EXPECT_LE(o.seq - 5001, 64240u);
    // The gap filled: kept segments that became in order are taken.
    s.from_line(seg({far_peer, s.me(), 80, 6000, 0x18, 5001, 101, 65535, {}, 1000}));
    EXPECT_EQ(k->in.seq, 5001u + 1000 + 100);
}

// Deadlines are serial numbers of the 32-bit millisecond clock: a SYN 1 s
// before the wrap still expires 5 s later, not at once and not never.
TEST(cts_tracking, deadlines_across_the_millisecond_wrap)
{
    tracked s;
    s.clock.now = int64_t((uint64_t(1) << 32) - 1000) * int64_t(s.clock.frequency / 1000);
    s.c->next_housekeeping = 0;
    s.from_line(seg({far_peer, s.me(), 1000, 80, 0x02, 1, 0, 29200, mss_1452, 0}));
    ASSERT_EQ(s.c->conns.size(), 1u);
    s.ms(2000);
    EXPECT_EQ(cts_kill_idle(s.c, s.now(), false), 1u);
    s.ms(3100);
    EXPECT_EQ(cts_kill_idle(s.c, s.now(), false), 0u);
}

// A SYN from the line to a closed port: the application's reset stays
// home while the port filters, so a scan sees silence; without filtering
// it leaves, but is no activity of the user's.
TEST(cts_tracking, reset_to_an_unanswered_attempt)
{
    for (uint32_t level : {1u, 0u}) {
        SCOPED_TRACE(level);
        tracked s;
        s.l->inspect_level = level;
        s.from_line(seg({far_peer, s.me(), 4000, 5555, 0x02, 77, 0, 29200, mss_1452, 0}));
        ASSERT_EQ(s.to_app_count(), 1u);
        const int loads = s.host.idle_loads;
        s.from_app(seg({s.me(), far_peer, 5555, 4000, 0x14, 0, 78, 0, {}, 0}));
        EXPECT_EQ(s.host.idle_loads, loads);
        if (level) {
            EXPECT_TRUE(s.host.line.empty());
            EXPECT_TRUE(s.host.logged("TX: firewall: refused TCP (RST, ACK) from 198.51.100.10:5555 to "
                                      "203.0.113.1:4000 (RST without connection)\n"));
            EXPECT_TRUE(s.c->conns.empty()); // forgotten with the refusal
        } else {
            EXPECT_EQ(s.host.line.size(), 1u);
        }
    }
}

// Echo requests matched to their answers by identifier and sequence: a reply,
// a time-exceeded quoting the request (cut after its first 8 bytes, as
// routers do), nothing for a quote cut shorter or a wrong sequence, and two
// records of the same request are no match. Unanswered records go after
// 7000 ms.
TEST(cts_tracking, echo_matching)
{
    struct echo_case {
        const char *name;
        uint16_t answer_seq;
        bool time_exceeded;
        size_t quoted; // bytes of the request a time-exceeded quotes
        bool twice;    // the same request sent twice
        uint32_t answers, ttl_answers;
    } const cases[] = {
        {"reply", 7, false, 0, false, 1, 0},
        {"reply of another sequence", 8, false, 0, false, 0, 0},
        {"the same request twice", 7, false, 0, true, 0, 0},
        {"time exceeded", 7, true, 28, false, 0, 1},
        {"time exceeded quoting the whole request", 7, true, 36, false, 0, 1},
        {"time exceeded cut inside the echo header", 7, true, 24, false, 0, 0},
    };
    for (const echo_case &k : cases) {
        SCOPED_TRACE(k.name);
        shaping s;
        const bytes request = echo(local_ip, remote_ip, false, 0x1234, 7, 8);
        s.from_app(request);
        if (k.twice)
            s.from_app(request);
        s.ms(30);
        if (k.time_exceeded) {
            bytes rest = {0, 0, 0, 0};
            rest.insert(rest.end(), request.begin() + 4, request.begin() + 4 + k.quoted);
            s.from_line(icmp(hop2_ip, local_ip, 11, rest));
        } else {
            s.from_line(echo(remote_ip, local_ip, true, 0x1234, k.answer_seq, 8));
        }
        const cts_echo_stats &e = s.c->echo_stats;
        EXPECT_EQ(e.echo_answers, k.answers);
        EXPECT_EQ(e.ttl_answers, k.ttl_answers);
        EXPECT_EQ(e.last_responder, k.answers ? remote_ip : k.ttl_answers ? hop2_ip : 0u);
        // A router's time-exceeded answer is timed as a reply is.
        if (k.answers || k.ttl_answers) {
            EXPECT_EQ(e.echo_time.sum, 30000u);
        }
    }
    shaping s;
    s.from_app(echo(local_ip, remote_ip, false, 1, 1, 8));
    s.ms(6900);
    cts_purge_pings(s.c);
    EXPECT_EQ(s.c->echoes.size(), 1u);
    s.ms(200);
    cts_purge_pings(s.c);
    EXPECT_TRUE(s.c->echoes.empty());
}

} // namespace
