// The PPP state of one port (ppp_link) and the port side it works through
// (ppp_host).
//
// The PPP code between the application's dial-up PPP and the line (framing,
// Van Jacobson decompression, the link inspector, the send path, the trace
// decoder and the keep-alive) keeps everything it knows of a call here and
// reaches the port only through ppp_host: the registers, the rings, the
// trace log, the disconnect, the clock. So the same files build without
// Windows (the native fuzz build and the tests' port fixtures), and a port
// without PPP support (-K3) has no link at all.
//
// Threads: every field is read and changed under win_mutex, on the thread
// that delivered the data (driver thread, CAPI thread, the port timer).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

constexpr uint32_t ppp_buf_size = 2056;

// The transmit ring and window of the port as the send path needs them.
struct ppp_tx_ring {
    uint32_t capacity, rd, count;
    uint32_t blocks_in_flight, window;
};

// What the PPP code asks of its port.
struct ppp_host {
    virtual ~ppp_host() = default;
    // The program trace (CTRACE.TXT); whether anything is traced at all.
    virtual void vlog(const char *format, va_list args) = 0;
    virtual bool tracing() const = 0;
    // Trace levels of the parameter string ("N" and "V" of -D).
    virtual uint32_t cp_trace_level() const = 0;
    virtual uint32_t trace_level() const = 0;
    virtual uint32_t sreg(unsigned n) const = 0;
    // String register n into out (at most cap bytes): its length.
    virtual size_t string_reg(unsigned n, uint8_t *out, size_t cap) const = 0;
    // String register n set to len bytes (the default realm fills an
    // empty register 7).
    virtual void set_string_reg(unsigned, const uint8_t *, size_t) {}
    // The port carries a connected call in its data phase.
    virtual bool data_phase() const = 0;
    // Bytes for the application: into the receive ring (as many as it
    // takes; a full ring sets its overflow bit, a blocked ring takes none),
    // the number taken. commit hands what arrived to the driver.
    virtual uint32_t app_write(const uint8_t *data, uint32_t n) = 0;
    virtual bool rx_blocked() const = 0;
    virtual void app_commit() = 0;
    // One frame toward the line through the port's transmit path: bytes taken.
    virtual uint32_t line_write(const uint8_t *data, uint32_t n) = 0;
    virtual ppp_tx_ring tx_ring() const = 0;
    virtual void idle_tx_load() = 0;
    // The disconnect cause unless one is set; ending the call with a tag.
    virtual void set_cause(uint8_t cause) = 0;
    virtual void disconnect(const char *tag) = 0;
    virtual void monitor_state(uint32_t state) = 0;
    // The call monitor's login event (local address in host order).
    virtual void login_event(uint32_t local_addr, const char *user) = 0;
    // The high-resolution clock (ping time stamps, traffic shaping), its
    // ticks per second and its generation (changes when it is measured
    // again).
    virtual uint64_t hrtime() = 0;
    virtual uint64_t hrtime_frequency() const { return 0; }
    virtual uint8_t hrtime_generation() const { return 0; }
    // The shaping trace switch of the parameter string.
    virtual bool cts_trace() const { return false; }
    // Settings of "zorv.ini": an unsigned value (its leading decimal digits)
    // or the default; an unsigned value written; a list of numbers
    // (logged when not empty).
    virtual uint32_t setting_uint(const char *, const char *, uint32_t def) { return def; }
    virtual void setting_set_uint(const char *, const char *, uint32_t) {}
    virtual std::vector<uint16_t> setting_list(const char *, const char *) { return {}; }
    // The access concentrator of an adapter line: its Ethernet address and
    // AC-Name (terminated, at most cap bytes with the terminator).
    virtual void ac_identity(uint8_t mac[6], char *name, size_t cap) const
    {
        for (int i = 0; i < 6; ++i)
            mac[i] = 0;
        if (cap)
            name[0] = 0;
    }
    // The receive inactivity timer reloaded (the transmit one is
    // idle_tx_load).
    virtual void idle_rx_load() {}
    // The connection runs over an adapter (PPPoE or PPPoA), and which one;
    // an ATM call.
    virtual bool ether() const { return false; }
    // A line for the port's AT log (the log of its adapter line's set-up).
    virtual void ether_log(const char *) {}
    virtual bool pppoa() const { return false; }
    virtual bool atm() const { return false; }
};

// One LCP direction: the options of the Configure-Request the other side
// acknowledged.
struct ppp_lcp_record {
    uint32_t magic;
    uint32_t short_seq;
    uint32_t mru;
    uint32_t active_accm;
    uint32_t negotiated_accm;
    uint8_t gen_id;      // identifier of the LCP packets the program generates
    uint16_t auth_prot;
};

// The MRU negotiation of one requester.
struct ppp_mru_record {
    uint32_t had_mru, lowered, refused;
    uint16_t requested, target, minimum;
    uint8_t req_id;
};

// Van Jacobson decompressor slots of one direction.
struct vj_slot {
    uint16_t hdr_len; // 0: never filled
    uint8_t id;
    uint8_t hdr[128];
};
struct vj_state {
    uint8_t last_recv, last_sent;
    uint16_t flags; // bit 0: toss
    vj_slot rx[16];
};

struct cts_state;
struct cts_state_delete {
    void operator()(cts_state *c) const;
};
using cts_handle = std::unique_ptr<cts_state, cts_state_delete>;

// A queued frame: its own copy of the bytes, shared by handles.
struct ppp_packet {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    bool urgent;
    // Already seen by connection tracking when it was queued (a VJ frame,
    // whose decompressed header exists only then).
    bool tracked = false;
};

struct ppp_link {
    ppp_host *host;

    // PPP inspection for the call: 0 off, 1 on, 2 on in LLC encapsulation.
    uint32_t mode;
    uint8_t calibrating;

    // Deframer (application to line) and collector (line to application).
    uint8_t app_buf[ppp_buf_size];
    int32_t app_len;
    uint8_t app_overflow, app_escape;
    uint8_t line_buf[ppp_buf_size];
    uint32_t line_len;
    uint8_t line_overflow;
    uint8_t vj_buf[ppp_buf_size];
    vj_state vj_line, vj_app; // frames from the line / from the application
    char log_prefix[128];

    // Counters.
    uint32_t app_bytes, app_rx_bytes, line_frames, line_bytes;
    uint32_t fcs_errors, bad_frames, empty_frames, app_overflows, line_overflows;
    uint32_t tx_frames, tx_bytes, tx_failures;

    // The inspector's negotiation tracking.
    ppp_lcp_record lcp_app; // application to line
    ppp_lcp_record lcp_line; // line to application
    ppp_mru_record mru_remote, mru_local;
    uint32_t lcp_state, ipcp_state;
    uint32_t auth_app, auth_line;
    uint32_t phase;
    uint8_t logged_in;
    uint32_t local_addr, dns1, dns2;
    uint8_t vj_offered;
    uint32_t mtu, mss;
    char user[81];
    uint32_t auth_attempts;
    uint8_t auth_done, server_refused;
    std::vector<uint8_t> line_request; // the line's last LCP Configure-Request
    uint8_t line_request_id;
    uint8_t replay_pending, replayed;
    uint8_t ipcp_local_ack;
    uint32_t ipcp_ack_id;
    uint32_t inspect_level;
    // The installation's default realm went into string register 7 (once
    // while the port is open).
    uint8_t realm_filled;
    // The packet filter: IP protocols [firewall] passipprot lets through
    // (read at each connect), frames it refused and counted.
    std::vector<uint16_t> pass_ipprot;
    uint32_t refused_frames;

    // The keep-alive.
    int32_t echo_timer;
    uint32_t echo_left;
    uint32_t echo_answered;
    uint8_t echo_id;

    // The send queue toward the line.
    std::list<ppp_packet> queue;
    uint32_t queue_bytes;

    // Traffic shaping: its state (made by the first ppp_reset), the delays
    // the monitor shows (read without the lock), the sequence counter of
    // the program's own echo requests.
    cts_handle cts;
    volatile uint32_t cts_queue_delay_ms, cts_line_delay_ms;
    uint32_t ping_seq;
};

// printf-style line into the link's trace.
void ppp_logf(ppp_link *l, const char *format, ...);

// The process-wide settings of the PPP code.
extern bool ppp_handle_ts_opt;      // [Zorv] HandleTSopt
extern uint32_t ppp_debug_options; // bit 0: no MSS warnings
extern uint32_t ppp_ip_ident;      // IP identification of generated packets
// The installation's default realm ([Zorv] DefaultRealm, at most 48
// characters, terminated): it fills an empty string register 7 for the
// PAP user name. Empty: no realm is appended.
constexpr size_t ppp_realm_max = 48;
extern char ppp_default_realm[ppp_realm_max + 1];
