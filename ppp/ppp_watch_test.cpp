// The link inspector between an application and a line peer, each side's
// frames fed in as they would arrive, and what reaches the other side.
#include "lib/addr_names.h"
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_test_support.h"

#include <gtest/gtest.h>

using namespace ppp_testing;

namespace {

struct peers : link_fixture {
    explicit peers(bool ether = false, uint32_t s75 = 0)
    {
        host.is_ether = ether;
        host.regs[75] = s75;
        host.regs[99] = 1492;
        defaults();
    }
    void from_app(const bytes &frame)
    {
        bytes s = hdlc(frame);
        ppp_deframe(l, s.data(), uint32_t(s.size()));
    }
    void from_line(const bytes &frame) { ppp_from_line(l, frame.data(), uint32_t(frame.size()), false); }
    // Frames that reached the application since the last call.
    std::vector<bytes> to_app()
    {
        auto f = unhdlc(host.app);
        host.app.clear();
        return f;
    }
    std::vector<bytes> to_line()
    {
        auto f = host.line;
        host.line.clear();
        return f;
    }
};

const bytes lcp_app_req = {1, 4, 0x05, 0xDC, 2, 6, 0, 0, 0, 0, 5, 6, 0xA1, 0xA2, 0xA3, 0xA4, 7, 2, 8, 2};
const bytes lcp_line_req = {3, 4, 0xC0, 0x23, 5, 6, 0xB1, 0xB2, 0xB3, 0xB4};

// Both LCP requests acknowledged, PAP passed, IPCP acknowledged both ways.
void negotiate(peers &p)
{
    p.from_app(control(0xC021, 1, 1, lcp_app_req));
    p.from_line(control(0xC021, 1, 1, lcp_line_req));
    p.from_line(control(0xC021, 2, 1, lcp_app_req));
    p.from_app(control(0xC021, 2, 1, lcp_line_req));
    p.from_app(control(0xC023, 1, 1, {3, 'b', 'o', 'b', 2, 'p', 'w'}));
    p.from_line(control(0xC023, 2, 1, {0}));
    p.from_line(control(0x8021, 1, 1, {3, 6, 10, 0, 2, 2}));
    p.from_app(control(0x8021, 2, 1, {3, 6, 10, 0, 2, 2}));
    p.from_app(control(0x8021, 1, 2, {3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3}));
    p.from_line(control(0x8021, 2, 2, {3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3}));
}

TEST(ppp_inspect, a_call_logs_in_once_with_its_mtu)
{
    peers p;
    negotiate(p);
    EXPECT_EQ(p.l->lcp_state, 4u);
    EXPECT_EQ(p.l->ipcp_state, 4u);
    EXPECT_EQ(p.l->phase, 3u);
    EXPECT_EQ(p.host.log.find("We just logged in.\n"), p.host.log.rfind("We just logged in.\n"));
    EXPECT_TRUE(p.host.logged("We just logged in.\n"));
    EXPECT_TRUE(p.host.logged(
        "Local min MRU is 1500, remote min MRU is 1500.  Using MTU of 1500, best MSS is 1460.\n"));
    EXPECT_TRUE(p.host.logged("  local = 10.0.2.15\n"));
    EXPECT_TRUE(p.host.logged("  dns1 = 10.0.2.3\n"));
    EXPECT_TRUE(p.host.logged("Zorv -> App ACCM set to 0x00000000\n"));
    EXPECT_TRUE(p.host.logged("TX: PAP[1]: username=\"bob\"\n"));
    EXPECT_EQ(p.host.logins, std::vector<std::string>{"bob"});
    EXPECT_EQ(p.host.monitor.back(), 4u);
    EXPECT_STREQ(p.l->user, "bob");
    char name[16];
    EXPECT_TRUE(ppp_addr_names.lookup(0x0A00020F, name, sizeof name));
    EXPECT_STREQ(name, "local");
    // After LCP the framer toward the application escapes no control byte.
    EXPECT_EQ(p.l->lcp_line.active_accm, 0u);
    ppp_release(p.l);
    EXPECT_FALSE(ppp_addr_names.lookup(0x0A00020F, name, sizeof name));
    // Every frame went across unchanged.
    EXPECT_EQ(p.l->line_frames, 5u);
}

// Each call finds its MTU afresh: a small MRU of one call on an adapter line
// leaves nothing behind for the next.
TEST(ppp_inspect, each_call_finds_its_own_mtu)
{
    peers p(true);
    const struct {
        uint8_t hi, lo;
        const char *line;
    } calls[] = {
        {0x05, 0x78, "Local min MRU is 1400, remote min MRU is 1492.  Using MTU of 1400, best MSS is 1360.\n"},
        {0x05, 0xD4, "Local min MRU is 1492, remote min MRU is 1492.  Using MTU of 1492, best MSS is 1452.\n"},
    };
    const bytes line_req = {1, 4, 0x05, 0xD4, 5, 6, 0xB1, 0xB2, 0xB3, 0xB4};
    for (const auto &c : calls) {
        SCOPED_TRACE(c.line);
        const bytes app_req = {1, 4, c.hi, c.lo, 5, 6, 0xA1, 0xA2, 0xA3, 0xA4};
        p.host.log.clear();
        p.from_app(control(0xC021, 1, 1, app_req));
        p.from_line(control(0xC021, 1, 1, line_req));
        p.from_line(control(0xC021, 2, 1, app_req));
        p.from_app(control(0xC021, 2, 1, line_req));
        p.from_line(control(0x8021, 1, 1, {3, 6, 10, 0, 2, 2}));
        p.from_app(control(0x8021, 2, 1, {3, 6, 10, 0, 2, 2}));
        p.from_app(control(0x8021, 1, 2, {3, 6, 10, 0, 2, 15}));
        p.from_line(control(0x8021, 2, 2, {3, 6, 10, 0, 2, 15}));
        EXPECT_TRUE(p.host.logged(c.line)) << p.host.log;
        ppp_release(p.l);
        p.defaults();
    }
}

TEST(ppp_inspect, ccp_is_refused_both_ways)
{
    for (bool app : {true, false}) {
        SCOPED_TRACE(app ? "from the application" : "from the line");
        peers p;
        bytes ccp = control(0x80FD, 1, 4, {18, 6, 0, 0, 0, 1});
        if (app)
            p.from_app(ccp);
        else
            p.from_line(ccp);
        std::vector<bytes> back = app ? p.to_app() : p.to_line();
        std::vector<bytes> across = app ? p.to_line() : p.to_app();
        EXPECT_TRUE(across.empty());
        ASSERT_EQ(back.size(), 1u);
        bytes rej = back[0];
        ASSERT_GE(rej.size(), 10u);
        EXPECT_EQ(bytes(rej.begin(), rej.begin() + 5), (bytes{0xFF, 0x03, 0xC0, 0x21, 8}));
        uint32_t len = ppp_get16(&rej[6]);
        EXPECT_EQ(len, 6u + 10u);
        EXPECT_EQ(rej.size(), 4u + len);
        EXPECT_EQ(bytes(rej.begin() + 8, rej.begin() + 10), (bytes{0x80, 0xFD}));
        EXPECT_EQ(bytes(rej.begin() + 10, rej.end()), bytes(ccp.begin() + 4, ccp.end()));
    }
    // Inspection level 0 lets it through.
    peers p;
    p.host.regs[89] = 0;
    p.defaults();
    p.from_app(control(0x80FD, 1, 4, {18, 6, 0, 0, 0, 1}));
    EXPECT_EQ(p.to_line().size(), 1u);
}

TEST(ppp_inspect, vj_slots_beyond_16_are_nakked)
{
    struct {
        uint8_t max_slot;
        bool passes;
    } cases[] = {{20, false}, {15, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(int(c.max_slot));
        peers p;
        p.from_line(control(0x8021, 1, 5, {2, 6, 0, 0x2D, c.max_slot, 1}));
        EXPECT_EQ(p.to_app().size(), c.passes ? 1u : 0u);
        auto back = p.to_line();
        if (c.passes) {
            EXPECT_TRUE(back.empty());
        } else {
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0], control(0x8021, 3, 5, {2, 6, 0, 0x2D, 15, 1}));
        }
    }
    peers p;
    p.from_app(control(0x8021, 1, 6, {2, 4, 0x00, 0x61, 3, 6, 0, 0, 0, 0}));
    EXPECT_TRUE(p.to_line().empty());
    ASSERT_EQ(p.host.app.empty(), false);
    EXPECT_EQ(p.to_app()[0], control(0x8021, 4, 6, {2, 4, 0x00, 0x61}));
}

TEST(ppp_inspect, pap_realm_rules)
{
    struct {
        const char *name;
        std::string user, realm, s6, s13;
        std::string sent_user, sent_pw;
    } cases[] = {
        {"at realm appended", "bob", "@realm", "", "", "bob@realm", "pw"},
        {"at realm, name with at", "bob@x", "@realm", "", "", "bob@x", "pw"},
        {"plain realm appended", "bob", "realm", "", "", "bobrealm", "pw"},
        {"plain realm already there", "bobrealm", "realm", "", "", "bobrealm", "pw"},
        {"replace by register 6", "bob", "alice", "bob", "", "alice", "pw"},
        {"register 6 other name", "carl", "alice", "bob", "", "carl", "pw"},
        {"register 13 replaces both", "bob", "alice", "", "s3cr3t", "alice", "s3cr3t"},
        {"no realm", "bob", "", "", "", "bob", "pw"},
        {"name would pass 255", std::string(250, 'n'), "@realm", "", "", std::string(250, 'n'), "pw"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        peers p;
        if (!c.realm.empty())
            p.host.strings[7] = c.realm;
        if (!c.s6.empty())
            p.host.strings[6] = c.s6;
        if (!c.s13.empty())
            p.host.strings[13] = c.s13;
        bytes req = {uint8_t(c.user.size())};
        req.insert(req.end(), c.user.begin(), c.user.end());
        req.push_back(2);
        req.push_back('p');
        req.push_back('w');
        p.from_app(control(0xC023, 1, 1, req));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        bytes want = {uint8_t(c.sent_user.size())};
        want.insert(want.end(), c.sent_user.begin(), c.sent_user.end());
        want.push_back(uint8_t(c.sent_pw.size()));
        want.insert(want.end(), c.sent_pw.begin(), c.sent_pw.end());
        EXPECT_EQ(out[0], control(0xC023, 1, 1, want));
        EXPECT_EQ(p.host.log.find("s3cr3t"), std::string::npos);
    }
}

// The installation's default realm fills an empty string register 7 once
// while the port is open; a realm of the port's own is kept.
TEST(ppp_inspect, default_realm)
{
    struct default_realm_scope {
        explicit default_realm_scope(const char *realm)
        {
            snprintf(ppp_default_realm, sizeof ppp_default_realm, "%s", realm);
        }
        ~default_realm_scope() { ppp_default_realm[0] = 0; }
    } scope("@dsl.example");
    auto pap = [](const std::string &user) {
        bytes req = {uint8_t(user.size())};
        req.insert(req.end(), user.begin(), user.end());
        req.insert(req.end(), {2, 'p', 'w'});
        return control(0xC023, 1, 1, req);
    };
    {
        peers p;
        p.from_app(pap("bob"));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], pap("bob@dsl.example"));
        EXPECT_EQ(p.host.strings[7], "@dsl.example");
        // Emptied again (AT&S7=""), the register stays empty.
        p.host.strings.erase(7);
        p.from_app(pap("carl"));
        out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], pap("carl"));
        EXPECT_EQ(p.host.strings.count(7), 0u);
    }
    {
        peers p;
        p.host.strings[7] = "@own";
        p.from_app(pap("bob"));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], pap("bob@own"));
        EXPECT_EQ(p.host.strings[7], "@own");
    }
}

TEST(ppp_inspect, register_switches)
{
    // 0x1000: the application's Identification stays here.
    {
        peers p(false, 0x1000);
        p.from_app(control(0xC021, 12, 3, {0, 0, 0, 0, 'W', 'i', 'n'}));
        EXPECT_TRUE(p.to_line().empty());
        EXPECT_TRUE(p.host.logged("LCP Identification thrown away\n"));
    }
    // 0x400: a PAP request from the line gets CHAP MD5 offered back.
    {
        peers p(false, 0x400);
        p.from_line(control(0xC021, 1, 7, {3, 4, 0xC0, 0x23}));
        EXPECT_TRUE(p.to_app().empty());
        auto back = p.to_line();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0xC021, 3, 7, {3, 5, 0xC2, 0x23, 5}));
    }
    // 0x2000: compression and NBNS options are refused to the application.
    {
        peers p(false, 0x2000);
        p.from_app(control(0x8021, 1, 2, {3, 6, 0, 0, 0, 0, 130, 6, 0, 0, 0, 0, 2, 6, 0, 0x2D, 15, 1}));
        EXPECT_TRUE(p.to_line().empty());
        auto back = p.to_app();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0x8021, 4, 2, {130, 6, 0, 0, 0, 0, 2, 6, 0, 0x2D, 15, 1}));
    }
    // 0x4000: a request with all addresses is acknowledged here; the line's
    // own Ack is dropped.
    {
        peers p(false, 0x4000);
        bytes opts = {3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3, 131, 6, 10, 0, 2, 4};
        p.from_app(control(0x8021, 1, 9, opts));
        auto back = p.to_app();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0x8021, 2, 9, opts));
        EXPECT_EQ(p.to_line().size(), 1u);
        p.from_line(control(0x8021, 2, 9, opts));
        EXPECT_TRUE(p.to_app().empty());
        EXPECT_TRUE(p.host.logged("nuked\n"));
        EXPECT_EQ(p.l->local_addr, 0x0A00020Fu);
    }
    // 0x2000 and 0x4000 together: a request with something to reject gets
    // the Reject; the next one, with nothing to reject, the local Ack.
    {
        peers p(false, 0x6000);
        bytes opts = {3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3, 131, 6, 10, 0, 2, 4};
        bytes with_vj = opts;
        with_vj.insert(with_vj.end(), {2, 6, 0, 0x2D, 15, 1});
        p.from_app(control(0x8021, 1, 8, with_vj));
        auto back = p.to_app();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0x8021, 4, 8, {2, 6, 0, 0x2D, 15, 1}));
        EXPECT_TRUE(p.to_line().empty());
        p.from_app(control(0x8021, 1, 9, opts));
        back = p.to_app();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0x8021, 2, 9, opts));
        EXPECT_EQ(p.to_line().size(), 1u);
    }
    // An active Terminate-Request of the application gives cause 36.
    {
        peers p;
        p.from_app(control(0xC021, 5, 1, {}));
        EXPECT_EQ(p.to_line().size(), 1u);
        EXPECT_EQ(p.host.cause, 36);
    }
}

TEST(ppp_inspect, adapter_line_rewrites)
{
    // An MRU of 1500 goes to the line as 1492; the Ack comes back with 1500.
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 1, {1, 4, 0x05, 0xDC, 5, 6, 1, 2, 3, 4}));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], control(0xC021, 1, 1, {1, 4, 0x05, 0xD4, 5, 6, 1, 2, 3, 4}));
        p.from_line(control(0xC021, 2, 1, {1, 4, 0x05, 0xD4, 5, 6, 1, 2, 3, 4}));
        auto in = p.to_app();
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0], control(0xC021, 2, 1, {1, 4, 0x05, 0xDC, 5, 6, 1, 2, 3, 4}));
    }
    // Without an MRU the request gains one; the Ack loses it again.
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 2, {5, 6, 1, 2, 3, 4}));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], control(0xC021, 1, 2, {5, 6, 1, 2, 3, 4, 1, 4, 0x05, 0xD4}));
        p.from_line(control(0xC021, 2, 2, {5, 6, 1, 2, 3, 4, 1, 4, 0x05, 0xD4}));
        auto in = p.to_app();
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0], control(0xC021, 2, 2, {5, 6, 1, 2, 3, 4}));
    }
    // ACCM, ACFC and FCS-Alt never reach an adapter line (PFC may): a
    // Reject of exactly those.
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 3, {2, 6, 0, 0, 0, 0, 1, 4, 0x05, 0xD4, 7, 2, 8, 2}));
        EXPECT_TRUE(p.to_line().empty());
        auto back = p.to_app();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], control(0xC021, 4, 3, {2, 6, 0, 0, 0, 0, 8, 2}));
    }
    // A stale answer is counted and dropped.
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 4, {1, 4, 0x05, 0xD4}));
        p.to_line();
        p.from_line(control(0xC021, 2, 9, {1, 4, 0x05, 0xD4}));
        EXPECT_TRUE(p.to_app().empty());
        EXPECT_EQ(p.l->bad_frames, 1u);
    }
    // "Session limit exceeded" on PPPoE: cause 31, not passed on.
    {
        peers p(true);
        const char *m = "Session Limit Exceeded";
        bytes msg(m, m + strlen(m));
        p.from_line(control(0xC223, 4, 1, msg));
        EXPECT_TRUE(p.to_app().empty());
        EXPECT_EQ(p.host.cause, 31);
        // A Terminate-Request after it ends the call.
        p.from_line(control(0xC021, 5, 2, {}));
        EXPECT_EQ(p.host.disconnected, "HoCo");
    }
}

// The MRU answers of a PPPoE line: a Nak of 1492 in favour of 1500 becomes a
// Reject toward the application, after which no MRU is added again; a
// Reject of the line is noted.
TEST(ppp_inspect, mru_answers_of_an_adapter_line)
{
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 5, {1, 4, 0x05, 0xD4}));
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], control(0xC021, 1, 5, {1, 4, 0x05, 0xD4}));
        p.from_line(control(0xC021, 3, 5, {1, 4, 0x05, 0xDC}));
        auto in = p.to_app();
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0], control(0xC021, 4, 5, {1, 4, 0x05, 0xD4}));
        EXPECT_TRUE(p.host.logged("MRU option of 1492 bytes nak'ed, remote PPP wants 1500 bytes\n"));
        p.from_app(control(0xC021, 1, 6, {5, 6, 1, 2, 3, 4}));
        out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], control(0xC021, 1, 6, {5, 6, 1, 2, 3, 4})) << "no MRU added after the refusal";
    }
    {
        peers p(true);
        p.from_app(control(0xC021, 1, 5, {1, 4, 0x05, 0xD4}));
        p.to_line();
        p.from_line(control(0xC021, 3, 5, {1, 4, 0x05, 0x00}));
        EXPECT_EQ(p.to_app().size(), 1u) << "another Nak goes on";
        EXPECT_TRUE(p.host.logged("MRU option nak'ed, remote PPP wants 1280 bytes\n"));
        p.from_app(control(0xC021, 1, 6, {1, 4, 0x05, 0x00}));
        p.to_line();
        p.from_line(control(0xC021, 4, 6, {1, 4, 0x05, 0x00}));
        EXPECT_EQ(p.to_app().size(), 1u);
        EXPECT_TRUE(p.host.logged("MRU option rejected\n"));
        EXPECT_EQ(p.l->mru_local.refused, 1u);
    }
}

// After nine PAP attempts of the application the line's kept LCP request
// is sent to the application again (the attempt itself stays here), the
// application's Ack of it stays here too, and a PAP Nak of the line
// without a known text then ends the login as a port limit.
TEST(ppp_inspect, ninth_login_attempt_replays_the_line_request)
{
    peers p(true);
    const bytes line_req = control(0xC021, 1, 7, {3, 4, 0xC0, 0x23, 5, 6, 0xB1, 0xB2, 0xB3, 0xB4});
    p.from_line(line_req);
    // (It reaches the application with the line's MRU added.)
    const auto first = p.to_app();
    ASSERT_EQ(first.size(), 1u);
    const bytes pap = control(0xC023, 1, 1, {3, 'b', 'o', 'b', 2, 'p', 'w'});
    for (int i = 1; i <= 8; ++i)
        p.from_app(pap);
    EXPECT_EQ(p.to_line().size(), 8u);
    EXPECT_TRUE(p.to_app().empty());
    p.from_app(pap);
    EXPECT_TRUE(p.to_line().empty()) << "the ninth attempt stays here";
    auto replay = p.to_app();
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0], first[0]);
    EXPECT_EQ(p.l->auth_attempts, 0u);
    p.from_app(control(0xC021, 2, 7, {3, 4, 0xC0, 0x23, 5, 6, 0xB1, 0xB2, 0xB3, 0xB4, 1, 4, 0x05, 0xD4}));
    EXPECT_TRUE(p.to_line().empty()) << "the Ack of the replayed request";
    p.from_line(control(0xC023, 3, 1, {0}));
    EXPECT_TRUE(p.to_app().empty());
    EXPECT_EQ(p.host.cause, 30);
    EXPECT_EQ(p.l->server_refused, 1);
}

TEST(ppp_inspect, echo_answers_and_keepalive)
{
    peers p;
    p.host.regs[83] = 10;
    p.host.regs[84] = 3;
    negotiate(p);
    uint32_t app_magic = 0xA1A2A3A4, line_magic = 0xB1B2B3B4;
    ASSERT_EQ(p.l->lcp_line.magic, app_magic);
    ASSERT_EQ(p.l->lcp_app.magic, line_magic);
    p.to_app();
    p.to_line();
    // Both sides' requests are answered here with the other side's magic.
    p.from_app(control(0xC021, 9, 0x21, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_TRUE(p.to_line().empty());
    auto a = p.to_app();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], control(0xC021, 10, 0x21, {0xB1, 0xB2, 0xB3, 0xB4}));
    p.from_line(control(0xC021, 9, 0x22, {0xB1, 0xB2, 0xB3, 0xB4}));
    EXPECT_TRUE(p.to_app().empty());
    auto b = p.to_line();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], control(0xC021, 10, 0x22, {0xA1, 0xA2, 0xA3, 0xA4}));
    p.from_line(control(0xC021, 9, 0x23, {0, 0, 0, 1}));
    EXPECT_TRUE(p.host.logged("Echo-Req has invalid magic number 0x00000001 != 0xb1b2b3b4\n"));
    EXPECT_TRUE(p.to_line().empty());

    // The timeline of a line peer that never answers: requests at 10, 20
    // and 30 s after login, then the keep-alive switches itself off.
    ASSERT_EQ(p.l->echo_timer, 180);
    std::vector<size_t> sent_at;
    std::vector<std::string> lines;
    for (int second = 1; second <= 60; ++second) {
        for (int k = 0; k < 18; ++k) {
            if (p.l->echo_timer && --p.l->echo_timer <= 0) {
                size_t before = p.host.log.size();
                ppp_echo_keepalive(p.l);
                lines.push_back(std::to_string(second) + " " + p.host.log.substr(before));
            }
        }
        for (auto &f : p.to_line()) {
            EXPECT_EQ(f, control(0xC021, 9, f[5], {0xA1, 0xA2, 0xA3, 0xA4}));
            sent_at.push_back(second);
        }
    }
    EXPECT_EQ(sent_at, (std::vector<size_t>{10, 20, 30}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(0, 3), "30 ");
    EXPECT_NE(lines[2].find("2 Echo-Req without answer (interval 10 secs)\n"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("40 "), std::string::npos);
    EXPECT_NE(lines[3].find("switched off sending Echo-Req since we never got an answer\n"), std::string::npos);
    EXPECT_EQ(p.host.disconnected, "");
}

TEST(ppp_inspect, keepalive_ends_a_call_whose_peer_stopped)
{
    peers p;
    p.host.regs[83] = 10;
    p.host.regs[84] = 3;
    p.host.regs[74] = 0x200;
    negotiate(p);
    p.to_line();
    for (int step = 0; step < 4; ++step)
        ppp_echo_keepalive(p.l);
    EXPECT_EQ(p.host.cause, 23);
    EXPECT_EQ(p.host.disconnected, "Echo");

    // A reply to the request before last still counts.
    peers q;
    q.host.regs[83] = 2;
    q.host.regs[84] = 3;
    negotiate(q);
    ppp_echo_keepalive(q.l);
    ppp_echo_keepalive(q.l);
    uint8_t before_last = uint8_t(q.l->echo_id - 1);
    q.from_line(control(0xC021, 10, before_last, {0xB1, 0xB2, 0xB3, 0xB4}));
    EXPECT_EQ(q.l->echo_answered, 1u);
    EXPECT_EQ(q.l->echo_left, 3u);
    q.from_line(control(0xC021, 10, uint8_t(q.l->echo_id - 5), {0xB1, 0xB2, 0xB3, 0xB4}));
    EXPECT_TRUE(q.host.logged("Echo-Reply has invalid ident"));
}

TEST(ppp_inspect, s83_1_answers_but_sends_no_keepalive)
{
    peers p;
    p.host.regs[83] = 1;
    negotiate(p);
    EXPECT_EQ(p.l->echo_timer, 0);
    p.to_app();
    p.from_app(control(0xC021, 9, 1, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(p.to_app().size(), 1u);
}

TEST(ppp_inspect, s83_0_passes_echoes_on_unless_calibrating)
{
    // With S83 0 the echoes are the application's; while the calibration
    // holds back everything from the line, the line's requests are
    // answered here (the application's own are not).
    peers p;
    negotiate(p);
    p.to_app();
    p.to_line();
    const auto request = control(0xC021, 9, 0x31, {0xB1, 0xB2, 0xB3, 0xB4});
    p.from_line(request);
    EXPECT_EQ(p.to_app().size(), 1u);
    EXPECT_TRUE(p.to_line().empty());
    p.l->calibrating = 1;
    p.from_line(request);
    auto b = p.to_line();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], control(0xC021, 10, 0x31, {0xA1, 0xA2, 0xA3, 0xA4}));
    p.from_app(control(0xC021, 9, 0x32, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_TRUE(p.to_app().empty());
    p.l->calibrating = 0;
}

TEST(ppp_inspect, ping_payloads)
{
    struct {
        uint32_t size;
        std::string head;
        size_t filler_at;
    } cases[] = {{4, "", 0}, {12, "ZorvPING", 8}, {100, "ZorvPING", 16}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        peers p;
        p.l->local_addr = 0x0A00020F;
        ppp_ping(p.l, c.size, 64, 0x0A000202, 7);
        auto out = p.to_line();
        ASSERT_EQ(out.size(), 1u);
        const bytes &f = out[0];
        ASSERT_EQ(f.size(), c.size + 32);
        const uint8_t *ip = &f[4], *icmp = ip + 20, *data = icmp + 8;
        EXPECT_EQ(inet_checksum(ip, 20), 0);
        EXPECT_EQ(inet_checksum(icmp, c.size + 8), 0);
        EXPECT_EQ(ppp_get16(icmp + 4), 0x5A56u);
        EXPECT_EQ(ppp_get16(icmp + 6), 7u);
        EXPECT_EQ(std::string((const char *)data, c.head.size()), c.head);
        std::string filler((const char *)data + c.filler_at, c.size - c.filler_at);
        std::string text = "Practice random kindness and senseless acts of beauty! - ";
        EXPECT_EQ(filler, (text + text).substr(0, filler.size()));
    }
}

} // namespace
