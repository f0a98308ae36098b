// Stand-ins around the B-channel receive path (see bchannel_world.h).
#include "bchannel_world.h"
#include "fuzz_check.h"

#include "capi/callerid_list.h"
#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_messages.h"
#include "capi/line_share.h"
#include "lib/log.h"
#include "lib/mem_probe.h"
#include "modem/at_command.h"
#include "modem/bchannel.h"
#include "modem/bundle.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/call_timers.h"
#include "modem/data_path.h"
#include "modem/ether_call.h"
#include "modem/fax_class2.h"
#include "modem/lzss_port.h"
#include "modem/monitor_actions.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/program_state.h"
#include "modem/ppp_port.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr unsigned ports_max = 3;
std::unique_ptr<port> ports[ports_max];
std::vector<uint8_t> rings[ports_max];
unsigned channel_total = 1;
bchannel_world::seen what;
// The received blocks not yet answered, by their answer's key (a CAPI
// block's handle, a DSL frame's address); the data live here.
std::map<uintptr_t, std::unique_ptr<uint8_t[]>> held;
uint16_t next_handle;

void answered(uintptr_t handle)
{
    auto it = held.find(handle);
    if (it == held.end()) {
        what.bad_answer = true;
        return;
    }
    held.erase(it); // a read of the block after its answer is a use after free
    ++what.answers;
}

} // namespace

port *port_table[port_max];
uint32_t com_numbers[port_max] = {1, 2, 3, 255, 255, 255, 255, 255};
uint32_t port_count;
port *remote_config_port;
port *at_target_port;
uint8_t smsgbuf[capi_msg_max];
uint8_t recv_msg[capi_msg_max];
size_t recv_len;

// CAPI: what goes out is read back from the send buffer.
uint32_t capi_put_msg(uint32_t)
{
    const uint8_t *m = smsgbuf;
    if (m[4] == 0x86 && m[5] == 0x83) { // DATA_B3_RESP
        answered(capi_get16(m + 12));
    } else if (m[4] == 0x86 && m[5] == 0x80) { // DATA_B3_REQ
        ++what.sends;
        const capi_data_b3_msg *r = reinterpret_cast<const capi_data_b3_msg *>(m);
#if UINTPTR_MAX > 0xFFFFFFFFu
        const uint8_t *data = reinterpret_cast<const uint8_t *>(uintptr_t(r->data64));
#else
        const uint8_t *data = reinterpret_cast<const uint8_t *>(uintptr_t(r->data));
#endif
        if (data && what.sent_lines.size() < 4096)
            what.sent_lines.append(reinterpret_cast<const char *>(data), r->data_length).push_back('\n');
    }
    return 0;
}

// Every block handed over is readable here (ASan sees the rest).
bool mem_probe(const void *p, size_t, const char *) { return p != nullptr; }
void out_of_memory_note() {}

// The receive ring as the decoder fills it; no application sends here.
void rx_put(port *p, uint8_t byte)
{
    if (p->rx_count >= p->rx_size) {
        p->line_state |= ls_rx_overflow;
        return;
    }
    p->rx_buf[(p->rx_rd + p->rx_count) % p->rx_size] = byte;
    ++p->rx_count;
}
void tx_put(port *, uint8_t, bool) {}
void tx_kick(port *) {}

// The driver: nothing to tell.
void vxd_put_rx(port *) {}
void vxd_send_msr(port *, bool) {}
void vxd_tx_state(port *) {}

// A DSL line's blocks: none here (every port is on CAPI), but answered alike.
bool eth_send_frame(port *, const uint8_t *, uint32_t) { return true; }
void eth_send_control(port *, uintptr_t block) { answered(block); }

// Call control: the call is up; an end asked for is only counted.
void port_connected(port *p) { p->connected = 1; }
void port_connect_result(port *p) { p->connect_given = 1; }
void disco(port *p, uint32_t, const char *)
{
    if (!p->clearing) {
        p->clearing = 1;
        ++what.cleared;
    }
}
void port_disconnected(port *p) { disco(p, 0, "fuzz"); }
bool call_dial_line(port *) { return false; }
int32_t charge_unit_eta(const port *) { return -1; }
void conn_setup_init(port *) {}
void rx_hold_end(port *p) { p->rx_chunk_on = 0; }
bool videotext_call(const port *) { return false; }

// No PPP inspection, fax or AT input on these ports.
bool ppp_runs(const port *) { return false; }
void ppp_port_from_line(port *, const uint8_t *, uint32_t, bool) {}
void ppp_port_tx_room(port *) {}
bool fax_class_selected(const port *) { return false; }
uint32_t fax_receive_data(port *, const uint8_t *, uint32_t length) { return length; }
void mdm_input_char(port *, uint8_t) {}

// What the offered-call evaluation would need beside the identification.
bool callerid_list_allows(const std::string &) { return true; }
int linkshare_role(const port *p) { return p ? p->line_share_key : 0; }
size_t linkshare_dial_number(const port *, uint8_t *) { return 0; }
void linkshare_answer(port *, uint32_t) {}
void port_event_call_state(uint32_t, uint32_t) {}
void ppp_port_peer_name(port *, const char *) {}
void call_monitor_record(const port *, int, const std::string &, const std::string &, unsigned, const std::string &,
                         const std::string &, uint32_t)
{
}
void monitor_windows_refresh() {}
void call_log_mon_line(const std::string &, const std::string &, uint8_t, const uint8_t *, size_t, const uint8_t *,
                       size_t, const uint8_t *, size_t)
{
}

namespace bchannel_world {

void reset(const uint8_t *s, size_t len)
{
    uint8_t h[4] = {};
    memcpy(h, s, len < 4 ? len : 4);
    finish();
    what = seen{};
    next_handle = 0;
    param_reset();
    sreg_tables_reset();
    // Byte 0: extra channels (bits 0-1), the main port's call incoming
    // (bit 2), AT&K (bits 3-4), the compression switches (bit 5), the raw
    // service (bit 6), the bundle came up with the call (bit 7).
    channel_total = 1 + (h[0] & 3) % 3;
    param_cfg.comp_tx = param_cfg.comp_rx = (h[0] >> 5) & 1;
    // Byte 1: the receive ring's size (bits 0-2), every block ordered on the
    // main port (bit 3), S88 (bit 4), the call not yet up (bit 5); bytes 2
    // and 3: the registered block length and count.
    const uint32_t ring = 16u << (h[1] & 7);
    param_cfg.b2_frame_len = 128u * (1 + (h[2] & 15));
    param_cfg.b2_window = h[3] & 63;
    port_count = ports_max;
    for (unsigned i = 0; i < ports_max; ++i) {
        ports[i] = std::make_unique<port>();
        port *p = ports[i].get();
        memset(static_cast<void *>(p), 0, sizeof *p);
        p->index = i;
        p->main_port = p;
        memcpy(p->sreg, sreg_defaults, sizeof p->sreg);
        memcpy(p->xsreg, xsreg_defaults, sizeof p->xsreg);
        rings[i].assign(ring, 0);
        p->rx_buf = rings[i].data();
        p->rx_size = ring;
        p->is_open = 1;
        p->data_bits = 8;
        p->call_active = 1;
        p->ncci_valid = 1;
        p->ncci = 0x10101 + (i << 16);
        p->connected = (h[1] & 0x20) ? 0 : 1;
        p->rx_first_block = 1;
        lzss_port_alloc(p);
        port_table[i] = p;
    }
    port *m = ports[0].get();
    m->incoming = (h[0] >> 2) & 1;
    m->at_k_mode = uint8_t(((h[0] >> 3) & 3) % 3);
    m->rx_hold_all = (h[1] >> 3) & 1;
    m->sreg[88] = (h[1] >> 4) & 1;
    if (h[0] & 0x40)
        m->sreg[16] = 255;
    m->bundle_started = (h[0] >> 7) & 1;
    m->send_cursor = m->rx_owner = m;
    m->channel_count = 1;
    for (unsigned i = 1; i < channel_total; ++i) {
        port *c = ports[i].get();
        c->main_port = m;
        c->channel_kind = 0x7E01;
        c->rx_hold_all = 1;
        m->rx_hold_all = 1;
        c->connect_given = 1;
        conn_link_channel(m, c);
        ++m->channel_count;
    }
}

port *main_port() { return ports[0].get(); }
port *channel(unsigned k) { return ports[k % channel_total].get(); }
unsigned channels() { return channel_total; }

void receive(port *c, const uint8_t *data, size_t len)
{
    const uint16_t handle = next_handle++;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
    if (len)
        memcpy(copy.get(), data, len);
    const uint8_t *block = copy.get();
    if (held.count(handle)) {
        what.bad_answer = true; // 65536 blocks in flight cannot happen here
        return;
    }
    held[handle] = std::move(copy);
    // The indication as the dispatcher has it: its message number in the
    // received message.
    memset(recv_msg, 0, capi_header_size);
    capi_put16(recv_msg, capi_header_size);
    recv_msg[4] = 0x86;
    recv_msg[5] = 0x82;
    capi_put16(recv_msg + 6, handle);
    recv_len = capi_header_size;
    b3_data_ind(c, block, uint32_t(len), handle, 0);
}

uintptr_t hold_block(const uint8_t *data, size_t len)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
    if (len)
        memcpy(copy.get(), data, len);
    const uintptr_t block = uintptr_t(copy.get());
    held[block] = std::move(copy);
    return block;
}

uint16_t hold_capi_block(const uint8_t *data, size_t len, uintptr_t &block)
{
    uint16_t handle = next_handle++;
    for (unsigned tries = 0; held.count(handle) && tries < 65536; ++tries)
        handle = next_handle++;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
    if (len)
        memcpy(copy.get(), data, len);
    block = uintptr_t(copy.get());
    held[handle] = std::move(copy);
    return handle;
}

void answer_block(uintptr_t block) { answered(block); }

void make_dsl(port *p, uintptr_t adapter)
{
    p->eth_line = 1;
    p->eth_adapter = adapter;
}

void app_reads(port *m, uint32_t n)
{
    const uint32_t k = std::min(n, m->rx_count);
    if (m->rx_size)
        m->rx_rd = (m->rx_rd + k) % m->rx_size;
    m->rx_count -= k;
    for (uint32_t rounds = 0; rounds < 64 && !m->rx_count; ++rounds) {
        const uint32_t held_now = b3_held(m);
        if (!held_now || b3_resp(m, 0) >= held_now)
            break;
    }
}

void drain(port *const *ports, unsigned count)
{
    for (int round = 0; round < 64 && !held.empty(); ++round)
        for (unsigned k = 0; k < count; ++k) {
            port *p = ports[k];
            app_reads(p, p->rx_size);
            while (p->rx_held_num)
                b3_resp(p, 1);
        }
}

void check_port(const port *p)
{
    FUZZ_CHECK(p->rx_count <= p->rx_size && (p->rx_rd < p->rx_size || !p->rx_size));
    FUZZ_CHECK(p->rx_held_num <= 8 && p->rx_held_first < 8);
    FUZZ_CHECK(!what.bad_answer);
}

size_t unanswered() { return held.size(); }
const seen &what_was_seen() { return what; }

void finish()
{
    for (unsigned i = 0; i < ports_max; ++i) {
        if (ports[i]) {
            lzss_port_free(ports[i].get());
            delete ports[i]->settings_backup;
        }
        ports[i].reset();
        port_table[i] = nullptr;
    }
    held.clear();
}

} // namespace bchannel_world
