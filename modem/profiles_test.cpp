// Settings records, modem profiles in "zorv.ini", the old profile file and
// its conversion, and the sealed password.
#include "lib/log.h"
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"
#include "lib/strings.h"
#include "modem/machine_seal.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/profile_store.h"
#include "modem/profiles.h"
#include "modem/settings_record.h"
#include "modem/sregs.h"
#include "modem/typed_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using profile_testing::get_bytes;
using profile_testing::put_bytes;
using profile_testing::scratch_dir;

namespace {

std::unique_ptr<port> new_port()
{
    std::unique_ptr<port> p(new port());
    p->fixed_ctrl = -1;
    p->index = 0;
    return p;
}

std::string reg_bytes(const port &p, unsigned id)
{
    return std::string(reinterpret_cast<const char *>(p.string_register[id].data), string_register_used(p, id));
}

// A "zorv.ini" of its own in a scratch directory, written at once, with the
// old profile file beside it.
struct store_fixture : testing::Test {
    scratch_dir dir{L"profiles"};
    profile_locked doc;
    uint32_t saved_port_count = port_count;

    void SetUp() override
    {
        sreg_tables_reset();
        doc.set_write_delay(0);
        ASSERT_TRUE(doc.open(dir.ini, false, _O_RDWR | _O_CREAT));
        profile_store_set_document(&doc);
        profile_store_set_old_file(dir.dir + L"PROFILE");
        port_count = 2;
    }
    void TearDown() override
    {
        profile_store_set_document(nullptr);
        profile_store_set_old_file(L"");
        machine_seal_set_key(nullptr);
        port_count = saved_port_count;
        sreg_tables_reset();
    }
    // The section's lines as the file holds them.
    std::vector<std::wstring> section(const std::wstring &name)
    {
        profile plain;
        plain.open(dir.ini, false, _O_RDONLY);
        std::vector<std::wstring> lines;
        plain.get_section(name, lines);
        return lines;
    }
    // Written into the file as another program (or an earlier version)
    // would, then loaded again.
    void write_section(const std::wstring &name, const std::vector<std::wstring> &lines)
    {
        profile plain;
        plain.open(dir.ini, false, _O_RDWR | _O_CREAT);
        ASSERT_TRUE(plain.set_section(name, lines));
        ASSERT_TRUE(doc.reload());
    }
};

using settings_records = store_fixture;
using modem_profiles = store_fixture;
using old_profiles = store_fixture;

TEST(settings_version, parsing_the_ver_line)
{
    struct row {
        const char *value;
        bool valid;
        char platform;
        const char *text;
        uint16_t format;
    };
    const row rows[] = {
        {"W,5.24,11", true, 'W', "5.24", 11},  {"W,5.24,2000", true, 'W', "5.24", 2000},
        {"W,5.24", false, 'W', "5.24", 0},     {"W,5.24,0", false, 'W', "5.24", 0},
        {"#,5.24,1", false, '#', "5.24", 1},   {"W,x5,3", false, 'W', "", 3},
        {"W,5.24.1.2,7", true, 'W', "5.24.", 7}, {"", false, 0, "", 0},
        {"W", false, 'W', "", 0},              {"9;4.1,99999", true, '9', "4.1", 65535},
    };
    for (const row &w : rows) {
        settings_version v;
        EXPECT_EQ(settings_version_parse(w.value, v), w.valid) << w.value;
        EXPECT_EQ(v.platform(), w.platform) << w.value;
        EXPECT_EQ(v.text(), w.text) << w.value;
        EXPECT_EQ(v.marker(), 2) << w.value;
        EXPECT_EQ(v.format(), w.format) << w.value;
    }
}

// A record of one key "n" in a small buffer.
struct small_record : settings_record {
    uint32_t n = 0;
    std::string line;
    small_record(profile *d, uint32_t size) : settings_record(d, L"small", size, 2000) {}
    void write_keys() override { put_line(line); }
    bool parse_key(const std::string &key, const std::string &value, bool apply) override
    {
        if (key != "n")
            return false;
        if (apply)
            n = uint32_t(std::stoul("0" + value));
        return true;
    }
};

// The text the program writes to its trace while it lives.
struct trace_capture : log_sink {
    std::string text;
    trace_capture() { log_add_sink(log_file_list, this); }
    ~trace_capture() override { log_remove_sink(log_file_list, this); }
    void write(const char *t, bool) override { text += t; }
    void flush(bool) override {}
};

TEST_F(settings_records, kept_lines_as_far_as_they_fit)
{
    write_section(L"small", {L"ver=W,5.24,2000", L"n=1", L"Alpha=123456789", L"beta=2", L"gamma=3"});
    small_record rec(&doc, 40);
    rec.line = "n=7";
    trace_capture trace;
    ASSERT_TRUE(settings_write_block(rec));
    // The kept lines that no longer fit are named in the trace.
    EXPECT_NE(trace.text.find("[small] no room for kept line 'beta', dropped"), std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("[small] no room for kept line 'gamma', dropped"), std::string::npos) << trace.text;
    EXPECT_EQ(trace.text.find("'alpha'"), std::string::npos) << trace.text;
    // ver=W,5.24,2000 (16) + n=7 (4): 20 of 40 bytes, room 18: alpha (16)
    // fits, beta and gamma (7 each) no longer do.
    EXPECT_EQ(section(L"small"), (std::vector<std::wstring>{L"ver=W,5.24,2000", L"n=7", L"alpha=123456789"}));

    small_record back(&doc, 40);
    settings_version v;
    EXPECT_TRUE(settings_read(back, &v, true));
    EXPECT_EQ(back.n, 7u);
    EXPECT_EQ(v.format(), 2000);
    EXPECT_EQ(back.kept_lines(), std::vector<std::wstring>{L"alpha=123456789"});

    // A line of write_keys that does not fit is left out; the rest is written.
    small_record tight(&doc, 24);
    tight.line = "n=" + std::string(30, '1');
    ASSERT_TRUE(settings_write_block(tight));
    EXPECT_EQ(section(L"small"), std::vector<std::wstring>{L"ver=W,5.24,2000"});
}

// A document that counts its rewrites (each ends by removing its journal).
template <class base> struct counted : base {
    using base::base;
    int rewrites = 0;
    bool remove_file(const std::wstring &name) override
    {
        ++rewrites;
        return base::remove_file(name);
    }
};

// A record new to the file reaches it in one rewrite, on the plain and on the
// cached document: a kill between two would leave the version line alone.
TEST_F(settings_records, a_new_record_is_written_in_one_rewrite)
{
    counted<profile> plain;
    counted<profile_locked> cached;
    cached.set_write_delay(2000);
    struct {
        const char *name;
        profile *doc;
        const int *rewrites;
    } docs[] = {{"plain", &plain, &plain.rewrites}, {"cached", &cached, &cached.rewrites}};
    for (const auto &d : docs) {
        ASSERT_TRUE(put_bytes(dir.ini, "[other]\r\nk=1\r\n"));
        ASSERT_TRUE(d.doc->open(dir.ini, false, _O_RDWR));
        small_record rec(d.doc, 64);
        rec.line = "n=5";
        const int before = *d.rewrites;
        ASSERT_TRUE(settings_write_block(rec));
        ASSERT_TRUE(d.doc->flush());
        EXPECT_EQ(*d.rewrites - before, 1) << d.name;
        EXPECT_EQ(get_bytes(dir.ini), "[other]\r\nk=1\r\n[small]\r\nver=W,5.24,2000\r\nn=5\r\n") << d.name;
        small_record back(d.doc, 64);
        EXPECT_TRUE(settings_read(back, nullptr, true)) << d.name;
        EXPECT_EQ(back.n, 5u) << d.name;
    }
}

TEST_F(settings_records, missing_and_invalid_sections)
{
    small_record rec(&doc, 100);
    EXPECT_FALSE(settings_read(rec, nullptr, true));
    write_section(L"small", {L"n=5", L"; a comment", L"other=x"});
    EXPECT_FALSE(settings_read(rec, nullptr, true)); // no ver line: keys applied, not valid
    EXPECT_EQ(rec.n, 5u);
    write_section(L"small", {L"ver=W,5.24,0", L"n=6"});
    settings_version v;
    EXPECT_FALSE(settings_read(rec, &v, true));
    EXPECT_TRUE(settings_read(rec, nullptr, true)); // any ver line without a version buffer
    EXPECT_TRUE(settings_read(rec, &v, false));
}

TEST_F(settings_records, number_lists)
{
    write_section(L"firewall", {L"passipprot= 1 2\t300   99999", L"empty="});
    EXPECT_EQ(settings_number_list(doc, L"passipprot", L"firewall"), (std::vector<uint16_t>{1, 2, 300, 34463}));
    EXPECT_TRUE(settings_number_list(doc, L"empty", L"firewall").empty());
    EXPECT_TRUE(settings_number_list(doc, L"missing", L"firewall").empty());
}

TEST_F(modem_profiles, a_fresh_port_saves_only_the_version)
{
    auto p = new_port();
    sreg_load_defaults(p.get());
    ASSERT_TRUE(mdm_profile_save(p.get(), 0));
    EXPECT_EQ(section(L"profile0"), std::vector<std::wstring>{L"ver=W,5.24,11"});
}

// The cached document writes a section new to the file key by key in the
// order of the names; the version line must still come first.
TEST_F(modem_profiles, a_new_section_starts_with_its_version_line)
{
    doc.set_write_delay(2000);
    auto p = new_port();
    sreg_load_defaults(p.get());
    p->sreg[7] = 90;
    p->at_x = 3;
    strcpy(p->msn[1], "123");
    ASSERT_TRUE(mdm_profile_save(p.get(), 4));
    ASSERT_TRUE(doc.flush());
    EXPECT_EQ(section(L"profile4"), (std::vector<std::wstring>{L"ver=W,5.24,11", L"s7=90", L"&a1=123", L"x=3"}));
}

TEST_F(modem_profiles, texts_cut_to_their_field_keep_no_trailing_blank)
{
    // The dial prefix holds 10 characters, an own number 31: a cut that ends
    // on a blank would not survive the next save and load.
    write_section(L"profile3", {L"ver=W,5.24,11", L"&o=123456789 0", L"&a2=123456789012345678901234567890 2"});
    auto p = new_port();
    ASSERT_TRUE(mdm_profile_load(p.get(), 3, nullptr));
    EXPECT_STREQ(p->dial_prefix, "123456789");
    EXPECT_STREQ(p->msn[2], "123456789012345678901234567890");
}

TEST_F(modem_profiles, save_drops_a_foreign_line_the_file_cannot_hold)
{
    // A NUL inside a line of another program: the line cannot be stored
    // again, and the save goes through without it.
    ASSERT_TRUE(put_bytes(dir.ini, std::string("[profile1]\r\nver=W,5.24,11\r\nfoo=a\0b\r\nbar=1\r\n", 43)));
    ASSERT_TRUE(doc.reload());
    auto p = new_port();
    sreg_load_defaults(p.get());
    p->sreg[7] = 90;
    ASSERT_TRUE(mdm_profile_save(p.get(), 1));
    ASSERT_TRUE(doc.flush());
    EXPECT_EQ(section(L"profile1"), (std::vector<std::wstring>{L"ver=W,5.24,11", L"s7=90", L"bar=1"}));
}

TEST_F(modem_profiles, save_keeps_foreign_lines_and_load_restores)
{
    write_section(L"profile1", {L"ver=W,5.24,11", L"foo=1", L"s200=5", L"s12=3", L"str5[x]=01"});
    auto p = new_port();
    sreg_load_defaults(p.get());
    p->sreg[7] = 90;
    ASSERT_TRUE(mdm_profile_save(p.get(), 1));
    EXPECT_EQ(section(L"profile1"),
              (std::vector<std::wstring>{L"ver=W,5.24,11", L"s7=90", L"foo=1", L"s200=5", L"str5[x]=01"}));
    ASSERT_TRUE(mdm_profile_save(p.get(), 1)); // and again through the next save
    EXPECT_EQ(section(L"profile1").size(), 5u);

    auto q = new_port();
    sreg_load_defaults(q.get());
    q->sreg[12] = 3;
    q->sreg[3] = 7;
    settings_version v;
    ASSERT_TRUE(mdm_profile_load(q.get(), 1, &v));
    EXPECT_EQ(v.format(), 11);
    EXPECT_EQ(0, memcmp(q->sreg, p->sreg, sizeof q->sreg)); // every other register back to its default

    EXPECT_FALSE(mdm_profile_load(q.get(), 9, nullptr)); // missing: the defaults stay
    EXPECT_EQ(q->sreg[7], 60);
}

TEST_F(modem_profiles, every_setting_survives_a_round_trip)
{
    auto p = new_port();
    sreg_load_defaults(p.get());
    p->sreg[0] = 2;
    p->sreg[129] = 65535;
    p->xsreg[3] = 4000000000u;
    p->xsreg[10] = 0;
    std::string s40(40, 'x');
    for (int i = 0; i < 40; i++)
        s40[i] = char(i * 7);
    string_register_set(*p, 16, s40.data(), s40.size());
    string_register_set(*p, 3, "ABC", 3);
    strcpy(p->msn[4], "0301234567");
    p->at_x = 5;
    p->at_echo = 0;
    p->at_quiet = 1;
    p->at_verbose = 0;
    p->at_monitor_mode = 3;
    strcpy(p->dial_prefix, "0");
    p->bundle_channels = 2;
    p->service = 13;
    p->at_m_mode = 1;
    p->at_k_mode = 2;
    p->at_dcd_mode = 0;
    p->at_compression = 1;
    ASSERT_TRUE(mdm_profile_save(p.get(), 2));

    std::vector<std::wstring> lines = section(L"profile2");
    const std::vector<std::wstring> want = {
        L"ver=W,5.24,11", L"s0=2", L"s129=65535", L"d3=4000000000", L"d10=0", L"str3[0]=414243",
        L"str16[0]=00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9",
        L"str16[32]=e0e7eef5fc030a11", L"&a4=0301234567", L"x=5", L"e=0", L"q=1", L"v=0", L"&d=3", L"&o=0",
        L"&b=2", L"b=13", L"&m=1", L"&k=2", L"&c=0", L"&q=1"};
    EXPECT_EQ(lines, want);

    auto q = new_port();
    ASSERT_TRUE(mdm_profile_load(q.get(), 2, nullptr));
    EXPECT_EQ(0, memcmp(q->sreg, p->sreg, sizeof q->sreg));
    EXPECT_EQ(0, memcmp(q->xsreg, p->xsreg, sizeof q->xsreg));
    for (unsigned id = 0; id < string_register_count; id++)
        EXPECT_EQ(reg_bytes(*q, id), reg_bytes(*p, id)) << id;
    EXPECT_EQ(0, memcmp(q->msn, p->msn, sizeof q->msn));
    EXPECT_STREQ(q->dial_prefix, "0");
    EXPECT_EQ(q->at_x, 5);
    EXPECT_EQ(q->at_echo, 0);
    EXPECT_EQ(q->at_quiet, 1);
    EXPECT_EQ(q->at_verbose, 0);
    EXPECT_EQ(q->at_monitor_mode, 3);
    EXPECT_EQ(q->bundle_channels, 2);
    EXPECT_EQ(q->service, 13);
    EXPECT_EQ(q->at_m_mode, 1);
    EXPECT_EQ(q->at_k_mode, 2);
    EXPECT_EQ(q->at_dcd_mode, 0);
    EXPECT_EQ(q->at_compression, 1);
    EXPECT_EQ(q->sreg[9], 97); // x=5 does not apply the S9 table
}

TEST_F(modem_profiles, key_rules_and_broken_values)
{
    write_section(L"profile3",
                  {L"ver=W,5.24,8", L"S7=90", L"s3=0", L"s6=99999999999", L"s8=abc", L"s9=", L"d2=-1",
                   L"str0[0]=0403", L"str0[2]=05", L"str2=0102030405060708", L"str4[98]=aabbcc", L"str1[17]=ff",
                   L"str17=01", L"&a3=" + std::wstring(40, L'9'), L"&a12=5", L"&o=12345678901234", L"x=12",
                   L"e=", L"&b=9", L"b=16", L"s40=7"});
    auto p = new_port();
    p->fixed_ctrl = 2;
    ASSERT_TRUE(mdm_profile_activate(p.get(), 3) == 0);
    EXPECT_EQ(p->sreg[7], 90);       // key case does not matter
    EXPECT_EQ(p->sreg[3], 1);        // clamped to the lower limit
    EXPECT_EQ(p->sreg[6], 79);       // and to the upper one
    EXPECT_EQ(p->sreg[8], 2);        // no number: ignored
    EXPECT_EQ(p->sreg[9], 97);
    EXPECT_EQ(p->xsreg[2], 255u);
    EXPECT_EQ(reg_bytes(*p, 0), std::string("\x04\x03\x05", 3));
    EXPECT_EQ(reg_bytes(*p, 2), std::string("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(p->string_register[4].len, 100); // from offset 98 up to the maximum
    EXPECT_EQ(p->string_register[4].data[99], 0xbb);
    EXPECT_EQ(p->string_register[1].len, 0); // offset at the maximum: ignored
    EXPECT_EQ(strlen(p->msn[3]), 31u);
    EXPECT_STREQ(p->dial_prefix, "1234567890");
    EXPECT_EQ(p->at_x, 0);
    EXPECT_EQ(p->at_echo, 1);
    EXPECT_EQ(p->bundle_channels, 1);
    EXPECT_EQ(p->service, 0);
    // Format 8: bit 5 of S90, S99 and S80 are set by the fix-up.
    EXPECT_EQ(p->sreg[80], 3);
    EXPECT_EQ(p->sreg[99], 1492);
    EXPECT_TRUE(p->sreg[90] & 0x20);
    EXPECT_EQ(p->sreg[40], 2); // the fixed controller wins over the profile

    // Keys no profile knows stay in the section through the next save.
    ASSERT_TRUE(mdm_profile_save(p.get(), 3));
    std::vector<std::wstring> lines = section(L"profile3");
    for (const wchar_t *kept : {L"str17=01", L"&a12=5"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::wstring(kept)), lines.end()) << kept;
    EXPECT_EQ(lines[0], L"ver=W,5.24,11");
}

TEST_F(modem_profiles, defaults_and_shared_registers)
{
    auto a = new_port(), b = new_port();
    port *saved[port_max];
    memcpy(saved, port_table, sizeof saved);
    port_table[0] = a.get();
    port_table[1] = b.get();
    b->index = 1;
    b->sreg[41] = 1;
    a->sreg[41] = 2;
    a->sreg[109] = 3;
    write_section(L"profile0", {L"ver=W,5.24,11", L"s41=11", L"s109=12", L"s110=13", L"&c=0"});
    a->at_dcd_mode = 1;
    mdm_profile_activate(a.get(), 0);
    EXPECT_EQ(b->sreg[41], 11);
    EXPECT_EQ(b->sreg[109], 12);
    EXPECT_EQ(b->sreg[110], 13);
    EXPECT_EQ(a->at_dcd_mode, 0);

    sreg_load_defaults(b.get());
    EXPECT_EQ(a->sreg[41], 63);
    EXPECT_EQ(a->sreg[109], 1535);
    EXPECT_EQ(b->at_echo, 1);
    EXPECT_EQ(b->at_verbose, 1);
    EXPECT_EQ(b->at_monitor_mode, 1);
    EXPECT_EQ(b->bundle_channels, 1);
    EXPECT_EQ(b->at_dcd_mode, 1);
    memcpy(port_table, saved, sizeof saved);

    strcpy(msn_defaults[2], "4711");
    xsreg_defaults[9] = 5;
    auto c = new_port();
    c->is_aux = 1;
    c->index = 0;
    param_cfg.port_start[0] = 3;
    sreg_load_defaults(c.get());
    EXPECT_STREQ(c->msn[2], "4711");
    EXPECT_EQ(c->xsreg[9], 5u);
    EXPECT_EQ(c->sreg[40], 3); // the auxiliary port's controller
    param_cfg.port_start[0] = 0;
}

TEST_F(modem_profiles, the_password_is_sealed_to_this_machine)
{
    auto p = new_port();
    sreg_load_defaults(p.get());
    const std::string pw = "Top-Secret-PAP-password-0123456789abcdefghijklm"; // 47 bytes
    string_register_set(*p, 13, pw.data(), pw.size());
    ASSERT_TRUE(mdm_profile_save(p.get(), 0));
    const std::string file = get_bytes(dir.ini);
    EXPECT_EQ(file.find("Top-Secret"), std::string::npos);
    EXPECT_EQ(file.find("546f702d"), std::string::npos); // nor in plain hexadecimal
    EXPECT_NE(file.find("str13[0]=*"), std::string::npos);

    auto q = new_port();
    ASSERT_TRUE(mdm_profile_load(q.get(), 0, nullptr));
    EXPECT_EQ(reg_bytes(*q, 13), pw);

    // Another machine's key does not open it: the register stays empty.
    uint8_t other[seal_key_size] = {1, 2, 3};
    machine_seal_set_key(other);
    ASSERT_TRUE(mdm_profile_load(q.get(), 0, nullptr));
    EXPECT_EQ(q->string_register[13].len, 0);
    machine_seal_set_key(nullptr);

    // A password in plain hexadecimal, as earlier versions stored it.
    write_section(L"profile5", {L"ver=W,5.10,9", L"str13[0]=70617373"});
    ASSERT_TRUE(mdm_profile_load(q.get(), 5, nullptr));
    EXPECT_EQ(reg_bytes(*q, 13), "pass");
}

TEST(machine_seal, digest_and_sealing)
{
    uint8_t d[32];
    sha256_digest("abc", 3, d);
    EXPECT_EQ(d[0], 0xba);
    EXPECT_EQ(d[1], 0x78);
    EXPECT_EQ(d[31], 0xad);
    sha256_digest("", 0, d);
    EXPECT_EQ(d[0], 0xe3);
    EXPECT_EQ(d[31], 0x55);
    const std::string long_text(1000, 'a');
    sha256_digest(long_text.data(), 56, d); // padding into a second block
    EXPECT_EQ(d[0], 0xb3);
    EXPECT_EQ(d[1], 0x54);

    const uint8_t key[seal_key_size] = {9};
    const uint8_t nonce[seal_nonce_size] = {7};
    const std::string sealed = seal_with_key(key, nonce, "secret");
    EXPECT_EQ(sealed.size(), 6 + seal_overhead);
    std::string out;
    EXPECT_TRUE(unseal_with_key(key, sealed, out));
    EXPECT_EQ(out, "secret");
    std::string changed = sealed;
    changed.back() = char(changed.back() ^ 1);
    EXPECT_FALSE(unseal_with_key(key, changed, out));
    EXPECT_FALSE(unseal_with_key(key, sealed.substr(0, 10), out));
    EXPECT_NE(machine_seal("x"), machine_seal("x")); // a fresh nonce every time
}

// --- The old profile file, written here from its documented layout.

void put16(std::string &s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

std::string old_slot(uint16_t format, uint8_t marker = 2)
{
    std::string img;
    record_write_signature(img, profile_file_signature);
    settings_version v;
    v.set('W', "5.10", format);
    v.bytes[7] = marker;
    record_write(img, rec_version, v.bytes, 10);
    std::string sregs(260, '\0');
    for (unsigned n = 0; n < sreg_count; n++)
        put16(sregs, 2 * n, sreg_defaults[n]);
    put16(sregs, 2 * 7, 77);
    put16(sregs, 2 * 3, 0);   // below its limit
    put16(sregs, 2 * 98, 500); // above its limit
    record_write(img, rec_sregs, sregs.data(), 260);
    std::string area(old_at_area_size, '\0');
    area[0] = 3;   // X level
    area[2] = 0;   // echo
    area[4] = 1;   // verbose
    area[5] = 9;   // monitor mode out of range: the default stays
    memcpy(&area[7], "0", 2);
    area[18] = 1;
    area[500] = 1;
    memcpy(&area[69 + 32 * 3], "12345", 6);
    memcpy(&area[468], "ABC", 3);
    put16(area, 466, 3);          // &S3
    memcpy(&area[774], "secret", 6);
    put16(area, 822, 6);          // &S13
    put16(area, 602, 500);        // &S4: longer than its maximum
    put16(area, 1366, 0xFFFF);    // &S16: negative
    record_write(img, rec_at_settings, area.data(), uint16_t(area.size()));
    record_write(img, 9, "zz", 2); // unknown type: skipped
    uint8_t x[8] = {1, 0, 0, 0, 7, 0, 0, 0};
    record_write(img, rec_xsregs, x, 8);
    record_write_end(img);
    img.resize(old_profile_slot_size, '\xEE');
    return img;
}

TEST_F(old_profiles, one_slot_into_a_port)
{
    const std::string slot = old_slot(8);
    auto p = new_port();
    settings_version v;
    ASSERT_EQ(old_profile_parse(p.get(), 0, reinterpret_cast<const uint8_t *>(slot.data()), slot.size(), &v), 0);
    EXPECT_EQ(v.platform(), 'W');
    EXPECT_EQ(v.text(), "5.10");
    EXPECT_EQ(v.format(), 8);
    EXPECT_EQ(p->sreg[7], 77);
    EXPECT_EQ(p->sreg[3], 1);
    EXPECT_EQ(p->sreg[98], 32);
    EXPECT_EQ(p->sreg[80], 3);
    EXPECT_EQ(p->sreg[99], 1492);
    EXPECT_TRUE(p->sreg[90] & 0x20);
    EXPECT_EQ(p->xsreg[0], 1u);
    EXPECT_EQ(p->xsreg[1], 7u);
    EXPECT_EQ(p->xsreg[2], 255u); // beyond the record: the default
    EXPECT_EQ(p->at_x, 3);
    EXPECT_EQ(p->at_echo, 0);
    EXPECT_EQ(p->at_monitor_mode, 1);
    EXPECT_STREQ(p->dial_prefix, "0");
    EXPECT_STREQ(p->msn[3], "12345");
    EXPECT_EQ(reg_bytes(*p, 3), "ABC");
    EXPECT_EQ(reg_bytes(*p, 13), "secret");
    EXPECT_EQ(p->string_register[4].len, 100);
    EXPECT_EQ(p->string_register[16].len, 0);

    // A short image, a wrong signature, records cut by the end of the image.
    EXPECT_EQ(old_profile_parse(p.get(), 0, reinterpret_cast<const uint8_t *>(slot.data()), 15, &v), -1);
    std::string wrong = slot;
    wrong[14] = '1';
    EXPECT_EQ(old_profile_parse(p.get(), 0, reinterpret_cast<const uint8_t *>(wrong.data()), wrong.size(), &v), -1);
    for (size_t cut = 16; cut < 1800; cut += 37)
        EXPECT_EQ(old_profile_parse(p.get(), 0, reinterpret_cast<const uint8_t *>(slot.data()), cut, &v), 0);
}

TEST_F(old_profiles, conversion_at_start_up)
{
    // Slot 1 is already stored in the current form and must not be overwritten.
    write_section(L"profile1", {L"ver=W,5.24,11", L"s7=11"});
    const std::string file = old_slot(8) + old_slot(11, 1) + old_slot(9);
    ASSERT_TRUE(put_bytes(dir.dir + L"PROFILE", file));
    ASSERT_TRUE(old_profiles_convert());
    EXPECT_EQ(get_bytes(dir.dir + L"PROFILE"), "<missing>");

    std::vector<std::wstring> s0 = section(L"profile0");
    ASSERT_FALSE(s0.empty());
    EXPECT_EQ(s0[0], L"ver=W,5.24,11");
    EXPECT_NE(std::find(s0.begin(), s0.end(), L"s7=77"), s0.end());
    EXPECT_NE(std::find(s0.begin(), s0.end(), L"&a3=12345"), s0.end());
    EXPECT_EQ(section(L"profile1"), (std::vector<std::wstring>{L"ver=W,5.24,11", L"s7=11"}));
    auto p = new_port();
    ASSERT_TRUE(mdm_profile_load(p.get(), 2, nullptr));
    EXPECT_EQ(p->sreg[7], 77);
    EXPECT_EQ(reg_bytes(*p, 13), "secret");
    EXPECT_TRUE(old_profiles_convert()); // nothing left
}

TEST_F(old_profiles, a_slot_that_cannot_be_read_keeps_the_file)
{
    std::string bad = old_slot(8);
    bad[0] = 'X';
    const std::string file = old_slot(8) + bad;
    ASSERT_TRUE(put_bytes(dir.dir + L"PROFILE", file));
    EXPECT_FALSE(old_profiles_convert());
    EXPECT_EQ(get_bytes(dir.dir + L"PROFILE"), file);
    EXPECT_FALSE(section(L"profile0").empty());
    EXPECT_EQ(old_profile_read(new_port().get(), 2, nullptr), -1); // beyond the file
}

// Broken sections and old slots never crash and never leave a register
// outside its limits.
TEST_F(old_profiles, garbage_in_profiles)
{
    std::mt19937 rng(99);
    const char *keys[] = {"s", "d", "str", "&a", "x", "e", "&b", "b", "&o", "&c", "ver"};
    for (int round = 0; round < 300; round++) {
        std::vector<std::wstring> lines;
        for (int i = 0; i < 20; i++) {
            std::wstring line = str_widen_string(keys[rng() % 11]);
            for (int k = rng() % 4; k > 0; k--)
                line += wchar_t("0123456789[]x"[rng() % 13]);
            line += L'=';
            for (int k = rng() % 70; k > 0; k--)
                line += wchar_t(rng() % 3 ? "0123456789abcdef*,W."[rng() % 20] : 1 + rng() % 255);
            lines.push_back(line);
        }
        auto p = new_port();
        mdm_profile_record rec(&doc, p.get(), 0);
        settings_version v;
        rec.prepare(true);
        settings_parse_lines(rec, lines, &v, true);
        std::string slot = old_slot(uint16_t(rng()));
        for (int k = 0; k < 40; k++)
            slot[16 + rng() % 1800] = char(rng());
        auto q = new_port();
        old_profile_parse(q.get(), 0, reinterpret_cast<const uint8_t *>(slot.data()), slot.size(), &v);
        for (port *x : {p.get(), q.get()}) {
            for (unsigned n = 0; n < sreg_count; n++)
                ASSERT_TRUE(sreg_in_limits(n, x->sreg[n])) << n;
            for (unsigned id = 0; id < string_register_count; id++)
                ASSERT_TRUE(x->string_register[id].len >= 0 && x->string_register[id].len <= string_register_max[id]);
            ASSERT_LE(x->at_x, 9);
            ASSERT_LE(x->at_echo, 1);
            ASSERT_LE(x->at_dcd_mode, 1);
            ASSERT_LE(x->at_monitor_mode, 3);
            ASSERT_LT(strlen(x->dial_prefix), size_t(dial_prefix_size));
        }
    }
}

} // namespace
