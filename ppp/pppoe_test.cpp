// The PPPoE discovery of one attempt against a scripted driver on a virtual
// clock: what goes on the wire, the ether log, the state records the driver
// gets, the causes, and autodetect over groups of adapters.
#include "ppp/pppoe_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Runs eth_discover_run against a driver whose time moves just when the discovery receives or
// sleeps, so waits can be checked to the millisecond without real delays. A test fills the adapter
// list, installs an answering function and runs a dial from dial_on; send_raw passes each frame to
// that function and queues its answers, and receive hands them out when they fall due. Afterwards
// the test reads what the driver recorded: frames, state records, opened and closed adapters, and
// the log. The last two tests call the frame functions directly, with no driver.
const uint8_t ac_mac[6] = {0x02, 0xAC, 0, 0, 0, 1};
const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The last byte is the adapter number, so each adapter has its own unicast address and an answer
// can be aimed at the wrong one.
bytes mac_of(uint32_t adapter_no) { return {0x02, 0x00, 0x5A, 0x56, 0x00, uint8_t(adapter_no)}; }

struct tag {
    uint16_t type;
    bytes value;
};

// Writes the bytes by hand instead of calling pppoe_frame_init and pppoe_add_tag, so an error in
// those builders is not mirrored in the answers fed to the discovery.
bytes frame(const uint8_t *dst, const uint8_t *src, uint8_t code, uint16_t session, const std::vector<tag> &tags)
{
    bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.insert(f.end(), {0x88, 0x63, 0x11, code, uint8_t(session >> 8), uint8_t(session), 0, 0});
    for (const tag &t : tags) {
        f.insert(f.end(), {uint8_t(t.type >> 8), uint8_t(t.type), uint8_t(t.value.size() >> 8), uint8_t(t.value.size())});
        f.insert(f.end(), t.value.begin(), t.value.end());
    }
    // The length is taken before the padding is added, so the padding lies outside the payload as
    // in a real short frame. Two tags with one-byte values give 10, although the frame is 60 bytes
    // long.
    size_t len = f.size() - 20;
    f[18] = uint8_t(len >> 8);
    f[19] = uint8_t(len);
    while (f.size() < 60)
        f.push_back(0); // padded as a network card does
    return f;
}

bytes text(const char *s) { return bytes(s, s + strlen(s)); }

// Reads with the code's own walk and copies each value, because a pppoe_tag merely points into the
// frame.
std::vector<tag> tags_of(const bytes &f)
{
    std::vector<tag> out;
    pppoe_tag_walk walk(f.data(), f.size());
    pppoe_tag t;
    while (walk.next(t))
        out.push_back({t.type, bytes(t.value, t.value + t.len)});
    return out;
}

// A driver with adapters and an access concentrator that answers what is
// sent to it after a delay, all on a virtual clock in ms.
struct scripted_driver final : eth_driver {
    struct sent {
        uint64_t at;
        uint32_t adapter_no;
        bytes frame;
    };
    eth_adapter_entry entries[eth_adapter_entries]{};
    std::map<uintptr_t, uint32_t> open_handles; // handle -> adapter number
    // Keyed by handle, not by adapter, so an answer left over from an earlier open does not reach
    // the same adapter when it is opened again.
    std::map<uintptr_t, std::deque<std::pair<uint64_t, bytes>>> inbox;
    std::vector<sent> wire;
    std::vector<std::pair<uint32_t, eth_state_record>> states; // adapter, record
    std::vector<uint32_t> opened, closed;
    std::string log_text;
    uint64_t now = 0;
    // 0 lets each present adapter open, since adapter numbers start at 1.
    uint32_t fail_open = 0;
    // The access concentrator: answers to a sent frame, each after a delay.
    std::function<std::vector<std::pair<uint64_t, bytes>>(uint32_t adapter_no, const bytes &)> ac;

    // n is the adapter number counted from 1, so it fills entries[n - 1]. The array starts zeroed,
    // which leaves the slots not filled here with present 0, and a shorter name terminated.
    void add_adapter(uint32_t n, const char *name, uint32_t medium = 0, uint32_t vendor = 0x00A0C9)
    {
        eth_adapter_entry &e = entries[n - 1];
        e.vendor = vendor;
        e.medium = medium;
        memcpy(e.name, name, std::min(strlen(name), sizeof e.name));
        bytes m = mac_of(n);
        memcpy(e.mac, m.data(), 6);
        e.present = 1;
    }
    bool list(eth_adapter_entry *out) override
    {
        memcpy(out, entries, sizeof entries);
        return true;
    }
    uintptr_t open(uint32_t adapter_no, uint32_t param, uint32_t &status) override
    {
        // Each dial in these tests keeps the default open_param, so another value here means it
        // was lost on the way to the driver.
        EXPECT_EQ(param, 8u);
        if (adapter_no == fail_open || adapter_no < 1 || adapter_no > eth_adapter_entries ||
            !entries[adapter_no - 1].present) {
            status = 0x1F;
            return 0;
        }
        status = 0;
        // Adding the count of opens so far gives a reopened adapter a new handle. Adapter 1 opened
        // first gets 0x1010; opened again as the second it gets 0x1011, and a request on the old
        // handle is then reported by adapter().
        uintptr_t h = 0x1000 + adapter_no * 0x10 + opened.size();
        open_handles[h] = adapter_no;
        opened.push_back(adapter_no);
        return h;
    }
    // Each request goes through here, so use of a closed handle fails the test. It returns 0
    // instead of stopping, which lets the run finish and show its log.
    uint32_t adapter(uintptr_t h)
    {
        auto it = open_handles.find(h);
        EXPECT_NE(it, open_handles.end()) << "request on a handle that is not open";
        return it == open_handles.end() ? 0 : it->second;
    }
    void close(uintptr_t h) override
    {
        // The adapter number must be looked up before the handle is erased, or the lookup itself
        // would fail.
        closed.push_back(adapter(h));
        open_handles.erase(h);
    }
    void set_state(uintptr_t h, const eth_state_record &r) override { states.push_back({adapter(h), r}); }
    void send_raw(uintptr_t h, const uint8_t *f, uint32_t n) override
    {
        uint32_t a = adapter(h);
        bytes b(f, f + n);
        // pppoe_frame_init leaves bytes 6 to 11 zero, and this holds the discovery to sending them
        // that way.
        EXPECT_EQ(bytes(b.begin() + 6, b.begin() + 12), bytes(6, 0)) << "the source is left to the driver";
        wire.push_back({now, a, b});
        // Answers are appended in the order given and receive looks at the front one alone, so a
        // function that returns several must list them by rising delay.
        if (ac)
            for (auto &answer : ac(a, b))
                inbox[h].push_back({now + answer.first, answer.second});
    }
    int receive(uintptr_t h, uint8_t *buf, uint32_t cap, uint32_t wait_ms) override
    {
        EXPECT_EQ(cap, pppoe_frame_buf);
        // Holds the discovery to short waits: a 50 ms time-out has to be made of several calls,
        // not one.
        EXPECT_LE(wait_ms, 25u);
        adapter(h);
        auto &q = inbox[h];
        uint64_t until = now + wait_ms;
        // An answer due within the wait moves the clock just to its due time, so an early answer
        // shortens the wait. One that fell due earlier is delivered without moving the clock.
        if (!q.empty() && q.front().first <= until) {
            if (q.front().first > now)
                now = q.front().first;
            bytes f = q.front().second;
            q.pop_front();
            memcpy(buf, f.data(), std::min<size_t>(f.size(), cap));
            return int(std::min<size_t>(f.size(), cap));
        }
        // With nothing due the whole wait passes at once; without this step a time-out loop on
        // now_ms would not end.
        now = until;
        return 0;
    }
    uint64_t now_ms() override { return now; }
    void sleep_ms(uint32_t ms) override { now += ms; }
    void log(const char *t) override { log_text += t; }

    std::vector<uint64_t> times_of(uint8_t code) const
    {
        std::vector<uint64_t> out;
        // Byte 15 is the discovery code; the size test keeps the index inside a short frame.
        for (const sent &s : wire)
            if (s.frame.size() > 15 && s.frame[15] == code)
                out.push_back(s.at);
        return out;
    }
};

// The request keeps pointers to service and ac_name, so the strings must outlive the dial; the
// callers pass literals. Port 2 and attempt 7 are fixed, which makes the Host-Uniq 5A 56 02 07 in
// each test.
eth_dial dial_on(uint32_t adapter_no, uint32_t s118, uint32_t s119, bool host_uniq, const char *service = "",
                 const char *ac_name = "")
{
    eth_dial d;
    d.adapter_no = adapter_no;
    d.timeout_ms = s118;
    d.tries = s119;
    d.port = 2;
    d.target = "*99#";
    d.req.service = reinterpret_cast<const uint8_t *>(service);
    d.req.service_len = strlen(service);
    d.req.ac_name = reinterpret_cast<const uint8_t *>(ac_name);
    d.req.ac_name_len = strlen(ac_name);
    d.req.use_host_uniq = host_uniq;
    d.req.host_uniq = pppoe_make_host_uniq(2, 7);
    return d;
}

bytes uniq_of(const eth_dial &d) { return bytes(d.req.host_uniq.value, d.req.host_uniq.value + 4); }

// A well-behaved access concentrator "ac1": PADO and PADS echo Host-Uniq
// and Relay-Session-Id, the PADS requires the cookie.
struct ac_script {
    // Appended after the regular tags, so a refusal placed here comes after a cookie the discovery
    // has already read.
    std::vector<tag> pado_extra, pads_extra;
    uint16_t session = 0x1234;
    bool echo_uniq = true;
    // While this holds, a PADR without the cookie gets no answer, so a lost cookie shows up as a
    // failed session.
    bool pads_needs_cookie = true;
    uint64_t delay = 1;

    std::vector<std::pair<uint64_t, bytes>> operator()(uint32_t adapter_no, const bytes &f) const
    {
        bytes own = mac_of(adapter_no);
        std::vector<tag> in = tags_of(f);
        std::vector<tag> echo;
        // A PADI carries no Relay-Session-Id, so that tag enters through pado_extra; it is echoed
        // in the PADS when the PADR has brought it back.
        for (const tag &t : in)
            if ((t.type == pppoe_tag_host_uniq && echo_uniq) || t.type == pppoe_tag_relay_id)
                echo.push_back(t);
        // Neither the Service-Name nor the AC-Name asked for is looked at: the PADO is sent in any
        // case, which leaves the choice of concentrator to the discovery.
        if (f[15] == pppoe_padi) {
            std::vector<tag> t = {{pppoe_tag_ac_name, text("ac1")}, {pppoe_tag_service, {}},
                                  {pppoe_tag_cookie, text("cookie-42")}};
            t.insert(t.end(), echo.begin(), echo.end());
            t.insert(t.end(), pado_extra.begin(), pado_extra.end());
            return {{delay, frame(own.data(), ac_mac, pppoe_pado, 0, t)}};
        }
        if (f[15] == pppoe_padr) {
            bool cookie = false;
            for (const tag &t : in)
                cookie = cookie || (t.type == pppoe_tag_cookie && t.value == text("cookie-42"));
            if (pads_needs_cookie && !cookie)
                return {};
            std::vector<tag> t = {{pppoe_tag_service, {}}};
            t.insert(t.end(), echo.begin(), echo.end());
            t.insert(t.end(), pads_extra.begin(), pads_extra.end());
            return {{delay, frame(own.data(), ac_mac, pppoe_pads, session, t)}};
        }
        // Any other code stays unanswered, and the discovery's wait for it runs out.
        return {};
    }
};

TEST(pppoe_discovery, session_on_a_given_adapter)
{
    scripted_driver drv;
    drv.add_adapter(1, "Realtek RTL8029(AS) PCI Ethernet Adapter");
    drv.ac = ac_script{};
    eth_dial d = dial_on(1, 50, 3, true, "", "");
    uintptr_t h = eth_discover_run(drv, d);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(d.cause, 0);
    EXPECT_STREQ(d.peer.ac_name, "ac1");
    EXPECT_EQ(bytes(d.peer.ac_mac, d.peer.ac_mac + 6), bytes(ac_mac, ac_mac + 6));

    // On the wire: the PADI broadcast with an empty Service-Name and our
    // Host-Uniq; the PADR to the AC with the cookie copied and Host-Uniq last.
    ASSERT_EQ(drv.wire.size(), 2u);
    const bytes &padi = drv.wire[0].frame;
    EXPECT_EQ(bytes(padi.begin(), padi.begin() + 6), bytes(bcast, bcast + 6));
    EXPECT_EQ(padi[15], pppoe_padi);
    std::vector<tag> pt = tags_of(padi);
    // Two tags exactly: with no AC-Name asked for, the PADI must not carry an empty one.
    ASSERT_EQ(pt.size(), 2u);
    EXPECT_EQ(pt[0].type, pppoe_tag_service);
    EXPECT_TRUE(pt[0].value.empty());
    EXPECT_EQ(pt[1].type, pppoe_tag_host_uniq);
    EXPECT_EQ(pt[1].value, uniq_of(d));
    const bytes &padr = drv.wire[1].frame;
    EXPECT_EQ(bytes(padr.begin(), padr.begin() + 6), bytes(ac_mac, ac_mac + 6));
    EXPECT_EQ(padr[15], pppoe_padr);
    std::vector<tag> rt = tags_of(padr);
    // The PADR repeats the Service-Name first, then the copied cookie, then Host-Uniq. The PADO's
    // own AC-Name is not sent back, since none was asked for.
    ASSERT_EQ(rt.size(), 3u);
    EXPECT_EQ(rt[1].type, pppoe_tag_cookie);
    EXPECT_EQ(rt[1].value, text("cookie-42"));
    EXPECT_EQ(rt[2].type, pppoe_tag_host_uniq);

    // One record goes out when the discovery starts and one with its result; both use the dial's
    // port value, not the adapter number.
    ASSERT_EQ(drv.states.size(), 2u);
    EXPECT_EQ(drv.states[0].second.state, eth_state_discovery);
    EXPECT_EQ(drv.states[0].second.port, 2u);
    EXPECT_EQ(drv.states[1].second.state, eth_state_session);
    EXPECT_EQ(drv.states[1].second.session, 0x1234);
    EXPECT_EQ(bytes(drv.states[1].second.peer, drv.states[1].second.peer + 6), bytes(ac_mac, ac_mac + 6));

    // Only the start of the log is compared here. The log names adapter n as n for PPPoE and n +
    // 32 for TAPI, so adapter 1 shows 1 and 33.
    const char *golden =
        "Connect request for '*99#'\n"
        "Adapter 1:\n   Medium 0, Vendor a0c9, Mac 02-00-5a-56-00-01,\n"
        "   [Realtek RTL8029(AS) PCI Ethernet Adapter]\n"
        "   init with ATS92=1 for PPPoE  or  ATS92=33 for TAPI (autodetect ok)\n"
        "Opening adapter 1 for PPPoE\n";
    EXPECT_EQ(drv.log_text.substr(0, strlen(golden)), golden);
    // Compared to the very end of the log, so an added or missing line fails. The PADO's tags
    // appear in the order the script sent them, and in the Host-Uniq dump 5a 56 print as ZV while
    // 02 and 07 become dots.
    const char *tail =
        "Sending PADI frame...\n"
        "Waiting for frame 11 07, 50 msecs\n"
        "Device Vendor ID: 02-ac-00-00-00-01\n"
        "Frame 11 07 received\n"
        "   Tag 0102, len=3\n"
        "      61 63 31                                         ac1\n"
        "   Tag 0101, len=0\n"
        "   Tag 0104, len=9\n"
        "      63 6f 6f 6b 69 65 2d 34 32                       cookie-42\n"
        "   Tag 0103, len=4\n"
        "      5a 56 02 07                                      ZV..\n"
        "Sending PADR frame...\n"
        "Waiting for frame 11 65, 50 msecs\n"
        "Device Vendor ID: 02-ac-00-00-00-01\n"
        "Frame 11 65 received\n"
        "Session_Id=1234\n"
        "   Tag 0101, len=0\n"
        "   Tag 0103, len=4\n"
        "      5a 56 02 07                                      ZV..\n"
        "PPPoE session established\n";
    size_t at = drv.log_text.find("Sending PADI");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(drv.log_text.substr(at), tail);
}

TEST(pppoe_discovery, no_answer_repeats_with_doubling_waits)
{
    struct row {
        uint32_t s118, s119;
        std::vector<uint64_t> padi_at;
        uint64_t end;
    };
    // Each wait is twice the one before, and the last one also runs out before the end. With 50
    // and 3 tries the waits are 50, 100 and 200, so PADIs go out at 0, 50 and 150 and the run ends
    // at 350. A setting of 0 means 3000: 3000 + 6000 + 12000 = 21000. With 0 tries nothing is
    // sent.
    const row rows[] = {
        {50, 3, {0, 50, 150}, 350},
        {0, 3, {0, 3000, 9000}, 21000},
        {45, 2, {0, 50}, 150},  // rounded up to 50
        {50, 0, {}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "S118=" << r.s118 << " S119=" << r.s119);
        scripted_driver drv;
        drv.add_adapter(1, "NE2000 Compatible");
        eth_dial d = dial_on(1, r.s118, r.s119, true);
        uintptr_t h = eth_discover_run(drv, d);
        EXPECT_NE(h, 0u) << "the handle is returned either way";
        EXPECT_EQ(drv.times_of(pppoe_padi), r.padi_at);
        // The exact end time also shows that no other pause is added between or after the tries.
        EXPECT_EQ(drv.now, r.end);
        EXPECT_NE(drv.log_text.find("Expected frame not found\n"), std::string::npos);
        // The closing record is sent even when no PADI went out, as in the row with 0 tries.
        ASSERT_EQ(drv.states.size(), 2u);
        EXPECT_EQ(drv.states[1].second.state, eth_state_closed);
        // Silence on a given adapter leaves the cause at 0, unlike autodetect, which reports 27
        // for it.
        EXPECT_EQ(d.cause, 0);
    }
}

TEST(pppoe_discovery, refused_and_malformed_answers)
{
    // Differs from the dial's own value in the port byte alone, 3 in place of 2, so a comparison
    // that skips that byte would let it through.
    const bytes other_uniq = {0x5A, 0x56, 0x03, 0x07};
    struct row {
        const char *name;
        bool host_uniq;
        const char *ac_wanted;
        std::function<void(ac_script &)> script;
        std::function<std::vector<std::pair<uint64_t, bytes>>(uint32_t, const bytes &)> raw; // instead of the script
        uint32_t final_state;
        uint8_t cause;
        bool refused;
        const char *log_has;
    };
    // The functions in the table hold own and other_uniq by reference, so both must be declared
    // before the table and outlive the loop over it.
    auto own = mac_of(1);
    // AC-System-Error gives cause 29 and sets refused in either answer. Generic-Error gives 29 in
    // a PADS, without refused, but leaves the cause at 0 in a PADO. The log text in each row tells
    // apart failures that end in the same state and cause.
    const row rows[] = {
        {"PADO with AC-System-Error", true, "", [](ac_script &s) { s.pado_extra = {{pppoe_tag_system_error, text("full")}}; },
         nullptr, eth_state_closed, 29, true, "   Tag 0202, len=4\n"},
        {"PADS with AC-System-Error and session 0", true, "",
         [](ac_script &s) { s.session = 0; s.pads_extra = {{pppoe_tag_system_error, text("No sessions")}}; },
         nullptr, eth_state_closed, 29, true, "Session_Id=0000\n"},
        {"PADS with Generic-Error", true, "", [](ac_script &s) { s.pads_extra = {{pppoe_tag_generic_error, {}}}; },
         nullptr, eth_state_closed, 29, false, "Session_Id=1234\n"},
        {"PADO with Service-Name-Error", true, "", [](ac_script &s) { s.pado_extra = {{pppoe_tag_service_error, {}}}; },
         nullptr, eth_state_closed, 0, false, "   Tag 0201, len=0\n"},
        {"PADO with Generic-Error", true, "", [](ac_script &s) { s.pado_extra = {{pppoe_tag_generic_error, {}}}; },
         nullptr, eth_state_closed, 0, false, "   Tag 0203, len=0\n"},
        {"PADS session 0xFFFF", true, "", [](ac_script &s) { s.session = 0xFFFF; }, nullptr, eth_state_closed, 0, false,
         "Session_Id=ffff\n"},
        {"PADO without our Host-Uniq", true, "", [](ac_script &s) { s.echo_uniq = false; }, nullptr, eth_state_closed, 0,
         false, "PADO: host_uniq mismatch\n"},
        {"PADO with Host-Uniq we did not send", false, "",
         [&](ac_script &s) { s.pado_extra = {{pppoe_tag_host_uniq, other_uniq}}; }, nullptr, eth_state_closed, 0, false,
         "host uniq not allowed\n"},
        {"PADS with another Host-Uniq", true, "", nullptr,
         [&](uint32_t a, const bytes &f) -> std::vector<std::pair<uint64_t, bytes>> {
             // The regular script answers the PADI, so the run gets as far as the PADR; the PADS
             // alone is replaced.
             ac_script s;
             auto out = s(a, f);
             if (f[15] == pppoe_padr)
                 out = {{1, frame(own.data(), ac_mac, pppoe_pads, 9, {{pppoe_tag_host_uniq, other_uniq}})}};
             return out;
         },
         eth_state_closed, 0, false, "PADS: host_uniq mismatch\n"},
        {"AC-Name wanted: another AC passed over", true, "ac2", [](ac_script &) {}, nullptr, eth_state_closed, 0, false,
         "PADO from AC 'ac1' passed over\n"},
        {"AC-Name wanted: the AC that has it", true, "ac1", [](ac_script &) {}, nullptr, eth_state_session, 0, false,
         "PPPoE session established\n"},
        // Answers that are not the awaited frame are passed over; the try times out.
        {"PADO with a session id", true, "", nullptr,
         [&](uint32_t a, const bytes &f) -> std::vector<std::pair<uint64_t, bytes>> {
             return {{1, frame(mac_of(a).data(), ac_mac, pppoe_pado, 5, {})}};
         },
         eth_state_closed, 0, false, "Expected frame not found\n"},
        {"PADO to another station", true, "", nullptr,
         [&](uint32_t, const bytes &) -> std::vector<std::pair<uint64_t, bytes>> {
             // The dial uses adapter 1 while this goes to adapter 9's address. That address is
             // unicast too, so the comparison with the adapter's own address has to reject it, not
             // the test for group addresses.
             return {{1, frame(mac_of(9).data(), ac_mac, pppoe_pado, 0, {})}};
         },
         eth_state_closed, 0, false, "Expected frame not found\n"},
        {"PADS from another AC", true, "", nullptr,
         [&](uint32_t a, const bytes &f) -> std::vector<std::pair<uint64_t, bytes>> {
             ac_script s;
             if (f[15] != pppoe_padr)
                 return s(a, f);
             // The Host-Uniq is the right one, so the source address is what gives this PADS away:
             // it is not the one the PADO came from.
             const uint8_t rogue[6] = {0x02, 0xBA, 0xD0, 0, 0, 1};
             return {{1, frame(own.data(), rogue, pppoe_pads, 7, {{pppoe_tag_host_uniq, uniq_of(dial_on(1, 50, 2, true))}})}};
         },
         eth_state_closed, 0, false, "Expected frame not found\n"},
        {"session frame and a truncated PADO", true, "", nullptr,
         [&](uint32_t a, const bytes &) -> std::vector<std::pair<uint64_t, bytes>> {
             bytes s = frame(mac_of(a).data(), ac_mac, pppoe_pado, 0, {{pppoe_tag_ac_name, text("x")}});
             // Turns the type into 0x8864, a session frame, while the code byte still reads as a
             // PADO.
             s[13] = 0x64;
             bytes t = frame(mac_of(a).data(), ac_mac, pppoe_pado, 0, {});
             // Makes the length field 0x0500, or 1280 bytes, in a frame of 60.
             t[18] = 0x05; // longer than received
             // The last answer is shorter than a PPPoE header, so reading its type or code would
             // run past its 10 bytes. The rising delays of 1, 2 and 3 keep the queue in due order.
             return {{1, s}, {2, t}, {3, bytes(10, 0xEE)}};
         },
         eth_state_closed, 0, false, "Expected frame not found\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scripted_driver drv;
        drv.add_adapter(1, "NE2000 Compatible");
        ac_script s;
        if (r.script)
            r.script(s);
        // A raw function replaces the script entirely; rows that want part of the regular
        // behaviour call an ac_script themselves.
        if (r.raw)
            drv.ac = r.raw;
        else
            drv.ac = s;
        eth_dial d = dial_on(1, 50, 2, r.host_uniq, "", r.ac_wanted);
        // A refused or failed dial on a given adapter still returns its handle, so the handle
        // alone does not tell whether a session exists.
        EXPECT_NE(eth_discover_run(drv, d), 0u);
        ASSERT_FALSE(drv.states.empty());
        EXPECT_EQ(drv.states.back().second.state, r.final_state);
        EXPECT_EQ(d.cause, r.cause);
        EXPECT_EQ(d.refused, r.refused);
        EXPECT_NE(drv.log_text.find(r.log_has), std::string::npos) << drv.log_text;
    }
}

TEST(pppoe_discovery, relay_session_id_and_cookie_echoed_unchanged)
{
    scripted_driver drv;
    drv.add_adapter(1, "NE2000 Compatible");
    // The zeros, 0xFF, 7E and 7D would be changed by a copy that treats the value as text or
    // escapes it as a PPP byte stream.
    bytes relay = {0x00, 0x01, 0xFF, 0x00, 0x7E, 0x7D, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40};
    ac_script s;
    s.pado_extra = {{pppoe_tag_relay_id, relay}};
    drv.ac = s;
    eth_dial d = dial_on(1, 50, 2, false, "internet", "");
    ASSERT_NE(eth_discover_run(drv, d), 0u);
    EXPECT_EQ(drv.states.back().second.state, eth_state_session);
    std::vector<tag> rt = tags_of(drv.wire.at(1).frame);
    // Host-Uniq is off, so just three tags are left. The cookie comes before the relay id because
    // the PADR copies them in PADO order.
    ASSERT_EQ(rt.size(), 3u);
    EXPECT_EQ(rt[0].type, pppoe_tag_service);
    EXPECT_EQ(rt[0].value, text("internet"));
    EXPECT_EQ(rt[1].value, text("cookie-42"));
    EXPECT_EQ(rt[2].type, pppoe_tag_relay_id);
    EXPECT_EQ(rt[2].value, relay);
}

TEST(pppoe_discovery, autodetect_in_groups_of_eight)
{
    struct row {
        const char *name;
        std::function<void(scripted_driver &)> adapters;
        // The concentrator answers on this one adapter, so the adapter found must be the one whose
        // own PADI was answered.
        uint32_t ac_on; // 0: no AC anywhere
        bool find_only;
        uintptr_t found;
        std::vector<uint32_t> opened;
        std::string waits;
        uint8_t cause;
    };
    // Ten adapters make one group of eight and one of two, so a pass over the list logs two waits.
    auto ten = [](scripted_driver &drv) {
        for (uint32_t n = 1; n <= 10; ++n)
            drv.add_adapter(n, "NE2000 Compatible");
    };
    const std::vector<uint32_t> one_to_ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Adapters are opened in list order, and a second pass opens them again: with 2 tries and no
    // answer each number appears twice, and the waits go 50, 50, 100, 100. Cause 27 means adapters
    // were probed in vain; 28 means none could be probed, so nothing is opened and no wait is
    // logged.
    const row rows[] = {
        {"the AC on the 10th", ten, 10, false, 10, one_to_ten,
         "waiting 50 msec for response\nwaiting 50 msec for response\n", 0},
        {"-a stops at the device", ten, 10, true, 10, one_to_ten,
         "waiting 50 msec for response\nwaiting 50 msec for response\n", 0},
        {"no AC: the waits double", ten, 0, false, 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         "waiting 50 msec for response\nwaiting 50 msec for response\n"
         "waiting 100 msec for response\nwaiting 100 msec for response\n",
         27},
        {"a non-present entry ends the list",
         [](scripted_driver &drv) {
             drv.add_adapter(1, "NE2000 Compatible");
             // Entry 2 stays absent, so the list ends there and adapter 3 is not opened, although
             // it is where the concentrator answers.
             drv.add_adapter(3, "NE2000 Compatible");
         },
         3, false, 0, {1, 1}, "waiting 50 msec for response\nwaiting 100 msec for response\n", 27},
        {"WAN and virtual adapters are ignored",
         [](scripted_driver &drv) {
             // Written in lower case to show that names are compared without regard to case.
             drv.add_adapter(1, "ndiswan adapter");
             drv.add_adapter(2, "DSL Modem", eth_medium_wan);
             drv.add_adapter(3, "PPP Adapter.");
             drv.add_adapter(4, "NE2000 Compatible", 0, 0xFFFFFF00);
             drv.add_adapter(5, "SiS NIC SISNIC 900", 0, 0);
             // Adapter 5 has vendor 0 and is usable by its name just with a zero MAC, so the
             // address add_adapter wrote must be cleared. The answer still goes to mac_of(5),
             // which is accepted because a zero own address allows any unicast destination.
             memset(drv.entries[4].mac, 0, 6);
         },
         5, false, 5, {5}, "waiting 50 msec for response\n", 0},
        {"no usable adapter",
         [](scripted_driver &drv) {
             drv.add_adapter(1, "Yar Dial-Up Adapter");
             drv.add_adapter(2, "NE2000 Compatible", 0, 0);
         },
         0, false, 0, {}, "", 28},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scripted_driver drv;
        r.adapters(drv);
        ac_script s;
        uint32_t ac_on = r.ac_on;
        // Holds s by reference, which is enough because the driver and s both live for one pass of
        // the loop. An ac_on of 0 matches no adapter number.
        drv.ac = [&s, ac_on](uint32_t a, const bytes &f) {
            return a == ac_on ? s(a, f) : std::vector<std::pair<uint64_t, bytes>>{};
        };
        eth_dial d = dial_on(eth_autodetect, 50, 2, true);
        d.find_only = r.find_only;
        uintptr_t h = eth_discover_run(drv, d);
        // The lookup also shows that the returned handle is still open; at() throws if the
        // discovery closed it.
        EXPECT_EQ(h ? drv.open_handles.at(h) : 0u, r.found);
        EXPECT_EQ(drv.opened, r.opened);
        std::string waits;
        // Collects the autodetect lines alone: the later "Waiting for frame" lines begin with a
        // capital and do not match.
        for (size_t at = 0; (at = drv.log_text.find("waiting ", at)) != std::string::npos;) {
            size_t end = drv.log_text.find('\n', at) + 1;
            waits += drv.log_text.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(waits, r.waits);
        EXPECT_EQ(d.cause, r.cause);
        // Every opened adapter but the winner is closed again.
        EXPECT_EQ(drv.open_handles.size(), h ? 1u : 0u);
        if (r.found) {
            EXPECT_NE(drv.log_text.find("   PPPoE device found at adapter " + std::to_string(r.found) + "\n"),
                      std::string::npos);
            // With find_only the run ends after the PADO, so the last record is still the
            // discovery one and no session follows.
            EXPECT_EQ(drv.states.back().second.state, r.find_only ? eth_state_discovery : eth_state_session);
        }
        if (r.cause == 28) {
            EXPECT_NE(drv.log_text.find("no ethernet card found\n"), std::string::npos);
        }
        if (r.cause == 27) {
            EXPECT_NE(drv.log_text.find("no response from any device\n"), std::string::npos);
        }
    }
}

TEST(pppoe_discovery, tapi_selector_opens_and_places_the_call)
{
    scripted_driver drv;
    drv.add_adapter(1, "NE2000 Compatible");
    drv.add_adapter(2, "ADSL WAN", eth_medium_wan);
    drv.entries[1].wan_subtype = 7;
    // A name of 64 characters without a terminator, with a line break in it.
    drv.add_adapter(3, "");
    // Fills the whole field so that no zero follows, then puts a line break at index 3. The log
    // must stop at 64 characters and print the break as a dot: 3 + 1 + 60.
    memset(drv.entries[2].name, 'n', sizeof drv.entries[2].name);
    drv.entries[2].name[3] = '\n';
    eth_dial d = dial_on(2, 50, 3, true);
    d.tapi = 1;
    uintptr_t h = eth_discover_run(drv, d);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(drv.wire.empty()) << "no PADI on a TAPI dial";
    // The single record is the discovery one: nothing in this run reports the call as connected or
    // failed.
    ASSERT_EQ(drv.states.size(), 1u);
    EXPECT_EQ(drv.states[0].second.state, eth_state_discovery);
    EXPECT_NE(drv.log_text.find("   WAN-Subtype 7\n   init with ATS92=2 for PPPoE  or  ATS92=34 for TAPI (ignore)\n"),
              std::string::npos);
    EXPECT_NE(drv.log_text.find("   [nnn." + std::string(60, 'n') + "]\n"), std::string::npos) << drv.log_text;
    // An adapter that does not open gives no handle.
    scripted_driver bad;
    bad.add_adapter(1, "NE2000 Compatible");
    // The driver answers this open with handle 0 and status 0x1F, which the log shows in hex as
    // 1f.
    bad.fail_open = 1;
    eth_dial d2 = dial_on(1, 50, 3, true);
    EXPECT_EQ(eth_discover_run(bad, d2), 0u);
    EXPECT_NE(bad.log_text.find(", 1f\n"), std::string::npos) << bad.log_text;
    // Without a handle there is nothing to address a state record to.
    EXPECT_TRUE(bad.states.empty());
}

TEST(pppoe_frames, tags_stay_within_the_payload_and_the_frame)
{
    uint8_t buf[pppoe_frame_buf];
    pppoe_frame_init(buf, bcast, pppoe_padi, 0);
    bytes big(1480, 'x');
    // 4 bytes of tag header and 1480 of value reach the limit of 1484 exactly. One more value byte
    // would have been refused.
    EXPECT_TRUE(pppoe_add_tag(buf, pppoe_tag_service, big.data(), 1480));
    EXPECT_FALSE(pppoe_add_tag(buf, pppoe_tag_ac_name, big.data(), 1));
    // The refused tag must leave the length as it was, or the frame would claim bytes that were
    // not written.
    EXPECT_EQ(pppoe_payload_len(buf), 1484u);
    EXPECT_FALSE(pppoe_add_tag(buf, pppoe_tag_ac_name, big.data(), 0)) << "a bare tag header does not fit either";

    struct row {
        const char *name;
        bytes f;
        size_t tags;
    };
    // The payload is 10 bytes: the first tag takes 20 to 24, the second 25 to 29, and padding
    // fills the frame to 60.
    bytes two = frame(bcast, ac_mac, pppoe_pado, 0, {{pppoe_tag_ac_name, text("a")}, {pppoe_tag_cookie, text("b")}});
    bytes over = two;
    over[18] = 0x05; over[19] = 0xDC; // 1500: no tags
    bytes cut = two;
    // The first tag needs 5 bytes, so its header fits but its value ends at 25, past the new end
    // at 24.
    cut[19] = 4; // payload ends inside the first tag's value
    bytes past = two;
    // Byte 23 is the low byte of the first tag's length. A length of 64 stays close to the size of
    // the frame, yet 20 + 4 + 64 = 88 is past the payload's end at 30.
    past[23] = 0x40; // first tag's length runs past the payload
    bytes zero = frame(bcast, ac_mac, pppoe_pado, 0, {{pppoe_tag_ac_name, text("a")}, {0, text("zz")}, {pppoe_tag_cookie, {}}});
    // The length field still says 10, so here the received size has to stop the walk: byte 25
    // begins the second tag, but its 4-byte header is not there in full.
    bytes short_rx(two.begin(), two.begin() + 26); // the bytes end inside the second tag
    const row rows[] = {
        {"two tags", two, 2}, {"payload length 1500", over, 0}, {"payload cut inside a tag", cut, 0},
        {"tag longer than the payload", past, 0}, {"tag type 0 ends", zero, 1}, {"received bytes end first", short_rx, 1},
        {"header only", bytes(two.begin(), two.begin() + 20), 0}, {"shorter than a header", bytes(5, 0), 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tags_of(r.f).size(), r.tags);
    }
}

// The session frames the adapter side carries: a PPP frame is taken out
// only from the access concentrator's frames of the session, without the
// padding, and never past the bytes received; one built reads back.
TEST(pppoe_frames, session_frames_of_the_access_concentrator_only)
{
    const bytes own = mac_of(1);
    // An LCP Configure-Request with no options: protocol C021, code 1, identifier 1, length 4.
    const bytes lcp = {0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
    uint8_t buf[pppoe_frame_buf];
    // Goes from the concentrator to the adapter, the direction pppoe_session_payload reads, so the
    // result can be read back below.
    const uint32_t n = pppoe_build_session(buf, own.data(), ac_mac, 0x1234, lcp.data(), lcp.size());
    ASSERT_EQ(n, pppoe_frame_min) << "padded to the shortest Ethernet frame";
    // A copy is needed because the size checks below build into buf again.
    const bytes f(buf, buf + n);
    EXPECT_EQ(bytes(f.begin(), f.begin() + 20),
              (bytes{0x02, 0x00, 0x5A, 0x56, 0x00, 0x01, 0x02, 0xAC, 0, 0, 0, 1, 0x88, 0x64, 0x11, 0x00, 0x12, 0x34,
                     0x00, 0x06}));
    // One byte over the limit of 1494 is refused; exactly at the limit the frame is 20 + 1494 =
    // 1514 bytes and needs no padding.
    bytes big(pppoe_session_payload_max + 1, 0x21);
    EXPECT_EQ(pppoe_build_session(buf, own.data(), ac_mac, 1, big.data(), big.size()), 0u);
    EXPECT_EQ(pppoe_build_session(buf, own.data(), ac_mac, 1, big.data(), big.size() - 1), 1514u);

    struct row {
        const char *name;
        bytes f;
        bool taken;
    };
    // Each copy differs from the accepted frame in one respect, so a row fails just when the check
    // for that respect is missing.
    bytes other_ac = f, other_session = f, code = f, version = f, discovery = f, long_len = f, cut = f;
    other_ac[11] = 9;
    other_session[17] = 0x35;
    code[15] = pppoe_padt;
    version[14] = 0x12;
    discovery[13] = 0x63;
    // 60 received bytes leave room for 40 after the header, so 41 is the smallest length that must
    // be refused.
    long_len[19] = 41; // past the 60 bytes received
    // 25 bytes hold 5 of the 6 the length field promises; a shortened PPP frame must not be handed
    // on.
    cut.resize(25);    // the bytes end inside the PPP frame
    const row rows[] = {
        {"the session's frame", f, true},
        {"another access concentrator", other_ac, false},
        {"another session", other_session, false},
        {"a code other than 0", code, false},
        {"another version", version, false},
        {"a discovery frame", discovery, false},
        {"a length past the bytes received", long_len, false},
        {"received bytes end inside the frame", cut, false},
        {"shorter than a header", bytes(f.begin(), f.begin() + 19), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        size_t offset = 99, len = 99;
        ASSERT_EQ(pppoe_session_payload(r.f.data(), r.f.size(), ac_mac, 0x1234, offset, len), r.taken);
        if (r.taken) {
            EXPECT_EQ(offset, 20u);
            // The six bytes alone must come back, without the 34 bytes of padding after them.
            EXPECT_EQ(bytes(r.f.begin() + long(offset), r.f.begin() + long(offset + len)), lcp);
        }
    }
}

} // namespace
