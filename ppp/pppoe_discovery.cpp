// The PPPoE discovery of one connect attempt (see ppp/pppoe_discovery.h).
#include "ppp/pppoe_discovery.h"

#include "lib/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Formats into a 512-byte stack buffer, with the size passed along, and hands the driver one
// finished string; longer output has to be split over several calls.
void logf(eth_driver &d, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    dbg_vsprintf(text, sizeof text, format, args);
    va_end(args);
    d.log(text);
}

// Lets pppoe_build_padr and pppoe_log_tags write to the same driver log as logf. It keeps only a
// reference, so it must not outlive the driver.
struct driver_log final : pppoe_log_sink {
    explicit driver_log(eth_driver &d) : d(d) {}
    void line(const char *text) override { d.log(text); }
    eth_driver &d;
};

// The first cause recorded in an attempt stays; a later call changes nothing unless the cause is
// still 0.
void set_cause(eth_dial &dial, uint8_t cause)
{
    if (!dial.cause)
        dial.cause = cause;
}

// The discovery of one attempt over the adapters the list offers.
class discovery {
public:
    discovery(eth_driver &d, eth_dial &dial) : d(d), dial(dial), rx(pppoe_frame_buf), tx(pppoe_frame_buf) {}

    uintptr_t run();

private:
    // Adapter numbers count from 1 and list entries from 0, so adapter 1 is list[0]. An
    // out-of-range number or an absent entry gives nullptr, which callers have to expect.
    const uint8_t *own_mac(uint32_t adapter_no) const
    {
        return adapter_no >= 1 && adapter_no <= eth_adapter_entries && list[adapter_no - 1].present
                   ? list[adapter_no - 1].mac
                   : nullptr;
    }
    bool own_present(uint32_t adapter_no) const
    {
        return adapter_no >= 1 && adapter_no <= eth_adapter_entries && list[adapter_no - 1].present;
    }
    void list_adapters();
    uintptr_t open_adapter(uint32_t adapter_no);
    void set_state(uintptr_t h, uint32_t state);
    bool is_answer(const uint8_t *frame, int n, const pppoe_expect &expect);
    bool exchange(uintptr_t h, uint32_t frame_len, const pppoe_expect &expect);
    void request_session(uintptr_t h, uint32_t adapter_no);
    uintptr_t autodetect();

    eth_driver &d;
    eth_dial &dial;
    eth_adapter_entry list[eth_adapter_entries]{};
    // tx holds the frame being sent and rx the last one received, each pppoe_frame_buf bytes.
    // rx_len is set only when a frame is accepted as the answer, so it is meaningful only after a
    // successful wait.
    std::vector<uint8_t> rx, tx;
    int rx_len = 0;
};

void discovery::list_adapters()
{
    for (uint32_t n = 0; n < eth_adapter_entries; ++n) {
        const eth_adapter_entry &e = list[n];
        if (!e.present)
            continue;
        const uint8_t *m = e.mac;
        // The driver's text goes into the log with its control characters shown as ".".
        std::string name = eth_adapter_name(e);
        // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so
        // they pass unchanged.
        for (char &c : name)
            if (uint8_t(c) < 0x20 || c == 0x7F)
                c = '.';
        logf(d, "Adapter %d:\n   Medium %x, Vendor %x, Mac %02x-%02x-%02x-%02x-%02x-%02x,\n   [%s]\n", n + 1,
             e.medium, e.vendor, m[0], m[1], m[2], m[3], m[4], m[5], name.c_str());
        if (e.medium == eth_medium_wan)
            logf(d, "   WAN-Subtype %d\n", e.wan_subtype);
        logf(d, "   init with ATS92=%d for PPPoE  or  ATS92=%d for TAPI (%s)\n", n + 1, (n + 1) | 32,
             eth_adapter_autodetect(e) ? "autodetect ok" : "ignore");
    }
}

uintptr_t discovery::open_adapter(uint32_t adapter_no)
{
    logf(d, "Opening adapter %d for PPPoE\n", adapter_no);
    // Starting at 1 makes an open that never writes the status count as failed. Success needs both
    // status 0 and a handle other than 0.
    uint32_t status = 1;
    uintptr_t h = d.open(adapter_no, dial.open_param, status);
    logf(d, "   Status=%p, %x\n", reinterpret_cast<void *>(h), status);
    if (status != 0 || !h)
        return 0;
    set_state(h, eth_state_discovery);
    return h;
}

// The session number and the concentrator's MAC go into the record only for the session state, so
// dial.peer must be complete before that state is set. For other states those fields stay zero.
void discovery::set_state(uintptr_t h, uint32_t state)
{
    eth_state_record r{};
    r.state = state;
    r.port = dial.port;
    if (state == eth_state_session) {
        r.session = dial.peer.session;
        memcpy(r.peer, dial.peer.ac_mac, 6);
    }
    d.set_state(h, r);
}

bool discovery::is_answer(const uint8_t *frame, int n, const pppoe_expect &expect)
{
    if (!pppoe_frame_matches(frame, size_t(n), expect))
        return false;
    // Only a PADO is filtered by concentrator name. One that is passed over counts as no answer,
    // so the caller goes on waiting for another concentrator within the same time.
    if (expect.code == pppoe_pado && !pppoe_ac_name_wanted(frame, size_t(n), dial.req)) {
        pppoe_tag t{};
        std::string name;
        // The name comes from the network: it is cut at 48 characters and bytes outside printable
        // ASCII become "." before it is logged.
        if (pppoe_find_tag(frame, size_t(n), pppoe_tag_ac_name, t))
            for (size_t i = 0; i < t.len && name.size() < 48; ++i)
                name += t.value[i] >= 0x20 && t.value[i] < 0x7F ? char(t.value[i]) : '.';
        logf(d, "PADO from AC '%s' passed over\n", name.c_str());
        return false;
    }
    return true;
}

// Sends the frame in tx and waits for the matching answer, which is left in rx with its length in
// rx_len. Each further try resends the same frame and waits twice as long: 3000 ms, then 6000,
// then 12000. It returns false when the tries run out or the driver is stopping; with 0 tries
// nothing is sent.
bool discovery::exchange(uintptr_t h, uint32_t frame_len, const pppoe_expect &expect)
{
    uint64_t t = eth_answer_timeout(dial.timeout_ms);
    for (uint32_t i = 0; i < dial.tries && !d.stopping(); ++i, t *= 2) {
        d.send_raw(h, tx.data(), frame_len);
        logf(d, "Waiting for frame %02x %02x, %d msecs\n", pppoe_ver_type, expect.code, int(t));
        const uint64_t start = d.now_ms();
        for (;;) {
            // Time is measured from the send, so unrelated frames do not extend the wait.
            uint64_t passed = d.now_ms() - start;
            if (passed >= t || d.stopping())
                break;
            // Short slices let a stop request be noticed soon: with 60 ms left the waits asked for
            // are 25, 25 and 10 ms.
            uint32_t wait = uint32_t(t - passed < 25 ? t - passed : 25);
            int n = d.receive(h, rx.data(), pppoe_frame_buf, wait);
            if (n <= 0)
                continue;
            // The reported length is cut to the buffer size so that the parsing below stays inside
            // rx.
            if (n > int(pppoe_frame_buf))
                n = int(pppoe_frame_buf);
            const uint8_t *f = rx.data();
            // Bytes 6 to 11 are the sender's MAC in the Ethernet header; bytes 14 and 15 are the
            // PPPoE version/type and code. Both are logged before matching, so foreign frames show
            // up too.
            if (n >= 12)
                logf(d, "Device Vendor ID: %02x-%02x-%02x-%02x-%02x-%02x\n", f[6], f[7], f[8], f[9], f[10], f[11]);
            if (n >= 16 && (f[14] || f[15]))
                logf(d, "Frame %02x %02x received\n", f[14], f[15]);
            if (is_answer(f, n, expect)) {
                rx_len = n;
                return true;
            }
        }
        // The loop doubles t after this cap, so later waits stay at or below 0xFFFFFFFE ms however
        // many tries are set.
        if (t > 0x7FFFFFFF)
            t = 0x7FFFFFFF;
    }
    logf(d, "Expected frame not found\n");
    return false;
}

// Takes the PADO in rx through PADR and PADS to a session. There is no return value: the outcome
// shows in the adapter state, dial.refused and the cause. Each failure sets the closed state but
// leaves the handle open for the caller.
void discovery::request_session(uintptr_t h, uint32_t adapter_no)
{
    driver_log log(d);
    if (dial.req.use_host_uniq && !pppoe_host_uniq_matches(rx.data(), size_t(rx_len), dial.req.host_uniq)) {
        logf(d, "PADO: host_uniq mismatch\n");
        set_state(h, eth_state_closed);
        return;
    }
    pppoe_verdict verdict;
    // The PADR replaces the PADI in tx. The verdict has no initial value and is read only when the
    // length is 0, so the builder must set it whenever it returns 0.
    uint32_t padr = pppoe_build_padr(tx.data(), rx.data(), size_t(rx_len), dial.req, dial.peer, verdict, log);
    if (!padr) {
        switch (verdict) {
        case pppoe_verdict::host_uniq_not_allowed:
            logf(d, "host uniq not allowed\n");
            break;
        case pppoe_verdict::system_error:
            dial.refused = true;
            set_cause(dial, eth_cause_congestion);
            break;
        default:
            break;
        }
        set_state(h, eth_state_closed);
        return;
    }
    logf(d, "Sending PADR frame...\n");
    const uint8_t *mac = own_mac(adapter_no);
    // Unlike the wait for a PADO, this one also names the concentrator's MAC, since the PADS has
    // to come from the one chosen. Our own MAC falls back to the peer record if the list has none.
    pppoe_expect pads{pppoe_pads, mac ? mac : dial.peer.own_mac, dial.peer.ac_mac};
    if (!exchange(h, padr, pads)) {
        set_state(h, eth_state_closed);
        return;
    }
    // rx now holds the PADS; the exchange has overwritten the PADO.
    pppoe_verdict v = pppoe_check_pads(rx.data(), size_t(rx_len), dial.req, dial.peer);
    if (v == pppoe_verdict::host_uniq_mismatch) {
        logf(d, "PADS: host_uniq mismatch\n");
        set_state(h, eth_state_closed);
        return;
    }
    logf(d, "Session_Id=%04x\n", dial.peer.session);
    pppoe_log_tags(rx.data(), size_t(rx_len), log);
    // A system error sets both refused and the congestion cause, a bad session sets neither, and
    // other failures set the cause alone.
    if (v != pppoe_verdict::ok) {
        // A real access concentrator puts its refusal into the PADS.
        if (v == pppoe_verdict::system_error)
            dial.refused = true;
        if (v != pppoe_verdict::bad_session)
            set_cause(dial, eth_cause_congestion);
        set_state(h, eth_state_closed);
        return;
    }
    set_state(h, eth_state_session);
    logf(d, "PPPoE session established\n");
}

// Sends the PADI in tx through the usable adapters, group by group, and keeps the first one that
// answers. Every round opens the adapters afresh and doubles the wait, which applies to each group
// separately.
uintptr_t discovery::autodetect()
{
    const uint32_t t = eth_answer_timeout(dial.timeout_ms);
    uint64_t polls = t / 10;
    uint64_t limit = 0;
    // The limit is the poll count of the last round. With 3000 ms and 3 tries, polls starts at 300
    // and limit is 300 << 2 = 1200, giving waits of about 3, 6 and 12 seconds. Capping the shift
    // at 24 keeps the result within 64 bits; 0 tries leave the limit at 0.
    if (dial.tries)
        limit = uint64_t(t / 10) << (dial.tries - 1 < 24 ? dial.tries - 1 : 24);
    std::vector<uint32_t> usable;
    // The scan ends at the first absent entry; the numbers stored count from 1, as open_adapter
    // expects.
    for (uint32_t n = 0; n < eth_adapter_entries && list[n].present; ++n)
        if (eth_adapter_autodetect(list[n]))
            usable.push_back(n + 1);
    while (polls <= limit && !d.stopping()) {
        for (size_t g = 0; g < usable.size(); g += eth_group_size) {
            struct probe {
                uint32_t adapter_no;
                uintptr_t h;
            };
            std::vector<probe> open;
            for (size_t k = g; k < usable.size() && k < g + eth_group_size; ++k) {
                logf(d, "Probing adapter...\n");
                uintptr_t h = open_adapter(usable[k]);
                if (!h)
                    continue;
                d.send_raw(h, tx.data(), pppoe_frame_len(tx.data()));
                open.push_back({usable[k], h});
            }
            logf(d, "waiting %d msec for response\n", int(polls * 10));
            // An index equal to open.size() means that nobody has answered yet.
            size_t winner = open.size();
            for (uint64_t round = 0; round < polls && winner == open.size() && !d.stopping(); ++round) {
                for (size_t k = 0; k < open.size(); ++k) {
                    // A wait of 0 keeps a silent adapter from holding up the others; the 10 ms
                    // pause comes once per pass over the group.
                    int n = d.receive(open[k].h, rx.data(), pppoe_frame_buf, 0);
                    if (n > int(pppoe_frame_buf))
                        n = int(pppoe_frame_buf);
                    pppoe_expect pado{pppoe_pado, own_mac(open[k].adapter_no), nullptr};
                    if (n > 0 && is_answer(rx.data(), n, pado)) {
                        rx_len = n;
                        winner = k;
                        break;
                    }
                }
                if (winner == open.size())
                    d.sleep_ms(10);
            }
            // Without a winner this closes the whole group, so no handle is carried into the next
            // group or round.
            for (size_t k = 0; k < open.size(); ++k)
                if (k != winner)
                    d.close(open[k].h);
            if (winner == open.size())
                continue;
            logf(d, "   PPPoE device found at adapter %d\n", open[winner].adapter_no);
            // The number is recorded for find_only as well; in that case the winner is returned
            // open, still in the discovery state and with no session requested.
            dial.found_adapter = open[winner].adapter_no;
            if (!dial.find_only) {
                // The PADI is rebuilt by the PADR: the session continues on the winner.
                request_session(open[winner].h, open[winner].adapter_no);
            }
            return open[winner].h;
        }
        polls *= 2;
    }
    // A stop request also ends up here, not only a search without an answer.
    set_cause(dial, eth_cause_no_device);
    logf(d, "no response from any device\n");
    return 0;
}

// The adapter list is read first because the presence checks, the MAC lookups and autodetection
// all rely on it. A handle other than 0 means only that an adapter is open: it is also returned,
// in the closed state, when no session came about.
uintptr_t discovery::run()
{
    logf(d, "Connect request for '%s'\n", dial.target ? dial.target : "");
    // Clearing a list that could not be read makes every entry absent, so the PPPoE paths end with
    // the no-card cause.
    if (!d.list(list))
        memset(list, 0, sizeof list);
    list_adapters();
    // This path skips the presence check and sends no PADI.
    if (dial.tapi) {
        // A WAN adapter: state 2 places the call; its status indications follow.
        return open_adapter(dial.adapter_no);
    }
    if (dial.adapter_no == eth_autodetect) {
        bool any = false;
        for (uint32_t n = 0; n < eth_adapter_entries && list[n].present; ++n)
            any = any || eth_adapter_autodetect(list[n]);
        if (!any) {
            set_cause(dial, eth_cause_no_card);
            logf(d, "no ethernet card found\n");
            return 0;
        }
    }
    if (dial.adapter_no != eth_autodetect && !own_present(dial.adapter_no)) {
        // The adapter that S92 names is not in the list.
        set_cause(dial, eth_cause_no_card);
        logf(d, "no ethernet card found\n");
        return 0;
    }
    pppoe_build_padi(tx.data(), dial.req);
    if (dial.adapter_no == eth_autodetect)
        return autodetect();
    uintptr_t h = open_adapter(dial.adapter_no);
    if (!h)
        return 0;
    logf(d, "Sending PADI frame...\n");
    // No concentrator is known yet, so the expected sender is left null.
    pppoe_expect pado{pppoe_pado, own_mac(dial.adapter_no), nullptr};
    if (exchange(h, pppoe_frame_len(tx.data()), pado))
        request_session(h, dial.adapter_no);
    else
        set_state(h, eth_state_closed);
    return h;
}

} // namespace

// Gives the first wait in ms: 0 selects 3000, other values are rounded up to a multiple of 10 to
// suit the 10 ms polls of autodetection, so 1 becomes 10 and 2995 becomes 3000.
uint32_t eth_answer_timeout(uint32_t s118)
{
    if (!s118)
        return 3000;
    return (s118 + 9) / 10 * 10;
}

// The buffers and the adapter list last only for this call; results remain in dial and in the
// returned handle, which the caller has to close.
uintptr_t eth_discover_run(eth_driver &driver, eth_dial &dial)
{
    discovery run(driver, dial);
    return run.run();
}
