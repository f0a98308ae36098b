// The traffic-shaping state, its settings and the calibration's statistics
// (see ppp/cts_state.h).
#include "ppp/cts_state.h"

#include "ppp/ppp_keepalive.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Turns stored per-connection settings into the working state that the shaping code reads, and
// writes learned improvements back. Loading builds a section name from the connection's identity,
// reads and corrects the raw values, notes them as a baseline, then passes both directions through
// setters that check the ranges again. Saving compares the current values with that baseline, so a
// load has to come before a save. Two delay figures are kept on the link itself and are zeroed
// here whenever shaping is reset or switched off. The calibration entry shares the echo counters
// with the frame path.
uint32_t cts_burst_ms = 100;

// Defined where cts_state is complete, because delete must run the destructors of its maps, lists
// and vectors.
void cts_state_delete::operator()(cts_state *c) const { delete c; }

// An empty record has min all ones, so the first sample becomes the minimum without a special
// case. The sum has 32 bits, so it holds about 71 minutes of added-up microseconds.
void stat_add(cts_stat &s, uint32_t value)
{
    ++s.count;
    s.sum += value;
    s.min = std::min(s.min, value);
    s.max = std::max(s.max, value);
}

void stat_clear(cts_stat &s) { s = cts_stat{}; }

rate_clock cts_clock(const cts_state *c)
{
    return {c->link->host->hrtime_frequency(), c->link->host->hrtime_generation()};
}

uint64_t cts_now(const cts_state *c) { return c->link->host->hrtime(); }

uint64_t cts_ms(const cts_state *c, uint64_t ms) { return ticks_of_ms(c->link->host->hrtime_frequency(), ms); }

bool cts_tracing(const cts_state *c) { return c->link->host->cts_trace(); }

void cts_trace(const cts_state *c, const char *format, ...)
{
    ppp_host *h = c->link->host;
    if (!h->cts_trace() || !h->tracing())
        return;
    va_list args;
    va_start(args, format);
    h->vlog(format, args);
    va_end(args);
}

// The link needs its host already: the clock for the meters is read through link->host, which is
// also why c->link is set first. The braces zero the plain fields that cts_reset leaves alone,
// such as the credit range and the strikes.
cts_handle cts_create(ppp_link *l)
{
    cts_handle c(new cts_state{});
    c->link = l;
    c->delay_weight = 60;
    c->measure_method = 2;
    c->metric = 32;
    const rate_clock clock = cts_clock(c.get());
    rate_meter_init(c->rx_meter, clock, 4000, 1000);
    rate_meter_init(c->rx_tcp_meter, clock, 4000, 1000);
    rate_meter_init(c->tx_meter, clock, 4000, 1000);
    stat_clear(c->echo_stats.echo_time);
    cts_reset(c.get());
    return c;
}

// Leaves the tracked connections, echo records, meters and learned rates as they are. The emptied
// section name turns cts_save_settings into a no-op until settings are loaded or a name is shown.
void cts_reset(cts_state *c)
{
    ppp_link *l = c->link;
    c->last_rx_check = 0;
    c->bad_ip_frames = 0;
    c->tx_credit = 0;
    c->tx_credit_frac = 0;
    c->last_refill = 0;
    c->next_housekeeping = 0;
    c->tx_on = c->rx_on = c->rx_engaged = c->taming = 0;
    c->probes.clear();
    c->next_probe = 0;
    c->next_adjust = 0;
    c->window_by_delay = 0;
    l->cts_queue_delay_ms = 0;
    l->cts_line_delay_ms = 0;
    c->section[0] = 0;
    c->name_only = 0;
    c->xhops = 2;
    c->overhead = l->host->ether() && !l->host->pppoa() ? 6 : 0;
    c->max_connections = 10000;
}

std::string cts_section_name(bool adapter, const char *user, const uint8_t mac[6], const char *ac_name)
{
    char name[280];
    if (adapter)
        snprintf(name, sizeof name, "cts-pppoe-%s-%02x%02x%02x%02x%02x%02x-%s", user, mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5], ac_name);
    else
        snprintf(name, sizeof name, "cts-isdn-%s", user);
    std::string out;
    for (const char *s = name; *s; ++s) {
        // Unsigned, since with a signed char bytes from 0x80 up would compare below 0x20 and turn
        // into "-".
        const unsigned char ch = static_cast<unsigned char>(*s);
        // Tested before the control characters: tab to carriage return also lie below 0x20 and
        // would otherwise become "-" instead of vanishing. "AC [1] x" thus gives "AC-1-x".
        if (ch == ' ' || (ch >= '\t' && ch <= '\r'))
            continue;
        // Other control characters would reach the trace and the file.
        out += ch == '[' || ch == ']' || ch < 0x20 || ch == 0x7F ? '-' : char(ch);
    }
    // 200 characters and the terminator just fill cts_state::section, which cts_load_settings
    // copies into without a further length check.
    if (out.size() > 200)
        out.resize(200);
    return out;
}

namespace {

struct line_defaults {
    uint32_t method, metric, mtu;
};

void load_fast_out(cts_state *c)
{
    ppp_host *h = c->link->host;
    c->fast_udp_sport = h->setting_list("cts", "FastOutUdpSport");
    c->fast_udp_dport = h->setting_list("cts", "FastOutUdpDport");
    c->fast_tcp_sport = h->setting_list("cts", "FastOutTcpSport");
    c->fast_tcp_dport = h->setting_list("cts", "FastOutTcpDport");
}

void set_credit_range(cts_state *c)
{
    // The credit may rise to one burst at the upper rate: 20000 B/s for 40 ms gives 800 bytes. The
    // product is formed in 64 bits so that it can't overflow before the division.
    c->tx_credit_max = int32_t(uint64_t(c->tx_high) * cts_burst_ms / 1000);
    // The debt may reach five seconds at the upper rate, -100000 bytes for 20000 B/s.
    c->tx_credit_min = -5 * int32_t(c->tx_high);
}

} // namespace

void cts_load_settings(cts_state *c)
{
    ppp_link *l = c->link;
    ppp_host *h = l->host;
    const bool adapter = h->ether();
    const line_defaults defaults = adapter ? line_defaults{2, 32, 1492} : line_defaults{0, 0, 2048};
    // In this case the section name stays as it was, empty after a reset, so nothing is saved at
    // hang-up. The [tcpip] limits and the fast-out port lists below are loaded either way.
    if (h->hrtime_frequency() <= 100000) {
        // Too coarse a clock to pace or measure a line.
        c->tx_on = c->taming = c->rx_engaged = c->rx_on = 0;
    } else {
        uint8_t mac[6];
        char ac_name[256];
        h->ac_identity(mac, ac_name, sizeof ac_name);
        const std::string name = cts_section_name(adapter, l->user, mac, ac_name);
        memcpy(c->section, name.c_str(), name.size() + 1);
        c->name_only = 0;
        const char *s = c->section;
        c->tx_on = h->setting_uint(s, "CtsTxEnabled", 0);
        c->rx_on = h->setting_uint(s, "CtsRxEnabled", 0);
        c->tx_low = h->setting_uint(s, "TxBandwidthLow", 0);
        c->tx_high = h->setting_uint(s, "TxBandwidthHigh", 0);
        c->rx_bandwidth = h->setting_uint(s, "RxBandwidth", 0);
        c->measure_method = h->setting_uint(s, "MeasureMethod", defaults.method);
        c->metric = h->setting_uint(s, "Metric", defaults.metric);
        const uint32_t mtu = h->setting_uint(s, "MTU", defaults.mtu);
        const uint32_t best_mss = h->setting_uint(s, "BestMSS", 0);
        c->xhops = h->setting_uint(s, "XHops", 2);
        c->ping_delay = h->setting_uint(s, "PingDelay", 0);
        c->dest_delay = h->setting_uint(s, "DestDelay", 100000);
        c->start_delay = h->setting_uint(s, "StartDelay", 250000);
        c->window_by_delay = h->setting_uint(s, "WindowByDelay", 1000000);
        c->version = h->setting_uint(s, "Version", 0);

        // Keeps the hop limit within one byte: 300 becomes 255, and 0 falls back to the default of
        // 2.
        if (c->xhops > 255)
            c->xhops = 255;
        else if (c->xhops == 0)
            c->xhops = 2;
        // Must precede cts_tx_possible, which refuses a lower bound above the upper one. A stored
        // 20000 and 10000 become 10000 and 20000.
        if (c->tx_high < c->tx_low)
            std::swap(c->tx_high, c->tx_low);
        const uint32_t s80 = h->sreg(80);
        // Up to here rx_on and tx_on hold the raw settings. Each direction also needs plausible
        // values and its bit of S80, bit 0 for receive and bit 1 for transmit; the setters then
        // store the outcome.
        const bool rx = c->rx_on && cts_rx_possible(c) && (s80 & 1);
        const bool tx = c->tx_on && cts_tx_possible(c) && (s80 & 2);
        if (c->window_by_delay < 200)
            c->window_by_delay = 0;
        // The baseline for cts_save_settings, taken after the swap so that reordered bounds are
        // not mistaken for learned ones.
        c->loaded_rx_bandwidth = c->rx_bandwidth;
        c->loaded_tx_low = c->tx_low;
        c->loaded_tx_high = c->tx_high;
        c->loaded_ping_delay = c->ping_delay;
        cts_set_tx(c, tx);
        cts_set_rx(c, rx);

        std::string line = "CTS settings " + name + " loaded: MTU=" + std::to_string(mtu);
        if (best_mss)
            line += ", best MSS=" + std::to_string(best_mss);
        // The setting can only lower the link's MTU: with the default of 2048 a link at 1492 stays
        // at 1492.
        if (mtu < l->mtu)
            l->mtu = mtu;
        l->mss = best_mss;
        if (c->rx_on || c->tx_on) {
            if (c->tx_on)
                line += ", TX=" + std::to_string(c->tx_low) + "-" + std::to_string(c->tx_high);
            if (c->rx_on)
                line += ", RX=" + std::to_string(c->rx_bandwidth);
            line += ", Delay=" + std::to_string(c->ping_delay);
            if (c->xhops != 2)
                line += ", Hops=" + std::to_string(c->xhops);
            line += ", Method=" + std::to_string(c->measure_method);
            if (c->metric != defaults.metric)
                line += ", Metric=" + std::to_string(c->metric);
            set_credit_range(c);
        }
        ppp_logf(l, "%s\n", line.c_str());
    }
    // Floors keep a tiny or zero setting from blocking TCP altogether: 50 connections become 100,
    // 0 half-open ones become 10.
    c->max_connections = std::max<uint32_t>(h->setting_uint("tcpip", "MaxConnections", 10000), 100);
    c->max_half_open = std::max<uint32_t>(h->setting_uint("tcpip", "MaxHalfOpen", 500), 10);
    ppp_logf(l, "tcpip settings loaded: maxconnections=%u, maxhalfopen=%u\n", unsigned(c->max_connections),
             unsigned(c->max_half_open));
    load_fast_out(c);
}

void cts_show_name(cts_state *c, const char *text)
{
    snprintf(c->section, sizeof c->section, "%s", text);
    c->name_only = 1;
}

// Values are written in one direction only: the receive rate and lower transmit bound when they
// grew, the upper bound and base delay when they shrank. With 40000 loaded, an upper bound of
// 35000 is stored and one of 45000 is not.
void cts_save_settings(cts_state *c)
{
    if (!c->section[0] || c->name_only)
        return;
    ppp_host *h = c->link->host;
    const char *s = c->section;
    if (c->rx_bandwidth > c->loaded_rx_bandwidth)
        h->setting_set_uint(s, "RxBandwidth", c->rx_bandwidth);
    if (c->tx_low > c->loaded_tx_low)
        h->setting_set_uint(s, "TxBandwidthLow", c->tx_low);
    // A loaded 0 means no upper bound was known, so the first one learned is stored although it is
    // larger.
    if (c->tx_high < c->loaded_tx_high || (c->loaded_tx_high == 0 && c->tx_high != 0))
        h->setting_set_uint(s, "TxBandwidthHigh", c->tx_high);
    if (c->ping_delay < c->loaded_ping_delay)
        h->setting_set_uint(s, "PingDelay", c->ping_delay);
}

bool cts_rx_possible(const cts_state *c)
{
    return c->version == 2 && c->rx_bandwidth >= 7000 && c->rx_bandwidth <= 1000000 && c->ping_delay >= 1000 &&
           c->ping_delay <= 200000;
}

// The order check carries the two limits over to both bounds: with low at least 7000 and high at
// most 1000000, each lies in that range.
bool cts_tx_possible(const cts_state *c)
{
    return c->version == 2 && c->tx_low <= c->tx_high && c->tx_low >= 7000 && c->tx_high <= 1000000 &&
           c->ping_delay >= 1000 && c->ping_delay <= 200000;
}

// Switching on with implausible values acts as switching off. Either way engagement and taming
// start from zero, so the measurements have to engage them anew.
void cts_set_rx(cts_state *c, bool on)
{
    if (on && cts_rx_possible(c)) {
        c->rx_on = 1;
    } else {
        if (c->rx_engaged)
            ppp_logf(c->link, "cts rx switched off on user's request\n");
        c->rx_on = 0;
        c->probes.clear();
    }
    c->rx_engaged = 0;
    c->taming = 0;
    c->link->cts_line_delay_ms = 0;
}

void cts_set_tx(cts_state *c, bool on)
{
    if (on && cts_tx_possible(c)) {
        c->tx_on = 1;
        // Starts 3 % above the proven lower bound but not above the upper one: 10000-20000 gives
        // 10300, while 20000-20000 stays at 20000.
        c->tx_bandwidth = std::min<uint32_t>(uint32_t(uint64_t(c->tx_low) * 103 / 100), c->tx_high);
        // Also when tx is switched on later than the settings were loaded.
        set_credit_range(c);
        cts_trace(c, "setting tx bandwidth to %u\n", unsigned(c->tx_bandwidth));
    } else {
        c->tx_on = 0;
        c->link->cts_queue_delay_ms = 0;
    }
}

// Accepts a null state. While transmit shaping is on, the limit equals one second of data at the
// upper rate; otherwise it is 65536 bytes.
uint32_t cts_queue_limit(const cts_state *c) { return c && c->tx_on ? c->tx_high : 0x10000; }

uint32_t cts_wire_size(const cts_state *c, uint32_t length)
{
    switch (c->measure_method) {
    case 0:
        return length;
    case 2:
        // Pads to at least 46 bytes, adds the metric and rounds up to a multiple of 48. With
        // overhead 6 and metric 32, a length of 40 gives 46 + 32 = 78, hence 96; a length of 1492
        // gives 1530, hence 1536.
        return (c->metric + std::max<uint32_t>(46, c->overhead + length) + 47) / 48 * 48;
    default:
        return 0;
    }
}

void cts_stats_clear(cts_state *c, bool all)
{
    cts_echo_stats &e = c->echo_stats;
    e.last_responder = 0;
    e.swallowed = e.echo_sent = e.echo_answers = e.ttl_answers = 0;
    e.first_answer = e.last_answer = 0;
    stat_clear(e.echo_time);
    // Without this, requests still under way keep their records, and late answers can be matched
    // after the counters were cleared.
    if (all)
        c->echoes.clear();
}

uint32_t cts_calib_stats(cts_state *c, uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out)
{
    ppp_link *l = c->link;
    // Set on each call, so a call without bit 0 ends the calibration. It comes before the sending,
    // so that the mode is in place when answers arrive.
    l->calibrating = uint8_t(flags & 1);
    if (flags & 2)
        cts_stats_clear(c, !(flags & 8));
    if (l->host->data_phase() && size != 0xFFFFFFFFu) {
        for (uint32_t i = 0; i < count; ++i) {
            ppp_ping(l, size, ttl, address, uint16_t(l->ping_seq++));
            l->host->idle_rx_load();
            l->host->idle_tx_load();
        }
    }
    if (out) {
        const cts_echo_stats &e = c->echo_stats;
        const cts_stat &t = e.echo_time;
        out[0] = e.echo_sent;
        out[1] = e.echo_answers;
        out[2] = e.ttl_answers;
        // An empty record's minimum is all ones, so 0 is reported instead.
        out[3] = t.count ? t.min : 0;
        // Mean rounded to nearest: 20000, 30000 and 30000 give (80000 + 1) / 3 = 26667. The 64-bit
        // sum keeps the added half from wrapping.
        out[4] = t.count ? uint32_t((uint64_t(t.sum) + t.count / 2) / t.count) : 0;
        out[5] = t.max;
        out[6] = e.last_answer > e.first_answer
                     ? uint32_t(us_of_ticks(l->host->hrtime_frequency(), e.last_answer - e.first_answer))
                     : 0;
        out[7] = e.last_responder;
        // The swallowed count includes the answers, so the rest is foreign traffic: 4 frames with
        // 1 time-exceeded and 2 replies leave 1.
        out[8] = e.swallowed - e.ttl_answers - e.echo_answers;
    }
    // Comes after the figures were copied, so the caller gets them and the next read starts from
    // zero.
    if (flags & 4)
        cts_stats_clear(c, !(flags & 8));
    return 0;
}
