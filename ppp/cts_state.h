// The traffic-shaping state of a port's connection: the record, its
// per-connection settings (the "cts-..." sections, [tcpip] and [cts] of
// "zorv.ini"), the switches and predicates the port queries use, the line
// size of a packet, and the echo statistics the line calibration reads.
//
// One cts_state per link, made with it (PPP inspection available), reset at
// every connect, its settings loaded once the connection's identity is known
// and the learned values saved at hang-up. Time comes only from the link's
// host (the port's hrtime_now and the time base's frequency and
// generation); bandwidths are bytes per second, delays microseconds.
//
// Threads: everything under win_mutex. The monitor reads the two delay
// fields of ppp_link without it.
#pragma once

#include "ppp/ppp_link.h"
#include "ppp/rate_meter.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

struct ppp_frame;

// A value record of samples in microseconds: min is all ones when empty.
struct cts_stat {
    uint32_t sum = 0, min = 0xFFFFFFFFu, max = 0, count = 0;
};
void stat_add(cts_stat &s, uint32_t value);
void stat_clear(cts_stat &s);

// What the line calibration reads of the echo traffic.
struct cts_echo_stats {
    uint32_t last_responder = 0; // IPv4 address (host order) of the last answer
    uint32_t swallowed = 0;      // frames from the line while calibrating
    uint32_t echo_sent = 0, echo_answers = 0, ttl_answers = 0;
    uint64_t first_answer = 0, last_answer = 0;
    cts_stat echo_time;
};

// One direction of a tracked TCP connection (the sender of a segment is the
// half of its direction).
struct cts_ooo_segment {
    uint32_t seq, length;
    uint8_t header[60];
    uint32_t header_len;
};
struct cts_half {
    uint32_t seq = 0, acked = 0, win_end = 0;
    uint8_t flags = 0; // bit 0 SYN, 1 FIN, 2 SACK permitted, 3 window scaling, 4 data acknowledged
    uint8_t wscale = 0;
    uint16_t mss = 536;
    std::list<cts_ooo_segment> ooo;
    uint32_t sack_options = 0, ts_options = 0, odd_syn_options = 0, odd_options = 0;
    uint32_t win_first = 0, win_min = 0xFFFFFFFFu, win_max = 0, win_count = 0;
    uint64_t win_sum = 0;
    uint64_t line_bytes = 0;
    uint64_t first_data = 0;
    cts_stat segments;
};

// A tracked TCP connection.
struct cts_conn {
    uint32_t syn_time = 0, closed_time = 0, deadline = 0;
    uint8_t flags = 0x3C; // bit 0 closed, 1 close handled, 2 rewriting allowed, 3-5 opener (7 unset)
    cts_half in, out;
    rate_meter rx_meter; // payload bytes received, 1400 ms window, 200 ms slots
    uint32_t adv_window = 0;
    uint32_t rate = 0;
    uint32_t window_limit = 0;
};

// (local address, remote address, local port, remote port).
struct cts_key {
    uint32_t local_addr, remote_addr;
    uint16_t local_port, remote_port;
    bool operator<(const cts_key &o) const
    {
        return std::tie(local_addr, remote_addr, local_port, remote_port) <
               std::tie(o.local_addr, o.remote_addr, o.local_port, o.remote_port);
    }
};

struct cts_echo {
    uint16_t ident, seq;
    uint64_t sent;
};
struct cts_probe {
    uint16_t ident, seq;
    uint64_t sent; // bit 0 set once the probe left the send queue
};

constexpr uint16_t cts_probe_ident = 0x5A56;

struct cts_state {
    char section[201];  // the connection's settings section; empty when none was loaded
    uint8_t name_only;  // section holds a name shown for the call ("none", "No CAPI"), no section
    uint64_t last_rx_check;
    uint32_t bad_ip_frames;
    int32_t tx_credit, tx_credit_max, tx_credit_min;
    uint64_t tx_credit_frac;
    uint64_t last_refill;
    std::map<cts_key, std::shared_ptr<cts_conn>> conns;
    uint64_t next_housekeeping;
    uint32_t tx_on, rx_on, rx_engaged, taming;
    uint32_t max_connections, max_half_open;
    uint32_t overhead;
    uint32_t xhops;
    uint32_t ping_delay, dest_delay, start_delay;
    uint32_t loaded_rx_bandwidth, loaded_tx_low, loaded_tx_high, loaded_ping_delay;
    uint32_t window_by_delay;
    uint32_t tx_strikes;
    uint32_t delay_avg, delay_weight;
    std::vector<uint16_t> fast_udp_sport, fast_udp_dport, fast_tcp_sport, fast_tcp_dport;
    std::map<std::pair<uint32_t, uint32_t>, std::list<cts_echo>> echoes;
    std::list<cts_probe> probes;
    uint64_t next_probe;
    rate_meter rx_meter, rx_tcp_meter, tx_meter;
    uint64_t next_adjust;
    ppp_link *link;
    uint32_t rx_bandwidth, tx_bandwidth;
    uint32_t metric, measure_method;
    uint32_t tx_low, tx_high;
    uint32_t version;
    cts_echo_stats echo_stats;
};

// Transmit burst in milliseconds: 100 until the start-up completes, then 40;
// also the fixed extra delay the transmit rule allows.
extern uint32_t cts_burst_ms;

// The host's time base for the meters.
rate_clock cts_clock(const cts_state *c);
uint64_t cts_now(const cts_state *c);
// ms milliseconds in ticks of the host's time base.
uint64_t cts_ms(const cts_state *c, uint64_t ms);
// The shaping trace switch is on.
bool cts_tracing(const cts_state *c);
void cts_trace(const cts_state *c, const char *format, ...);

// Made with its link (construction: cts_reset plus the fixed values).
cts_handle cts_create(ppp_link *l);
// At every connect.
void cts_reset(cts_state *c);
void cts_load_settings(cts_state *c);
void cts_save_settings(cts_state *c);
// Until the connect the name text shows who the port talks to ("none" while
// a call is set up, "No CAPI" or "No Ethernet" when it could not start);
// such a name is never a section that settings are saved in.
void cts_show_name(cts_state *c, const char *text);

bool cts_rx_possible(const cts_state *c);
bool cts_tx_possible(const cts_state *c);
void cts_set_rx(cts_state *c, bool on);
void cts_set_tx(cts_state *c, bool on);

// Bytes the send queue may hold before ordinary frames are dropped.
uint32_t cts_queue_limit(const cts_state *c);
// Line bytes of a packet of `length` bytes.
uint32_t cts_wire_size(const cts_state *c, uint32_t length);

// The section name of a connection: for an adapter line from the user, the
// access concentrator's address and name; otherwise from the user. Brackets
// become "-", white space goes (and so does any other control character).
std::string cts_section_name(bool adapter, const char *user, const uint8_t mac[6], const char *ac_name);

void cts_stats_clear(cts_state *c, bool all);
// The line calibration's access: flags bit 0 calibrating, bit 1 clear
// first, bit 2 clear last, bit 3 keep the echo records; sends count echo
// requests of size bytes (unless size is all ones) and fills out[9].
uint32_t cts_calib_stats(cts_state *c, uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out);
