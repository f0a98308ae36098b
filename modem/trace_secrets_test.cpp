// The masking of line data in the dumps, block by block: a PAP password cut
// by a block boundary (plain and async-HDLC framed, down to one byte a
// block), the remote-configuration login and the command lines typed after
// it (with backspaces, and their echo), and a new call that forgets the old
// one's data.
#include "modem/trace_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes of(const std::string &s) { return bytes(s.begin(), s.end()); }

// The blocks through the masker in order: what the dump shows, joined.
std::string shown(uint32_t port, int direction, const std::vector<bytes> &blocks)
{
    std::string out;
    for (const bytes &b : blocks) {
        bytes m = line_data_masked(port, direction, b.data(), b.size());
        EXPECT_EQ(m.size(), b.size());
        out.append(m.begin(), m.end());
    }
    return out;
}

// The PAP Authenticate-Request of peer "user" and password "secret!",
// with address and control bytes.
bytes pap_request()
{
    bytes f = {0xFF, 0x03, 0xC0, 0x23, 0x01, 0x07, 0x00, 0x11, 4};
    for (char c : std::string("user"))
        f.push_back(uint8_t(c));
    f.push_back(7);
    for (char c : std::string("secret!"))
        f.push_back(uint8_t(c));
    return f;
}

// Async HDLC: flags, every byte below 0x20 escaped (ACCM all ones).
bytes framed(const bytes &f)
{
    bytes out = {0x7E};
    for (uint8_t b : f) {
        if (b < 0x20 || b == 0x7D || b == 0x7E) {
            out.push_back(0x7D);
            out.push_back(uint8_t(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x11); // an FCS byte, escaped too
    out.push_back(0x7E);
    return out;
}

std::vector<bytes> cut(const bytes &data, std::vector<size_t> at)
{
    std::vector<bytes> out;
    size_t from = 0;
    at.push_back(data.size());
    for (size_t to : at) {
        out.emplace_back(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(to));
        from = to;
    }
    return out;
}

std::vector<bytes> one_byte_blocks(const bytes &data)
{
    std::vector<bytes> out;
    for (uint8_t b : data)
        out.push_back({b});
    return out;
}

TEST(trace_secrets, pap_password_masked_across_blocks)
{
    const bytes plain = pap_request(), hdlc = framed(pap_request());
    // (name, data, the cuts into blocks)
    struct row {
        const char *name;
        const bytes &data;
        std::vector<size_t> cuts;
    } rows[] = {
        {"one block", plain, {}},
        {"cut after the password length", plain, {14}},
        {"cut inside the password", plain, {17}},
        {"cut inside the peer id", plain, {11}},
        {"cut inside the header", plain, {5}},
        {"three blocks", plain, {6, 16, 19}},
        {"framed, cut inside the password", hdlc, {20}},
        {"framed, cut after an escape byte", hdlc, {7}},
    };
    for (const row &r : rows) {
        line_data_forget(1);
        std::string got = shown(1, 1, cut(r.data, r.cuts));
        EXPECT_EQ(got.find("secret"), std::string::npos) << r.name;
        EXPECT_EQ(got.find("ecret!"), std::string::npos) << r.name;
        EXPECT_NE(got.find("user"), std::string::npos) << r.name << ": the peer id is shown";
        EXPECT_NE(got.find("*******"), std::string::npos) << r.name;
    }
    for (const bytes *d : {&plain, &hdlc}) {
        line_data_forget(1);
        std::string got = shown(1, 2, one_byte_blocks(*d));
        ASSERT_NE(got.find("user"), std::string::npos);
        got.erase(got.find("user"), 4);
        EXPECT_EQ(got.find_first_of("secrt"), std::string::npos) << "one byte a block: " << got;
    }
    // Each direction and each port keeps its own data: the other direction's
    // blocks between the two halves change nothing.
    line_data_forget(1);
    bytes a(plain.begin(), plain.begin() + 17), b(plain.begin() + 17, plain.end());
    EXPECT_EQ(shown(1, 1, {a}).substr(14), "***");
    shown(1, 2, {of("ATDT12345 ")});
    shown(2, 1, {of("xx")});
    std::string second = shown(1, 1, {b});
    EXPECT_EQ(second, "****") << "the rest of the password in the second block";
    // A new call forgets the old one: data that looks like a password's
    // rest is shown.
    shown(1, 1, {a});
    line_data_forget(1);
    EXPECT_EQ(shown(1, 1, {of("cret!")}), "cret!");
}

TEST(trace_secrets, remote_login_and_typed_commands)
{
    const uint8_t cr = 13;
    line_data_forget(3);
    // Before the first carriage return nothing is secret; then the password.
    trace_secrets_login(3, secret_login_wait, cr);
    EXPECT_EQ(shown(3, 2, {of("ab\rgeheim42\r")}), "ab\r********\r");
    trace_secrets_login(3, secret_login_password, cr);
    EXPECT_EQ(shown(3, 2, {of("geh"), of("eim"), of("\b42\r")}), "*********\r");
    // A failed or passed login is not known inside the block: what follows
    // the carriage return stays masked.
    EXPECT_EQ(shown(3, 2, {of("pw\rATI\r")}), "**\r***\r");
    // The echo of the login: nothing is echoed, nothing masked.
    EXPECT_EQ(shown(3, 1, {of("\r\n# ")}), "\r\n# ");

    trace_secrets_login(3, secret_login_done, cr);
    struct row {
        const char *name;
        std::vector<std::string> blocks;
        std::string want;
    } rows[] = {
        {"a command without secret", {"ATS7=33\r"}, "ATS7=33\r"},
        {"AT#K in one block", {"AT#Knewpw1\r"}, "AT#K******\r"},
        {"AT#K cut after the K", {"AT#", "K", "newpw1\r"}, "AT#K******\r"},
        {"the line goes on after a CR", {"AT#Kab\rATI\r"}, "AT#K**\rATI\r"},
        {"AT&S13 quoted, one byte a block", {"A", "T", "&", "S", "1", "3", "=", "\"", "p", "w", "\"", "\r"},
         "AT&S13=****\r"},
        {"mistyped: ATS13=", {"ATS13=\"pw\"\r"}, "ATS13=****\r"},
        {"a backspace makes &S14 into &S13", {"AT&S14\b3=pw\r"}, "AT&S14\b3=**\r"},
        {"a backspace takes the K back", {"AT#K\bS0?\r"}, "AT#K*S0?\r"},
        {"a line feed ends the line too", {"AT#Kx\nATI\r"}, "AT#K*\nATI\r"},
    };
    for (const row &r : rows) {
        std::vector<bytes> blocks;
        for (const std::string &b : r.blocks)
            blocks.push_back(of(b));
        EXPECT_EQ(shown(3, 2, blocks), r.want) << r.name << " (typed)";
        // The echo of the target port carries the same characters back.
        EXPECT_EQ(shown(3, 1, blocks), r.want) << r.name << " (echo)";
    }
    EXPECT_EQ(shown(3, 1, {of("\r\nOK\r\n")}), "\r\nOK\r\n");

    // The session ends: the port's data is plain data again.
    trace_secrets_login(3, secret_login_none, cr);
    EXPECT_EQ(shown(3, 2, {of("AT#Kabc\r")}), "AT#Kabc\r");
    EXPECT_EQ(shown(3, 2, {of("geheim\r")}), "geheim\r");
    // A port outside the table: PAP is still masked within the block.
    bytes pap = pap_request();
    bytes m = line_data_masked(99, 2, pap.data(), pap.size());
    EXPECT_EQ(std::string(m.begin(), m.end()).find("secret"), std::string::npos);
}

} // namespace
