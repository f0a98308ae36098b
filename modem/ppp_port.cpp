// The PPP data path on a port (see modem/ppp_port.h): the port side of the
// link and the hand-over points of the call path.
#include "modem/ppp_port.h"

#include "lib/addr_names.h"
#include "lib/home_settings.h"
#include "lib/hrtime.h"
#include "lib/log.h"
#include "lib/profile_locked.h"
#include "lib/strings.h"
#include "modem/at_log.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/monitor_actions.h"
#include "modem/monitor_rules.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"
#include "modem/settings_record.h"
#include "modem/trace_secrets.h"
#include "modem/vxd_bridge.h"
#include "ppp/cts_control.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_watch.h"
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_send.h"
#include "ppp/ppp_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// The link with the port it works on.
struct ppp_port_link : ppp_host {
    // The port is not owned: ppp_port_create sets this pointer before the link is first used, and
    // ppp_port_destroy deletes the link but leaves the port alone.
    port *p;
    ppp_link link{};
    // The link state the monitor shows (4 up, 3 a keep-alive unanswered;
    // 0 without a call), and the calibration's progress text.
    volatile uint32_t state = 0;
    // Sixteen characters and the closing zero; ppp_port_set_calib_text stops at index 16 for that
    // reason.
    wchar_t calib_text[17] = {};

    void vlog(const char *format, va_list args) override { dbg_vprintf(format, args); }
    bool tracing() const override { return trace_flags != 0; }
    uint32_t cp_trace_level() const override { return param_cfg.decoder_count; }
    uint32_t trace_level() const override { return param_cfg.trace_verbosity; }
    // A register number beyond the table reads as 0, so the link code may ask for one without a
    // check of its own.
    uint32_t sreg(unsigned n) const override { return n < sreg_count ? p->sreg[n] : 0; }
    size_t string_reg(unsigned n, uint8_t *out, size_t cap) const override
    {
        if (n >= string_register_count)
            return 0;
        const ::string_reg &r = p->string_register[n];
        // A zero or negative stored length gives an empty copy. The test comes before the cast,
        // because a negative length turned into size_t would become a huge count.
        size_t k = std::min<size_t>(cap, r.len > 0 ? size_t(r.len) : 0);
        memcpy(out, r.data, k);
        return k;
    }
    void set_string_reg(unsigned n, const uint8_t *data, size_t len) override
    {
        if (n >= string_register_count)
            return;
        ::string_reg &r = p->string_register[n];
        // Longer data is cut to the register's buffer. Old bytes behind a shorter new text stay in
        // the buffer, so only r.len tells what is valid.
        const size_t k = std::min<size_t>(len, sizeof r.data);
        memcpy(r.data, data, k);
        r.len = int16_t(k);
    }
    bool data_phase() const override { return p->connected && !p->clearing; }
    uint32_t app_write(const uint8_t *data, uint32_t n) override
    {
        // A closed port or a missing ring takes nothing and raises no overflow flag. The test of
        // rx_size also keeps the modulo below from dividing by zero.
        if (!p->is_open || !p->rx_buf || !p->rx_size)
            return 0;
        uint32_t room = p->rx_size - p->rx_count;
        uint32_t take = std::min(room, n);
        if (take < n)
            p->line_state |= ls_rx_overflow;
        // The write position is derived from the read position and the fill count. With a ring of
        // 8, rx_rd 6 and rx_count 1 it is 7, and three bytes then land at 7, 0 and 1.
        uint32_t wr = (p->rx_rd + p->rx_count) % p->rx_size;
        for (uint32_t i = 0; i < take; ++i) {
            p->rx_buf[wr] = data[i];
            wr = wr + 1 == p->rx_size ? 0 : wr + 1;
        }
        // The count is raised only after the bytes are in the ring. The waiting flag and
        // vxd_put_rx are left to app_commit, so several writes can share one commit.
        p->rx_count += take;
        return take;
    }
    // (The receive hold of the port data path does not block PPP yet.)
    bool rx_blocked() const override { return false; }
    void app_commit() override
    {
        if (p->rx_count) {
            p->line_state |= ls_rx_waiting;
            vxd_put_rx(p);
        }
    }
    // Each frame leaves as a block of its own at once (the send path has
    // checked the window): left in the ring behind a block in flight, it
    // would go out joined to the next frame.
    uint32_t line_write(const uint8_t *data, uint32_t n) override
    {
        // The result is what the port took, which may be less than n. The send is started on the
        // main port when this port has one, otherwise on the port itself.
        uint32_t taken = port_write_app_data(p, data, n);
        b3_send_next(p->main_port ? p->main_port : p);
        return taken;
    }
    ppp_tx_ring tx_ring() const override
    {
        // The window is held between 1 and 32 blocks: a win_size of 0 counts as 1, and 40 counts
        // as 32.
        uint32_t window = p->win_size ? std::min<uint32_t>(p->win_size, 32) : 1;
        return {p->tx_size, p->tx_rd, p->tx_count, p->win_count, window};
    }
    void idle_tx_load() override { idle_timer_tx_load(p); }
    void set_cause(uint8_t c) override
    {
        // The first cause of a call stays. A later one, often just a consequence of the first,
        // must not overwrite it.
        if (!p->disc_cause)
            p->disc_cause = c;
    }
    void disconnect(const char *tag) override { disco(p, 0, tag); }
    bool ether() const override { return p->eth_line != 0; }
    void ether_log(const char *text) override { at_log("%s", text); }
    bool atm() const override { return p->atm != 0; }
    bool pppoa() const override { return p->eth_line && p->eth_pppoa; }
    void ac_identity(uint8_t mac[6], char *name, size_t cap) const override
    {
        // The MAC is written even when cap is 0. The name is cut to cap with its closing zero, and
        // is left untouched for a cap of 0.
        memcpy(mac, p->eth_ac_mac, 6);
        if (cap)
            snprintf(name, cap, "%s", p->eth_ac_name);
    }
    // The monitor shows the link's progress; a call being cleared stays so.
    void monitor_state(uint32_t s) override
    {
        // The link's own state is kept even while the call is being cleared; ppp_port_state hides
        // it then.
        state = s;
        if (!p->clearing)
            p->online_state = uint8_t(s);
    }
    // The call monitor's login event: its rules, and before them the
    // desktop's login handling (the calibration question on a DSL line).
    void login_event(uint32_t local_addr, const char *user) override
    {
        call_monitor_record(p, mon_login, port_remote_number(p), port_profile_number(p), p->call_cip,
                            user ? user : "", {}, local_addr);
    }
    uint64_t hrtime() override { return uint64_t(hrtime_now()); }
    uint64_t hrtime_frequency() const override { return ::hrtime_frequency; }
    uint8_t hrtime_generation() const override { return ::hrtime_generation(); }
    bool cts_trace() const override { return param_cfg.shaping_debug != 0; }
    uint32_t setting_uint(const char *section, const char *key, uint32_t def) override
    {
        return profile_get_uint(zorv_ini, str_widen(section), str_widen(key), def);
    }
    void setting_set_uint(const char *section, const char *key, uint32_t value) override
    {
        profile_set_uint(zorv_ini, str_widen(section), str_widen(key), value);
    }
    std::vector<uint16_t> setting_list(const char *section, const char *key) override
    {
        return settings_number_list(zorv_ini, str_widen(key), str_widen(section));
    }
    void idle_rx_load() override { idle_timer_rx_load(p); }
};

// Time of the last shaping run in ticks of the time base, one value shared by all ports. Forced
// runs set it as well.
uint64_t last_timer_run;

void ppp_port_create(port *p)
{
    // A second call keeps the existing link. With inspection switched off p->ppp stays null, which
    // ppp_runs and the other queries read as "no PPP".
    if (p->ppp || !param_cfg.ppp_inspect)
        return;
    ppp_port_link *k = new (std::nothrow) ppp_port_link;
    if (!k)
        return;
    // The port and host pointers are filled in before the reset, and p->ppp is set last, so the
    // port never points at a half-built link.
    k->p = p;
    k->link.host = k;
    ppp_reset(&k->link);
    p->ppp = k;
}

void ppp_port_destroy(port *p)
{
    if (!p->ppp)
        return;
    // The link's resources are released while the object still exists. The pointer is then
    // cleared, so that later queries find no link and ppp_port_create can build a new one.
    ppp_release(&p->ppp->link);
    delete p->ppp;
    p->ppp = nullptr;
}

ppp_link *ppp_link_of(const port *p) { return p->ppp ? &p->ppp->link : nullptr; }

// The link object outlives a call; a nonzero mode tells whether the present call uses it.
bool ppp_runs(const port *p) { return p->ppp && p->ppp->link.mode; }

bool ppp_port_auth_done(const port *p) { return p->ppp && p->ppp->link.auth_done; }

void ppp_port_connected(port *p)
{
    if (!p->ppp)
        return;
    ppp_link *l = &p->ppp->link;
    uint32_t s75 = p->sreg[75];
    // The reset comes before the mode is chosen, and ppp_link_defaults follows it, so the defaults
    // are set with the call's mode already in place.
    ppp_reset(l);
    p->ppp->state = 0;
    // An offered ATM call names its own encapsulation (S76 1: the
    // registers decide as for any call).
    if (p->atm && p->incoming && p->sreg[76] != 1)
        l->mode = p->atm_ppp_mode;
    else
        l->mode = !(s75 & 1) ? 0 : (s75 & 2) ? 2 : 1;
    ppp_link_defaults(l);
}

void ppp_port_disconnected(port *p)
{
    if (!p->ppp)
        return;
    // The shaping state hears of the disconnect before the release, while the link still holds it.
    if (p->ppp->link.cts)
        cts_on_disconnect(p->ppp->link.cts.get());
    ppp_release(&p->ppp->link);
    p->ppp->state = 0;
}

uint32_t ppp_port_state(const port *p)
{
    return p->ppp && p->ppp->link.mode && p->connected && !p->clearing ? p->ppp->state : 0;
}

void ppp_port_set_calib_text(port *p, const wchar_t *text)
{
    if (!p->ppp)
        return;
    size_t i = 0;
    // A null text leaves i at 0, so the line after the loop clears the stored text.
    for (; text && text[i] && i < 16; ++i)
        p->ppp->calib_text[i] = text[i];
    p->ppp->calib_text[i] = 0;
}

cts_state *cts_of(const port *p) { return p->ppp ? p->ppp->link.cts.get() : nullptr; }

void ppp_port_peer_name(port *p, const char *text)
{
    if (cts_state *c = cts_of(p))
        cts_show_name(c, text);
}

namespace {
// The shaping state that the 10 ms tick serves on the port, or null: a
// port that carries its own call, connected in its data phase, with PPP
// inspection.
cts_state *cts_served(const port *p)
{
    // A null table slot is accepted here. Even when all conditions hold the result can be null,
    // since a running link need not have a shaping state, so callers test it.
    if (!p || p->channel_kind != 0 || p->call_state != 0 || !p->connected || !ppp_runs(p))
        return nullptr;
    return cts_of(p);
}
} // namespace

bool cts_timer_all(uint64_t now, bool forced)
{
    // With 10,000,000 ticks a second the limit is 50,000 ticks: an unforced run 30,000 ticks after
    // the last is skipped. A time earlier than the last run counts as due.
    if (!forced && now >= last_timer_run && now - last_timer_run < ticks_of_ms(hrtime_frequency, 5))
        return false;
    // A forced run moves the mark too, so an unforced call shortly after it is skipped.
    last_timer_run = now;
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (cts_state *c = cts_served(port_table[i]))
            cts_port_timer(c, now);
    return true;
}

bool cts_timer_wanted()
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (cts_served(port_table[i]))
            return true;
    return false;
}

void cts_timer() { cts_timer_all(uint64_t(hrtime_now()), true); }

uint32_t cts_calib_stats(port *p, uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out)
{
    // The lock is taken here because the state is both looked up and used below; without it the
    // link could be released in between.
    win_mutex_guard lock;
    cts_state *c = cts_of(p);
    return c ? cts_calib_stats(c, size, count, flags, address, ttl, out) : 1;
}

bool cts_reload_all()
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        port *p = port_table[i];
        // The conditions differ from those of cts_served: the port must be open and, as tested
        // next, the link must have left phase 0, while call_state is not looked at.
        if (!p || !p->is_open || !p->connected || p->channel_kind != 0 || !ppp_runs(p))
            continue;
        if (p->ppp->link.phase == 0)
            continue;
        if (cts_state *c = cts_of(p))
            cts_load_settings(c);
    }
    return true;
}

void ppp_port_reset(port *p)
{
    // A PAP request cut at the end of the last call is not continued by the
    // next one.
    line_data_forget(p->index);
    // Only the mode is cleared and the link object stays for the next call. From here on ppp_runs
    // is false for the port.
    if (p->ppp)
        p->ppp->link.mode = 0;
}

uint32_t ppp_port_app_data(port *p, const uint8_t *data, uint32_t length)
{
    // There is no null test on this path: the caller must know that the port has a link, for
    // instance from ppp_runs.
    return ppp_deframe(&p->ppp->link, data, length);
}

void ppp_port_from_line(port *p, const uint8_t *data, uint32_t length, bool more_follows)
{
    ppp_from_line(&p->ppp->link, data, length, more_follows);
}

void ppp_port_clear_rx(port *p)
{
    if (p->ppp)
        ppp_clear_rx(&p->ppp->link);
}

void ppp_port_tx_room(port *p)
{
    if (ppp_runs(p))
        ppp_queue_flush(&p->ppp->link);
}

void ppp_port_ticks(port *p, uint32_t ticks)
{
    if (!ppp_runs(p))
        return;
    ppp_link *l = &p->ppp->link;
    // A timer of 0 means that no keep-alive is scheduled, so it must not be counted down.
    if (!l->echo_timer)
        return;
    l->echo_timer -= int32_t(ticks);
    // Several ticks may arrive at once and carry the count past zero: 3 left minus 5 ticks gives
    // -2. Hence the test for less than 1 and not for exactly 0.
    if (l->echo_timer < 1)
        ppp_echo_keepalive(l);
}

void ppp_init(bool handle_ts_opt)
{
    ppp_handle_ts_opt = handle_ts_opt;
    profile_get_string_buf(zorv_ini, L"Zorv", L"DefaultRealm", "", ppp_default_realm, sizeof ppp_default_realm);
    cts_burst_ms = 40; // the start-up is done
}

void ppp_addr_list_free() { ppp_addr_names.clear(); }

ppp_counters ppp_counters_of(const port *p)
{
    ppp_counters c{};
    // The test is for the link and not for ppp_runs, so a port whose mode is already 0 still
    // reports its link's counters. Without a link all counters are 0.
    const ppp_link *l = ppp_link_of(p);
    if (!l)
        return c;
    c.frames_sent = l->tx_frames;
    c.bytes_sent_raw = l->tx_bytes;
    c.bytes_sent_enc = l->app_bytes;
    c.frames_rcvd = l->line_frames;
    c.bytes_rcvd_raw = l->line_bytes;
    c.bytes_rcvd_app = l->app_rx_bytes;
    c.fcs_errors = l->fcs_errors;
    c.txb_errors = l->tx_failures;
    c.empty_frames = l->empty_frames;
    c.bad_frames = l->bad_frames;
    c.app_overflows = l->app_overflows;
    c.line_overflows = l->line_overflows;
    return c;
}

bool ppp_connection_runs(const port *p) { return ppp_runs(p); }
