// The driver's parameter string: splitting, merging, composing, and the
// driver options read out of it and written back.
#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_params.h"
#include "setup/wizard/driver_platform.h"
#include "setup/wizard/file_touch.h"
#include "setup/wizard/wizard_test_log.h"

#include "lib/os_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(driver_params, eval_splits_the_line)
{
    // In the first row the MSN and both COM words are cut where they stand, which leaves a run of
    // blanks that folds and trims down to "-jt". "xcom5" and "-com6" stay because no white space
    // precedes their "com", and a bare "com" has no digit behind it.
    struct row {
        const wchar_t *line, *msn, *rest;
        std::vector<unsigned> coms;
    } rows[] = {
        {L"COM3  -z0=555 com4 -jt", L"555", L"-jt", {3, 4}},
        {L"-Z0123 -kc", L"123", L"-kc", {}},
        {L"-z0 -kc", L"", L"-kc", {}},
        {L"COM3 COM3 xcom5 -com6 com", L"", L"xcom5 -com6 com", {3, 3}},
        {L"  com12\t-x89=1  ", L"", L"\t-x89=1", {12}}, // only blanks fold
        {L"com99999999999999999999", L"", L"", {4294967295u}},
        {L"", L"", L"", {}},
    };
    for (const row &r : rows) {
        std::wstring text = r.line, msn;
        std::vector<unsigned> coms;
        param_eval(text, msn, coms);
        EXPECT_EQ(msn, r.msn) << r.line;
        EXPECT_EQ(text, r.rest) << r.line;
        EXPECT_EQ(coms, r.coms) << r.line;
    }
    // Repeats count towards the limit here: of forty COM1 words 32 are listed and the loop stops,
    // so eight stay in the text.
    std::wstring many;
    for (int i = 0; i < 40; ++i)
        many += L"COM1 ";
    std::wstring msn;
    std::vector<unsigned> coms;
    param_eval(many, msn, coms);
    EXPECT_EQ(coms.size(), param_max_ports);
    EXPECT_EQ(param_eval_log_text(L"555", L"-jt", {3, 4}), L"eval: msn='555' param='-jt' COM3 COM4");
}

TEST(driver_params, com_list_drops_repeats)
{
    // COM5 in the second row is cut although the list already has 5, and both blanks behind it go,
    // leaving one between "-jt" and "-kc". In the third row the blank before "com7" stays, hence
    // the trailing one in "xcom3 ".
    struct row {
        const wchar_t *line;
        std::vector<unsigned> before, after;
        const wchar_t *rest;
    } rows[] = {
        {L"COM3 COM3 com4 -jt", {}, {3, 4}, L"-jt"},
        {L"-jt COM5  -kc", {5}, {5}, L"-jt -kc"},
        {L"xcom3 com7", {}, {7}, L"xcom3 "},
    };
    for (const row &r : rows) {
        std::wstring text = r.line;
        std::vector<unsigned> coms = r.before;
        param_parse_com_list(text, coms);
        EXPECT_EQ(coms, r.after) << r.line;
        EXPECT_EQ(text, r.rest) << r.line;
    }
}

TEST(driver_params, merge_keeps_what_is_set)
{
    // The capacity rows sit on both sides of the limit: "-jt", a blank and "-kc" take 7
    // characters, so 6 refuses the addition; into an empty text "-kc" alone needs 3. "-x8" does
    // not match "-x89" because a digit follows, and "-k9" inside "a-k9" does not start a word.
    struct row {
        const wchar_t *text;
        size_t capacity;
        const wchar_t *list, *result;
    } rows[] = {
        {L"-x89=0 -jt", 511, L"-x89=1 -L4", L"-x89=0 -jt -L4"},
        {L"-K9 -jt", 511, L"-k9", L"-K9 -jt"},
        {L"-jt", 511, L"-x089=1", L"-jt -x89=1"},
        {L"-x89=0", 511, L"-x8=1", L"-x89=0 -x8=1"},
        {L"-kc\t-jt", 511, L"-kc-km", L"-kc -jt -km"},
        {L"", 511, L"  -jt\t-z0=555 ", L"-jt -z0=555"},
        {L"-jt ", 511, L"-kc", L"-jt -kc"},
        {L"-jt", 6, L"-kc", L"-jt"},
        {L"-jt", 7, L"-kc", L"-jt -kc"},
        {L"", 2, L"-kc", L""},
        {L"", 3, L"-kc", L"-kc"},
        {L"a-k9", 511, L"-k9", L"a-k9 -k9"},
        {L"", 511, L"=x --", L"=x --"}, // "-" is keyed by "-", which "--" holds
    };
    for (const row &r : rows) {
        std::wstring text = r.text;
        param_merge_switches(text, r.capacity, r.list);
        EXPECT_EQ(text, r.result) << r.text << L" + " << r.list;
    }
}

TEST(driver_params, compose_and_merge_records)
{
    driver_params record;
    record.com_list = {3, 4};
    record.switches = L"-jt ";
    record.msn = L"555";
    EXPECT_EQ(param_compose(record), L"COM3 COM4 -jt -z0=555");
    // A "-z0" among the switches keeps the record's MSN of 555 out.
    record.switches = L"-z0=777";
    EXPECT_EQ(param_compose(record), L"COM3 COM4 -z0=777");
    EXPECT_EQ(param_compose(driver_params{}), L"");

    // The smaller start mode wins in either direction: 3 and 2 give 2, 1 and 2 give 1. Ports of b
    // follow those of a without repeats, and in the second row a's 111 is placed first, so b's 222
    // finds the key taken.
    struct row {
        const wchar_t *a_msn, *a_sw, *b_msn, *b_sw, *sw;
        int a_mode, b_mode, mode;
        std::vector<unsigned> a_coms, b_coms, coms;
    } rows[] = {
        {L"", L"-jt", L"", L"-kc -jt", L"-jt -kc", 3, 2, 2, {3}, {4, 3}, {3, 4}},
        {L"111", L"-jt", L"222", L"", L"-jt -z0=111", 1, 2, 1, {}, {5}, {5}},
        {L"", L"", L"222", L"-x89=2", L"-x89=2 -z0=222", 0, 0, 0, {}, {}, {}},
    };
    for (const row &r : rows) {
        driver_params a, b;
        a.msn = r.a_msn;
        a.switches = r.a_sw;
        a.start_mode = r.a_mode;
        a.com_list = r.a_coms;
        b.msn = r.b_msn;
        b.switches = r.b_sw;
        b.start_mode = r.b_mode;
        b.com_list = r.b_coms;
        param_merge(a, b);
        EXPECT_EQ(a.switches, r.sw);
        EXPECT_EQ(a.msn, L"");
        EXPECT_EQ(a.start_mode, r.mode);
        EXPECT_EQ(a.com_list, r.coms);
    }
    driver_params full, more;
    for (unsigned i = 1; i <= 32; ++i)
        full.com_list.push_back(i);
    more.com_list = {40};
    param_merge(full, more);
    EXPECT_EQ(full.com_list.size(), param_max_ports);
}

TEST(driver_options, read_takes_the_known_switches)
{
    // The line holds each known switch with a setting other than its default, and the unknown
    // "-q7", which alone is left over.
    driver_params record;
    record.switches = L"-kc -s1 -km -jt -kr -x89=2 -l4 -h=0228 -k9 -x117=1 -x80=0 -q7 -z0=999";
    driver_options o;
    // With nt false the "-kr" is still cut from the text but has no effect.
    driver_options_read(o, record, driver_platform{false, true});
    EXPECT_FALSE(o.isdn_on);
    EXPECT_EQ(o.dsl_value, 1);
    EXPECT_EQ(o.msn, L"999");
    EXPECT_FALSE(o.tcpip_tuning);
    EXPECT_TRUE(o.time_sync);
    EXPECT_FALSE(o.dynamic_capi); // not on NT
    EXPECT_EQ(o.firewall_level, 2);
    EXPECT_TRUE(o.call_monitor);
    EXPECT_EQ(o.area_code, L"0228");
    EXPECT_TRUE(o.number_block_on);
    EXPECT_EQ(o.number_block_mode, 1);
    EXPECT_EQ(o.shaping_level, 0);
    EXPECT_EQ(o.param_string, L"-q7");

    // The record's own MSN wins and every "-z0" word goes.
    driver_params other;
    other.msn = L"555";
    other.switches = L"-z0=1 -kr -z02";
    // o still holds the first record's settings, so the checks below also show that a read resets
    // what the new record does not mention, such as shaping from 0 back to 3.
    driver_options_read(o, other, driver_platform{true, true});
    EXPECT_EQ(o.msn, L"555");
    EXPECT_EQ(other.msn, L"");
    EXPECT_TRUE(o.isdn_on);
    EXPECT_TRUE(o.dynamic_capi);
    EXPECT_EQ(o.shaping_level, 3);
    EXPECT_EQ(o.area_code, L"");
    EXPECT_EQ(o.param_string, L"");
}

TEST(driver_options, write_puts_the_known_switches_last)
{
    // Each row starts from default options, so the result shows what the typed text alone brings
    // in. In "-s1 -kc -x80=3 -Q" the unknown "-Q" moves to the front, "-kc" and "-s1" follow in
    // the fixed order, and "-x80=3" vanishes because it is the default.
    struct row {
        const wchar_t *typed;
        bool nt, block_supported;
        const wchar_t *result;
    } rows[] = {
        // The defaults: only "-s" is always written, shaping 3 is not.
        {L"", false, true, L"-s0"},
        {L"-q7", false, true, L"-q7 -s0"},
        // What the user typed wins over the option state.
        {L"-s1 -kc -x80=3 -Q", false, true, L"-Q -kc -s1"},
        {L"-x80=1 -jt -km", false, true, L"-s0 -km -jt -x80=1"},
        {L"-kr", false, true, L"-s0"},
        {L"-kr", true, true, L"-s0 -kr"},
        {L"-h0228 -l2", false, true, L"-s0 -l2 -h0228"},
        {L"-k9 -x117=2", false, true, L"-s0 -k9 -x117=2"},
        {L"-k9 -x117=2", false, false, L"-s0"},
        {L"-x89=0", false, true, L"-s0"},
    };
    for (const row &r : rows) {
        driver_options o;
        o.param_string = r.typed;
        driver_options_write(o, driver_platform{r.nt, r.block_supported});
        EXPECT_EQ(o.param_string, r.result) << r.typed;
    }

    // With the options set by hand the output shows nearly the whole fixed order; call_monitor
    // turns the typed "-l2" into "-l4".
    driver_options o;
    o.isdn_on = false;
    o.dsl_value = 1;
    o.time_sync = true;
    o.firewall_level = 3;
    o.call_monitor = true;
    o.area_code = L"=030 -kc";
    o.number_block_on = true;
    o.number_block_mode = 1;
    o.shaping_level = 0;
    o.param_string = L"-l2";
    driver_options_write(o, driver_platform{false, true});
    // The area code stays one word: a blank in it cannot add a switch.
    EXPECT_EQ(o.param_string, L"-kc -s1 -jt -x89=3 -l4 -h=030 -k9 -x117=1 -x80=0");
    EXPECT_EQ(o.area_code, L"=030");

    // Typed text cannot become a switch or cut the line: the area code keeps
    // its digits, the MSN read from the line its digits too.
    struct typed_row {
        // A std::wstring, not a pointer, because the second row has a null character inside; its
        // length of 8 is given so that the text does not end at "02".
        std::wstring area;
        const wchar_t *written;
    } typed[] = {
        {L"0228-kc", L"-s0 -h0228"},
        {std::wstring(L"02\0-jt28", 8), L"-s0 -h0228"},
        {L"x-y", L"-s0"},
    };
    for (const typed_row &t : typed) {
        driver_options d;
        d.area_code = t.area;
        d.param_string.clear();
        driver_options_write(d, driver_platform{false, true});
        EXPECT_EQ(d.param_string, t.written);
    }
    // The digits are gathered from the whole word, past the letters and the inner hyphen:
    // "05a5-kc5" gives 0555.
    driver_params rec;
    rec.switches = L"-jt -z0=05a5-kc5";
    driver_options r;
    driver_options_read(r, rec, driver_platform{});
    EXPECT_EQ(r.msn, L"0555");
}

TEST(driver_options, platform_of_the_system)
{
    // The pairs straddle each limit: build 950 against 1111 on 9x, service pack 2 against 3 on
    // version 400. Version 501 needs no service pack.
    struct row {
        uint8_t is_9x, is_nt;
        uint32_t version, build, service_pack;
        bool nt, block;
    } rows[] = {
        {1, 0, 400, 950, 0, false, false},   // Windows 95
        {1, 0, 400, 1111, 0, false, true},   // OSR2
        {1, 0, 410, 2222, 0, false, true},   // 98 SE
        {0, 1, 400, 1381, 2, true, false},   // NT 4 SP2
        {0, 1, 400, 1381, 3, true, true},    // NT 4 SP3
        {0, 1, 501, 2600, 0, true, true},    // XP
        {0, 0, 0, 0, 0, false, true},        // neither
    };
    for (const row &r : rows) {
        os_info_record os{};
        os.is_9x = r.is_9x;
        os.is_nt = r.is_nt;
        os.version = r.version;
        os.build = r.build;
        os.service_pack = r.service_pack;
        const driver_platform p = driver_platform_of(os);
        EXPECT_EQ(p.nt, r.nt) << r.version << " " << r.build;
        EXPECT_EQ(p.number_block_supported, r.block) << r.version << " " << r.build << " " << r.service_pack;
    }
}

TEST(driver_params, eval_logs_the_split_and_files_are_touched)
{
    wizard_test_log d;
    // eval logs in several calls, yet they must come out as one line with a single line ending.
    std::wstring text = L"COM3  -z0=555 com4 -jt", msn;
    std::vector<unsigned> coms;
    eval(text, msn, coms);
    EXPECT_EQ(d.text(), "eval: msn='555' param='-jt' COM3 COM4\r\n");

    const std::wstring file = d.dir + L"touched.bin", gone = d.dir + L"gone.bin";
    file_testing::put_bytes(file, "xyz");
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // This FILETIME lies in 1986. A step of its high half is about 429 seconds, so for a file
    // touched now comparing the high halves is enough.
    FILETIME old_time = {0x10000000, 0x01B00000}, now;
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
    CloseHandle(h);
    // Touched while another program holds it open.
    h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    EXPECT_TRUE(touch_file(file));
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &now));
    CloseHandle(h);
    EXPECT_GT(now.dwHighDateTime, old_time.dwHighDateTime);
    EXPECT_EQ(file_testing::get_bytes(file), "xyz");
    EXPECT_FALSE(touch_file(gone));
    EXPECT_FALSE(file_missing(file));
    EXPECT_TRUE(file_missing(gone));
    DeleteFileW(file.c_str());
    // The calls on the absent file add one "not found" line between them. The path is narrowed
    // character by character, which holds only for a plain ASCII path.
    EXPECT_EQ(d.text(), "eval: msn='555' param='-jt' COM3 COM4\r\nFile '" + std::string(gone.begin(), gone.end()) + "' not found\r\n");
}

} // namespace
