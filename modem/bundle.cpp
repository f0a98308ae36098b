// Channel bundling on the ports (see modem/bundle.h).
#include "modem/bundle.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "lib/log.h"
#include "modem/bchannel.h"
#include "modem/bundle_control.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/call_timers.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"

#include <cstring>
#include <string_view>

namespace {

constexpr uint16_t kind_extra = 0x7E01;

template <class F>
void each_port(F f)
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port *q = port_table[i])
            f(q);
}

// The channel serves the main port with the main port's settings; its own
// come back at the end of its call (it keeps its controller, S40).
void take_settings(port *main, port *c)
{
    if (!c->settings_backup)
        c->settings_backup = new port_sreg_fields(static_cast<const port_sreg_fields &>(*c));
    uint16_t s40 = c->sreg[40];
    static_cast<port_sreg_fields &>(*c) = static_cast<const port_sreg_fields &>(*main);
    c->sreg[40] = s40;
}

// A port becomes an extra channel of the main port.
void make_channel(port *main, port *c)
{
    take_settings(main, c);
    c->main_port = main;
    c->channel_kind = kind_extra;
    c->rx_hold_all = 1;
    c->rx_skip = 0;
    main->rx_hold_all = 1;
    c->sreg[7] = 16;
}

void add_channel(port *m)
{
    bundle_state &b = m->bundle;
    if (b.add_attempts)
        --b.add_attempts;
    port *c = port_find_free();
    if (!c) {
        dbg_printf("bundle: no free port\n");
        b.extra_wanted = 0;
        return;
    }
    make_channel(m, c);
    memcpy(c->dial_number[0], m->dial_number[0], sizeof c->dial_number[0]);
    c->dial_number_len[0] = m->dial_number_len[0];
    dbg_printf("bundle: port %d dials for port %d\n", int(c->index), int(m->index));
    if (b.extra_wanted)
        --b.extra_wanted;
    if (!call_dial_line(c)) {
        port_disconnected(c);
        return;
    }
    c->connect_timer = 291;
}

constexpr uint8_t cause_dynamic = 9;
constexpr uint8_t cause_limit = 13;
// The in-band control block that asks the peer to drop a channel.
const uint8_t drop_block[2] = {2, 0};

// The limits' values of a port.
bundle_limit_values limit_values(const port *p, bool extra)
{
    bundle_limit_values v{};
    v.extra_channel = extra;
    v.online_ticks = p->online_ticks;
    v.charge_units = p->charge_units;
    v.eta_seconds = charge_unit_eta(p);
    v.s60 = p->sreg[60];
    v.s61 = p->sreg[61];
    v.s62 = p->sreg[62];
    v.s63 = p->sreg[63];
    v.s67 = p->sreg[67];
    return v;
}

// A limit of the main port ends the call; one of an extra channel asks the
// main port to drop that channel.
void apply_limits(port *p, bool extra)
{
    switch (bundle_limits(limit_values(p, extra))) {
    case bundle_limit_end_call:
        if (p->clearing)
            return;
        if (!p->disc_cause)
            p->disc_cause = cause_limit;
        disco(p, 1, "TiCh");
        return;
    case bundle_limit_drop_channel: {
        port *m = p->main_port;
        if (!m || m == p || m->bundle.change == bundle_asked || m->bundle.change == bundle_may_proceed)
            return;
        m->drop_mark = p;
        m->bundle.change = bundle_asked;
        m->bundle.op = bundle_op_drop_timer;
        return;
    }
    case bundle_limit_none:
        return;
    }
}

// The channel the bundle drops: the marked one while it still serves this
// main port (none when its call ended meanwhile).
port *channel_to_drop(port *m)
{
    port *c = m->drop_mark;
    m->drop_mark = nullptr;
    if (c && c->main_port == m && c != m && c->call_active)
        return c;
    return nullptr;
}

// A channel leaves the bundle by a dynamic disconnect.
void drop_channel(port *c)
{
    dbg_printf("dyn disc\n");
    if (!c)
        return;
    if (!c->disc_cause)
        c->disc_cause = cause_dynamic;
    disco(c, 1, "TiCh");
}

// The change the bundle settled for.
void run_change(port *m)
{
    bundle_state &b = m->bundle;
    switch (b.op) {
    case bundle_op_add:
        if (!m->incoming)
            add_channel(m);
        break;
    case bundle_op_drop_timer:
        drop_channel(channel_to_drop(m));
        break;
    case bundle_op_drop_peer: {
        port *c = m->ring_next && m->ring_next != m ? m->ring_next : nullptr;
        if (!c)
            break;
        if (!m->bundle_started) {
            // The peer clears one of its channels; the block goes on the
            // channel after the main port.
            dbg_printf("bundle: port %d asks the peer to drop a channel\n", int(m->index));
            capi_data_b3_req(c, sizeof drop_block, drop_block);
            break;
        }
        // A bundle that came up with the call takes 2-byte blocks as data:
        // the channel after the main port is cleared here instead.
        drop_channel(c);
        break;
    }
    default:
        break;
    }
    b.op = bundle_op_none;
}

} // namespace

port *port_find_free()
{
    port *aux = nullptr, *any = nullptr;
    each_port([&](port *q) {
        if (q->call_active || q->line_share_key)
            return;
        if (!aux && q->is_aux)
            aux = q;
        if (!any)
            any = q;
    });
    return aux ? aux : any;
}

void bundle_call_start(port *m, uint32_t channels)
{
    m->bundle = bundle_state{};
    m->bundle.op = bundle_op_none;
    m->bundle.extra_wanted = channels > 1 ? channels - 1 : 0;
    m->bundle.add_attempts = m->sreg[68];
    m->bundle_settle = 0;
    m->bundle_started = 0;
    m->channel_count = 0;
}

void bundle_connected(port *p)
{
    port *m = p->main_port ? p->main_port : p;
    if (m == p) {
        m->channel_count = 1;
        m->send_cursor = m->rx_owner = m;
        return;
    }
    ++m->channel_count;
    p->connect_given = 1; // the main port gives the results
    p->block_max = m->block_max;
    p->win_size = m->win_size;
    if (m->online_ticks < 36)
        m->bundle_started = 1;
    if (p->channel_kind == kind_extra)
        conn_link_channel(m, p);
    dbg_printf("bundle: port %d joins port %d (%u channels)\n", int(p->index), int(m->index),
               unsigned(m->channel_count));
}

void bundle_port_tick(port *m, uint32_t ticks)
{
    bundle_state &b = m->bundle;
    if (b.change == bundle_asked || b.change == bundle_may_proceed) {
        if (!m->tx_inflight)
            b.change = bundle_may_proceed;
        if (b.change != bundle_may_proceed) {
            m->bundle_settle = 0;
            return;
        }
        m->bundle_settle += ticks;
        if (m->bundle_settle <= 18)
            return;
        m->bundle_settle = 0;
        b.change = bundle_done;
        run_change(m);
        b3_send_next(m);
        return;
    }
    if (m->incoming || m->at_m_mode != 1)
        return;
    bundle_tick t{};
    t.rx_bytes = m->rx_bytes;
    t.tx_bytes = m->tx_bytes;
    t.channels = m->channel_count ? m->channel_count : 1;
    t.charge_units = m->charge_units;
    // The charge unit that matters is the one of the channel after the
    // main port (the one that is dropped first).
    t.eta_seconds = charge_unit_eta(m->ring_next ? m->ring_next : m);
    t.s64 = m->sreg[64];
    t.s65 = m->sreg[65];
    t.s67 = m->sreg[67];
    t.s69 = m->sreg[69];
    if (bundle_decide(b, t, ticks))
        apply_limits(m, false);
}

void bundle_channel_tick(port *p)
{
    if (p->connected && !p->clearing)
        apply_limits(p, p->main_port && p->main_port != p);
}

void bundle_control_block(port *c, uint8_t op)
{
    if (!c->connected || c->clearing || !c->main_port || c->main_port == c)
        return;
    if (op == 1) {
        // The peer skips a block on this channel: the next data block is dropped.
        ++c->rx_skip;
        return;
    }
    if (op != drop_block[0])
        return;
    dbg_printf("bundle: the peer drops port %d's channel\n", int(c->index));
    drop_channel(c);
}

bool bundle_extra_channel(const port *p)
{
    return p->channel_kind == kind_extra;
}

namespace {

// A caller text without its trailing marks: '?' (not verified), before it
// 'R' (restricted).
std::string_view caller_without_marks(std::string_view t)
{
    if (!t.empty() && t.back() == '?')
        t.remove_suffix(1);
    if (!t.empty() && t.back() == 'R')
        t.remove_suffix(1);
    return t;
}

// Two calls come from one caller: the same number but for its last S49
// digits, with the same marks unless S10 bit 5 ignores them.
bool same_caller(std::string_view stored, std::string_view now, size_t ignore, bool ignore_marks)
{
    std::string_view a = caller_without_marks(stored), b = caller_without_marks(now);
    if (!ignore_marks && stored.substr(a.size()) != now.substr(b.size()))
        return false;
    if (a.empty() || a[0] < '0' || a[0] > '9' || a.size() != b.size() || a.size() <= ignore)
        return false;
    return a.substr(0, a.size() - ignore) == b.substr(0, b.size() - ignore);
}

} // namespace

port *bundle_find_channel_main(const std::string &caller, const uint8_t *msg, size_t len)
{
    if (len < 16)
        return nullptr;
    port *main = nullptr;
    each_port([&](port *q) {
        if (main || !q->call_active || q->is_aux || q->channel_kind || !q->incoming ||
            (q->main_port && q->main_port != q))
            return;
        // The same called number's length and type octet as the first call.
        if (q->connect_ind[14] != msg[14] || (msg[14] && q->connect_ind[15] != msg[15]))
            return;
        std::string_view stored(q->remote_text, strnlen(q->remote_text, sizeof q->remote_text));
        if (same_caller(stored, caller, q->sreg[49], (q->sreg[10] & 0x20) != 0))
            main = q;
    });
    return main;
}

port *bundle_take_second_channel(port *main, uint32_t plci)
{
    // The channels of the connection: the main port and every port that
    // serves it, connected or still offered.
    uint32_t channels = 1;
    each_port([&](port *q) {
        if (q != main && q->main_port == main && q->call_active)
            ++channels;
    });
    if (main->sreg[79] && channels >= main->sreg[79]) {
        dbg_printf("bundle: port %d has its %u channels\n", int(main->index), unsigned(main->sreg[79]));
        return nullptr;
    }
    port *c = port_find_free();
    if (!c) {
        dbg_printf("bundle: no free port for the second channel\n");
        return nullptr;
    }
    make_channel(main, c);
    c->call_active = 1;
    c->plci = plci & 0xFFFF;
    dbg_printf("bundle: port %d takes a second channel of port %d\n", int(c->index), int(main->index));
    return c;
}

bool bundle_waits_for_answer(const port *main)
{
    return capi_call_offered(main) && !main->answered;
}

void bundle_accept_offered(port *main)
{
    main->answered = 1;
    each_port([&](port *q) {
        if (q != main && q->main_port == main && bundle_extra_channel(q) && capi_call_offered(q)) {
            dbg_printf("bundle: port %d accepts its channel on port %d\n", int(main->index), int(q->index));
            capi_accept_call(q);
        }
    });
}

void bundle_channel_ended(port *c)
{
    b3_channel_ended(c);
    port *m = c->main_port;
    if (m && m != c && m->call_active && !m->incoming)
        ++m->bundle.extra_wanted;
}

void bundle_reset(port *p)
{
    if (p->settings_backup) {
        static_cast<port_sreg_fields &>(*p) = *p->settings_backup;
        delete p->settings_backup;
        p->settings_backup = nullptr;
    }
    p->channel_kind = 0;
    p->rx_hold_all = 0;
    p->rx_skip = 0;
    p->bundle_started = 0;
    p->answered = 0;
    p->channel_count = 0;
    p->bundle = bundle_state{};
    p->bundle.op = bundle_op_none;
    p->bundle_settle = 0;
    p->drop_mark = nullptr;
    each_port([&](port *q) {
        if (q->drop_mark == p)
            q->drop_mark = nullptr;
    });
}
