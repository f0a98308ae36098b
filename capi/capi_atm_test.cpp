// The ATM parameters of CAPI messages against bytes worked out by hand from
// the Q.2931 codings: the rate and CBR codes, each element, the message
// parts, and the readers of an offered call's ATM part on good and bad
// input.
#include "capi/capi_atm.h"
#include "capi/capi_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Each writer check runs a callback through `build`, which gives it a `capi_writer` over a stack
// buffer, requires that nothing overflowed and returns a copy of the bytes for comparison with a
// literal list. The reader checks go the other way: `with_len`, `part` and `connect_ind` nest
// length-prefixed elements into a whole message, which `capi_atm_find_part` searches before the
// parameter readers run on the span it returns. The tests share no state, so they can run in any
// order.
template <typename F>
bytes build(F f)
{
    uint8_t buf[capi_msg_max];
    capi_writer w(buf, sizeof buf);
    f(w);
    EXPECT_TRUE(w.ok());
    return bytes(w.data(), w.data() + w.size());
}

// A cell counts as 48 payload bytes, or 384 bits, and the slower direction decides: 500 * 384 =
// 192000. From 0xAAAAAA cells on the expected rate is all ones, although 0xAAAAAA * 384 =
// 4294967040 would still fit in 32 bits.
TEST(capi_atm, rate_and_cbr_codes)
{
    struct {
        uint32_t fwd, bwd, rate;
    } rates[] = {
        {1000, 0, 384000},            // backward 0 counts as forward
        {1000, 500, 192000},
        {0xAAAAA9, 0xAAAAA9, 0xAAAAA9u * 384},
        {0xAAAAAA, 0xAAAAAB, 0xFFFFFFFF},
    };
    for (const auto &c : rates)
        EXPECT_EQ(capi_atm_rate(c.fwd, c.bwd), c.rate) << c.fwd;

    // Code 0x40 takes its multiplier in units of 64 kbit/s and 0x41 in units of 8 kbit/s; the
    // other codes carry none, so 0 is expected. For 1000 cells, 46780 bytes/s is 374240 bit/s, or
    // 5.85 units of 64000, which rounds to 6. For 10 cells, 3736 bit/s rounds to zero units of
    // 8000.
    struct {
        uint32_t pcr;
        uint8_t code;
        uint16_t multiplier;
    } cbr[] = {
        {171, 1, 0},     // 7999 bytes/s: 64 kbit/s exactly
        {4126, 4, 0},    // 193014: 1544 kbit/s is nearer than 24 x 64 kbit/s
        {100, 0x41, 5},  // 4678: 5 x 8 kbit/s
        {1000, 0x40, 6}, // 46780: 6 x 64 kbit/s
        {10, 1, 0},      // 467: no multiple of 8 kbit/s, the nearest code
        {5473, 16, 0},   // 256026: 2048 kbit/s, 32 x 64 kbit/s is no nearer
    };
    for (const auto &c : cbr) {
        capi_atm_cbr r = capi_atm_cbr_rate(c.pcr);
        EXPECT_EQ(r.code, c.code) << c.pcr;
        EXPECT_EQ(r.multiplier, c.multiplier) << c.pcr;
    }
}

// The helper lambdas take the setup by value, but `s` itself keeps its fields from one check to
// the next until it is assigned afresh. Moving or removing a check can therefore change what later
// ones encode. The first byte of each expected list counts the bytes after it.
TEST(capi_atm, element_codings)
{
    auto aal = [](capi_atm_setup s) { return build([&](capi_writer &w) { capi_atm_aal_element(w, s); }); };
    capi_atm_setup s;
    s.b1 = 10; // subtype 255: no AAL-1 parameters
    EXPECT_EQ(aal(s), (bytes{1, 0}));
    s.b1 = 11;
    EXPECT_EQ(aal(s), (bytes{1, 2}));
    s = capi_atm_setup{};
    s.b1 = 10;
    s.aal1_subtype = 1;
    s.pcr_fwd = 171;
    // 0x15 is 16 + 4 + 1, and its three settings produce the octets 0x88, 0x89 and 0x8A. The last
    // of these carries `block_max`, 94.
    s.aal_options = 0x15; // clock recovery 1, error correction 1, structured
    s.partial_fill = 20;
    s.b2 = 1;
    s.block_max = 94;
    EXPECT_EQ(aal(s), (bytes{14, 1, 0x85, 1, 0x86, 1, 0x88, 1, 0x89, 1, 0x8A, 0, 94, 0x8B, 20}));
    s = capi_atm_setup{};
    s.b1 = 10;
    s.aal1_subtype = 2;
    s.pcr_fwd = 100;
    EXPECT_EQ(aal(s), (bytes{8, 1, 0x85, 2, 0x86, 0x41, 0x87, 0, 5}));
    s = capi_atm_setup{};
    s.b1 = 13;
    // 1500 + 3 = 1503, which is 0x05DF, written for both directions.
    s.b2 = 0; // 3 bytes of X.75
    s.block_max = 1500;
    EXPECT_EQ(aal(s), (bytes{7, 5, 0x8C, 0x05, 0xDF, 0x81, 0x05, 0xDF}));
    s.b1 = 12;
    // 2046 + 4 + (2046 & 3) = 2052, which is 0x0804.
    s.b2 = 13; // 4 and the low two bits of the length
    s.block_max = 2046;
    EXPECT_EQ(aal(s), (bytes{7, 3, 0x8C, 0x08, 0x04, 0x81, 0x08, 0x04}));
    // A `b1` outside the AAL cases gives an empty element, a lone zero length, so the elements
    // behind it keep their places.
    s.b1 = 9;
    EXPECT_EQ(aal(s), (bytes{0}));

    auto td = [](capi_atm_setup s) { return build([&](capi_writer &w) { capi_atm_traffic_element(w, s); }); };
    s = capi_atm_setup{};
    // With `pcr_bwd` left at 0 the forward rate is repeated under 0x85.
    s.pcr_fwd = 0x012345;
    EXPECT_EQ(td(s), (bytes{10, 0x84, 0x01, 0x23, 0x45, 0x85, 0x01, 0x23, 0x45, 0xBF, 0}));
    s.pcr_fwd = 1000;
    s.pcr_bwd = 500;
    s.capability = 0;
    s.further[0] = 0x10;
    s.further[1] = 0x20;
    EXPECT_EQ(td(s), (bytes{17, 0x84, 0, 3, 0xE8, 0x85, 0, 1, 0xF4, 0x92, 0, 0, 0x10, 0x93, 0, 0, 0x20, 0xBE}));
    s.further[0] = 0; // no minimum cell rates, best effort alone
    EXPECT_EQ(td(s), (bytes{9, 0x84, 0, 3, 0xE8, 0x85, 0, 1, 0xF4, 0xBE}));
    // The same four `further` values are used differently by capability: 9 writes all four and
    // ends in 0xBF, while 12 writes only the first two and has no closing octet. With class 1,
    // capability 12 leaves just the two peak rates.
    s.bearer_class = 16;
    s.capability = 9;
    s.further[0] = 1;
    s.further[1] = 2;
    s.further[2] = 3;
    s.further[3] = 4;
    EXPECT_EQ(td(s), (bytes{26, 0x84, 0, 3, 0xE8, 0x85, 0, 1, 0xF4, 0x90, 0, 0, 1, 0x91, 0, 0, 2, 0xB0, 0, 0, 3,
                            0xB1, 0, 0, 4, 0xBF, 0}));
    s.capability = 12;
    EXPECT_EQ(td(s), (bytes{16, 0x84, 0, 3, 0xE8, 0x85, 0, 1, 0xF4, 0x92, 0, 0, 1, 0x93, 0, 0, 2}));
    s.bearer_class = 1;
    EXPECT_EQ(td(s), (bytes{8, 0x84, 0, 3, 0xE8, 0x85, 0, 1, 0xF4}));

    auto bbc = [](capi_atm_setup s) { return build([&](capi_writer &w) { capi_atm_bearer_element(w, s); }); };
    s = capi_atm_setup{};
    EXPECT_EQ(bbc(s), (bytes{2, 0x83, 0x80}));
    s.bearer_class = 16;
    // 0x6A is 0x40 + 0x20 + 10. The capability needs an octet of its own, so the class octet 0x10
    // goes without the top bit that marks the last octet of a group, and 0x8A carries it.
    s.capability = 0x6A; // 10, susceptible to clipping, point-to-multipoint
    EXPECT_EQ(bbc(s), (bytes{3, 0x10, 0x8A, 0xA1}));

    auto lli = [](capi_atm_setup s) { return build([&](capi_writer &w) { capi_atm_lli_element(w, s); }); };
    s = capi_atm_setup{};
    s.b2 = 13;
    EXPECT_EQ(lli(s), (bytes{0})); // nothing to say
    s.b2 = 1;
    s.s75 = 2;
    EXPECT_EQ(lli(s), (bytes{4, 0xA0, 0xCC, 0x70, 0xC0}));
    s.s75 = 1; // PPP in the TR 9577 form
    EXPECT_EQ(lli(s), (bytes{12, 0xA0, 0xD0, 0xC1, 0x6B, 207, 0, 0, 0, 0, 207, 0, 0}));
    s = capi_atm_setup{};
    s.b3 = 2;
    s.s36 = 8;
    // Packet sizes are written as powers of two: 128 is 2^7, hence 7, and 96 below falls to 2^6,
    // hence 6. The last byte is the window from `s37`.
    s.s28 = 128;
    s.s37 = 7;
    EXPECT_EQ(lli(s), (bytes{6, 0xA0, 0xD1, 0x67, 0x20, 7, 7}));
    s.b3 = 3;
    s.s36 = 0;
    s.s28 = 96; // between 64 and 128: the lower
    s.s37 = 2;
    EXPECT_EQ(lli(s), (bytes{6, 0xA0, 0xD1, 0x66, 0x40, 6, 2}));
    s = capi_atm_setup{};
    s.b2 = 13;
    s.b3 = 1;
    EXPECT_EQ(lli(s), (bytes{4, 0xA0, 0xD0, 0xCD, 0xEA}));
    // With `b3` 0 the bytes in `l3` follow 0x6B unchanged, `l3_len` of them.
    s.b3 = 0;
    s.l3[0] = 1;
    s.l3[1] = 2;
    s.l3_len = 2;
    EXPECT_EQ(lli(s), (bytes{6, 0xA0, 0xD0, 0xCD, 0x6B, 1, 2}));

    auto qos = [](capi_atm_setup s) { return build([&](capi_writer &w) { capi_atm_qos_element(w, s); }); };
    s = capi_atm_setup{};
    EXPECT_EQ(qos(s), (bytes{0}));
    // The high byte, 1, and the low byte, 2, each land in a field of their own at the end of the
    // element.
    s.qos = 0x0102;
    EXPECT_EQ(qos(s), (bytes{6, 1, 0, 0, 3, 1, 2}));
}

TEST(capi_atm, message_parts)
{
    EXPECT_EQ(build([](capi_writer &w) { capi_atm_alert_part(w); }), (bytes{2, 0, 0, 0}));

    const uint8_t uu[2] = {0x41, 0x42};
    // The low half of `conn_id` is the mode: 1 and 2 are written, 0 and 3 refused. VPI and VCI go
    // out high byte first, unlike the little-endian integers of CAPI. In the row with user data,
    // the protocol byte 4 passed in the call is counted with the two data bytes, giving length 3.
    struct {
        uint32_t conn_id;
        uint16_t vpi, vci;
        size_t uu_len;
        bytes expect;
    } ids[] = {
        {0x10002, 1, 32, 0, {12, 8, 4, 0, 1, 0, 1, 0, 32, 0, 0, 0, 0}},
        {0x60001, 0x0102, 0x0304, 0, {12, 8, 5, 0, 5, 0x89, 1, 2, 3, 4, 0, 0, 0}},
        {0x00001, 0, 32, 0, {12, 8, 5, 0, 5, 0x80, 0, 0, 0, 32, 0, 0, 0}},
        {0x00002, 0, 5, 2, {15, 8, 4, 0, 0, 0, 0, 0, 5, 0, 0, 3, 4, 0x41, 0x42, 0}},
        {0x10000, 1, 1, 0, {}}, // mode 0
        {0x00003, 1, 1, 0, {}},
    };
    for (const auto &c : ids) {
        bool written = false;
        bytes b = build([&](capi_writer &w) { written = capi_atm_conn_id(w, c.conn_id, c.vpi, c.vci, uu, c.uu_len, 4); });
        // An empty `expect` stands for a refusal: the call must return false and also leave the
        // writer untouched.
        EXPECT_EQ(written, !c.expect.empty()) << c.conn_id;
        EXPECT_EQ(b, c.expect) << c.conn_id;
    }

    capi_atm_setup s;
    s.b1 = 13;
    s.b2 = 13;
    // 100 is a multiple of 4, so only 4 is added and both sizes read 104. The total of 30 is 1
    // leading byte, 8 for AAL, 11 for traffic, 3 for bearer and 7 closing bytes.
    s.block_max = 100;
    s.pcr_fwd = 1000;
    EXPECT_EQ(build([&](capi_writer &w) { capi_atm_connect_part(w, s); }),
              (bytes{30, 0, 7, 5, 0x8C, 0, 104, 0x81, 0, 104, 10, 0x84, 0, 3, 0xE8, 0x85, 0, 3, 0xE8, 0xBF, 0, 2,
                     0x83, 0x80, 0, 0, 0, 2, 0, 0, 0}));

    // The last argument decides whether each mask gets a length byte of its own: 1 + 5 + 5 = 11
    // with them, 4 + 4 = 8 without.
    EXPECT_EQ(build([](capi_writer &w) { capi_atm_listen_part(w, 0x20, 1, true); }),
              (bytes{11, 0, 4, 0x20, 0, 0, 0, 4, 1, 0, 0, 0}));
    EXPECT_EQ(build([](capi_writer &w) { capi_atm_listen_part(w, 0x20, 1, false); }),
              (bytes{8, 0x20, 0, 0, 0, 1, 0, 0, 0}));

    s = capi_atm_setup{};
    s.b1 = 13;
    s.b2 = 1;
    s.block_max = 1500;
    EXPECT_EQ(build([&](capi_writer &w) { capi_atm_resp_part(w, 5, s); }),
              (bytes{12, 7, 5, 0x8C, 0x05, 0xDC, 0x81, 0x05, 0xDC, 0, 0, 0, 0}));
    // With 1 in place of 5 nothing is written, not even a zero length byte.
    EXPECT_EQ(build([&](capi_writer &w) { capi_atm_resp_part(w, 1, s); }), bytes{});
}

// A CONNECT_IND: header, CIP, nine empty structures, then the ATM part.
bytes connect_ind(const bytes &atm_part)
{
    bytes m(12, 0);
    m[4] = capi_connect;
    m[5] = capi_ind;
    m.push_back(2);
    m.push_back(0);
    for (int i = 0; i < 9; ++i)
        m.push_back(0);
    // The length takes one byte, so a part must stay short. An empty `atm_part` turns into a lone
    // zero, the empty structure that the tests below rely on.
    m.push_back(uint8_t(atm_part.size()));
    m.insert(m.end(), atm_part.begin(), atm_part.end());
    // The total length goes in last because it is known only once the ATM part has been appended.
    capi_put16(m.data(), uint16_t(m.size()));
    return m;
}

bytes with_len(bytes content)
{
    // The size is taken before the insertion, so the length byte does not count itself.
    content.insert(content.begin(), uint8_t(content.size()));
    return content;
}

TEST(capi_atm, reading_an_offered_call)
{
    const bytes aal5 = with_len({5, 0x8C, 0x23, 0xE4, 0x81, 0x05, 0xDC});
    const bytes td = with_len({0x82, 0, 0, 100, 0x84, 0, 0, 200, 0x83, 0, 0, 50, 0x85, 0, 0, 50});
    const bytes bbc = with_len({0x83, 0x80});
    const bytes ppp_lli = with_len({0xA0, 0xD0, 0xC1, 0x6B, 207, 0, 0, 0, 0, 207, 0, 0});
    auto part = [](std::initializer_list<bytes> elems) {
        // The part opens with a zero byte ahead of the elements. Elements are found by position,
        // so the cases pass `{0}` for an empty fourth one to keep the LLI element fifth.
        bytes p{0};
        for (const bytes &e : elems)
            p.insert(p.end(), e.begin(), e.end());
        return p;
    };
    struct {
        const char *name;
        bytes msg;
        // -1 stands for AAL parameters that are absent here, and for a protocol the call leaves
        // undecided in `b2`, `b3` and `ppp_mode`.
        int aal_type;
        uint32_t maxlen, b1, rate;
        int b2, b3, ppp_mode;
    } cases[] = {
        {"AAL 5: the smaller backward size", connect_ind(part({aal5, td, bbc, {0}, ppp_lli})), 5, 1500, 13, 50 * 384,
         1, 0, 1},
        {"AAL 5, forward only", connect_ind(part({with_len({5, 0x8C, 0x05, 0xDC})})), 5, 1500, 13, 0, -1, -1, -1},
        {"AAL 1 with structured transfer",
         connect_ind(part({with_len({1, 0x85, 1, 0x86, 1, 0x8A, 0, 94}), td, bbc, {0}, with_len({0xA0, 0xCC})})), 1,
         94, 10, 50 * 384, 1, 0, 2},
        {"an unknown octet ends the scan", connect_ind(part({with_len({3, 0x8C, 0x05, 0xDC, 0x77, 0x81, 0, 16})})), 3,
         1500, 12, 0, -1, -1, -1},
        {"octets cut off", connect_ind(part({with_len({5, 0x8C, 0x05})})), 5, 0, 13, 0, -1, -1, -1},
        {"a type above 5", connect_ind(part({with_len({9})})), 5, 0, 13, 0, -1, -1, -1},
        {"X.25 over the connection",
         connect_ind(part({with_len({2}), with_len({0x84, 0xAA, 0xAA, 0xAA}), bbc, {0},
                           with_len({0xA0, 0xD1, 0x66, 0x40, 6, 2})})),
         2, 0, 11, 0xFFFFFFFF, 0, 3, -1},
        {"no AAL parameters", connect_ind(part({})), -1, 0, 13, 0, -1, -1, -1},
        {"a descriptor running past the part", connect_ind(part({aal5, {9, 0x84}})), 5, 1500, 13, 0, -1, -1, -1},
    };
    for (const auto &c : cases) {
        capi_atm_span p = capi_atm_find_part(c.msg.data(), c.msg.size());
        // A fatal check, because the readers below need a real span.
        ASSERT_NE(p.data, nullptr) << c.name;
        capi_atm_aal a = capi_atm_aal_params(p);
        EXPECT_EQ(a.present ? a.type : -1, c.aal_type) << c.name;
        EXPECT_EQ(a.maxlen, c.maxlen) << c.name;
        capi_atm_eval e = capi_atm_eval_part(p, 0, 0);
        EXPECT_EQ(e.b1, c.b1) << c.name;
        EXPECT_EQ(e.rate, c.rate) << c.name;
        EXPECT_EQ(e.b2, c.b2) << c.name;
        EXPECT_EQ(e.b3, c.b3) << c.name;
        EXPECT_EQ(e.ppp_mode, c.ppp_mode) << c.name;
    }
    // Without AAL parameters S100 stands when S76 is 1.
    bytes none = connect_ind(bytes{0});
    EXPECT_EQ(capi_atm_eval_part(capi_atm_find_part(none.data(), none.size()), 11, 1).b1, 11u);
    EXPECT_EQ(capi_atm_eval_part(capi_atm_find_part(none.data(), none.size()), 11, 0).b1, 13u);
    // The flag alone is not enough: 9 is not kept as 11 was, and the result falls back to 13.
    EXPECT_EQ(capi_atm_eval_part(capi_atm_find_part(none.data(), none.size()), 9, 1).b1, 13u);

    // No ATM part: an empty tenth structure, a missing one, a short message.
    bytes empty = connect_ind({});
    EXPECT_EQ(capi_atm_find_part(empty.data(), empty.size()).data, nullptr);
    // The message is now 23 bytes while its header still says 24, so the size argument has to be
    // the limit.
    empty.pop_back();
    EXPECT_EQ(capi_atm_find_part(empty.data(), empty.size()).data, nullptr);
    EXPECT_EQ(capi_atm_find_part(empty.data(), 14).data, nullptr);
    bytes cut = connect_ind(part({aal5}));
    // One missing byte makes the ATM part overrun the message, and the whole part is refused. An
    // element overrunning the part, as in the last case above, costs only that element and what
    // follows.
    EXPECT_EQ(capi_atm_find_part(cut.data(), cut.size() - 1).data, nullptr);

    // The block left for data within the AAL maximum length.
    struct {
        uint32_t block, maxlen, b2, left;
    } shrink[] = {
        {2048, 1500, 1, 1500}, {2048, 1500, 0, 1497}, {1000, 1500, 0, 1000}, {2048, 0, 0, 2048},
        {100, 2, 9, 100},      {2048, 1502, 13, 1496},
    };
    for (const auto &c : shrink)
        EXPECT_EQ(capi_atm_shrunk_block(c.block, c.maxlen, c.b2), c.left) << c.maxlen << " " << c.b2;

    // CONNECT_ACTIVE_IND: the ATM part after the three structures.
    bytes active(12, 0);
    active.insert(active.end(), {0, 0, 0});
    bytes atm = part({with_len({5, 0x8C, 0x05, 0xDC, 0x81, 0x02, 0x00})});
    bytes with = active;
    with.push_back(uint8_t(atm.size()));
    with.insert(with.end(), atm.begin(), atm.end());
    // 0x0200 is 512, the backward size, which is below the forward 1500.
    EXPECT_EQ(capi_atm_b3_maxlen(with.data(), with.size()), 512u);
    EXPECT_EQ(capi_atm_b3_maxlen(active.data(), active.size()), 0u);
    EXPECT_EQ(capi_atm_b3_maxlen(with.data(), with.size() - 2), 0u);
}

} // namespace
