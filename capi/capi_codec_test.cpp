// The pure CAPI code: the message codec (bounded writer and reader, number
// elements, the called-number split), the parameter element tables and
// octet reader, and the trace texts with the PAP password masking.
#include "capi/capi_codec.h"
#include "capi/capi_dispatch.h"
#include "capi/capi_elements.h"
#include "capi/capi_trace_text.h"
#include "capi/incall_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Copies what the writer has put down so far, so that a whole message can be compared with a byte
// list in one step. It does not ask whether the writer failed.
bytes written(const capi_writer &w)
{
    return bytes(w.data(), w.data() + w.size());
}

// Covers one message that fits and the two separate ways to fail: running out of buffer, and a
// structure too long for its single length byte.
TEST(capi_codec, writer_builds_header_and_fails_when_full)
{
    uint8_t buf[capi_msg_max];
    capi_writer w(buf, sizeof buf);
    w.header(capi_disconnect, capi_req, 0x1234, 0x10101);
    w.empty();
    ASSERT_TRUE(w.finish());
    // Twelve header bytes and one empty structure make the length 13. The message number 0x1234
    // appears as 34 12 and the address 0x10101 as 01 01 01 00, low byte first.
    EXPECT_EQ(written(w), (bytes{13, 0, 0, 0, 0x04, 0x80, 0x34, 0x12, 0x01, 0x01, 0x01, 0x00, 0x00}));

    // Too long for the buffer: the message fails, nothing beyond it is touched.
    uint8_t small[20];
    // The array is larger than the capacity given to the writer, and the fill value shows whether
    // a byte behind that capacity was changed.
    memset(small, 0xEE, sizeof small);
    capi_writer s(small, 16);
    // The header takes 12 of the 16 bytes and the structure's length byte one more, so three are
    // left for five content bytes and the copy is refused as a whole.
    s.header(capi_connect, capi_req, 0, 1);
    uint8_t five[5] = {1, 2, 3, 4, 5};
    s.structure(five, 5);
    EXPECT_FALSE(s.finish());
    EXPECT_EQ(small[16], 0xEE);

    // A structure content above 254 bytes would need the long form.
    uint8_t big[capi_msg_max];
    capi_writer l(big, sizeof big);
    l.header(capi_connect, capi_req, 0, 1);
    size_t at = l.open();
    // The buffer has room for all of this, 12 + 1 + 255 = 268 of 360 bytes, so the failure can
    // come from close alone.
    for (int i = 0; i < 255; ++i)
        l.u8(0);
    l.close(at);
    EXPECT_FALSE(l.finish());
}

// Each row starts with a structure's length byte. The lying long form claims 0x2710, that is 10000
// bytes, with one present; the cut one ends inside its 16-bit length. An empty message is bad as
// well, because even the length byte is missing, whereas a lone 0 is a valid empty structure.
TEST(capi_codec, reader_never_reads_past_the_message)
{
    struct {
        const char *name;
        bytes msg;
        size_t expect_size; // of the first structure from byte 0
        bool bad;
    } cases[] = {
        {"exact", {3, 'a', 'b', 'c'}, 3, false},
        {"empty", {0}, 0, false},
        {"claims more", {9, 'a', 'b'}, 0, true},
        {"long form", {0xFF, 2, 0, 'x', 'y'}, 2, false},
        {"long form lying", {0xFF, 0x10, 0x27, 'x'}, 0, true},
        {"long form cut", {0xFF, 2}, 0, true},
        {"nothing", {}, 0, true},
    };
    for (const auto &c : cases) {
        // An empty vector may return a null pointer here; the size of 0 keeps the reader from
        // following it.
        capi_reader r(c.msg.data(), c.msg.size());
        capi_span s = r.structure();
        EXPECT_EQ(s.size, c.expect_size) << c.name;
        EXPECT_EQ(r.bad(), c.bad) << c.name;
        // Once bad, every further read yields zero.
        if (c.bad) {
            // Bytes may still be left at this point, as in the "claims more" row, where two
            // remain. The flag has to block them, or the reader would go on in the middle of a
            // broken structure.
            EXPECT_EQ(r.u32(), 0u) << c.name;
            EXPECT_EQ(r.structure().size, 0u) << c.name;
        }
    }
    // The length word says 30 but the array holds 12 bytes. The same array is then changed to 11
    // and to 12, so the lower limit is tested on both sides.
    uint8_t hdr[12] = {30, 0, 0, 0, 0x86, 0x82, 0, 0, 1, 0, 0, 0};
    capi_msg_header h;
    EXPECT_FALSE(capi_read_header(hdr, sizeof hdr, h)) << "length word beyond the bytes present";
    hdr[0] = 11;
    EXPECT_FALSE(capi_read_header(hdr, sizeof hdr, h)) << "shorter than the header";
    hdr[0] = 12;
    EXPECT_TRUE(capi_read_header(hdr, sizeof hdr, h));
    // The info word would take bytes 12 and 13 of a 12-byte message; the answer is 0 and not a
    // read behind the array.
    EXPECT_EQ(capi_info_of(hdr, 12, 12), 0) << "info beyond the message";
}

// The type word selects between four forms: no digits give the single byte 0 whatever the type,
// 0x81 adds one octet, 0x8001 adds two with the low one first, and 0xFFFF adds none because the
// text brings its own. The leading length counts the type octets, so "12" with 0x8001 has length
// 4.
TEST(capi_codec, number_elements)
{
    struct {
        const char *digits;
        uint16_t type;
        bytes expect;
    } cases[] = {
        {"", 0x81, {0}},
        {"12", 0x81, {3, 0x81, '1', '2'}},
        {"12", 0x8001, {4, 0x01, 0x80, '1', '2'}},
        {"\x80\x31", 0xFFFF, {2, 0x80, '1'}},
    };
    for (const auto &c : cases) {
        uint8_t buf[64];
        capi_writer w(buf, sizeof buf);
        capi_number_element(w, c.digits, strlen(c.digits), c.type);
        EXPECT_EQ(written(w), c.expect) << c.digits;
    }
}

// Pairs that differ in one point show which rule wins. "1234@" with 2 loses its '@' and is then
// split by digits into 12 and 34, while "12@" with 2 stays whole because no number would be left.
// In "1234@56" with 3 the explicit '@' beats the digit count. In "1234@56@7" the first '@'
// separates and the second stays in the subaddress.
TEST(capi_codec, called_number_split)
{
    struct {
        const char *dialled;
        unsigned sub_digits;
        const char *number, *sub;
    } cases[] = {
        {"1234@56", 0, "1234", "56"},
        {"1234@", 0, "1234", ""},
        {"1234@", 2, "12", "34"},
        {"12@", 2, "12", ""},
        {"1234@56@7", 0, "1234", "56@7"},
        {"123456", 2, "1234", "56"},
        {"12", 2, "12", ""},
        {"1234@56", 3, "1234", "56"},
        {"1@123456789012345678901234", 0, "1", "12345678901234567890"},
    };
    for (const auto &c : cases) {
        capi_called_split s = capi_split_called(c.dialled, strlen(c.dialled), c.sub_digits);
        EXPECT_EQ(s.number, c.number) << c.dialled;
        EXPECT_EQ(s.subaddress, c.sub) << c.dialled;
    }
}

// C5 and E5 differ in the single bit 0x20 and expect 8 and 7 data bits. The value 0 expects rate 0
// but still 8 data bits.
TEST(capi_elements, user_rate)
{
    struct {
        uint8_t u;
        capi_rate expect;
    } cases[] = {
        {0xC5, {9600, 8, 0, 0}}, {0xE5, {9600, 7, 0, 0}}, {0xDF, {19200, 8, 1, 2}},
        {0x40, {38400, 8, 0, 0}}, {0x89, {56000, 8, 0, 0}}, {0x00, {0, 8, 0, 0}},
    };
    for (const auto &c : cases) {
        capi_rate r = capi_user_rate(c.u);
        // The cast makes a failure print the octet as a number; streamed as uint8_t it would come
        // out as a character.
        EXPECT_EQ(r.rate, c.expect.rate) << int(c.u);
        EXPECT_EQ(r.data_bits, c.expect.data_bits) << int(c.u);
        EXPECT_EQ(r.parity, c.expect.parity) << int(c.u);
        EXPECT_EQ(r.stop_bits, c.expect.stop_bits) << int(c.u);
    }
}

// Each row gives the two settings, the line type and the expected CIP and elements. The two rows
// for 7/0xB1 differ in line_64k alone, which changes the fourth LLC octet from 16 to 15.
TEST(capi_elements, service_elements)
{
    struct {
        unsigned s16, s17;
        bool line_64k;
        uint8_t cip;
        bytes bc, llc, hlc;
    } cases[] = {
        {16, 1, true, 27, {0x91, 0x90, 0xA5}, {}, {0x91, 0xE0}},
        {7, 0x40, true, 2, {0x88, 0x90}, {0x88, 0x90, 0x21, 0x4D, 0x00, 0xBB}, {}},
        {7, 0, true, 2, {0x88, 0x90}, {}, {}},
        {8, 4, true, 2, {0x88, 0x90}, {0x88, 0x90, 0x21, 0x8E, 0xC6, 0xE6}, {}},
        {3, 12, true, 2, {0x88, 0x90}, {0x88, 0x90, 0x21, 0x90}, {}},
        {4, 0, true, 18, {0x88, 0x90}, {0x88, 0x90, 0xA0, 0xD1, 0xE7}, {0x91, 0xA1}},
        {1, 9, true, 16, {}, {}, {}},   // no row: all empty
        {7, 0xB1, true, 2, {0x88, 0x90}, {0x88, 0x90, 0x28, 16, 0x80}, {}},
        {7, 0xB1, false, 2, {0x88, 0x90}, {0x88, 0x90, 0x28, 15, 0x80}, {}},
        {7, 0xA3, true, 2, {0x88, 0x90}, {0x88, 0x90, 0x21, 0x83}, {}},
    };
    for (const auto &c : cases) {
        capi_line_facts line;
        line.line_64k = c.line_64k;
        capi_service_elements e;
        capi_service_elements_of(c.s16, c.s17, line, e);
        std::string name = std::to_string(c.s16) + "/" + std::to_string(c.s17);
        // The CIP comes from a call of its own, apart from the elements: 1/9 expects CIP 16 even
        // though its three elements are empty.
        EXPECT_EQ(capi_cip_of(c.s16, c.s17), c.cip) << name;
        EXPECT_EQ(bytes(e.bc, e.bc + e.bc_len), c.bc) << name;
        EXPECT_EQ(bytes(e.llc, e.llc + e.llc_len), c.llc) << name;
        EXPECT_EQ(bytes(e.hlc, e.hlc + e.hlc_len), c.hlc) << name;
    }
    // Both are left without a value, so the call below has to set each of them.
    uint16_t s107, s108;
    capi_listen_masks_of(0x0003, s107, s108);
    // In bits, 0x272 is 1, 4, 5, 6 and 9, and 0x1C07 is 0, 1, 2, 10, 11 and 12.
    EXPECT_EQ(s107, 0x272);
    EXPECT_EQ(s108, 0x1C07);
}

// A group is an octet number and the index counts its extension octets; 255 means not present.
// 0x21 has its top bit clear, so 0x8F still belongs to octet 5, and the set top bit of 0x8F ends
// the group. An element that claims nine bytes but has two still yields octet 3a, since that byte
// is really there.
TEST(capi_elements, octet_reader)
{
    // BC 88 90 21 8F: octet 3 = 88, octet 4 = 90, octet 5 = 21, 5a = 8F.
    const bytes bc = {4, 0x88, 0x90, 0x21, 0x8F};
    struct {
        bytes elem;
        size_t avail; // 0: the whole vector
        unsigned group, index;
        uint8_t expect;
    } cases[] = {
        {bc, 0, 3, 0, 0x88}, {bc, 0, 4, 0, 0x90}, {bc, 0, 5, 0, 0x21}, {bc, 0, 5, 1, 0x8F},
        {bc, 0, 5, 2, 255},  {bc, 0, 6, 0, 255},  {bc, 3, 5, 0, 255}, // fewer bytes present than claimed
        {{0}, 0, 3, 0, 255}, {{}, 0, 3, 0, 255},  {{9, 0x01, 0x02}, 0, 3, 1, 0x02},
    };
    for (const auto &c : cases) {
        // An avail of 3 hands over the length byte, 88 and 90 of the four-octet element, so octet
        // 5 is claimed but absent.
        size_t n = c.avail ? c.avail : c.elem.size();
        // An empty vector is passed as a plain null pointer, which must also give 255.
        EXPECT_EQ(capi_elem_octet(c.elem.empty() ? nullptr : c.elem.data(), n, c.group, c.index), c.expect)
            << c.group << "." << c.index;
    }
}

TEST(capi_trace_text, names_and_lines)
{
    // An unknown command or subcommand keeps its hex value in the name, so the trace still shows
    // what arrived.
    EXPECT_EQ(capi_message_name(0x42, 0x80), "?=42_REQ");
    EXPECT_EQ(capi_message_name(capi_connect_b3_active, capi_ind), "CONNECT_B3_ACT_IND");
    EXPECT_EQ(capi_message_name(capi_alert, 7), "ALERT_?=7");

    struct {
        const char *name;
        bool sent, with_data;
        bytes msg;
        const char *line;
    } cases[] = {
        {"reject", true, false, {15, 0, 1, 0, 0x02, 0x83, 5, 0, 1, 1, 0, 0, 3, 0, 0}, "> CONNECT_RSP (03)\n"},
        {"reason", false, false, {14, 0, 1, 0, 0x04, 0x82, 5, 0, 1, 1, 0, 0, 0x90, 0x34}, "< DISCONNECT_IND = 3490\n"},
        {"data hidden", false, false, {22, 0, 1, 0, 0x86, 0x82, 5, 0, 1, 1, 1, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0}, ""},
        {"data shown", false, true, {22, 0, 1, 0, 0x86, 0x82, 5, 0, 1, 1, 1, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0},
         "< DATA_B3_IND (100)\n"},
        {"data error", false, false, {16, 0, 1, 0, 0x86, 0x81, 5, 0, 1, 1, 1, 0, 7, 0, 1, 0x30}, "< DATA_B3_CNF = 3001\n"},
        {"sent info kept quiet", true, false, {14, 0, 1, 0, 0x04, 0x82, 5, 0, 1, 1, 0, 0, 0x90, 0x34},
         "> DISCONNECT_IND\n"},
        {"length lies", false, true, {40, 0, 1, 0, 0x04, 0x82, 5, 0, 1, 1, 0, 0}, ""},
    };
    // Several rows share their bytes and differ in one argument. The DISCONNECT_IND shows its
    // reason, 90 34 read as 3490, when received but not when sent, and the data block of length
    // 100 gives a line only with with_data set. A DATA_B3_CONF has its handle at byte 12, so the
    // info word 3001 stands at byte 14. A length word of 40 over 12 bytes gives no line.
    for (const auto &c : cases)
        EXPECT_EQ(capi_trace_line(c.sent, c.msg.data(), c.msg.size(), c.with_data), c.line) << c.name;
}

TEST(capi_trace_text, dumps)
{
    // Each byte equals its own offset, so the expected text shows at once where a line breaks:
    // after 28 bytes, in groups of four, with 1c and 1d on the second line.
    bytes m(30);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = uint8_t(i);
    EXPECT_EQ(capi_dump_text(m.data(), m.size()),
              "   00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b\n   1c1d\n");
    // Ten bytes reach past the eighth, where a dash replaces the space. 0x01 and 0xFF are not
    // printable and appear as dots in the text column.
    const uint8_t d[] = {'A', 'B', 0x01, 0xFF, 'x', 'y', 'z', '0', '1', '2'};
    EXPECT_EQ(hex_dump_text(d, sizeof d, ": ", "  "),
              ": 41 42 01 ff 78 79 7a 30-31 32                    AB..xyz012\n");
}

// The password must be hidden in each framing a request can arrive in, while the user name stays
// readable and the length unchanged. A mask that starts or ends at the wrong byte would put part
// of the password into the trace.
TEST(capi_trace_text, pap_password_masked)
{
    // PAP Authenticate-Request: user "bob", password "secret".
    const bytes pap = {0xC0, 0x23, 0x01, 0x07, 0x00, 0x0E, 3, 'b', 'o', 'b', 6, 's', 'e', 'c', 'r', 'e', 't'};
    // head is taken by value, so the append works on a copy and the caller's bytes stay as they
    // were.
    auto with = [](bytes head, const bytes &body) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    };
    struct {
        const char *name;
        bytes data;
    } cases[] = {
        {"plain", pap},
        {"address and control", with({0xFF, 0x03}, pap)},
        {"cut short", bytes(pap.begin(), pap.end() - 2)},
    };
    for (const auto &c : cases) {
        bytes out = pap_masked(c.data.data(), c.data.size());
        std::string text(out.begin(), out.end());
        // Looks for the first three letters and not the whole word, so a partly masked password
        // fails too. In the row that is cut short, four of the six claimed bytes are present and
        // still have to be hidden.
        EXPECT_EQ(text.find("sec"), std::string::npos) << c.name;
        EXPECT_NE(text.find("bob"), std::string::npos) << c.name;
        EXPECT_EQ(out.size(), c.data.size()) << c.name;
    }
    // Async HDLC: 7E FF 7D 23 C0 23 7D 21 ... with the password byte 0x01 escaped.
    bytes framed = {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x23, 0x7D, 0x21, 0x07, 0x7D, 0x20, 0x0B,
                    0x7D, 0x23, 'b', 'o', 'b', 0x7D, 0x22, 'p', 0x7D, 0x21, 0x7E};
    // The escape pair 7D 22 at bytes 17 and 18 is the password length 2, so the password is the p
    // at byte 19 and the escaped 01 at bytes 20 and 21.
    bytes out = pap_masked(framed.data(), framed.size());
    EXPECT_EQ(out[19], '*');
    EXPECT_EQ(out[20], '*');
    // Both bytes of the pair are masked; the second one left visible would give the password byte
    // away.
    EXPECT_EQ(out[21], '*');
    EXPECT_EQ(out[14], 'b');
    // Synchronous HDLC (a B channel's HDLC framing) escapes nothing: 0x7D and
    // 0x7E in a request are its own bytes. Read as async HDLC, the "}b" of
    // the peer id would be one escaped byte and the password would start a
    // byte late, its first character shown.
    struct {
        const char *name;
        uint8_t ident;
        bytes peer, password;
    } sync_cases[] = {
        {"flag and escape bytes in the password", 7, {'b', 'o', 'b'}, {'}', 'p', '~', 'w', '}', 'd'}},
        {"escape byte in the peer id", 7, {'b', '}', 'b'}, {'s', '~', 'c', 'r', 'e', 't'}},
        {"flag byte as the identifier", 0x7E, {'b', '}', 'b'}, {'s', 'e', 'c', 'r', 'e', 't'}},
    };
    for (const auto &c : sync_cases) {
        SCOPED_TRACE(c.name);
        // Builds the request body as two counted strings, the peer id and then the password, with
        // the password last.
        bytes body = {uint8_t(c.peer.size())};
        body.insert(body.end(), c.peer.begin(), c.peer.end());
        body.push_back(uint8_t(c.password.size()));
        body.insert(body.end(), c.password.begin(), c.password.end());
        // The length field covers its own four-byte head and the body: a peer id of 3 and a
        // password of 6 give 4 + 1 + 3 + 1 + 6 = 15.
        bytes frame = with({0xFF, 0x03, 0xC0, 0x23, 0x01, c.ident, 0x00, uint8_t(4 + body.size())}, body);
        bytes want = frame;
        // The password ends the frame, so the expected result is the same frame with that many
        // trailing bytes replaced. Comparing whole frames also proves that the peer id and both
        // length bytes are unchanged.
        std::fill(want.end() - std::ptrdiff_t(c.password.size()), want.end(), uint8_t('*'));
        EXPECT_EQ(pap_masked(frame.data(), frame.size()), want);
    }
    // An LCP frame is left alone.
    const bytes lcp = {0xC0, 0x21, 0x01, 0x01, 0x00, 0x08, 1, 4, 5, 0xDC};
    EXPECT_EQ(pap_masked(lcp.data(), lcp.size()), lcp);
}

// These readers get an element's content without its length byte, so the first byte is already a
// type or date octet.
TEST(capi_info_elements, readers_stay_inside)
{
    // A redirecting number whose octets never set bit 8: nothing is shown.
    const uint8_t never[] = {0x01, 0x02, 0x03, '1', '2'};
    EXPECT_EQ(capi_redirecting_text(never, sizeof never), "");
    const uint8_t redirect[] = {0x01, 0x80, 0x8F, '5', '6'};
    EXPECT_EQ(capi_redirecting_text(redirect, sizeof redirect), "56");
    const uint8_t redirect2[] = {0x81, '7', '8'};
    EXPECT_EQ(capi_redirecting_text(redirect2, sizeof redirect2), "78");
    EXPECT_EQ(capi_redirecting_text(nullptr, 0), "");
    const uint8_t called[] = {0x81, '1', '2'};
    EXPECT_EQ(capi_called_party_text(called, sizeof called), "12");
    // A size of 1 leaves the type octet alone, and no digits means an empty text.
    EXPECT_EQ(capi_called_party_text(called, 1), "");

    // The octets run year, month, day, hour, minute, so 03 0C 0E 0A 1E is 14 December of year 3,
    // 10:30. The seconds are optional, as has_second shows, but with four bytes the minute is
    // missing and the call must refuse.
    const uint8_t dt[] = {0x03, 0x0C, 0x0E, 0x0A, 0x1E};
    capi_net_time t;
    ASSERT_TRUE(capi_date_time(dt, sizeof dt, t));
    EXPECT_EQ(t.day, 14u);
    EXPECT_EQ(t.month, 12u);
    EXPECT_EQ(t.year, 3u);
    EXPECT_EQ(t.hour, 10u);
    EXPECT_EQ(t.minute, 30u);
    EXPECT_FALSE(t.has_second);
    EXPECT_FALSE(capi_date_time(dt, 4, t));

    EXPECT_EQ(capi_channel_id_text(0x89), "Channel identification: Basic rate, channel type: B, B1 channel\n");
    // A4 has the bits 0x20 and 0x04 set, shown as primary rate and channel type D; 89 has both
    // clear, and its low bits 01 name B1.
    EXPECT_EQ(capi_channel_id_text(0xA4), "Channel identification: Primary rate, channel type: D, other channel\n");
}

// The elements are given without their length byte. With a BC present the result comes from the BC
// and HLC; without one the received CIP is used.
TEST(incall_text, own_cip_of_the_bearer)
{
    struct row {
        uint16_t cip;
        bytes bc, hlc;
        uint8_t want;
    } rows[] = {
        {0, {}, {}, 1},                              // no BC: received CIP, 0 gives 1
        {4, {}, {}, 4},
        {0, {0x88, 0x90}, {}, 2},                    // unrestricted digital
        {0, {0x80, 0x90, 0xA3}, {0x91, 0x81}, 16},   // speech with telephony HLC
        {0, {0x90, 0x90, 0xA3}, {0x91, 0x84}, 17},   // 3.1 kHz audio, fax group 2/3 HLC
        {0, {0xA8, 0x90}, {}, 2},                    // coding standard not ITU
        {0, {0x99, 0x90}, {}, 2},                    // capability 25
        {0, {0x88, 0xC0}, {}, 7},                    // packet mode
        {0, {0x91, 0x90, 0xA5}, {}, 9},              // 7 kHz audio, G.722
        {0, {0x88, 0x90, 0x21, 0x8F}, {}, 8},        // V.110 at 56 kbit/s
        {0, {0x88, 0x90}, {0x91, 0xA1}, 18},         // unrestricted digital, HLC 0x21
        {0, {0x89, 0x90}, {}, 3},                    // restricted digital
        {0, {0x88}, {0x91}, 2},                      // a short HLC matches nothing
    };
    // Rows without an element pass length 0, possibly with a null pointer, which the function has
    // to accept.
    for (const row &r : rows)
        EXPECT_EQ(incall_cip_map(r.cip, r.bc.data(), r.bc.size(), r.hlc.data(), r.hlc.size()), r.want)
            << int(r.want);
}

// The number starts with its type octet, followed by a second octet when the first has its top bit
// clear. With no digits at all, the CIP decides between "unknown" and "secret". Control characters
// and separators sent by the far end are expected as dots within the number.
TEST(incall_text, caller_texts)
{
    struct row {
        bytes number, sub;
        bool national;
        uint8_t cip;
        const char *want;
    } rows[] = {
        {{0x21, 0x83, '3', '0', '1', '2', '3', '4'}, {}, true, 2, "0301234"},          // national, network provided
        {{0xA1, '0', '3', '0', '1'}, {}, true, 2, "0301"},                             // already 0
        {{0xA1, '3', '0', '1'}, {}, false, 2, "301"},                                  // switch off
        {{0x81, '1', '2', '3', '4'}, {0xA0, '5', '6'}, true, 2, "1234@56"},
        {{0x81, '1', '2', '3', '4'}, {0x80, '5', '6'}, true, 2, "1234"},               // other subaddress type
        {{0x01, 0xA0, '7', '7'}, {}, true, 2, "77R?"},                                 // restricted, not screened
        {{0x01, 0x81, '7', '7'}, {}, true, 2, "77"},                                   // verified
        {{0x01, 0x82, '7', '7'}, {}, true, 2, "77?"},                                  // failed screening
        {{}, {}, true, 1, "unknown"},
        {{}, {}, true, 2, "secret"},
        {{0x81, '1', 0, 0}, {}, true, 4, "1"},                                         // trailing zero bytes
        {{0x81}, {}, true, 4, "unknown"},
        {{0x81, '1', '2'}, {0xA0, 'a', '\r', ',', '\n', 0x80, 'b'}, true, 2, "12@a,b"}, // printable bytes only
        // A far end's number cannot end the RING line or forge a field of it.
        {{0x81, '1', '\r', '\n', 'C', 'O', 'N', 'N', 'E', 'C', 'T', ' ', '6', '4', '0', '0', '0', '\r', '\n'},
         {}, true, 2, "1..CONNECT 64000.."},
        {{0x81, '1', '/', 'E', 'A', 'Z', '9'}, {0xA0, '/', '"', '\''}, true, 2, "1.EAZ9@..."},
        {{0x81, 0x7F, 0xFF, '5', 0x1B}, {}, true, 2, "..5."},
    };
    for (const row &r : rows)
        EXPECT_EQ(incall_caller_text(r.number.data(), r.number.size(), r.sub.data(), r.sub.size(), r.national, r.cip),
                  r.want);
    // International numbers get "00" with the switch on.
    bytes intl = {0x11, 0x80, '4', '9', '3', '0', '1', '2', '3', '4'};
    // Here the prefix "00" comes before 49301234, and the second octet 0x80 adds the question mark
    // at the end.
    EXPECT_EQ(incall_caller_text(intl.data(), intl.size(), nullptr, 0, true, 2), "0049301234?");

    // A long subaddress stops at the 58th position; the text stays bounded.
    bytes number = {0x81};
    // Both parts are far longer than the result may be, so each has to be cut.
    for (int i = 0; i < 40; ++i)
        number.push_back('1');
    bytes sub = {0xA0};
    for (int i = 0; i < 250; ++i)
        sub.push_back('s');
    std::string t = incall_caller_text(number.data(), number.size(), sub.data(), sub.size(), true, 2);
    EXPECT_EQ(t.size(), 58u);
    // The number is cut as well: 27 digits and the '@' fill 28 places, which leaves 30 of the 58
    // for the subaddress.
    EXPECT_EQ(t.substr(0, 28), std::string(27, '1') + "@");
}

// Covers the called number, the comparison of its last digits and the subaddress. Each reader
// skips a leading type octet first, and a number that consists of that octet alone gives an empty
// text.
TEST(incall_text, called_digits_and_tails)
{
    bytes called = {0x81, '9', '9', '9', '1', '2', '3'};
    EXPECT_EQ(incall_called_digits(called.data(), called.size()), "999123");
    EXPECT_EQ(incall_called_digits(called.data(), 1), "");
    // One type octet and 39 digits go in, and the result is limited to 30.
    bytes longer(40, '5');
    longer[0] = 0x81;
    EXPECT_EQ(incall_called_digits(longer.data(), longer.size()).size(), 30u);
    bytes hostile = {0x81, '1', '\r', '\n', 'O', 'K', '/', 0x9B};
    EXPECT_EQ(incall_called_digits(hostile.data(), hostile.size()), "1..OK..");
    EXPECT_TRUE(incall_ends_with("999123", "123", 3));
    // The number is shorter than the ending; the answer must be false without reading in front of
    // its first digit.
    EXPECT_FALSE(incall_ends_with("23", "123", 3));
    // An empty ending matches nothing, although by plain string logic it would match every number.
    EXPECT_FALSE(incall_ends_with("123", "", 0));
    bytes sub = {0xA0, 'x', 'y'};
    EXPECT_EQ(incall_subaddress_bytes(sub.data(), sub.size()), "xy");
    // The content stays the same and just the type octet changes, so the empty result is due to
    // the type alone.
    sub[0] = 0x80;
    EXPECT_EQ(incall_subaddress_bytes(sub.data(), sub.size()), "");
}

} // namespace
