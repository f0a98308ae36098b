// The AT command interpreter, result codes, pages, resets and the remote
// password on a port record: the bytes a port puts into its receive ring.
#include "lib/file.h"
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"
#include "modem/at_command.h"
#include "modem/at_help.h"
#include "modem/at_info.h"
#include "modem/mdmres.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/profile_store.h"
#include "modem/profiles.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"
#include "modem/typed_records.h"
#include "modem/vxd_bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using profile_testing::scratch_dir;

namespace {

// A port whose receive ring keeps everything it is given: the delivery is
// kept from running (also across the resets that end a receive hold), so the
// test reads the ring.
struct at_fixture : testing::Test {
    scratch_dir dir{L"at"};
    profile_locked doc;
    std::unique_ptr<port> p{new port()};
    // The size appears as the literal 16384 in the ATI0 page that InformationPagesWithoutCapi
    // compares, so the two change together. It is also large enough that the help pages of
    // HelpPaging end by their line count and not by a short ring.
    std::vector<uint8_t> ring = std::vector<uint8_t>(16384);
    port *saved_table[port_max];
    // Taken while the fixture is constructed, before SetUp puts its own count of 3 in place.
    uint32_t saved_count = port_count;

    void SetUp() override
    {
        // The register tables are global, so they are reset before sreg_load_defaults fills this
        // port from them. A default or limit changed by another test would otherwise show up in
        // the expected bytes.
        sreg_tables_reset();
        doc.set_write_delay(0);
        ASSERT_TRUE(doc.open(dir.ini, false, _O_RDWR | _O_CREAT));
        profile_store_set_document(&doc);
        // The file name is appended directly, so dir.dir has to end with a separator.
        remote_config_set_path(dir.dir + L"RCONFIG");
        mdm_help_set_path(dir.dir + L"ZORVHLP.TXT");
        std::memcpy(saved_table, port_table, sizeof saved_table);
        port_table[0] = p.get();
        // Only entry 0 is set here, but the count of three is what the dial tests rely on: AT&B3
        // is accepted, while AT&B4 and a dial command with four numbers give ERROR.
        port_count = 3;
        com_numbers[0] = 2; // COM3
        p->index = 0;
        p->fixed_ctrl = -1;
        // The port is its own main port. port_status_update returns early for a port whose main
        // port is a different one.
        p->main_port = p.get();
        p->rx_buf = ring.data();
        p->rx_size = static_cast<uint32_t>(ring.size());
        p->dtr_on = 1;
        p->data_bits = 8;
        p->command_mode = 1;
        rx_delivery_guard = 1;
        sreg_load_defaults(p.get());
    }
    void TearDown() override
    {
        // gtest runs TearDown before it destroys the fixture's members, so doc and p still exist
        // here. The globals that point at them must be cleared or replaced now, or they would
        // dangle afterwards.
        profile_store_set_document(nullptr);
        remote_config_set_path(L"");
        mdm_help_set_path(L"");
        std::memcpy(port_table, saved_table, sizeof saved_table);
        port_count = saved_count;
        // com_aux marks an entry without a COM number; ATI6 leaves such a port out of its list.
        com_numbers[0] = com_aux;
        remote_config_port = nullptr;
        at_target_port = nullptr;
        rx_delivery_guard = 0;
        sreg_tables_reset();
    }
    // The bytes put into the ring since the last call.
    std::string out()
    {
        std::string s;
        // The ring wraps at rx_size: with rx_rd 16380 and rx_count 10, the bytes come from 16380
        // to 16383 and then from 0 to 5.
        for (uint32_t i = 0; i < p->rx_count; ++i)
            s += static_cast<char>(ring[(p->rx_rd + i) % p->rx_size]);
        p->rx_rd = p->rx_count = 0;
        // The waiting and overflow marks are cleared together with the counters, because they
        // would no longer describe a ring that has just been emptied.
        p->line_state &= ~(ls_rx_waiting | ls_rx_overflow);
        return s;
    }
    // Types the bytes and returns what came back.
    std::string type(const std::string &in)
    {
        // Output still in the ring from before the call is returned as well, so a test that
        // compares exact bytes has to start with an empty ring.
        for (char c : in)
            mdm_input_char(p.get(), static_cast<uint8_t>(c));
        return out();
    }
    // Returns void because gtest's ASSERT macros can only be used in a void function. A failure
    // ends this helper, but not the test that called it.
    void write_file(const std::wstring &name, const std::string &bytes)
    {
        file f;
        ASSERT_TRUE(f.open(dir.dir + name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY));
        ASSERT_EQ(f.write(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
        f.close();
    }
    // A file that cannot be opened gives an empty string, the same result as an empty file. Binary
    // mode keeps the bytes as they are on disk, which the signature and digest checks need.
    std::string read_file(const std::wstring &name)
    {
        file f;
        std::string s;
        if (!f.open(dir.dir + name, _O_RDONLY | _O_BINARY))
            return s;
        char b[512];
        for (int n; (n = f.read(b, sizeof b)) > 0;)
            s.append(b, static_cast<size_t>(n));
        return s;
    }
};

struct exchange {
    // A C string ends at its first NUL, so a case cannot send a zero byte.
    const char *in;
    // With echo on, this starts with the typed bytes including their CR, and the result follows
    // with CR LF on both sides: "AT\r" gives "AT\r" and then "\r\nOK\r\n".
    const char *out;
};

// Command bytes in, exact bytes out, each case on a freshly reset port.
TEST_F(at_fixture, GoldenExchanges)
{
    // Where the numbers come from: S9 starts at 97 (0x61), so setting bit 3 gives 97 + 8 = 105.
    // S18 starts at 48 (0x30): clearing bit 4 would give 32 and setting bit 6 would give 112, both
    // outside 48..57, while setting bit 3 gives 56 and passes. S74 has 1 in its low byte, so H=1
    // makes 256 + 1 = 257. The suffix M multiplies by 1048576, so 2M reads back as 2097152. A
    // refused command leaves the register as it was: after ATX10, S9 is still 97.
    const exchange cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"A\r", "A\r"},                          // a lone A answers nothing
        {"xyzAT\r", "AT\r\r\nOK\r\n"},           // characters before the A are dropped
        {"AX\r", "AX"},                          // not a T: the line is abandoned
        {"ATV0\rATU\r", "ATV0\r\r\n0\r\nATU\r\r\n4\r\n"},
        {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATQ1\rATU\rAT\r", "ATQ1\rATU\rAT\r"},
        {"ATS0?E0\r", "ATS0?E0\r\r\n00000\r\nOK\r\n"},
        {"ATX3\rATS9?\r", "ATX3\r\r\nOK\r\nATS9?\r\r\n00015\r\nOK\r\n"},
        {"ATX10\rATS9?\r", "ATX10\r\r\nERROR\r\nATS9?\r\r\n00097\r\nOK\r\n"},
        {"ATS3=0\r", "ATS3=0\r\r\nERROR\r\n"},
        {"ATS3=256\r", "ATS3=256\r\r\nERROR\r\n"},
        {"ATS9.3=1S9?\r", "ATS9.3=1S9?\r\r\n00105\r\nOK\r\n"},
        {"ATS9.3?\r", "ATS9.3?\r\r\n0\r\nOK\r\n"},
        // The bit form keeps the register within its limits (S18: 48..57).
        {"ATS18.4=0\rATS18?\r", "ATS18.4=0\r\r\nERROR\r\nATS18?\r\r\n00048\r\nOK\r\n"},
        {"ATS18.6=1\rATS18?\r", "ATS18.6=1\r\r\nERROR\r\nATS18?\r\r\n00048\r\nOK\r\n"},
        {"ATS18.3=1\rATS18.3=0S18?\r", "ATS18.3=1\r\r\nOK\r\nATS18.3=0S18?\r\r\n00048\r\nOK\r\n"},
        {"ATS74H=1S74?\r", "ATS74H=1S74?\r\r\n00257\r\nOK\r\n"},
        {"ATS74L?\r", "ATS74L?\r\r\n001\r\nOK\r\n"},
        {"ATS7=0x1eS7?\r", "ATS7=0x1eS7?\r\r\n00030\r\nOK\r\n"},
        {"ATS130=1\r", "ATS130=1\r\r\nERROR\r\n"},
        {"ATS=1\r", "ATS=1\r\r\nERROR\r\n"},
        {"AT*S2?\r", "AT*S2?\r\r\n000000255\r\nOK\r\n"},
        {"AT*S3=2M*S3?\r", "AT*S3=2M*S3?\r\r\n002097152\r\nOK\r\n"},
        {"AT*S16?\r", "AT*S16?\r\r\nERROR\r\n"},
        {"ATO\r", "ATO\r\r\nOK\r\n"},
        {"ATO0\r", "ATO0\r\r\nERROR\r\n"},
        {"ATE0V1Q0X1 S6=3 S7=30\r", "ATE0V1Q0X1 S6=3 S7=30\r\r\nOK\r\n"},
        {"AT&C1&D1 S10=32\r", "AT&C1&D1 S10=32\r\r\nOK\r\n"},
        {"ATM0\r", "ATM0\r\r\nOK\r\n"},
        {"ATL0\r", "ATL0\r\r\nOK\r\n"},
        {"ATM4\r", "ATM4\r\r\nERROR\r\n"},
        {"AT&F\r", "AT&F\r\r\nOK\r\n"},
        {"AT&F1\r", "AT&F1\r\r\nOK\r\n"},
        {"ATZ\r", "ATZ\r\r\nOK\r\n"},
        {"AT&H\r", "AT&H\r\r\nERROR\r\n"},
        {"ATB16\r", "ATB16\r\r\nERROR\r\n"},
        {"ATI1\r", "ATI1\r\r\nOK\r\n"},
        {"ATI3\r", "ATI3\r\r\nYARZORV (set 1) [DSL port]\r\n\r\nOK\r\n"},
        {"ATI8\r", "ATI8\r\r\nFeatures:\r\n   [PPPoE]\r\n\r\nOK\r\n"}, // -S not given: 2
        {"ATDL\r", "ATDL\r\r\nERROR\r\n"}, // nothing dialled yet
        {"ATDT0123;\r", "ATDT0123;\r\r\nNO CARRIER\r\n"},
        {"ATDL\r", "ATDL\r\r\nDialing.. 0123\r\nNO CARRIER\r\n"},
        {"ATD\r", "ATD\r\r\nERROR\r\n"},
        {"ATS92=1D\r", "ATS92=1D\r\r\nNO DIALTONE\r\n"},
        {"ATA\r", "ATA\r\r\nNO CARRIER\r\n"},
        {"ATS0=1A\r", "ATS0=1A\r\r\nERROR\r\n"},
        {"AT&V4\r", "AT&V4\r\r\n\r\nCurrent profile (part 4)..\r\n\r\nERROR\r\n"},
        {"AT&G0\r", "AT&G0\r\r\nAccumulated charges: 0.00\r\nOK\r\n"},
        {"AT&S17?\r", "AT&S17?\r\r\nERROR\r\n"},
        {"AT&S2=\"abcdef\"\r", "AT&S2=\"abcdef\"\r\r\nERROR\r\n"},
        {"AT#T0\r", "AT#T0\r\r\nERROR\r\n"}, // no trace flags
        {"AT+FCLASS=2\r", "AT+FCLASS=2\r\r\nERROR\r\n"},
    };
    // The order of the cases matters for dialling: the reset does not clear the last dialled
    // number. The first ATDL fails because nothing was dialled, and the second one finds the 0123
    // left by the ATDT case between them.
    for (const exchange &c : cases) {
        // Brings back echo, verbose results and the default registers, which cases such as ATE0,
        // ATQ1 or ATV0 have just changed.
        port_modem_reset(p.get());
        out();
        EXPECT_EQ(type(c.in), c.out) << c.in;
        // Executed, ignored and abandoned lines must all end with the interpreter waiting for a
        // new A; otherwise the next case would be appended to a leftover line.
        EXPECT_EQ(p->cmd_len, 0) << c.in;
    }
}

TEST_F(at_fixture, RepeatBackspaceAndEchoOfEveryCharacter)
{
    EXPECT_EQ(type("A/\r"), "A/\r"); // no earlier line: ignored
    type("ATS0=2\r");
    // The register is cleared behind the interpreter's back, so the 2 found below can only come
    // from the repeated line. A/ runs at the slash, without a CR.
    p->sreg[0] = 0;
    EXPECT_EQ(type("A/"), "A/\r\nOK\r\n");
    EXPECT_EQ(p->sreg[0], 2);
    // Backspace: at "AT" the T is written again; inside the line one goes.
    EXPECT_EQ(type("AT\bS7=4\b5S7?\r"), "AT\bTS7=4\b5S7?\r\r\n00005\r\nOK\r\n");
}

TEST_F(at_fixture, LongLinesStayInTheBuffer)
{
    // 100 characters: executed whole. 101: the last one is dropped.
    std::string line100 = "AT" + std::string(95, ' ') + "S7?";
    // 2 + 95 + 3 characters: the query is the very end of the line, so its answer proves that the
    // hundredth character was still executed.
    ASSERT_EQ(line100.size(), 100u);
    EXPECT_EQ(type(line100 + "\r"), line100 + "\r\r\n00060\r\nOK\r\n");
    // Index 100 is the last byte of the 101-byte buffer and must still hold the terminator after a
    // full line.
    EXPECT_EQ(p->cmd_line[at_cmd_max], 0);
    std::string line101 = "AT" + std::string(94, ' ') + "S7=90";
    // 2 + 94 + 5 characters, one more than fits, so the final 0 of S7=90 is the one lost. The echo
    // still shows it.
    ASSERT_EQ(line101.size(), 101u);
    EXPECT_EQ(type(line101 + "\r"), line101 + "\r\r\nOK\r\n"); // S7=90 cut to S7=9
    EXPECT_EQ(p->sreg[7], 9);
    // An endless line without CR: nothing is stored past the buffer.
    std::string endless = "AT" + std::string(5000, '9');
    type(endless);
    // 5002 characters were typed, and the count stops at 100. The CR that follows is still
    // recognised and runs the stored part, an A, a T and 98 nines, which is an ERROR.
    EXPECT_EQ(p->cmd_len, at_cmd_max);
    EXPECT_EQ(type("\r"), "\r\r\nERROR\r\n");
}

TEST_F(at_fixture, ResultCodesFollowTheirOptions)
{
    EXPECT_EQ(result_code_for_cause(0x3491), res_busy);
    EXPECT_EQ(result_code_for_cause(0x3411), res_busy); // counts as 0x3491
    EXPECT_EQ(result_code_for_cause(0x3492), res_no_answer);
    EXPECT_EQ(result_code_for_cause(0x34A9), res_no_dialtone);
    EXPECT_EQ(result_code_for_cause(0x3490), res_no_carrier);
    // With the default registers these two codes must not put a single byte into the ring.
    mdmres(p.get(), 5);
    mdmres(p.get(), 12);
    EXPECT_EQ(out(), "");
    p->sreg[9] |= 0x20;
    mdmres(p.get(), res_error, res_detail_time_budget);
    EXPECT_EQ(out(), "\r\nERROR\r\nERROR/Time budget exceeded\r\n");
    mdmres(p.get(), res_error, res_detail_cause, 0x3301);
    EXPECT_EQ(out(), "\r\nERROR\r\nERROR/CAUSE=3301\r\n");
    // The place of the detail depends on the result: ERROR gets a second line for it, while NO
    // DIALTONE carries the cause on its own line. The hex value is not padded to four digits.
    mdmres(p.get(), res_no_dialtone, 0x1c);
    EXPECT_EQ(out(), "\r\nNO DIALTONE/CAUSE=1c\r\n");
    p->sreg[9] = 97;
    mdmres(p.get(), res_ringing);
    EXPECT_EQ(out(), "");
    p->cmd_len = 3; // a line is being typed: no result
    mdmres(p.get(), res_ok);
    EXPECT_EQ(out(), "");
    // Results are held back while a line is being typed, so the count has to return to 0 before
    // the next check. S1 is set to 4 first so that the 0 found afterwards can only come from
    // mdmres.
    p->cmd_len = 0;
    p->sreg[1] = 4;
    mdmres(p.get(), res_error);
    EXPECT_EQ(p->sreg[1], 0);
}

TEST_F(at_fixture, FullRingLosesOutputWithANotice)
{
    std::vector<uint8_t> small(64);
    p->rx_buf = small.data();
    p->rx_size = 64;
    // The member shrinks to the same 64 bytes because rx_size stays 64 when rx_buf is pointed back
    // to it at the end.
    ring = small;
    mdm_printf(p.get(), "%s", std::string(100, 'x').c_str());
    // out() cannot be used here: it reads the member ring, which is only a copy made before the
    // output was written.
    std::string s;
    for (uint32_t i = 0; i < p->rx_count; ++i)
        s += static_cast<char>(small[(p->rx_rd + i) % 64]);
    // The notice takes 38 bytes, so 25 of the 100 characters remain in front of it: 25 + 38 = 63,
    // one byte less than the ring size.
    EXPECT_EQ(s, std::string(25, 'x') + "\r\n\r\nrx-buffer too small, output lost\r\n");
    p->rx_buf = nullptr;
    EXPECT_EQ(mdm_printf(p.get(), "abc"), 0);
    // small is destroyed at the end of this body, before TearDown, so the port must not keep a
    // pointer into it.
    p->rx_buf = ring.data();
}

TEST_F(at_fixture, DialNumbersAndChannels)
{
    type("AT&B2D123\r");
    // One number for two channels: both get the same one.
    EXPECT_STREQ(p->dial_number[0], "123");
    EXPECT_STREQ(p->dial_number[1], "123");
    // Three channels share two numbers: the first number goes to channels 0 and 1, the second to
    // channel 2.
    type("AT&B3D1:2\r");
    EXPECT_STREQ(p->dial_number[0], "1");
    EXPECT_STREQ(p->dial_number[1], "1");
    EXPECT_STREQ(p->dial_number[2], "2");
    type("AT&B1&O0\r");
    // The prefix 0 set by &O goes in front, and the hyphen, the blank and the W are dropped,
    // leaving 01234. The digit after ! goes to S18 as a character, the value after = to the low
    // byte of S93 as a number.
    type("ATD12-3 W4!5=7\r");
    EXPECT_STREQ(p->dial_number[0], "01234");
    EXPECT_EQ(p->sreg[18], '5');
    EXPECT_EQ(p->sreg[93] & 0xFF, 7);
    // The first '@' starts the called subaddress; a second one is dropped.
    type("ATD12@34@5\r");
    EXPECT_STREQ(p->dial_number[0], "012@345");
    EXPECT_EQ(type("ATD1:2:3:4\r"), "ATD1:2:3:4\r\r\nERROR\r\n"); // more numbers than ports
    // The echo is 3 + 40 + 1 = 44 characters long, so the rest of the text is the result alone.
    EXPECT_EQ(type("ATD" + std::string(40, '7') + "\r").substr(44), "\r\nNO CARRIER\r\n");
    // One prefix digit and 29 of the 40 sevens; the 31st byte of the entry is the terminator.
    EXPECT_EQ(std::strlen(p->dial_number[0]), 30u); // the prefix counts in the 30
    EXPECT_EQ(type("AT&B4\r"), "AT&B4\r\r\nERROR\r\n");
    EXPECT_EQ(p->dial_abort, 0);
    EXPECT_EQ(p->command_mode, 1);
}

TEST_F(at_fixture, ServiceSets)
{
    EXPECT_EQ(type("ATB13\r"), "ATB13\r\r\nOK\r\n");
    EXPECT_EQ(p->service, 13);
    // These values come from the branch for sets 13 and 15 in mdm_set_service, which overrides the
    // general assignments; S16 comes from the first byte of the table row.
    EXPECT_EQ(p->sreg[15], 132);
    EXPECT_EQ(p->sreg[22], 128);
    EXPECT_EQ(p->sreg[25], 128);
    EXPECT_EQ(p->sreg[36], 8);
    EXPECT_EQ(p->sreg[37], 2);
    EXPECT_EQ(p->sreg[10] & 0x4000, 0);
    EXPECT_EQ(p->sreg[16], 0x20);
    type("ATB4\r");
    // The row of set 4 stores the bound of S28 as 0x00, 0x01 with the low byte first, which is
    // 256.
    EXPECT_LE(p->sreg[28], 256);
    // Set 13 had lowered S26 to at most 3. Reaching 7 again shows that ATB replaces the value and
    // does not keep the lower one.
    EXPECT_EQ(p->sreg[26], 7);
    EXPECT_EQ(p->service, 4);
    EXPECT_EQ(type("ATB7\r"), "ATB7\r\r\nERROR\r\n"); // no fax-capable controller
    // Availability is checked before the number is stored, so a refused set leaves the previous
    // one selected.
    EXPECT_EQ(p->service, 4);
    type("ATZ\r");
    EXPECT_EQ(p->service, 0);
}

TEST_F(at_fixture, ProfilePagesShowThePasswordMasked)
{
    // A quoted value is taken as characters, an unquoted one as pairs of hex digits: 0403 becomes
    // the two bytes 04 and 03. The six letters in quotes must show as six pairs of asterisks.
    type("AT&S13=\"secret\"&S0=0403\r");
    std::string v3 = type("AT&V3\r");
    EXPECT_NE(v3.find("\r\n&S13=** ** ** ** ** **"), std::string::npos) << v3;
    EXPECT_NE(v3.find("\r\n&S0 =04 03"), std::string::npos) << v3;
    EXPECT_EQ(v3.find("secret"), std::string::npos);
    std::string v0 = type("AT&V0\r");
    // rfind with position 0 can only match at the start, so comparing with 0 is a test for the
    // prefix.
    EXPECT_EQ(v0.rfind("AT&V0\r\r\n\r\nCurrent profile (part 0)..\r\n"
                       "B0  E1  H0  L0  M0  Q0  V1  X0  &B1  &C1  &D1  &E0  &K0  &M0  &Q0\r\n"
                       "&L0123456789  &O\r\n\r\nS000=00000  S001=00000  S002=00043",
                       0),
              0u)
        << v0;
    EXPECT_NE(v0.find("S079=00000  \r\n\r\nOK\r\n"), std::string::npos) << v0;
    std::string v2 = type("AT&V2\r");
    EXPECT_NE(v2.find("MSN 9: \r\n\r\n*S00=000000000"), std::string::npos) << v2;
}

TEST_F(at_fixture, LogLinesMaskTheSecrets)
{
    char b[256];
    // From the password on, nothing more of the line is shown: after a
    // mistyped command the rest may belong to the password.
    const char *pairs[][2] = {
        {"AT#Ksecret7", "AT#K**"},
        {"ATE1#kAbc S0?", "ATE1#k**"},
        {"AT#K pass word", "AT#K**"},
        {"AT#K=pw", "AT#K**"},
        {"AT# Kpw", "AT# K**"},
        {"AT#Kpw!rest", "AT#K**"},
        {"AT&S13=\"pass word\"E1", "AT&S13=**"},
        {"AT&s13=70617373&S3=\"x\"", "AT&s13=**"},
        {"AT&S13=\"unclosed", "AT&S13=**"},
        {"AT&S13 =\"pw\"", "AT&S13 =**"},
        {"AT&S13= \"pw\"", "AT&S13=**"},
        {"AT&S13\"pw\"", "AT&S13**"},
        {"AT&S13:pw", "AT&S13**"},
        {"AT&S13=pw", "AT&S13=**"},
        {"AT&S13==pw", "AT&S13=**"},
        {"AT& S 13=\"pw\"", "AT& S 13=**"},
        {"AT&S013=\"pw\"&S0013=6162", "AT&S013=**"},
        {"ATS13=\"pw\"", "ATS13=**"},
        {"ATS13 = pw", "ATS13 = **"},
        {"AT*S13=\"pw\"", "AT*S13=**"},
        {"AT&S1=41\x01", "AT&S1=41^A"},
        {"AT&S130=\"x\"&S1=\"13\"", "AT&S130=\"x\"&S1=\"13\""},
        {"AT&S13?&S13=", "AT&S13?&S13="},
        {"ATS13=1023S13?", "ATS13=1023S13?"},
        {"AT#K", "AT#K"},
    };
    // The register number is compared by value: &S013 is masked like &S13, but &S130 is a
    // different register. A query or an empty value has nothing to hide and stays readable, and so
    // does a plain number given to S13.
    for (auto &pr : pairs) {
        at_line_log_text(pr[0], std::strlen(pr[0]), b, sizeof b);
        EXPECT_STREQ(b, pr[1]) << pr[0];
    }
    // A line cut inside a secret (no terminator within its length).
    const char cut[] = {'A', 'T', '&', 'S', '1', '3', '=', 'X'};
    // The array has no terminator and the length stops before the X, so the function must go by
    // the length it is given.
    at_line_log_text(cut, 7, b, sizeof b);
    EXPECT_STREQ(b, "AT&S13=");
    at_line_log_text(cut, 3, b, sizeof b);
    EXPECT_STREQ(b, "AT&");
    // Three bytes hold two characters and the terminator; the return value counts the characters
    // only.
    EXPECT_EQ(at_line_log_text("ATE1", 4, b, 3), 2u);
    EXPECT_STREQ(b, "AT");
}

TEST_F(at_fixture, RemotePasswordIsStoredAsADigest)
{
    EXPECT_EQ(type("AT#Kabc123\r"), "AT#Kabc123\r\r\nOK\r\n");
    std::string f = read_file(L"RCONFIG");
    ASSERT_TRUE(typed_signature_matches(reinterpret_cast<const uint8_t *>(f.data()), f.size(),
                                        rconfig_file_signature));
    EXPECT_EQ(f.find("abc123"), std::string::npos);
    EXPECT_TRUE(remote_password_matches("abc123"));
    EXPECT_FALSE(remote_password_matches("abc12"));
    // 11 letters: ERROR, the old password stays.
    EXPECT_EQ(type("AT#Kabcdefghijk\r"), "AT#Kabcdefghijk\r\r\nERROR\r\n");
    EXPECT_TRUE(remote_password_matches("abc123"));
    // Comparing the whole file shows that the refused password did not cause a write.
    EXPECT_EQ(read_file(L"RCONFIG"), f);
    // Read back at the next start.
    ASSERT_TRUE(rconfig_parse(reinterpret_cast<const uint8_t *>(f.data()), f.size()));
    EXPECT_EQ(rconfig_load(), 0);
    EXPECT_TRUE(remote_password_matches("abc123"));
    // A file that cannot be written: ERROR, the old password stays.
    remote_config_set_path(dir.dir + L"missing\\RCONFIG");
    EXPECT_EQ(type("AT#Knew1\r"), "AT#Knew1\r\r\nERROR\r\n");
    EXPECT_TRUE(remote_password_matches("abc123"));
    EXPECT_FALSE(remote_password_matches("new1"));
    // An old file with the password in clear (11 bytes) is still accepted.
    std::string old;
    record_write_signature(old, rconfig_file_signature);
    // Five letters and six NULs written out make the 11 bytes; the literal's own terminator is not
    // part of the record.
    record_write(old, rec_password, "oldpw\0\0\0\0\0\0", 11);
    record_write_end(old);
    ASSERT_TRUE(rconfig_parse(reinterpret_cast<const uint8_t *>(old.data()), old.size()));
    EXPECT_TRUE(remote_password_matches("oldpw"));
    EXPECT_FALSE(remote_password_matches("OLDPW"));
    // Such a file found at the start is stored again as a digest.
    remote_config_set_path(dir.dir + L"RCONFIG");
    write_file(L"RCONFIG", old);
    EXPECT_EQ(rconfig_load(), 0);
    EXPECT_TRUE(remote_password_matches("oldpw"));
    f = read_file(L"RCONFIG");
    EXPECT_EQ(f.find("oldpw"), std::string::npos);
    ASSERT_TRUE(rconfig_parse(reinterpret_cast<const uint8_t *>(f.data()), f.size()));
    EXPECT_TRUE(remote_password_matches("oldpw"));
    EXPECT_FALSE(rconfig_parse(reinterpret_cast<const uint8_t *>("Zorv"), 4));
}

TEST_F(at_fixture, RemoteLogin)
{
    ASSERT_TRUE(remote_password_set("pw42"));
    remote_config_port = p.get();
    at_target_port = p.get();
    remote_login_start();
    // The typed bytes are not echoed during the login, so only the prompt comes back.
    EXPECT_EQ(type("x\r"), "\r\n# ");
    EXPECT_EQ(type("pw42\r"), "\r\n\r\nWelcome to Zorv, Port COM3.\r\n");
    EXPECT_EQ(remote_login_state, login_done);
    EXPECT_EQ(type("AT\r"), "AT\r\r\nOK\r\n");
    remote_login_start();
    type("\r");
    out();
    // After the line that brings up the prompt, the third wrong entry locks the login. One entry
    // is a shortened password and one has the right length, so neither a matching start nor a
    // matching length is enough.
    EXPECT_EQ(type("bad\r"), "\r\n# ");
    EXPECT_EQ(type("pw4\r"), "\r\n# ");
    type("pw43\r");
    EXPECT_EQ(remote_login_state, login_locked);
    EXPECT_EQ(p->disc_cause, 16);
    // Once locked, even the right password is met with silence.
    EXPECT_EQ(type("pw42\r"), "");
}

TEST_F(at_fixture, HelpPaging)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + "\tx\n";
    write_file(L"ZORVHLP.TXT", text);
    std::string first = type("AT?\r");
    EXPECT_EQ(first.rfind("AT?\rline 1  x\r\nline 2  x\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("line 23 x\r\nPress key.."), std::string::npos);
    EXPECT_EQ(first.find("line 24"), std::string::npos);
    EXPECT_EQ(p->help_paging, 1u);
    // Eleven is the length of "Press key..": back over it, blank it out, and back again.
    const std::string erase = std::string(11, '\b') + std::string(11, ' ') + std::string(11, '\b');
    EXPECT_EQ(type("\r"), erase + "line 24 x\r\nPress key..");
    // A full page would be 23 lines, but six are left. The end of the file therefore finishes the
    // command with OK and without another prompt.
    std::string rest = type(" ");
    EXPECT_EQ(rest, erase + "line 25 x\r\nline 26 x\r\nline 27 x\r\nline 28 x\r\nline 29 x\r\n"
                            "line 30 x\r\n\r\nOK\r\n");
    EXPECT_EQ(p->help_paging, 0u);
    type("AT?\r");
    EXPECT_EQ(type("\x1b"), erase + "\r\nOK\r\n");
    // Without the file: ERROR.
    mdm_help_set_path(dir.dir + L"none.txt");
    EXPECT_EQ(type("AT?\r"), "AT?\r\r\nERROR\r\n");
}

TEST_F(at_fixture, ProfileStoreAndReset)
{
    EXPECT_EQ(type("ATS7=90&W1\r"), "ATS7=90&W1\r\r\nOK\r\n");
    // A different value in between, so that the 90 read after ATZ1 must come from the stored
    // profile.
    type("ATS7=20\r");
    type("ATZ1\r");
    EXPECT_EQ(p->sreg[7], 90);
    type("AT&F\r");
    EXPECT_EQ(p->sreg[7], 60);
    // During a connection ATZ is refused. AT&C0 is answered with OK, but the stored mode stays 1.
    p->connected = 1;
    EXPECT_EQ(type("ATZ\r"), "ATZ\r\r\nERROR\r\n");
    EXPECT_EQ(type("AT&C0\r"), "AT&C0\r\r\nOK\r\n");
    EXPECT_EQ(p->at_dcd_mode, 1);
    p->connected = 0;
    type("AT&C0\r");
    EXPECT_TRUE(p->line_state & ls_dcd);
    type("AT&C1\r");
    EXPECT_FALSE(p->line_state & ls_dcd);
}

TEST_F(at_fixture, StatusTextIsCutToTheBuffer)
{
    char b[110];
    // The filler makes a write past the given size visible: b[100] must still be a Z.
    std::memset(b, 'Z', sizeof b);
    size_t n = status_text(p.get(), b, 100);
    // The count includes the terminator: 99 characters and the NUL.
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(b[99], 0);
    EXPECT_EQ(b[100], 'Z');
    EXPECT_EQ(std::string(b).rfind("Version:\tZorv/Win 5.24\r\nOn:\tNULL\r\nCAPI:\tNULL, NULL\r\n", 0), 0u);
    EXPECT_EQ(status_text(nullptr, b, 100), 0u);
    EXPECT_EQ(status_text(p.get(), b, 0), 0u);
}

TEST_F(at_fixture, InformationPagesWithoutCapi)
{
    std::string i6 = type("ATI6\r");
    EXPECT_EQ(i6, "ATI6\r\r\nPorts active: \r\n   0: COM3 *\r\nNext usable port: 0\r\n\r\nOK\r\n");
    std::string i2 = type("ATI2\r");
    EXPECT_NE(i2.find("Last disconnect: None\r\n"), std::string::npos) << i2;
    EXPECT_NE(i2.find("Link duration:  00:00:00"), std::string::npos) << i2;
    std::string i0 = type("ATI0\r");
    // Without the CAPI information buffer the texts read "NULL".
    EXPECT_EQ(i0, "ATI0\r\r\nRX-bufsize: 16384    CAPI by: NULL\r\nTX-bufsize:     0    Version: NULL\r\n"
                  "B2-framelen:    0        S/N: NULL\r\nB2-winsize:     0\r\n"
                  "CAPI: Modem=0  Fax=0  V.110=1  V.120=1  X.31=0  V.42bis=0  Bband=0\r\n"
                  "Zorv data compression: off\r\nATM Broadband support: no\r\n"
                  "\r\nType ati2, ati5, ati6, ati7 for statistics\r\n\r\nOK\r\n");
}

// Garbage of every kind: never a crash, a line past its buffer or a register
// outside its limits.
TEST_F(at_fixture, GarbageKeepsEverythingInItsLimits)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const char alphabet[] = "ATat0123456789SsEeVvQqXxZz?=.,HLhl&*#+BDIKMO/\"' \r\r\r\b\x1b";
    for (int round = 0; round < 40000; ++round) {
        // Three of four bytes come from the command alphabet, in which CR appears three times so
        // that many lines are really executed; the rest are arbitrary bytes. The - 1 leaves out
        // the literal's terminator.
        uint8_t c = (rng() % 4) ? static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)])
                                : static_cast<uint8_t>(rng());
        mdm_input_char(p.get(), c);
        ASSERT_GE(p->cmd_len, 0);
        ASSERT_LE(p->cmd_len, at_cmd_max);
        if (p->rx_count > 8000)
            out();
        // A dial or answer command may appear by chance. Clearing both marks after each byte keeps
        // the port in the state where commands such as ATZ are accepted.
        p->connected = 0;
        p->call_active = 0;
    }
    // The limits are checked register by register at the end, after direct, bit, byte and service
    // commands could all have changed them.
    for (unsigned r = 0; r < sreg_count; ++r) {
        EXPECT_GE(p->sreg[r], sreg_min[r]) << r;
        EXPECT_LE(p->sreg[r], sreg_max[r]) << r;
    }
    EXPECT_LE(p->at_x, 9);
    EXPECT_LE(p->service, 15);
}

} // namespace
