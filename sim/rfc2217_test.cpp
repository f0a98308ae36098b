// The RFC 2217 server codec on byte sequences that real clients and bad
// clients send, split at awkward places.
#include "sim/rfc2217.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace telnet;
using action = rfc2217_server::action;

// Bytes are pushed one at a time, so a zero stays in the string as data instead of ending it. The
// cast keeps the bit pattern: 255 becomes the same char as "\xff".
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(char(b));
    return s;
}

// Feeds everything (with unlimited room), collecting data, replies and actions.
struct fed {
    std::string data, replies;
    std::vector<action> actions;
};
// Calls feed again until a piece is used up, because feed can return early: a control-line action
// stops it with bytes still unread. The server is passed by reference and keeps its state between
// calls, so a piece may end in the middle of a command.
fed feed_all(rfc2217_server &srv, const std::string &in, size_t piece = 1 << 20)
{
    fed f;
    uint8_t buf[4096];
    for (size_t at = 0; at < in.size();) {
        size_t n = std::min(piece, in.size() - at);
        size_t used = 0;
        while (used < n) {
            auto r = srv.feed(reinterpret_cast<const uint8_t *>(in.data()) + at + used, n - used, buf,
                              sizeof buf, f.replies);
            f.data.append(reinterpret_cast<char *>(buf), r.produced);
            used += r.consumed;
            if (r.act != action::none)
                f.actions.push_back(r.act);
            // A call that consumes nothing would be repeated with the same arguments without end,
            // so the inner loop stops here.
            if (!r.consumed)
                break;
        }
        at += n;
    }
    return f;
}
} // namespace

TEST(Rfc2217, OpeningNegotiationAndIacInDataSplitAnywhere)
{
    rfc2217_server srv;
    std::string out;
    srv.start(out);
    EXPECT_EQ(out, bytes({iac, do_, opt_com_port, iac, will, opt_binary, iac, do_, opt_binary}));
    EXPECT_FALSE(srv.client_rfc2217());

    std::string in = bytes({iac, will, opt_com_port, iac, do_, opt_binary, iac, will, opt_binary}) +
                     "a" + bytes({iac, iac}) + "b" + bytes({iac, iac, iac, iac}) + "\r\n";
    // Each split size gets its own server, since agreed options stay with a server. In pieces of
    // 1, an IAC and its partner arrive in separate calls, so the codec has to carry the half-read
    // pair over.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), in.size()}) {
        rfc2217_server s;
        std::string o;
        s.start(o);
        fed f = feed_all(s, in, piece);
        // The literal is broken after \xff because "b" is a hex digit and would otherwise be read
        // as part of the escape.
        EXPECT_EQ(f.data, "a\xff" "b\xff\xff\r\n") << "piece " << piece;
        EXPECT_EQ(f.replies, "") << "agreement to our own requests needs no answer";
        EXPECT_TRUE(s.client_rfc2217());
        EXPECT_TRUE(s.client_binary());
    }
}

TEST(Rfc2217, ComPortCommandAfterOurRequestIsTheClientsAgreement)
{
    // The client saw our DO before it sent its own WILL and took it for the
    // answer: its first COM port command shows it has the option on.
    const std::string set_baud = bytes({iac, sb, 44, 1, 0, 0, 0x25, 0x80, iac, se});
    rfc2217_server srv;
    std::string out;
    srv.start(out);
    fed f = feed_all(srv, bytes({iac, do_, opt_binary, iac, will, opt_binary}) + set_baud);
    EXPECT_TRUE(srv.client_rfc2217());
    // An acknowledgement carries the request's code plus 100, so set baud rate, 1, comes back as
    // 101. The rate is sent high byte first: 0x2580 is 9600.
    EXPECT_EQ(f.replies, bytes({iac, sb, 44, 101, 0, 0, 0x25, 0x80, iac, se}));
    // Without our request first, a command is no agreement.
    rfc2217_server quiet;
    feed_all(quiet, set_baud);
    EXPECT_FALSE(quiet.client_rfc2217());
}

TEST(Rfc2217, NoRoomStopsBeforeTheNextDataByteAndKeepsAnEscape)
{
    rfc2217_server srv;
    std::string out;
    std::string in = "ab" + bytes({iac, iac}) + "c";
    uint8_t buf[8];
    auto r = srv.feed(reinterpret_cast<const uint8_t *>(in.data()), in.size(), buf, 2, out);
    EXPECT_EQ(r.produced, 2u);
    EXPECT_EQ(r.consumed, 3u); // the first IAC is read, its partner waits
    // With no room the partner has to stay unread, or the 0xff it stands for would be lost. Offset
    // 3 skips "ab" and the first IAC, which the server remembers.
    r = srv.feed(reinterpret_cast<const uint8_t *>(in.data()) + 3, in.size() - 3, buf, 0, out);
    EXPECT_EQ(r.consumed, 0u);
    r = srv.feed(reinterpret_cast<const uint8_t *>(in.data()) + 3, in.size() - 3, buf, 8, out);
    EXPECT_EQ(r.produced, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "\xff" "c");
}

TEST(Rfc2217, PortSettingsAreAcknowledgedAndControlLinesStopTheFeed)
{
    rfc2217_server srv;
    std::string in = bytes({iac, sb, 44, 1, 0, 0, 0x25, 0x80, iac, se}) + // 9600 baud
                     bytes({iac, sb, 44, 2, 7, iac, se}) +                 // 7 data bits
                     bytes({iac, sb, 44, 3, 3, iac, se}) +                 // even parity
                     bytes({iac, sb, 44, 4, 2, iac, se}) +                 // 2 stop bits
                     bytes({iac, sb, 44, 5, 9, iac, se}) + "x" +           // DTR off, then data
                     bytes({iac, sb, 44, 5, 7, iac, se}) +                 // DTR state?
                     bytes({iac, sb, 44, 2, 0, iac, se});                  // data size?
    std::string out;
    uint8_t buf[16];
    // The baud rate command takes 10 bytes and the next four 7 each, so the feed stops after 38
    // bytes and in[38] is 'x'. The caller can thus switch DTR before it passes on data that came
    // later.
    auto r = srv.feed(reinterpret_cast<const uint8_t *>(in.data()), in.size(), buf, sizeof buf, out);
    EXPECT_EQ(r.act, action::dtr_off);
    EXPECT_EQ(r.produced, 0u);
    EXPECT_EQ(in[r.consumed], 'x') << "the data after the change is left for the next call";
    fed rest = feed_all(srv, in.substr(r.consumed));
    EXPECT_EQ(rest.data, "x");
    std::string want = bytes({iac, sb, 44, 101, 0, 0, 0x25, 0x80, iac, se}) +
                       bytes({iac, sb, 44, 102, 7, iac, se}) + bytes({iac, sb, 44, 103, 3, iac, se}) +
                       bytes({iac, sb, 44, 104, 2, iac, se}) + bytes({iac, sb, 44, 105, 9, iac, se});
    EXPECT_EQ(out, want);
    // These two are queries: value 7 asks for the DTR state and data size 0 for the current size.
    // The answers repeat what was set before, 9 and 7.
    EXPECT_EQ(rest.replies, bytes({iac, sb, 44, 105, 9, iac, se, iac, sb, 44, 102, 7, iac, se}));
    EXPECT_EQ(srv.baudrate(), 9600u);
    EXPECT_EQ(srv.datasize(), 7);
    // Values out of range keep the setting and report it.
    fed bad = feed_all(srv, bytes({iac, sb, 44, 2, 9, iac, se, iac, sb, 44, 3, 0xff, 0xff, iac, se}));
    // Parity 255 arrives as a doubled IAC and counts as one byte. Both replies name the values
    // still in force, 7 data bits and parity 3.
    EXPECT_EQ(bad.replies, bytes({iac, sb, 44, 102, 7, iac, se, iac, sb, 44, 103, 3, iac, se}));
}

TEST(Rfc2217, GarbageAndRefusedOptions)
{
    rfc2217_server srv;
    std::string in = bytes({iac, do_, 99, iac, will, 99, iac, do_, opt_echo}) +
                     bytes({iac, sb, 44, 1}) + std::string(500, 'z') + bytes({iac, se}) + // overlong
                     bytes({iac, sb, 44, 5, iac, nop}) +  // a command ends a subnegotiation
                     bytes({iac, nop, iac, ayt, iac, brk, iac, se}) + "ok" +
                     bytes({iac, will, opt_binary, iac, will, opt_binary}); // said twice: one answer
    // Pieces of 7 bytes spread the overlong subnegotiation over many calls. None of its bytes may
    // turn up as data, and it gets no reply.
    fed f = feed_all(srv, in, 7);
    EXPECT_EQ(f.data, "ok");
    EXPECT_EQ(f.replies, bytes({iac, wont, 99, iac, dont, 99, iac, wont, opt_echo, iac, do_, opt_binary}));
    EXPECT_TRUE(f.actions.empty());
}

TEST(Rfc2217, WithoutBinaryCrNulStandsForCr)
{
    rfc2217_server srv;
    std::string out;
    srv.start(out);
    fed f = feed_all(srv, bytes({iac, wont, opt_binary, iac, dont, opt_binary}) + "a\r" + bytes({0}) +
                              "b\r\n",
                     1);
    EXPECT_EQ(f.data, "a\rb\r\n");
    EXPECT_FALSE(srv.server_binary());
    uint8_t dst[16];
    size_t produced;
    const uint8_t src[] = {'\r', 0xff, 'x'};
    // Three source bytes become five: CR gains a NUL because binary mode was refused, 0xff is
    // doubled, and 'x' stays as it is.
    EXPECT_EQ(srv.encode(src, 3, dst, sizeof dst, produced), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), produced), bytes({'\r', 0, 0xff, 0xff, 'x'}));
}

TEST(Rfc2217, EncodeNeverSplitsAnEscape)
{
    rfc2217_server srv;
    const uint8_t src[] = {'a', 0xff, 'b'};
    uint8_t dst[8];
    size_t produced;
    // 'a' takes one of the two places and the escaped 0xff needs two, so encode stops with one
    // place unused. The next call writes the whole pair, and 'b' has to wait.
    EXPECT_EQ(srv.encode(src, 3, dst, 2, produced), 1u);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(srv.encode(src + 1, 2, dst, 2, produced), 1u);
    EXPECT_EQ(produced, 2u);
    EXPECT_EQ(srv.encoded_size(src, 3), 4u);
}

TEST(Rfc2217, ModemStateFollowsTheClientsMask)
{
    rfc2217_server srv;
    std::string out;
    EXPECT_TRUE(srv.notify_modem_state(0x33, out)); // CTS and DSR rose
    EXPECT_EQ(out, bytes({iac, sb, 44, 107, 0x33, iac, se}));
    out.clear();
    // The low four bits only tell which lines changed. The line states in the high bits are 0x30
    // both times, so there is nothing to report.
    EXPECT_FALSE(srv.notify_modem_state(0x30, out)) << "nothing changed";
    fed f = feed_all(srv, bytes({iac, sb, 44, 11, 0x88, iac, se, iac, sb, 44, 7, iac, se}));
    // The mask applies to the answer as well: state 0x30 with mask 0x88 leaves 0x00.
    EXPECT_EQ(f.replies, bytes({iac, sb, 44, 111, 0x88, iac, se, iac, sb, 44, 107, 0x00, iac, se}));
    EXPECT_FALSE(srv.notify_modem_state(0x21, out)) << "only CTS changed, masked out";
    EXPECT_TRUE(srv.notify_modem_state(0xa8, out));
    EXPECT_EQ(out, bytes({iac, sb, 44, 107, 0x88, iac, se}));
}
