// Start-up pieces that are not reached end to end: the switch parser, the
// port ticks on an injected clock and queue, the budgets in the state save,
// the adapter fix on a scratch registry key, the detect record, the status
// answer size and the command line of the configuration program. (The program itself is tested end to end by
// modem/zorvwin_startup_e2e_test.py.)
#include "capi/capi_trace.h"
#include "desktop/app_startup.h"
#include "desktop/main_window.h"
#include "desktop/startup.h"
#include "lib/file_test_support.h"
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"
#include "lib/short_path.h"
#include "lib/strings.h"
#include "lib/timer_service.h"
#include "modem/budget_store.h"
#include "modem/port_table.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>

#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Switches

TEST(Switches, FirstOfDSAInThatOrderDecides)
{
    struct {
        const char *line;
        start_switches::kind_t kind;
        bool twice;
        int number;
        const char *driver;
        bool open_now;
    } cases[] = {
        {"", start_switches::run, true, -1, "", false},
        {"-f", start_switches::run, true, -1, "", true},
        {"-d", start_switches::close_running, true, -1, "", false},
        {"-s -d", start_switches::close_running, true, -1, "", false},
        {"-s", start_switches::show_windows, true, -1, "", false},
        {"-sn3", start_switches::show_windows, false, 3, "", false},
        {"-sn", start_switches::show_windows, false, -1, "", false},
        {"-s3", start_switches::show_windows, true, 3, "", false},
        {"-s 7", start_switches::show_windows, true, 7, "", false},
        {"-a -s2", start_switches::show_windows, true, 2, "", false},
        {"-a", start_switches::adapter_detect, true, -1, "VZORV.VXD", false},
        {"-a -f", start_switches::adapter_detect, true, -1, "VZORV.VXD", false},
        {"-amy.vxd -f", start_switches::adapter_detect, true, -1, "my.vxd", false},
        {"-a0123456789012345678901234567890123456789", start_switches::adapter_detect, true, -1,
         "0123456789012345678901234567890", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        start_switches s = parse_switches(c.line);
        EXPECT_EQ(s.kind, c.kind);
        if (c.kind == start_switches::show_windows) {
            EXPECT_EQ(s.show_twice, c.twice);
            EXPECT_EQ(s.show_number, c.number);
        }
        EXPECT_EQ(s.driver_name, c.driver);
        EXPECT_EQ(s.open_driver_now, c.open_now);
    }
}

// ---------------------------------------------------------------------------
// Port ticks

uint64_t fake_ms = 0;
uint64_t fake_clock() { return fake_ms; }

struct manual_queue : timer_queue {
    void wake() override {}
};

struct Ticks : ::testing::Test {
    manual_queue queue;
    void SetUp() override
    {
        fake_ms = 1000000;
        port_ticks_set_clock(fake_clock);
        port_ticks_set_queue(&queue);
        open_port_count = 1;
        tick55_count = 0;
    }
    void TearDown() override
    {
        timers_stop();
        open_port_count = 0;
        port_ticks_set_clock(nullptr);
        port_ticks_set_queue(nullptr);
    }
    // One tick callback delay_ms after the previous one.
    void tick_after(uint64_t delay_ms)
    {
        fake_ms += delay_ms;
        tick55(nullptr, 0);
    }
};

TEST_F(Ticks, StartRegistersBothTicksOnce)
{
    timers_start();
    EXPECT_EQ(ticks_running, 1u);
    EXPECT_EQ(ticks_last_time, fake_ms);
    EXPECT_NE(timer_find(&queue, tick55, nullptr), nullptr);
    EXPECT_NE(timer_find(&queue, tick10, nullptr), nullptr);
    timers_start();
    EXPECT_EQ(queue.size(), 2u);
    timers_stop();
    EXPECT_EQ(ticks_running, 0u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(Ticks, LateCallbackCatchesUpInOneCall)
{
    timers_start();
    tick_after(165);
    EXPECT_EQ(tick55_count, 3u);
    tick_after(55);
    EXPECT_EQ(tick55_count, 4u);
    tick_after(0);
    EXPECT_EQ(tick55_count, 4u);
}

// Callbacks late by 25 ms: the clock of the ports keeps real time (the rest
// of a tick is carried, not dropped).
TEST_F(Ticks, RemaindersAreCarried)
{
    timers_start();
    for (int i = 0; i < 100; ++i)
        tick_after(80);
    // 8000 ms are 145.45 ticks.
    EXPECT_GE(tick55_count, 145u);
    EXPECT_LE(tick55_count, 146u);
    // And callbacks a little early never count twice.
    uint32_t before = tick55_count;
    for (int i = 0; i < 100; ++i)
        tick_after(50);
    EXPECT_GE(tick55_count, before + 90u);
    EXPECT_LE(tick55_count, before + 91u);
}

TEST_F(Ticks, StopAfterMoreThan80IdleTicks)
{
    timers_start();
    open_port_count = 0;
    for (int i = 0; i < 80; ++i)
        tick_after(55);
    EXPECT_EQ(ticks_running, 1u);
    tick_after(55);
    EXPECT_EQ(ticks_running, 0u);
    EXPECT_EQ(queue.size(), 0u);
    // The 81st call still completed its tick.
    EXPECT_EQ(tick55_count, 81u);
    // A port opening later starts them again, with a fresh idle count.
    open_port_count = 1;
    timers_start();
    EXPECT_EQ(ticks_running, 1u);
    EXPECT_EQ(ticks_idle_count, 0);
}

TEST_F(Ticks, AnOpenPortResetsTheIdleCount)
{
    timers_start();
    open_port_count = 0;
    for (int i = 0; i < 60; ++i)
        tick_after(55);
    open_port_count = 1;
    tick_after(55);
    open_port_count = 0;
    for (int i = 0; i < 60; ++i)
        tick_after(55);
    EXPECT_EQ(ticks_running, 1u);
}

TEST(TicksElapsed, RoundsToTheNearestTick)
{
    EXPECT_EQ(ticks_elapsed(100, 100), 0u);
    EXPECT_EQ(ticks_elapsed(100, 50), 0u);
    EXPECT_EQ(ticks_elapsed(0, 27), 0u);
    EXPECT_EQ(ticks_elapsed(0, 28), 1u);
    EXPECT_EQ(ticks_elapsed(0, 82), 1u);
    EXPECT_EQ(ticks_elapsed(0, 83), 2u);
    // Far beyond the 32-bit range of ten times the milliseconds.
    EXPECT_EQ(ticks_elapsed(0, 3600000), 65455u);
}

// ---------------------------------------------------------------------------
// The state save (ticks, port closing, shutdown, out of memory) keeps the
// budgets: a changed budget is written, an unchanged one is not.

TEST(StateSave, WritesTheChangedBudgets)
{
    profile_testing::scratch_dir dir{L"state_save"};
    profile_locked doc;
    doc.set_write_delay(0);
    ASSERT_TRUE(doc.open(dir.dir + L"global.ini", false, _O_RDWR | _O_CREAT));
    budget_store_set_document(&doc);
    budget_data saved[budget_count];
    memcpy(saved, budgets, sizeof saved);

    budgets[2].sec = 4321;
    budgets[2].resetday = 7;
    budgets[2].dirty = 1;
    state_save(false);
    std::vector<std::wstring> lines;
    EXPECT_FALSE(doc.get_section(L"budget3", lines)) << "no save without the global changed flag";

    budgets_changed = true;
    state_save(true);
    EXPECT_FALSE(budgets_changed);
    EXPECT_EQ(budgets[2].dirty, 0);
    EXPECT_TRUE(doc.get_section(L"budget3", lines));
    EXPECT_FALSE(doc.get_section(L"budget1", lines));

    budgets[2] = budget_data{};
    EXPECT_TRUE(budget_load_all());
    EXPECT_EQ(budgets[2].sec, 4321u);
    EXPECT_EQ(budgets[2].resetday, 7u);

    budget_store_set_document(nullptr);
    memcpy(budgets, saved, sizeof saved);
    budgets_changed = false;
    accu_changed = false;
}

// ---------------------------------------------------------------------------
// The driver's service message

TEST(ServiceMessage, TheRightTokenWakesTheDriverThread)
{
    interface_token = 0x34322E35;
    vxd_wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    driver_service_message(LPARAM(0x34322E35));
    EXPECT_EQ(WaitForSingleObject(vxd_wake_event, 0), WAIT_OBJECT_0);
    CloseHandle(vxd_wake_event);
    vxd_wake_event = nullptr;
}

// ---------------------------------------------------------------------------
// The adapter fix, on a scratch class key

struct AdapterFix : ::testing::Test {
    std::wstring root = L"Software\\ZorvTest\\startup_test-" + std::to_wstring(GetCurrentProcessId());
    HKEY net = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &net,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(net);
        for (const wchar_t *k : {L"0000", L"0001", L"0002", L"0003"})
            RegDeleteKeyW(HKEY_CURRENT_USER, (root + L"\\" + k).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, root.c_str());
        is_win95 = 0;
    }
    void adapter(const wchar_t *name, const wchar_t *adapter, const wchar_t *provider, const wchar_t *mtu)
    {
        HKEY k;
        RegCreateKeyExW(net, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        auto set = [k](const wchar_t *v, const wchar_t *t) {
            if (t)
                RegSetValueExW(k, v, 0, REG_SZ, reinterpret_cast<const BYTE *>(t), DWORD((wcslen(t) + 1) * 2));
        };
        set(L"AdapterName", adapter);
        set(L"ProviderName", provider);
        set(L"IPMTU", mtu);
        RegCloseKey(k);
    }
    std::wstring mtu(const wchar_t *name)
    {
        wchar_t buf[32] = {};
        DWORD size = sizeof buf;
        HKEY k;
        if (RegOpenKeyExW(net, name, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return L"<none>";
        LONG r = RegQueryValueExW(k, L"IPMTU", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? buf : L"<none>";
    }
};

TEST_F(AdapterFix, OnlyMicrosoftDialUpAdaptersBelow1500Change)
{
    adapter(L"0000", L"MS$PPP", L"Microsoft", L"1492");
    adapter(L"0001", L"ms$ppp", L"MICROSOFT", L"1500");
    adapter(L"0002", L"MS$PPP", L"Other", L"576");
    adapter(L"0003", L"Ethernet", L"Microsoft", nullptr);
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0000"), 1);
    EXPECT_EQ(mtu(L"0000"), L"1500");
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0001"), 2);
    EXPECT_EQ(mtu(L"0001"), L"1500");
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0002"), 0);
    EXPECT_EQ(mtu(L"0002"), L"576");
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0003"), 0);
    EXPECT_EQ(mtu(L"0003"), L"<none>");
    EXPECT_EQ(ipmtu_fix_adapter(net, L"missing"), 0);
    // Windows 95: any provider.
    is_win95 = 1;
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0002"), 1);
    EXPECT_EQ(mtu(L"0002"), L"1500");
}

TEST_F(AdapterFix, MissingMtuIsWritten)
{
    adapter(L"0000", L"MS$PPP", L"Microsoft", nullptr);
    EXPECT_EQ(ipmtu_fix_adapter(net, L"0000"), 1);
    EXPECT_EQ(mtu(L"0000"), L"1500");
}

// ---------------------------------------------------------------------------
// Main window records and texts

std::wstring temp_dir()
{
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return std::wstring(t) + L"zv_startup_" + std::to_wstring(GetCurrentProcessId());
}

TEST(MainWindow, DetectReplyOfTheRunningProgram)
{
    detect_reply r;
    memset(&r, 0xAA, sizeof r);
    detect_reply_build(r);
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    EXPECT_EQ(_stricmp(r.path, module), 0);
    EXPECT_EQ(r.magic, 0xDEADBEEFu);
    EXPECT_STREQ(r.version, "5.24");
    EXPECT_EQ(r.build, 2740u);
    EXPECT_EQ(r.size, 284u);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
    for (size_t i = strlen(r.path); i < 256; ++i)
        ASSERT_EQ(b[i], 0) << i;
    for (size_t i = 264; i < 268; ++i)
        ASSERT_EQ(b[i], 0) << i;
    for (size_t i = 276; i < 284; ++i)
        ASSERT_EQ(b[i], 0) << i;
}

TEST(MainWindow, LongNamesInTrueCase)
{
    std::wstring dir = temp_dir();
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring file = dir + L"\\Long Name Of A File.Txt";
    file_testing::put_bytes(file, "x");
    std::string lowered = str_narrow(file);
    str_to_lower_a(lowered);
    char buf[256];
    strcpy(buf, (lowered + "").c_str());
    path_long_name_a(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(std::string(buf).size() - 23), "Long Name Of A File.Txt");
    // A missing component and what follows stay as they are.
    strcpy(buf, (lowered + "\\missing\\x.y").c_str());
    path_long_name_a(buf, sizeof buf);
    EXPECT_THAT(std::string(buf), ::testing::EndsWith("Long Name Of A File.Txt\\missing\\x.y"));
    DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST(MainWindow, StatusAnswerSize)
{
    EXPECT_EQ(status_reply_size(0), 0u);
    EXPECT_EQ(status_reply_size(100), 103u);
    EXPECT_EQ(status_reply_size(597), 600u);
    EXPECT_EQ(status_reply_size(599), 600u);
}

TEST(MainWindow, DialUpFailureText)
{
    EXPECT_THAT(ras_failure_text(691), ::testing::HasSubstr(L" 691 ("));
    EXPECT_THAT(ras_failure_text(678), ::testing::Not(::testing::HasSubstr(L"(")));
    EXPECT_THAT(ras_failure_text(678), ::testing::HasSubstr(L" 678\n"));
}

// ---------------------------------------------------------------------------
// The configuration program's command line

TEST(SetupCommand, TypeOnlyWhenAllDigits)
{
    EXPECT_EQ(setup_command_line(L"C:\\Zorv\\SETUP.EXE", L""), L"\"C:\\Zorv\\SETUP.EXE\" -c -nobugs");
    EXPECT_EQ(setup_command_line(L"C:\\Zorv\\SETUP.EXE", L"3"), L"\"C:\\Zorv\\SETUP.EXE\" -c -nobugs -type3");
    EXPECT_EQ(setup_command_line(L"C:\\My Zorv\\SETUP.EXE", L"12"),
              L"\"C:\\My Zorv\\SETUP.EXE\" -c -nobugs -type12");
    EXPECT_EQ(setup_command_line(L"C:\\Zorv\\SETUP.EXE", L"3 -d"), L"\"C:\\Zorv\\SETUP.EXE\" -c -nobugs");
    EXPECT_EQ(setup_command_line(L"C:\\Zorv\\SETUP.EXE", L"x"), L"\"C:\\Zorv\\SETUP.EXE\" -c -nobugs");
}

} // namespace
