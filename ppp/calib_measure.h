// The line calibration's measurements: the context of one run, the
// primitives every phase uses (echo requests through the port's shaping
// statistics, waits sized to the upstream rate, reads of the answers), the
// series of one packet size, the downstream rate, and the arithmetic of
// TCP payload rates and ATM cell fill.
//
// The code reaches the port only through calib_host: the statistics
// request, the link state, the port value queries, one sleep and the clock.
// The program puts the port there (modem/calib_worker.cpp); tests put an
// in-process line on a test clock.
//
// Threads: the calibration worker only; each statistics request takes the
// port's lock inside the host.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// A stored shaping value of a successful run: set, or removed.
struct calib_setting {
    std::string key;
    bool remove = false;
    uint32_t value = 0;
};

struct calib_host {
    virtual ~calib_host() = default;
    // The port's statistics request (size all ones: nothing sent); out holds
    // nine values or is null. 0 on success.
    virtual uint32_t calib_stats(uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                                 uint32_t *out) = 0;
    // The port's PPP link is up (network layer open, keep-alive answered).
    virtual bool online() = 0;
    // A port value by id (0 largest frame, 1 PPPoE/PPPoA kind, 2 ticks per
    // ms); false when the query fails.
    virtual bool port_value(uint32_t id, uint32_t &value) = 0;
    // A port record: 3 the PPP user, 9 the connection's settings section.
    virtual bool port_text(uint32_t id, std::wstring &text) = 0;
    // The precise sleep, and the monotonic clock in microseconds.
    virtual void sleep_us(uint64_t us) = 0;
    virtual uint64_t now_us() = 0;
    // The program trace (its own conversions: %I an address, %I64d, %ls).
    virtual void vlog(const char *format, va_list args) = 0;
    virtual uint32_t trace_level() = 0;
    // The text the port's monitor shows while measuring (16 characters).
    virtual void set_text(const std::wstring &text) = 0;
    // A text of the multilingual table.
    virtual std::wstring text(const char *key) = 0;
    // The target's address (host order), 0 when it cannot be had.
    virtual uint32_t target() = 0;
    // The cell-boundary search over every payload size (-KE).
    virtual bool full_boundary() = 0;

    // The boxes, on the worker thread. Each returns the answer (IDYES 6,
    // IDNO 7, IDCANCEL 2, IDOK 1).
    enum box_kind { box_stop, box_info, box_ask };
    virtual int box(const std::wstring &text, box_kind kind) = 0;
    // The self-closing question before a mode 7 run (Yes/No/Cancel, Cancel
    // after 60 s).
    virtual int ask_start(const std::wstring &text) = 0;
    // Writes values into the connection's section and flushes the settings
    // file; true when written.
    virtual bool store(const std::wstring &section, const std::vector<calib_setting> &values) = 0;
    // The shaping settings of every connected port loaded again.
    virtual bool reload_all() = 0;
    // The TCP/IP registry check for a rate (bytes/s) and an echo time (µs).
    virtual void tcpip_check(uint32_t rate, int32_t ping_delay) = 0;
};

// A failed check: the phase (0 when not given), the reason, a fixed English
// text or none, and the values that failed.
struct calib_err {
    uint32_t where = 0;
    uint32_t code = 0;
    const char *text = nullptr;
    std::wstring details;
};

// A program error inside the measurement (reported with its number).
struct calib_code {
    uint32_t code;
};

constexpr uint32_t calib_stats_calibrating = 1, calib_stats_clear_first = 2, calib_stats_clear_last = 4,
                   calib_stats_keep_echoes = 8;

// The nine values of a statistics read.
enum calib_stat : uint32_t {
    cs_sent,
    cs_echo_answers,
    cs_ttl_answers,
    cs_min,
    cs_avg,
    cs_max,
    cs_span,
    cs_responder,
    cs_other
};

struct calib {
    calib_host *host = nullptr;
    uint32_t target = 0;       // the current echo target (host order)
    uint32_t first_target = 0; // the target as looked up
    uint32_t flags = 0;
    int32_t pppoe = -1;
    uint32_t router = 0, router_hop = 0;
    uint32_t phase = 0, phases = 0, step = 0, steps = 0, sub = 0, subs = 0;
    int32_t hops = -1;
    uint32_t up_rate = 7000;
    uint32_t delay = 200000;
    int32_t ping_delay = -1;
    int32_t metric = -1;
    int32_t mtu = -1;
    int32_t best_mtu = -1;
    int32_t speedup_ppm = 0;
    int32_t down_rate = -1;
    uint32_t unsolicited = 0, sent = 0, received = 0, last_received = 0, last_other = 0;
    std::array<uint32_t, 49> t_min{};
    std::array<uint32_t, 49> t_count{};
    int32_t t_lo = 0, t_hi = 0, i_lo = 0, i_hi = 0, t_mid = 0;
    uint32_t small_min = 0xFFFFFFFFu, small_count = 0;
    uint64_t deadline = 0; // µs of the host's clock
    uint32_t mode = 0;
};

// The program trace, and the trace at a level (logged when the host's level
// is at least it).
void calib_log(calib &c, const char *format, ...);
void calib_trace(calib &c, uint32_t level, const char *format, ...);

void calib_init(calib &c, calib_host *host);
// The port's calibrating flag set / cleared; true when the request worked.
bool calib_start_port(calib &c);
bool calib_stop_port(calib &c);

void calib_send(calib &c, uint32_t size, uint32_t count, uint32_t ttl, uint32_t address);
void calib_wait(calib &c, uint32_t size, uint32_t count);
// The sleep of calib_wait in microseconds (at most 20 s).
uint64_t calib_wait_us(uint32_t size, uint32_t count, uint32_t up_rate);
void calib_get_stats(calib &c, uint32_t out[9], uint32_t flags);
void calib_get_nstats(calib &c, uint32_t out[9], uint32_t n, uint32_t delay, uint32_t factor);
void calib_clear_stats(calib &c);

// Progress; calib_text follows.
void calib_set_phase(calib &c, uint32_t phase, uint32_t phases);
void calib_set_step(calib &c, uint32_t step, uint32_t steps);
void calib_set_sub(calib &c, uint32_t sub, uint32_t subs);
// The progress in millionths of the run.
uint32_t calib_progress(const calib &c);

// n answers to echo requests of size payload bytes (TTL 0: hops, address
// 0: the target); the smallest echo time goes into min. The answers counted.
uint32_t calib_measure_series(calib &c, uint32_t size, int32_t n, uint32_t &min, uint32_t ttl, uint32_t address);
void calib_measure_downstream(calib &c);

// Bytes per second of TCP payload on a line of rate bytes/s.
uint32_t calib_tcp_rate(uint32_t rate, int32_t metric, int32_t mtu, bool pppoe);
// Payload per line byte of an ATM line, in millionths.
uint32_t calib_payload_ppm(int32_t payload, int32_t metric);

// Wide decimal of a signed or unsigned number.
std::wstring calib_num(int64_t v);
