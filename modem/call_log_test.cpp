// The call log's buffer: the stamp, the network fields, the overflow mark of
// a buffer that cannot be written, and the batch that reaches the file.
#include "modem/call_log.h"

#include "lib/aw.h"
#include "modem/param_switches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <windows.h>

namespace {

std::string file_text(const std::wstring &name)
{
    std::ifstream f(std::string(name.begin(), name.end()), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::wstring temp_name(const wchar_t *leaf)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring name = std::wstring(dir) + leaf;
    DeleteFileW(name.c_str());
    return name;
}

struct call_log_fixture : ::testing::Test {
    void SetUp() override { param_cfg.monitor_level = 3; }
    void TearDown() override
    {
        call_log_stop();
        param_cfg.monitor_level = 0;
    }
};

TEST_F(call_log_fixture, stamp_and_network_fields)
{
    call_log_start(temp_name(L"zv_calllog_a.txt"));
    call_log_timestamp(0x2F8C5A6F);
    EXPECT_EQ(call_log_pending(), "2003-12-12,11:19:30");
    const char raw[] = {'1', ',', '2', '\r', '\n', char(0x80), '~', ' '};
    EXPECT_EQ(call_log_field(raw, sizeof raw), "1.2...~ ");
    EXPECT_EQ(call_log_field("", 0), "");
}

TEST_F(call_log_fixture, overflow_mark_when_the_file_cannot_be_written)
{
    // A folder that does not exist: every flush fails and keeps the bytes.
    call_log_start(L"Z:\\no such folder\\x\\LOGFILE.TXT");
    for (int i = 0; i < 4100; ++i)
        call_log_putc('a');
    std::string s = call_log_pending();
    ASSERT_EQ(s.size(), 4096u);
    EXPECT_EQ(s.substr(4076), "\r\n!buffer overflow\r\n");
    EXPECT_EQ(s.substr(0, 4075), std::string(4075, 'a'));
}

TEST_F(call_log_fixture, batches_reach_the_file_in_order)
{
    std::wstring name = temp_name(L"zv_calllog_b.txt");
    call_log_start(name);
    std::string want;
    for (int i = 0; i < 300; ++i) {
        calllog_printf("line %d\n", i);
        want += "line " + std::to_string(i) + "\r\n";
    }
    call_log_flush(false);
    EXPECT_EQ(call_log_pending(), "");
    EXPECT_EQ(file_text(name), want);
    DeleteFileW(name.c_str());
}

} // namespace
