// The call log's buffer: the stamp, the network fields, the overflow mark of
// a buffer that cannot be written, the batch that reaches the file, and
// writers appending while a flush on another thread writes.
#include "modem/call_log.h"

#include "lib/aw.h"
#include "modem/monitor_actions.h"
#include "modem/param_switches.h"
#include "modem/program_state.h"
#include "testtools/test_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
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
    // Once the file can be written, the batch ends with the mark and the
    // buffer takes lines again.
    std::wstring name = temp_name(L"zv_calllog_o.txt");
    call_log_start(name);
    call_log_flush(false);
    EXPECT_EQ(file_text(name), s);
    calllog_printf("next\n");
    EXPECT_EQ(call_log_pending(), "next\r\n");
    DeleteFileW(name.c_str());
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
    state_save(false); // the state save writes what is left
    EXPECT_EQ(call_log_pending(), "");
    EXPECT_EQ(file_text(name), want);
    DeleteFileW(name.c_str());
}

int refreshes;

// A flush with notice refreshes the monitor windows once its lines are in
// the file; one without notice does not, and a notice waits while the file
// cannot be written.
TEST_F(call_log_fixture, a_flush_with_notice_refreshes_the_windows)
{
    refreshes = 0;
    monitor_set_event_hook([] { ++refreshes; });
    call_log_start(L"Z:\\no such folder\\x\\LOGFILE.TXT");
    calllog_printf("mwi\n");
    call_log_flush(true);
    EXPECT_EQ(refreshes, 0) << "nothing written yet";
    std::wstring name = temp_name(L"zv_calllog_n.txt");
    call_log_start(name);
    call_log_flush(false);
    EXPECT_EQ(refreshes, 1) << "the pending notice, with its line written";
    calllog_printf("call\n");
    call_log_flush(false);
    EXPECT_EQ(refreshes, 1);
    calllog_printf("mwi\n");
    call_log_flush(true);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(file_text(name), "mwi\r\ncall\r\nmwi\r\n");
    monitor_set_event_hook(nullptr);
    DeleteFileW(name.c_str());
}

// The writers append under the program's lock while the state save flushes
// from another thread without it: every line reaches the file once and in
// its writer's order.
TEST_F(call_log_fixture, writers_and_a_flush_elsewhere_lose_and_double_nothing)
{
    std::wstring name = temp_name(L"zv_calllog_c.txt");
    call_log_start(name);
    constexpr int writers = 2, lines = 3000;
    test_mutex program;
    volatile LONG done = 0;
    test_thread flusher([&] {
        while (!InterlockedCompareExchange(&done, 0, 0))
            call_log_flush(false);
    });
    std::vector<test_thread> ws;
    ws.reserve(writers);
    for (int w = 0; w < writers; ++w)
        ws.emplace_back([&, w] {
            for (int i = 0; i < lines; ++i) {
                // Kept below the overflow mark: the flush may be slow.
                while (call_log_pending().size() > 2048)
                    Sleep(1);
                std::lock_guard<test_mutex> g(program);
                calllog_printf("w%d %d\n", w, i);
            }
        });
    for (test_thread &t : ws)
        t.join();
    InterlockedExchange(&done, 1);
    flusher.join();
    call_log_flush(false);
    EXPECT_EQ(call_log_pending(), "");
    std::istringstream in(file_text(name));
    std::string line;
    int next[writers] = {};
    int bad = 0;
    while (std::getline(in, line)) {
        int w = -1, i = -1;
        if (sscanf(line.c_str(), "w%d %d\r", &w, &i) != 2 || w < 0 || w >= writers || i != next[w]) {
            if (++bad < 5)
                ADD_FAILURE() << "line '" << line << "' where writer " << w << " was at " << (w >= 0 && w < writers ? next[w] : -1);
            continue;
        }
        ++next[w];
    }
    EXPECT_EQ(bad, 0);
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(next[w], lines) << "writer " << w;
    DeleteFileW(name.c_str());
}

} // namespace
