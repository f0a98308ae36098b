// The CAPI senders and the dispatcher on real port records, with the library
// unbound: every message capi_put_msg would hand to CAPI is collected
// byte for byte, and received messages are put into recv_msg as the library
// would deliver them.
#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_dispatch.h"
#include "capi/capi_messages.h"
#include "capi/capi_params.h"
#include "capi/capi_test_library.h"
#include "capi/capi_trace.h"
#include "capi/incoming_call.h"
#include "lib/clock_layer.h"
#include "lib/log.h"
#include "lib/log_file_sink.h"
#include "lib/log_test_support.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "modem/at_info.h"
#include "modem/monitor_actions.h"
#include "modem/port_events.h"
#include "modem/port_queries.h"
#include "modem/port_send.h"
#include "modem/port_values.h"
#include "modem/ppp_port.h"
#include "modem/port_test_support.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "modem/sregs.h"
#include "modem/status_word.h"
#include "ppp/cts_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

std::vector<bytes> sent;

uint32_t collect(const uint8_t *msg, size_t length)
{
    sent.emplace_back(msg, msg + length);
    return 0;
}

struct capi_fixture : testing::Test {
    void SetUp() override
    {
        port_testing::configure_ports("COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8");
        capi_messages_reset();
        capi_test_sink = collect;
        sent.clear();
    }
    void TearDown() override
    {
        capi_test_sink = nullptr;
        trace_flags = 0;
    }
    port *p(int i) { return port_table[i]; }

    // Puts a message into recv_msg and dispatches it.
    void receive(const bytes &m)
    {
        memset(recv_msg, 0, sizeof recv_msg);
        memcpy(recv_msg, m.data(), m.size());
        recv_len = m.size();
        capi_dispatch_one();
    }
    static bytes msg(uint8_t command, uint8_t sub, uint16_t number, uint32_t address, const bytes &params)
    {
        return capi_testing::capi_message(command, sub, number, address, params);
    }
    static void set_string(port *q, unsigned n, const std::string &text)
    {
        memcpy(q->string_register[n].data, text.data(), text.size());
        q->string_register[n].len = int16_t(text.size());
    }
    static void dial(port *q, const char *number)
    {
        snprintf(q->dial_number[0], sizeof q->dial_number[0], "%s", number);
        q->dial_number_len[0] = int32_t(strlen(number));
    }
};

// The parameters of a message from byte 12 on.
bytes params_of(const bytes &m)
{
    return bytes(m.begin() + 12, m.end());
}

TEST_F(capi_fixture, message_numbers_carry_the_port)
{
    port *q = p(3);
    for (int i = 0; i < 3; ++i)
        capi_disconnect_req(q, 0x101);
    ASSERT_EQ(sent.size(), 3u);
    uint16_t numbers[3];
    for (int i = 0; i < 3; ++i)
        numbers[i] = uint16_t(sent[i][6] | sent[i][7] << 8);
    EXPECT_EQ(numbers[0] % 8, 3u);
    EXPECT_EQ(numbers[1], numbers[0] + 8);
    EXPECT_EQ(numbers[2], numbers[0] + 16);
    // A response keeps the number of its indication.
    receive(msg(0x87, 0x82, 0x4321, 0x10101, {0}));
    ASSERT_EQ(sent.size(), 4u) << "no port holds this NCCI: answered all the same";
    EXPECT_EQ(capi_get16(sent[3].data() + 6), 0x4321);
}

TEST_F(capi_fixture, connect_req_layout)
{
    port *q = p(0);
    q->sreg[40] = 0;
    q->sreg[39] = 0x81;
    q->sreg[18] = 'x'; // slot 0
    snprintf(q->msn[0], sizeof q->msn[0], "%s", "777");
    q->sreg[16] = 16;
    q->sreg[17] = 1;
    capi_service_apply(3, q);
    q->sreg[115] = 0;
    dial(q, "1234@56");
    ASSERT_EQ(capi_connect_req(q), 0u);
    ASSERT_EQ(sent.size(), 1u);
    const bytes &m = sent[0];
    EXPECT_EQ(m[4], 0x02);
    EXPECT_EQ(m[5], 0x80);
    EXPECT_EQ(m[8], 1) << "controller S40 + 1";
    bytes par = params_of(m);
    capi_reader r(par.data(), par.size());
    EXPECT_EQ(r.u16(), 27) << "CIP of S16 16 / S17 1";
    capi_span called = r.structure();
    EXPECT_EQ(bytes(called.data, called.data + called.size), (bytes{0x81, '1', '2', '3', '4'}));
    capi_span calling = r.structure();
    EXPECT_EQ(bytes(calling.data, calling.data + calling.size), (bytes{0x01, 0x80, '7', '7', '7'}));
    capi_span called_sub = r.structure();
    EXPECT_EQ(bytes(called_sub.data, called_sub.data + called_sub.size), (bytes{0xA0, '5', '6'}));
    capi_span calling_sub = r.structure();
    EXPECT_EQ(bytes(calling_sub.data, calling_sub.data + calling_sub.size), (bytes{0xA0, '7', '7', '7'}));
    capi_span bprot = r.structure();
    ASSERT_GE(bprot.size, 6u);
    capi_span bc = r.structure();
    EXPECT_EQ(bytes(bc.data, bc.data + bc.size), (bytes{0x91, 0x90, 0xA5}));
    capi_span llc = r.structure();
    EXPECT_EQ(llc.size, 0u);
    capi_span hlc = r.structure();
    EXPECT_EQ(bytes(hlc.data, hlc.data + hlc.size), (bytes{0x91, 0xE0}));
    capi_span add = r.structure();
    EXPECT_EQ(add.size, 0u);
    EXPECT_FALSE(r.bad());
    EXPECT_EQ(r.left(), 0u);

    // "1234@" sends no subaddress; S115 = 2 splits the last two digits off.
    struct {
        const char *dialled;
        unsigned s115;
        bytes number, sub;
    } cases[] = {
        {"1234@", 0, {0x81, '1', '2', '3', '4'}, {}},
        {"123456", 2, {0x81, '1', '2', '3', '4'}, {0xA0, '5', '6'}},
    };
    for (const auto &c : cases) {
        sent.clear();
        dial(q, c.dialled);
        q->sreg[115] = uint16_t(c.s115);
        ASSERT_EQ(capi_connect_req(q), 0u);
        bytes cp = params_of(sent.at(0));
        capi_reader cr(cp.data(), cp.size());
        cr.u16();
        capi_span n = cr.structure();
        cr.structure();
        capi_span s = cr.structure();
        EXPECT_EQ(bytes(n.data, n.data + n.size), c.number) << c.dialled;
        EXPECT_EQ(bytes(s.data, s.data + s.size), c.sub) << c.dialled;
    }
}

// The port's user-user bytes go into every form of CONNECT_REQ's additional
// info: a fresh one, the leased line's channel allocation, the shared line's.
TEST_F(capi_fixture, connect_req_carries_the_user_user_bytes_in_every_additional_info)
{
    port *q = p(0);
    dial(q, "1234");
    set_string(q, 16, "hi");
    q->sreg[116] = 4;
    struct {
        unsigned key;
        bytes channel; // the B channel information
    } cases[] = {
        {0, {}},
        {1, {1, 0}},
    };
    for (const auto &c : cases) {
        sent.clear();
        q->line_share_key = uint8_t(c.key);
        ASSERT_EQ(capi_connect_req(q), 0u);
        bytes par = params_of(sent.at(0));
        capi_reader r(par.data(), par.size());
        r.u16();
        for (int i = 0; i < 8; ++i)
            r.structure(); // numbers, subaddresses, B protocol, BC, LLC, HLC
        capi_span add = r.structure();
        capi_reader a(add.data, add.size);
        capi_span channel = a.structure();
        EXPECT_EQ(bytes(channel.data, channel.data + channel.size), c.channel) << c.key;
        EXPECT_EQ(a.structure().size, 0u) << "keypad";
        capi_span uu = a.structure();
        EXPECT_EQ(bytes(uu.data, uu.data + uu.size), (bytes{4, 'h', 'i'})) << c.key;
        EXPECT_EQ(a.structure().size, 0u) << "facility";
        EXPECT_FALSE(a.bad());
        EXPECT_EQ(a.left(), 0u);
    }
    // The leased line's channel allocation keeps them too.
    sent.clear();
    q->line_share_key = 0;
    q->sreg[114] = 0x0102;
    ASSERT_EQ(capi_connect_req(q), 0u);
    bytes par = params_of(sent.at(0));
    capi_reader r(par.data(), par.size());
    r.u16();
    for (int i = 0; i < 8; ++i)
        r.structure();
    capi_span add = r.structure();
    capi_reader a(add.data, add.size);
    EXPECT_EQ(a.structure().size, 35u);
    a.structure();
    capi_span uu = a.structure();
    EXPECT_EQ(bytes(uu.data, uu.data + uu.size), (bytes{4, 'h', 'i'}));
    q->sreg[114] = 0;
    q->string_register[16].len = 0;
}

TEST_F(capi_fixture, b_protocol_edge_cases)
{
    port *q = p(1);
    struct {
        const char *name;
        uint16_t b1, b2, b3;
        bool rate_56k;
        uint8_t compression;
        uint8_t v42bis;
        bytes expect_head; // B1, B2, B3 words
        size_t b2_config;  // length of the B2 configuration
    } cases[] = {
        {"B1 0 on a 56000 line", 0, 1, 0, true, 0, 0, {3, 0, 1, 0, 0, 0}, 0},
        {"V.120 with V.42 bis", 0, 9, 0, false, 1, 2, {0, 0, 10, 0, 0, 0}, 10},
        {"X.75", 0, 0, 0, false, 0, 0, {0, 0, 0, 0, 0, 0}, 5},
    };
    for (const auto &c : cases) {
        sent.clear();
        q->sreg[100] = c.b1;
        q->sreg[101] = c.b2;
        q->sreg[102] = c.b3;
        param_cfg.rate_56k = c.rate_56k;
        param_cfg.v42bis_support = c.v42bis;
        q->at_compression = c.compression;
        q->service = 0;
        dial(q, "1");
        ASSERT_EQ(capi_connect_req(q), 0u) << c.name;
        bytes cp = params_of(sent.at(0));
        capi_reader cr(cp.data(), cp.size());
        cr.u16();
        cr.skip_structures(4);
        capi_span bp = cr.structure();
        ASSERT_GE(bp.size, 6u) << c.name;
        EXPECT_EQ(bytes(bp.data, bp.data + 6), c.expect_head) << c.name;
        capi_reader br(bp.data, bp.size, 6);
        br.structure();
        EXPECT_EQ(br.structure().size, c.b2_config) << c.name;
    }
    param_cfg.rate_56k = 0;
    param_cfg.v42bis_support = 0;
}

// The service value of an outgoing call is the CIP its CONNECT_REQ carries:
// a fax call sends CIP 4 and its connect texts name the fax service. A call
// whose B2 goes in its V.42 bis form says so: the call record always, the
// CONNECT text under S9 bit 7.
TEST_F(capi_fixture, outgoing_calls_report_the_cip_and_the_v42bis_they_send)
{
    port *q = p(2);
    struct {
        uint8_t fax_class;
        uint16_t cip;
        uint16_t s9;
        uint8_t compression, ability; // AT&Q, the controller's V.42 bis ability
        const char *connect_end;      // the end of the CONNECT text
        const char *record;           // the call record's protocol text
    } cases[] = {
        {0, 2, 31, 0, 0, "/HDLC/X75/T90NL/02", " HDLC/X75/T90NL"},
        {2, 4, 31, 0, 0, "FAX/04", " FAX"},
        {3, 4, 31, 0, 0, "FAX/04", " FAX"},
        {0, 2, 31 | 0x80, 1, 1, "/HDLC/X75/T90NL/02/V42B", " HDLC/X75/T90NL/V42B"},
        {0, 2, 31, 1, 1, "/HDLC/X75/T90NL/02", " HDLC/X75/T90NL/V42B"},
        {0, 2, 31 | 0x80, 0, 1, "/HDLC/X75/T90NL/02", " HDLC/X75/T90NL"},
        {0, 2, 31 | 0x80, 1, 0, "/HDLC/X75/T90NL/02", " HDLC/X75/T90NL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connect_end);
        sent.clear();
        q->fax_params[fax_p_class] = c.fax_class;
        q->service = 0;
        q->incoming = 0;
        q->sreg[111] = 2;
        q->sreg[100] = 0;
        q->sreg[101] = 0;
        q->sreg[102] = 1;
        q->sreg[9] = c.s9;
        q->at_compression = c.compression;
        param_cfg.v42bis_support = c.ability;
        dial(q, "1");
        ASSERT_EQ(capi_connect_req(q), 0u);
        bytes cp = params_of(sent.at(0));
        EXPECT_EQ(capi_get16(cp.data()), c.cip);
        const std::string text = mdm_connect_text(q, false);
        EXPECT_EQ(capi_connection_of(q).cip, c.cip);
        EXPECT_TRUE(text.size() >= strlen(c.connect_end) &&
                    text.compare(text.size() - strlen(c.connect_end), std::string::npos, c.connect_end) == 0)
            << "'" << text << "'";
        EXPECT_EQ(mdm_connect_text(q, true), c.record);
    }
    q->fax_params[fax_p_class] = 0;
    q->at_compression = 0;
    param_cfg.v42bis_support = 0;
    q->sreg[9] = sreg_defaults[9];
}

TEST_F(capi_fixture, data_b3_layout_and_handles)
{
    port *q = p(2);
    q->ncci = 0x10101;
    const uint8_t block[3] = {1, 2, 3};
    ASSERT_EQ(capi_data_b3_req(q, 3, block), 0u);
    ASSERT_EQ(sent.size(), 1u);
    const bytes &m = sent[0];
    ASSERT_EQ(m.size(), capi_data_b3_size);
    EXPECT_EQ(m[0], capi_data_b3_size);
    const capi_data_b3_msg *d = reinterpret_cast<const capi_data_b3_msg *>(m.data());
    EXPECT_EQ(d->data_length, 3);
    EXPECT_EQ(d->data_handle, 0);
#if UINTPTR_MAX > 0xFFFFFFFFu
    EXPECT_EQ(m.size(), 30u);
    EXPECT_EQ(d->data, 0u) << "the 32-bit field cannot hold the address";
    EXPECT_EQ(d->data64, uint64_t(reinterpret_cast<uintptr_t>(block)));
#else
    EXPECT_EQ(m.size(), 22u);
    EXPECT_EQ(d->data, uint32_t(reinterpret_cast<uintptr_t>(block)));
#endif
    // Length 0 sends nothing but uses a handle; handles wrap at 65536.
    EXPECT_EQ(capi_data_b3_req(q, 0, block), 0u);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(capi_next_data_handle(), 2u);
    for (int i = 0; i < 65534; ++i)
        capi_data_b3_req(q, 0, block);
    EXPECT_EQ(capi_next_data_handle(), 0u);
}

// "More data" (flags 2) only on a shared line with S10 bit 14 while the
// ring holds bytes beyond those in flight (the block being sent counts as
// in flight).
TEST_F(capi_fixture, data_b3_more_data_flag)
{
    const uint8_t block[4] = {1, 2, 3, 4};
    struct {
        uint8_t key;
        uint16_t s10;
        uint32_t count, inflight;
        uint16_t flags;
    } rows[] = {
        {1, 0x4000, 100, 4, 2}, {2, 0x4000, 100, 4, 2}, {1, 0x4000, 4, 4, 0},
        {0, 0x4000, 100, 4, 0}, {1, 0, 100, 4, 0},
    };
    port *q = p(2);
    q->ncci = 0x10101;
    for (const auto &r : rows) {
        sent.clear();
        q->line_share_key = r.key;
        q->sreg[10] = r.s10;
        q->tx_count = r.count;
        q->tx_inflight = r.inflight;
        ASSERT_EQ(capi_data_b3_req(q, 4, block), 0u);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(reinterpret_cast<const capi_data_b3_msg *>(sent[0].data())->flags, r.flags)
            << "key " << int(r.key) << " S10 " << r.s10 << " ring " << r.count << "/" << r.inflight;
    }
    q->line_share_key = 0;
    q->tx_count = q->tx_inflight = 0;
}

// The identification line and the &S4 string of a DSL line go to its
// adapter, never to CAPI; on ISDN they are DATA_B3_REQs whose confirmations
// free no window slot.
TEST_F(capi_fixture, own_blocks_of_a_dsl_line_never_reach_capi)
{
    port *q = p(1);
    q->ncci = 0x10201;
    for (uint8_t dsl : {0, 1}) {
        sent.clear();
        q->eth_line = dsl;
        q->eth_adapter = 0; // no adapter open: the frame is refused
        q->tx_blocks = 0;
        q->conf_skip = 0;
        inband_send_id(q, 0, 1);
        EXPECT_EQ(sent.size(), dsl ? 0u : 1u) << "in-band line, DSL " << int(dsl);
        EXPECT_EQ(q->tx_blocks, 1u);
        EXPECT_EQ(q->conf_skip, dsl ? 0 : 1);
        const uint8_t connect_string[] = "HELLO";
        EXPECT_EQ(port_send_data(q, connect_string, 5), !dsl);
        EXPECT_EQ(sent.size(), dsl ? 0u : 2u) << "&S4 string, DSL " << int(dsl);
    }
    q->eth_line = 0;
    q->conf_skip = 0;
}

// An offered CONNECT_B3 on a shared line: the owner keeps its NCCI even
// when no port of the line takes it.
TEST_F(capi_fixture, shared_line_owner_stores_the_offered_ncci)
{
    port *owner = p(0), *attached = p(1);
    for (port *q : {owner, attached}) {
        q->plci = 0x101;
        q->sreg[23] = 4;
        q->line_up = 1;
    }
    owner->line_share_key = 1;
    attached->line_share_key = 2;
    receive(msg(0x82, 0x82, 0x55, 0x10101, {0}));
    EXPECT_EQ(owner->ncci, 0x10101u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][5], 0x83) << "refused: no open port of the line";
    EXPECT_EQ(capi_get16(sent[0].data() + 12), 2);
    for (port *q : {owner, attached})
        q->line_share_key = 0, q->line_up = 0, q->plci = 0, q->ncci = 0;
}

TEST_F(capi_fixture, responses)
{
    struct {
        const char *name;
        uint32_t (*send)();
        bytes expect;
    } cases[] = {
        {"refuse with 0 sends 1", [] { return capi_connect_resp_refuse(0x55, 0x201, 0); },
         {17, 0, 0, 0, 0x02, 0x83, 0x55, 0, 0x01, 0x02, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"data answer", [] { return capi_data_b3_resp(0x66, 0x10101, 0x1234); },
         {14, 0, 0, 0, 0x86, 0x83, 0x66, 0, 0x01, 0x01, 0x01, 0, 0x34, 0x12}},
    };
    for (const auto &c : cases) {
        sent.clear();
        EXPECT_EQ(c.send(), 0u) << c.name;
        ASSERT_EQ(sent.size(), 1u) << c.name;
        bytes got = sent[0];
        got.resize(got[0]);
        bytes want = c.expect;
        want[0] = uint8_t(want.size());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(capi_fixture, too_long_connect_req_fails_and_shorter_adds_up)
{
    // Every field that AT input fills at its longest: the message does not
    // fit the send buffer, so the request fails and nothing is sent.
    port *q = p(0);
    q->sreg[114] = 0x011E; // channel allocation of 30 channels
    set_string(q, 16, std::string(128, 'u'));
    set_string(q, 10, std::string(30, '9'));
    set_string(q, 11, std::string(20, '8'));
    set_string(q, 12, std::string(20, '7'));
    set_string(q, 0, std::string(14, 'b'));
    set_string(q, 1, std::string(17, 'l'));
    set_string(q, 2, std::string(5, 'h'));
    q->sreg[100] = 7; // B1 with the longest configuration
    q->sreg[101] = 0;
    q->sreg[102] = 2;
    dial(q, "12345678901234567890123456789@");
    {
        log_testing::log_capture cap;
        EXPECT_EQ(capi_connect_req(q), capi_err_too_long);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(cap.has("CAPI message too long"));
    }
    // With fewer user-user bytes it fits, and its structures add up.
    set_string(q, 16, std::string(60, 'u'));
    ASSERT_EQ(capi_connect_req(q), 0u);
    ASSERT_EQ(sent.size(), 1u);
    const bytes &m = sent[0];
    EXPECT_LE(m.size(), capi_msg_max);
    EXPECT_EQ(size_t(m[0] | m[1] << 8), m.size());
    bytes par = params_of(m);
    capi_reader r(par.data(), par.size());
    r.u16();
    r.skip_structures(8);
    capi_span add = r.structure();
    EXPECT_FALSE(r.bad());
    EXPECT_EQ(r.left(), 0u);
    // Additional info: B channel information (channel allocation, 35 bytes),
    // keypad, user-user (discriminator and 60 bytes), facility.
    capi_reader ar(add.data, add.size);
    EXPECT_EQ(ar.structure().size, 35u);
    EXPECT_EQ(ar.structure().size, 0u);
    EXPECT_EQ(ar.structure().size, 61u);
    EXPECT_EQ(ar.structure().size, 0u);
    EXPECT_EQ(ar.left(), 0u);
}

TEST_F(capi_fixture, listen_masks)
{
    for (uint32_t i = 0; i < port_count; ++i) {
        p(i)->sreg[40] = 0;
        p(i)->sreg[107] = 0;
        p(i)->sreg[108] = 0;
    }
    p(1)->sreg[107] = 0x12;
    p(2)->sreg[108] = 0x4;
    p(3)->sreg[40] = 1;
    capi_listen_outstanding() = 0;
    capi_listen_all();
    ASSERT_EQ(sent.size(), 2u) << "one per controller";
    EXPECT_EQ(sent[0][8], 1);
    EXPECT_EQ(sent[1][8], 2);
    // Any-service mode at start: the CIP mask is 1.
    EXPECT_EQ(capi_get32(sent[0].data() + 16), 1u);
    EXPECT_EQ(capi_listen_outstanding(), 2u);
    capi_listen_state().any_service = false;
    sent.clear();
    capi_listen_all();
    EXPECT_EQ(capi_get32(sent[0].data() + 16), 0x40012u);
}

TEST_F(capi_fixture, listen_fallback_walks_four_steps)
{
    capi_listen_outstanding() = 0;
    uint32_t limits[] = {0xFFFFFBFF, 0xFFFFFBFF, 0xFF, 0x7F};
    bool any[] = {true, false, false, false};
    for (int step = 0; step < 4; ++step) {
        sent.clear();
        receive(msg(0x05, 0x81, 0, 1, {0x01, 0x20}));
        EXPECT_EQ(capi_listen_state().info_mask_limit, limits[step]) << step;
        EXPECT_EQ(capi_listen_state().any_service, any[step]) << step;
        EXPECT_FALSE(sent.empty()) << "listens again";
        capi_listen_outstanding() = 0;
    }
    sent.clear();
    receive(msg(0x05, 0x81, 0, 1, {0x01, 0x20}));
    EXPECT_TRUE(sent.empty()) << "no further step: ERROR on the port";
}

TEST_F(capi_fixture, confirmations_route_by_message_number)
{
    for (uint32_t i = 0; i < port_count; ++i)
        p(i)->call_state = 10;
    receive(msg(0x02, 0x81, 13, 0x201, {0, 0}));
    EXPECT_EQ(p(5)->plci, 0x201u);
    EXPECT_EQ(p(5)->call_state, 11u);
    // With four ports number 13 belongs to port 0.
    port_count = 4;
    receive(msg(0x02, 0x81, 13, 0x301, {0, 0}));
    EXPECT_EQ(p(0)->plci, 0x301u);
    port_count = 8;
}

TEST_F(capi_fixture, connect_conf_for_a_call_no_longer_wanted_clears_it)
{
    port *q = p(2);
    q->call_state = 0;
    receive(msg(0x02, 0x81, 2, 0x401, {0, 0}));
    ASSERT_FALSE(sent.empty());
    const bytes &m = sent.back();
    EXPECT_EQ(m[4], 0x04) << "DISCONNECT_REQ";
    EXPECT_EQ(m[5], 0x80);
    EXPECT_EQ(capi_get32(m.data() + 8), 0x401u);
    EXPECT_EQ(q->disc_cause, 14);
    // The far end's answer still comes: answered, no emergency stop; its
    // DISCONNECT_IND ends the PLCI.
    log_testing::log_capture cap;
    p(5)->call_active = 1; // another port's call stays up
    p(5)->plci = 0x501;
    receive(msg(0x03, 0x82, 40, 0x401, {0}));
    EXPECT_EQ(sent.back()[4], 0x03);
    EXPECT_EQ(sent.back()[5], 0x83);
    receive(msg(0x04, 0x82, 41, 0x401, {0x90, 0x34}));
    EXPECT_EQ(sent.back()[4], 0x04);
    EXPECT_EQ(sent.back()[5], 0x83);
    EXPECT_FALSE(cap.has("Emergency Stop"));
    EXPECT_EQ(p(5)->call_active, 1);
    // Afterwards the PLCI is unknown again.
    receive(msg(0x03, 0x82, 42, 0x401, {0}));
    EXPECT_TRUE(cap.has("Emergency Stop"));
}

TEST_F(capi_fixture, the_call_after_a_hold_gets_its_own_connect_timer)
{
    // COM1's call went on hold (S88 2 or more): its B3 connection ends and
    // the second call starts at once, before any tick of the data phase
    // could have reloaded the connect timer.
    port *q = p(0);
    q->call_active = 1;
    q->plci = 0x101;
    q->ncci = 0x10101;
    q->ncci_valid = 1;
    q->connected = 1;
    q->held = 1;
    q->call_state = 0;
    q->sreg[7] = 60;
    q->connect_timer = 0;
    dial(q, "5550100");
    receive(msg(0x84, 0x82, 7, 0x10101, {0, 0, 0}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()[4], 0x02) << "CONNECT_REQ";
    EXPECT_EQ(sent.back()[5], 0x80);
    EXPECT_EQ(q->call_state, 10u);
    EXPECT_EQ(q->plci_held, 0x101u);
    EXPECT_EQ(q->connect_timer, int32_t(60 * 19663 / 1080));
    // A tick before the far end answers does not end the new attempt.
    port_timer(1);
    EXPECT_EQ(q->call_state, 10u);
    EXPECT_NE(q->disc_cause, 6);
    EXPECT_EQ(q->clearing, 0u);
}

// A number element of a CONNECT_IND: its length, then the bytes given.
bytes element(const bytes &content)
{
    bytes e = {uint8_t(content.size())};
    e.insert(e.end(), content.begin(), content.end());
    return e;
}

bytes connect_ind_params(const bytes &called, const bytes &calling, const bytes &calling_sub)
{
    bytes m = {2, 0}; // CIP 2
    for (const bytes &e : {called, calling, bytes{}, calling_sub, bytes{}, bytes{}, bytes{}, bytes{}}) {
        bytes el = element(e);
        m.insert(m.end(), el.begin(), el.end());
    }
    return m;
}

// A far end's numbers and subaddress with bytes that would end a result
// line or forge a field of it: what the port keeps and shows, and what the
// monitor window lists for a call no port takes.
// The port that takes an offered call shows its peer as "none" until the
// connect (the name text of its shaping state, record 9), whatever its
// last call left there; that name is no settings section.
TEST_F(capi_fixture, an_offered_call_names_the_peer_none)
{
    port *q = p(0);
    const auto inspect = param_cfg.ppp_inspect;
    param_cfg.ppp_inspect = 1;
    ppp_port_create(q);
    ASSERT_NE(cts_of(q), nullptr);
    strcpy(cts_of(q)->section, "cts-isdn-bob");
    q->sreg[107] = 1;
    q->sreg[13] = 4095;
    receive(msg(0x02, 0x82, 0x77, 0x101, connect_ind_params({0x81, '1', '2'}, {0x81, '5', '5'}, {})));
    ASSERT_TRUE(q->call_active);
    wchar_t name[40] = {};
    EXPECT_TRUE(query_port_record(9, 0, name, sizeof name));
    EXPECT_STREQ(name, L"none");
    EXPECT_TRUE(cts_of(q)->name_only);
    port_reset(q);
    ppp_port_destroy(q);
    param_cfg.ppp_inspect = inspect;
}

// A call without LLC and HLC accepted under S76 1 takes its B protocol
// from the port's registers (the modem service's first), and its window
// and block size from S26 and S22 less the B3 header, whatever the last
// call (a DSL call's window of 32 blocks) left. Its bearer capability is
// judged all the same: a V.110 terminal is refused as an incompatible
// destination (7) while the controller has no V.110, and a packet-mode or
// V.120 peer bounds the block (128, 256 bytes) before the header comes off.
TEST_F(capi_fixture, a_call_taken_by_the_registers_gets_their_window)
{
    struct row {
        const char *what;
        uint8_t service;
        uint16_t b3;
        uint16_t want_b1, want_b2, want_b3;
        uint32_t want_block;
        bytes bc = {};
        uint8_t v110 = 1;
        uint16_t want_reject = 0;
    } const rows[] = {
        {"transparent B3", 0, 0, 0, 0, 0, 1000},
        {"B3 1 (T.90)", 0, 1, 0, 0, 1, 998},
        {"B3 2 (ISO 8208)", 0, 2, 0, 0, 2, 997},
        {"B3 3 (X.25 DCE)", 0, 3, 0, 0, 3, 997},
        // The modem service: B1 by the modem level, B2 and B3 by the
        // controller's profile (7, or 1 and 0); S102 3 is not asked for.
        {"the modem service", 7, 3, 7, 0, 0, 1000},
        {"speech, V.110 off", 0, 1, 0, 0, 1, 998, {0x80, 0x90, 0xA3}, 0},
        {"V.110 asynchronous, V.110 off", 0, 1, 0, 0, 1, 0, {0x88, 0x90, 0x21, 0xC8}, 0, 7},
        {"V.110 asynchronous, V.110 on", 0, 1, 0, 0, 1, 998, {0x88, 0x90, 0x21, 0xC8}},
        {"packet mode", 0, 1, 0, 0, 1, 126, {0x88, 0xC0}},
        {"V.120 rate adaption", 0, 1, 0, 0, 1, 254, {0x88, 0x90, 0xA8}},
    };
    const auto modem = param_cfg.modem_support;
    const auto v110 = param_cfg.v110_on;
    const auto v120 = param_cfg.v120_on;
    param_cfg.modem_support = 1;
    param_cfg.v120_on = 1;
    std::vector<uint8_t> tx(1000);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        param_cfg.v110_on = r.v110;
        port *q = p(0);
        q->sreg[107] = 1;
        q->sreg[13] = 4095;
        q->sreg[76] = 1;
        q->sreg[22] = 2048;
        q->sreg[26] = 5;
        q->sreg[100] = 0;
        q->sreg[101] = 0;
        q->sreg[102] = r.b3;
        q->service = r.service;
        q->tx_buf = tx.data();
        q->tx_size = uint32_t(tx.size());
        q->win_size = 32; // as a DSL call leaves it
        q->block_max = 1494;
        bytes par = {2, 0}; // CIP 2, the numbers, the BC, no LLC, no HLC
        for (const bytes &e : {bytes{0x81, '1', '2'}, bytes{0x81, '5', '5'}, bytes{}, bytes{}, r.bc, bytes{},
                               bytes{}, bytes{}}) {
            bytes el = element(e);
            par.insert(par.end(), el.begin(), el.end());
        }
        receive(msg(0x02, 0x82, 0x77, 0x101, par));
        ASSERT_TRUE(q->call_active);
        sent.clear();
        capi_accept_call(q);
        ASSERT_EQ(sent.size(), 1u);
        const bytes &resp = sent[0];
        ASSERT_EQ(resp[4], 0x02);
        ASSERT_EQ(resp[5], 0x83);
        EXPECT_EQ(capi_get16(resp.data() + 12), r.want_reject);
        if (!r.want_reject) {
            ASSERT_GE(resp.size(), 21u);
            const bool modem = r.service == 7;
            const uint16_t want_b2 = modem ? ((capi_profile_b_mask(2) >> 7) & 1 ? 7 : 1) : r.want_b2;
            const uint16_t want_b3 = modem ? ((capi_profile_b_mask(3) >> 7) & 1 ? 7 : 0) : r.want_b3;
            EXPECT_EQ(capi_get16(resp.data() + 15), r.want_b1);
            EXPECT_EQ(capi_get16(resp.data() + 17), want_b2);
            EXPECT_EQ(capi_get16(resp.data() + 19), want_b3);
            EXPECT_EQ(q->win_size, 5u);
            EXPECT_EQ(q->block_max, r.want_block) << "S22 at most the ring and the bearer, less the B3 header";
        }
        // The call's end leaves the port's own values, not the call's.
        q->win_size = 32;
        q->block_max = 1494;
        port_reset(q);
        EXPECT_EQ(q->win_size, 5u);
        EXPECT_EQ(q->block_max, 1000u);
        q->tx_buf = nullptr;
        q->tx_size = 0;
    }
    param_cfg.modem_support = modem;
    param_cfg.v110_on = v110;
    param_cfg.v120_on = v120;
}

// A DSL call's port holds no CAPI PLCI or NCCI: a message of the exchange
// for PLCI or NCCI 0 (the fields of the DSL call) reaches no port; the
// indications are answered as for no port.
TEST_F(capi_fixture, messages_of_capi_never_reach_a_dsl_call)
{
    port *q = p(2);
    q->call_active = 1;
    q->eth_line = 1;
    q->ncci_valid = 1;
    q->plci = 0;
    q->ncci = 0;
    log_testing::log_capture cap;
    receive(msg(0x84, 0x82, 21, 0, {0, 0, 0}));  // DISCONNECT_B3_IND of NCCI 0
    receive(msg(0x04, 0x82, 22, 0x10000, {0x90, 0x34})); // DISCONNECT_IND of PLCI 0
    EXPECT_EQ(q->call_active, 1) << "the DSL call goes on";
    EXPECT_EQ(q->disc_cause, 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][4], 0x84);
    EXPECT_EQ(sent[0][5], 0x83);
    EXPECT_EQ(sent[1][4], 0x04);
    EXPECT_EQ(sent[1][5], 0x83);
    EXPECT_TRUE(cap.has("Unknown PLCI/NCCI"));
    q->call_active = 0;
    q->eth_line = 0;
    q->ncci_valid = 0;
}

TEST_F(capi_fixture, hostile_caller_texts_reach_no_window_raw)
{
    const bytes forged = {'\r', '\n', 'C', 'O', 'N', 'N', 'E', 'C', 'T', ' ', '6', '4', '0', '0', '0', '\r', '\n'};
    auto with = [](bytes head, const bytes &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct row {
        const char *what;
        bytes called, calling, calling_sub;
        const char *caller_text, *called_text;
    } rows[] = {
        {"CR LF and a result in the calling number", {0x81, '1', '2'}, with({0x81, '5', '5'}, forged), {},
         "55..CONNECT 64000..", "12"},
        {"the same in the called number", with({0x81, '1', '2'}, forged), {0x81, '5', '5'}, {},
         "55", "12..CONNECT 64000.."},
        {"field delimiters of the ID line", {0x81, '1', '/', '2'}, {0x81, '5', '/', 'E', 'A', 'Z', '9', '"', '\''},
         {0xA0, 'x', '/', 'y'}, "5.EAZ9..@x.y", "1.2"},
        {"bytes above 126 and escape", {0x81, '1', 0x9B, 0xFF}, {0x81, 0x1B, '[', '2', 'J', 0x7F}, {},
         ".[2J.", "1.."},
    };
    param_cfg.monitor_level = 3;
    for (const row &r : rows) {
        port *q = p(0);
        q->sreg[107] = 1; // every service
        q->sreg[13] = 4095;
        q->eth_line = 1;   // the last call ran over DSL
        q->data_kind = 255;
        receive(msg(0x02, 0x82, 0x77, 0x101, connect_ind_params(r.called, r.calling, r.calling_sub)));
        ASSERT_TRUE(q->call_active) << r.what;
        EXPECT_EQ(q->eth_line, 0) << "an ISDN call";
        EXPECT_EQ(q->data_kind, 2u) << "the data path of the call's own CIP";
        EXPECT_STREQ(q->remote_text, r.caller_text) << r.what;
        EXPECT_STREQ(q->called_text, r.called_text) << r.what;
        // RING: the monitor window shows the caller.
        receive(msg(0x01, 0x81, uint16_t(sent.back()[6] | sent.back()[7] << 8), 0x101, {0, 0}));
        port_shown_values v;
        ASSERT_TRUE(port_values_read(0, v));
        EXPECT_STREQ(v.display[0], r.caller_text) << r.what;
        port_reset(q);
        // No port takes it: the recent-calls list of the windows.
        uint16_t masks[port_max] = {};
        for (uint32_t i = 0; i < port_count; ++i)
            masks[i] = p(i)->sreg[107], p(i)->sreg[107] = 0;
        receive(msg(0x02, 0x82, 0x78, 0x101, connect_ind_params(r.called, r.calling, r.calling_sub)));
        for (uint32_t i = 0; i < port_count; ++i)
            p(i)->sreg[107] = masks[i];
        recent_calls_list list = recent_calls(true);
        ASSERT_GT(list.count, 0u) << r.what;
        std::wstring entry = list.entries[0].substr(8);
        std::wstring want = str_widen(r.caller_text) + L" -> " + str_widen(r.called_text) + L", S=2";
        EXPECT_EQ(entry, want) << r.what;
    }
    param_cfg.monitor_level = 0;
    recent_calls_clear();
}

TEST_F(capi_fixture, indications_for_no_port_are_answered)
{
    struct {
        const char *name;
        bytes in;
        uint8_t answer_command;
        bool answered;
    } cases[] = {
        {"data", msg(0x86, 0x82, 7, 0x990101, {0, 0, 0, 0, 4, 0, 0x21, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x86, true},
        {"disconnect", msg(0x04, 0x82, 8, 0x0901, {0x90, 0x34}), 0x04, true},
        {"facility", msg(0x80, 0x82, 9, 0x0901, {3, 0, 0}), 0x80, true},
        {"info", msg(0x08, 0x82, 10, 0x0901, {0x18, 0, 1, 0x89}), 0x08, true},
        {"b3 active", msg(0x83, 0x82, 11, 0x990101, {0}), 0x83, true},
    };
    for (const auto &c : cases) {
        sent.clear();
        receive(c.in);
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u) << c.name;
        EXPECT_EQ(sent[0][4], c.answer_command) << c.name;
        EXPECT_EQ(sent[0][5], 0x83) << c.name;
        EXPECT_EQ(sent[0][6], c.in[6]) << c.name << ": the indication's number";
    }
    // The data answer carries the indication's handle.
    receive(cases[0].in);
    EXPECT_EQ(capi_get16(sent.back().data() + 12), 0x4321);
}

TEST_F(capi_fixture, call_level_message_for_no_port_stops_everything)
{
    log_testing::log_capture cap;
    p(4)->call_active = 1;
    p(4)->plci = 0x501;
    receive(msg(0x03, 0x82, 3, 0x0601, {0}));
    EXPECT_TRUE(cap.has("!mux_msg: unknown plci/ncci=601"));
    EXPECT_TRUE(cap.has("!STOP! - Emergency Stop"));
    EXPECT_EQ(p(4)->call_active, 0);
}

TEST_F(capi_fixture, info_ind_decoding)
{
    log_testing::log_capture cap;
    p(1)->call_active = 1;
    p(1)->plci = 0x101;
    // A lying element length: nothing is read beyond the message.
    receive(msg(0x08, 0x82, 1, 0x101, {0x74, 0x00, 40, 0x01, 0x02}));
    EXPECT_TRUE(cap.has("INFO 74"));
    EXPECT_TRUE(cap.has("Redirecting Number: \n"));
    // Octets that never set bit 8.
    receive(msg(0x08, 0x82, 2, 0x101, {0x74, 0x00, 3, 0x01, 0x02, 0x03}));
    EXPECT_EQ(cap.count("Redirecting Number: \n"), 2);
    // Date and time without seconds.
    receive(msg(0x08, 0x82, 3, 0x101, {0x29, 0x00, 5, 0x03, 0x0C, 0x0E, 0x0A, 0x1E}));
    EXPECT_TRUE(cap.has(": time 14.12.03-10:30\n"));
    // A charge with a 4-byte element counts, a 3-byte one only clears.
    receive(msg(0x08, 0x82, 4, 0x101, {0x00, 0x40, 4, 1, 0, 0, 0}));
    EXPECT_EQ(p(1)->charge_infos, 1u);
    receive(msg(0x08, 0x82, 5, 0x101, {0x00, 0x40, 3, 1, 0, 0}));
    EXPECT_EQ(p(1)->charge_infos, 1u);
    // A supplementary information for no call is read by its low byte.
    EXPECT_FALSE(cap.has("INFO 00\n"));
    receive(msg(0x08, 0x82, 6, 0x0901, {0x00, 0x40, 4, 1, 0, 0, 0}));
    EXPECT_TRUE(cap.has("INFO 00\n")) << cap.text();
    EXPECT_EQ(p(1)->charge_infos, 1u);
    // Every one is answered.
    EXPECT_EQ(sent.size(), 6u);
    net_clock_diff = 0;
    net_clock_known = 0;
}

TEST_F(capi_fixture, a_redirected_call_sets_status_bit_0_and_refreshes_the_monitor)
{
    static int refreshes;
    refreshes = 0;
    monitor_set_event_hook([] { ++refreshes; });
    global_status_word = 4;
    p(1)->call_active = 1;
    p(1)->plci = 0x101;
    // Another element changes neither.
    receive(msg(0x08, 0x82, 1, 0x101, {0x70, 0x00, 4, 0x81, '5', '5', '5'}));
    EXPECT_EQ(global_status_word, 4u);
    EXPECT_EQ(refreshes, 0);
    // The redirecting number: of a call (and of no call: INFO for address 0).
    receive(msg(0x08, 0x82, 2, 0x101, {0x74, 0x00, 5, 0x00, 0x80, '5', '5', '5'}));
    EXPECT_EQ(global_status_word, 5u) << "bit 0 joins what the tick set";
    EXPECT_EQ(refreshes, 1);
    global_status_word = 0;
    receive(msg(0x08, 0x82, 3, 0, {0x74, 0x00, 5, 0x00, 0x80, '5', '5', '5'}));
    EXPECT_EQ(global_status_word, 1u);
    EXPECT_EQ(refreshes, 2);
    // The next tick builds the word anew: no port has DCD (bits 0 and 1
    // follow the traffic that earlier cases may have left in the average).
    global_status_word = 0xFFFF;
    port_timer(1);
    EXPECT_EQ(global_status_word & ~3u, 0u);
    monitor_set_event_hook(nullptr);
}

TEST_F(capi_fixture, network_time_reaches_only_the_clock_layer)
{
    // The network says 14.12.2003 10:30, years before the machine's time.
    // (set the PC clock, limit in minutes, the layer refuses, the clock is
    // asked to be set, the set is reported as the last synchronisation)
    struct {
        bool set_clock;
        uint32_t limit;
        bool refuse;
        bool set;
        bool reported;
    } cases[] = {{false, 0, false, false, false},
                 {true, 0, false, true, true},
                 {true, 60, false, false, false},
                 {true, 0, true, true, false}};
    static int reports;
    port_event_hooks hooks;
    hooks.net_clock_set = [] { ++reports; };
    port_events_set(hooks);
    for (const auto &c : cases) {
        clock_recorder recorder;
        recorder.result = c.refuse ? FALSE : TRUE;
        clock_layer_scope scope(&recorder);
        param_cfg.set_clock = c.set_clock;
        param_cfg.clock_limit = c.limit;
        net_clock_diff = 0;
        net_clock_known = 0;
        reports = 0;
        p(1)->call_active = 1;
        p(1)->plci = 0x101;
        receive(msg(0x08, 0x82, 3, 0x101, {0x29, 0x00, 5, 0x03, 0x0C, 0x0E, 0x0A, 0x1E}));
        EXPECT_EQ(recorder.requests.size(), c.set ? 1u : 0u) << c.set_clock << " " << c.limit;
        if (c.set) {
            EXPECT_EQ(recorder.requests[0].time.wYear, 2003) << "the network's year";
        }
        EXPECT_EQ(reports, c.reported ? 1 : 0) << c.set_clock << " " << c.limit << " " << c.refuse;
        // Applied, the offset is used up; otherwise it stays known.
        EXPECT_EQ(net_clock_known, c.set ? 0u : 1u) << c.set_clock << " " << c.limit;
        EXPECT_LT(net_clock_diff, c.set ? 1 : 0);
    }
    port_events_set(port_event_hooks{});
    param_cfg.set_clock = 0;
    param_cfg.clock_limit = 0;
    net_clock_diff = 0;
    net_clock_known = 0;
}

TEST_F(capi_fixture, trace_lines_through_the_sender)
{
    log_testing::log_capture cap;
    log_mute_flags = 0;
    trace_flags = 0;
    capi_connect_resp_refuse(1, 0x101, 3);
    EXPECT_TRUE(cap.has("> CONNECT_RSP (03)\n")) << cap.text();
}

// The configuration block at start-up: the memory log's real size and the
// operating system with the name of its build.
TEST_F(capi_fixture, startup_configuration_block)
{
    log_testing::log_capture cap;
    log_mute_flags = 0;
    log_trace_setup(1, L"");
    log_startup_config(2, nullptr);
    std::string size = "Trace dump to memory, " + std::to_string(log_file_main.config().maximum) + " bytes\n";
    EXPECT_GT(log_file_main.config().maximum, 0u);
    EXPECT_TRUE(cap.has(size.c_str())) << cap.text();
    ASSERT_TRUE(os_info.valid);
    EXPECT_TRUE(cap.has((str_narrow(os_info.description) + "\n").c_str())) << cap.text();
    const wchar_t *known = os_info.is_nt ? os_name_nt(os_info.build) : os_name_9x(os_info.build);
    std::string build = "Build " + std::to_string(os_info.build) + " is known as '" + str_narrow(known) + "'\n";
    EXPECT_TRUE(cap.has(build.c_str())) << cap.text();
    log_trace_setup(0, L"");
}

} // namespace

namespace {

bytes tail_of(const bytes &m, size_t n)
{
    return m.size() >= n ? bytes(m.end() - long(n), m.end()) : m;
}

// A CONNECT_IND on controller 1 whose ATM part holds the AAL parameters
// given, a traffic descriptor, the bearer capability and the low-layer
// information of PPP in the TR 9577 form.
bytes atm_connect_ind(uint16_t number, uint32_t plci, const bytes &aal)
{
    bytes part{0};
    part.insert(part.end(), aal.begin(), aal.end());
    part.insert(part.end(), {8, 0x84, 0, 3, 0xE8, 0x85, 0, 3, 0xE8, 2, 0x83, 0x80, 0,
                             12, 0xA0, 0xD0, 0xC1, 0x6B, 207, 0, 0, 0, 0, 207, 0, 0});
    bytes params{2, 0};
    for (int i = 0; i < 9; ++i)
        params.push_back(0);
    params.push_back(uint8_t(part.size()));
    params.insert(params.end(), part.begin(), part.end());
    return capi_testing::capi_message(capi_connect, capi_ind, number, plci, params);
}

} // namespace

TEST_F(capi_fixture, atm_calls_carry_their_parts)
{
    param_cfg.broadband = 0x1F;
    param_cfg.atm_listen_extra = 1;
    for (uint32_t i = 0; i < port_count; ++i) {
        p(int(i))->xsreg[10] = 0x10011; // listening on, AAL 3/4 by the base mask, service word 1
        p(int(i))->sreg[107] = 4;       // CIP 2: AAL 5
        p(int(i))->sreg[108] = 0;
    }
    // LISTEN_REQ: CIP mask 0 and the ATM part, long form and short (-J$).
    capi_listen_all(nullptr);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(capi_get32(sent.back().data() + 16), 0u) << "the CIP mask gives way to the ATM mask";
    EXPECT_EQ(tail_of(sent.back(), 12), (bytes{11, 0, 4, 0x30, 0, 0, 0, 4, 1, 0, 0, 0}));
    param_cfg.atm_listen_extra = 0;
    capi_listen_all(nullptr);
    EXPECT_EQ(tail_of(sent.back(), 9), (bytes{8, 0x30, 0, 0, 0, 1, 0, 0, 0}));
    param_cfg.atm_listen_extra = 1;

    // CONNECT_REQ with B1 13: connection identifier mode 2 and the connect part.
    port *q = p(0);
    dial(q, "123");
    q->sreg[100] = 13;
    q->sreg[101] = 1;
    q->sreg[102] = 0;
    q->sreg[22] = 2048;
    q->sreg[29] = 0;
    q->xsreg[0] = 1000;
    q->xsreg[6] = 1 << 16 | 32;
    q->xsreg[8] = 0x10002;
    sent.clear();
    capi_connect_req(q);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(q->atm);
    bytes conn_id{12, 8, 4, 0, 1, 0, 1, 0, 32, 0, 0, 0, 0};
    bytes part{35, 0, 7, 5, 0x8C, 0x08, 0x00, 0x81, 0x08, 0x00, 10, 0x84, 0, 3, 0xE8, 0x85, 0, 3, 0xE8, 0xBF, 0,
               2, 0x83, 0x80, 0, 5, 0xA0, 0xD0, 0xC1, 0x70, 0xC0, 0, 2, 0, 0, 0};
    bytes want = conn_id;
    want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(tail_of(sent[0], want.size()), want);
    // CONNECT_ACTIVE_IND naming a smaller AAL maximum length shrinks the blocks.
    q->call_active = 1;
    q->plci = 0x101;
    q->call_state = 11;
    receive(msg(capi_connect_active, capi_ind, 0x55, 0x101,
                {0, 0, 0, 9, 0, 7, 5, 0x8C, 0x05, 0xDC, 0x81, 0x02, 0x00}));
    EXPECT_EQ(q->block_max, 512u);

    // An offered AAL 5 call: ALERT_REQ with the ATM part, CONNECT_RESP with
    // the B protocol of its ATM part and the AAL parameters.
    port *r = p(1);
    r->sreg[22] = 2048;
    sent.clear();
    receive(atm_connect_ind(0x66, 0x201 | 1, {7, 5, 0x8C, 0x23, 0xE4, 0x81, 0x05, 0xDC}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][4], capi_alert);
    EXPECT_EQ(params_of(sent[0]), (bytes{0, 2, 0, 0, 0}));
    ASSERT_TRUE(capi_call_offered(r));
    capi_accept_call(r);
    ASSERT_EQ(sent.size(), 2u);
    const bytes &resp = sent[1];
    EXPECT_EQ(resp[4], capi_connect);
    EXPECT_EQ(capi_get16(resp.data() + 15), 13u) << "B1 13 for AAL 5";
    EXPECT_EQ(capi_get16(resp.data() + 17), 1u) << "B2 1 by the low-layer information";
    EXPECT_EQ(capi_get16(resp.data() + 19), 0u);
    EXPECT_EQ(tail_of(resp, 13), (bytes{12, 7, 5, 0x8C, 0x05, 0xDC, 0x81, 0x05, 0xDC, 0, 0, 0, 0}));
    EXPECT_EQ(r->block_max, 1500u);
    EXPECT_EQ(r->atm_ppp_mode, 1u);

    // AAL 4 is in no port's listen value: refused with one more empty structure.
    sent.clear();
    receive(atm_connect_ind(0x77, 0x301, {1, 4}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][4], capi_connect);
    EXPECT_EQ(sent[0][5], capi_resp);
    EXPECT_EQ(sent[0].size(), 12u + 2 + 6);
    param_cfg.broadband = 0;
}

TEST_F(capi_fixture, a_data_b3_ind_cut_short_before_its_handle_gets_no_answer)
{
    // A DATA_B3_RESP answers the block the indication names; one that ends
    // before its handle names none, and an answer would free a block CAPI
    // never handed over (handle 0).
    port *q = p(0);
    q->call_active = 1;
    q->ncci_valid = 1;
    q->ncci = 0x10101;
    struct cut_case {
        const char *what;
        uint32_t address;
        size_t keep; // bytes of the message kept
        bool answered;
    } cases[] = {
        {"no port's NCCI, cut before the handle", 0x20202, 19, false},
        {"no port's NCCI, the handle there", 0x20202, 20, true},
        {"the port's NCCI, cut before the handle", 0x10101, 18, false},
        {"the port's NCCI, cut after the handle", 0x10101, 21, true},
    };
    for (const cut_case &c : cases) {
        // data (none), length 5, handle 0x1234, flags, 64-bit data
        bytes m = msg(0x86, 0x82, 0x77, c.address, {0, 0, 0, 0, 5, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        m.resize(c.keep);
        m[0] = uint8_t(c.keep);
        m[1] = 0;
        sent.clear();
        receive(m);
        size_t answers = 0;
        for (const bytes &s : sent)
            if (s[4] == 0x86 && s[5] == 0x83) {
                ++answers;
                EXPECT_EQ(capi_get16(s.data() + 12), 0x1234) << c.what;
            }
        EXPECT_EQ(answers, c.answered ? 1u : 0u) << c.what;
    }
}
