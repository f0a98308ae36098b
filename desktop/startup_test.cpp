// Start-up pieces that are not reached end to end: the switch parser, the
// port ticks as a port sees them on an injected clock and queue, the main
// thread's commands on a port, the shutdown order, the adapter fix on a
// scratch registry key, the detect record, the status answer size and the
// command line of the configuration program, the multilingual texts at
// start-up. (The program itself is tested end to end by
// modem/zorvwin_startup_e2e_test.py.)
#include "desktop/app_startup.h"
#include "desktop/main_window.h"
#include "desktop/startup.h"
#include "lib/file_test_support.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/short_path.h"
#include "lib/strings.h"
#include "lib/timer_service.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_test_support.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "testtools/test_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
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
// Port ticks, as the ports see them: every 55 ms tick counts down a port's
// timed duties (today the receive hold after CONNECT that S10 turns on; it
// runs on a closed port too). A hold far longer than the test serves as the
// meter of the ticks a port got.

uint64_t fake_ms = 0;
uint64_t fake_clock() { return fake_ms; }
uint32_t fake_queue_clock() { return uint32_t(fake_ms); }

struct manual_queue : timer_queue {
    manual_queue() { set_clock(fake_queue_clock); }
    void wake() override {}
};

struct Ticks : ::testing::Test {
    manual_queue queue, save_queue;
    port *p = nullptr, *q = nullptr;
    static constexpr int32_t meter = 1 << 20;
    void SetUp() override
    {
        fake_ms = 1000000;
        port_testing::configure_ports("COM1 COM2");
        p = port_table[0];
        q = port_table[1];
        port_ticks_set_clock(fake_clock);
        port_ticks_set_queue(&queue);
        state_save_set_queue(&save_queue);
        open_port_count = 0;
        p->rx_chunk_on = meter;
    }
    void TearDown() override
    {
        for (port *x : {p, q})
            if (x->is_open)
                close_port(x);
        timers_stop_wait();
        open_port_count = 0;
        port_ticks_set_clock(nullptr);
        port_ticks_set_queue(nullptr);
        state_save_set_queue(nullptr);
        port_table_free();
    }
    // The timer service wakes delay_ms after its previous pass.
    void pass_after(uint64_t delay_ms)
    {
        fake_ms += delay_ms;
        queue.run_due();
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            pass_after(55);
    }
    uint32_t ticks_seen() const { return uint32_t(meter - p->rx_chunk_on); }
};

TEST_F(Ticks, AnOpenPortGetsItsTimersOnce)
{
    passes(5);
    EXPECT_EQ(ticks_seen(), 0u) << "no tick while no port was ever open";
    open_port(p);
    passes(10);
    EXPECT_EQ(ticks_seen(), 10u);
    // A second open port does not start a second tick.
    open_port(q);
    passes(10);
    EXPECT_EQ(ticks_seen(), 20u);
    // Without a call the 10 ms shaping tick has nothing to do and is not
    // registered (modem/cts_port_test.cpp follows it through a call).
    EXPECT_NE(timer_find(&queue, tick55, nullptr), nullptr);
    EXPECT_EQ(timer_find(&queue, tick10, nullptr), nullptr);
}

TEST_F(Ticks, LateCallbackCatchesUp)
{
    open_port(p);
    pass_after(165);
    EXPECT_EQ(ticks_seen(), 3u);
    pass_after(55);
    EXPECT_EQ(ticks_seen(), 4u);
    pass_after(0);
    EXPECT_EQ(ticks_seen(), 4u);
}

// The rest of a tick is dropped: each call counts the time since the one
// before it, rounded to the nearest tick.
TEST_F(Ticks, RemaindersAreDropped)
{
    open_port(p);
    // (milliseconds since the previous call, ticks the port gets)
    const struct {
        uint64_t after_ms;
        uint32_t ticks;
    } calls[] = {
        {80, 1},  // 25 ms late: one tick, the 25 ms are not kept
        {5, 0},   // so a call 5 ms later gets nothing (30 ms carried would round to 1)
        {30, 1},  // 30 ms round to a tick
        {27, 0},  // below half a tick
        {165, 3}, // a late callback catches up
        {0, 0},
    };
    uint32_t total = 0;
    for (const auto &c : calls) {
        pass_after(c.after_ms);
        total += c.ticks;
        EXPECT_EQ(ticks_seen(), total) << c.after_ms;
    }
}

// The ticks stop 81 ticks after the last close (the 81st idle tick still does
// its work), and the next open starts them again.
TEST_F(Ticks, StopAfterMoreThan80IdleTicks)
{
    open_port(p);
    open_port(q);
    passes(3);
    close_port(p);
    passes(3);
    EXPECT_EQ(ticks_seen(), 6u) << "one port is still open";
    close_port(q);
    passes(200);
    EXPECT_EQ(ticks_seen(), 6u + 81u);
    open_port(q);
    passes(5);
    EXPECT_EQ(ticks_seen(), 6u + 81u + 5u);
}

TEST_F(Ticks, AnOpenPortResetsTheIdleCount)
{
    open_port(p);
    close_port(p);
    passes(60);
    open_port(p);
    passes(1);
    close_port(p);
    passes(60);
    EXPECT_EQ(ticks_seen(), 121u);
    passes(30);
    EXPECT_EQ(ticks_seen(), 142u) << "the idle count started again at the open";
}

// The state is saved when the ticks start and when they stop, at once (the
// delayed save of the fixture never runs). A port that opens and closes
// between two ticks gets the full idle time of 81 ticks after it.
int tick_saves = 0;
void count_tick_save(bool) { ++tick_saves; }

TEST_F(Ticks, StartAndStopSaveTheStateAndAShortOpenGetsTheIdleTime)
{
    state_save_add_flush(count_tick_save);
    tick_saves = 0;
    open_port(p);
    EXPECT_EQ(tick_saves, 1) << "saved as the ticks start";
    close_port(p);
    tick_saves = 0;
    passes(200);
    EXPECT_EQ(ticks_seen(), 81u);
    EXPECT_EQ(tick_saves, 1) << "saved as the ticks stop";
    // Open and closed again before the next tick.
    open_port(p);
    close_port(p);
    passes(200);
    EXPECT_EQ(ticks_seen(), 81u + 81u) << "the idle count started again with the ticks";
}

TEST(TicksElapsed, RoundsToTheNearestTick)
{
    EXPECT_EQ(ticks_elapsed(100, 100), 0u);
    EXPECT_EQ(ticks_elapsed(100, 50), 0u);
    EXPECT_EQ(ticks_elapsed(0, 27), 0u);
    EXPECT_EQ(ticks_elapsed(0, 28), 1u);
    EXPECT_EQ(ticks_elapsed(0, 82), 1u);
    EXPECT_EQ(ticks_elapsed(0, 83), 2u);
    // An hour late.
    EXPECT_EQ(ticks_elapsed(0, 3600000), 65455u);
    // Five days (a long suspend): ten times the milliseconds is beyond 32
    // bits, where the count would wrap to 45514.
    EXPECT_EQ(ticks_elapsed(0, 432000000), 7854545u);
}

// ---------------------------------------------------------------------------
// The main thread's commands on a port: a short hold of win_mutex. A
// disconnect from the main thread waits for a holder of the lock (the driver
// thread handling an event) and stores its cause after the holder's work.

TEST(MainThreadCommands, ADisconnectWaitsForTheHolderOfTheLock)
{
    win_mutex_create();
    ASSERT_NE(win_mutex, nullptr);
    port_testing::configure_ports("COM1 COM2");
    port *p = port_table[1];
    for (int round = 0; round < 100; ++round) {
        p->disc_cause = 0;
        uint8_t seen_in_hold = 0xFF;
        HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        test_thread holder([&] {
            win_mutex_guard lock;
            SetEvent(holding);
            Sleep(0);
            Sleep(0);
            seen_in_hold = p->disc_cause;
        });
        WaitForSingleObject(holding, INFINITE);
        EXPECT_TRUE(port_disconnect_index(1, 7, "Test"));
        holder.join();
        CloseHandle(holding);
        ASSERT_EQ(seen_in_hold, 0) << round;
        ASSERT_EQ(p->disc_cause, 7) << round;
    }
    // A cause already set stays; an index without a port gives false.
    EXPECT_TRUE(port_disconnect_index(1, 9, "Test"));
    EXPECT_EQ(p->disc_cause, 7);
    EXPECT_FALSE(port_disconnect_index(2, 7, "Test"));
    EXPECT_FALSE(port_disconnect_index(port_max, 7, "Test"));
    // With no call on any port the wait for idle ports returns at once.
    ports_wait_idle();
    port_table_free();
    win_mutex_close();
}

// ---------------------------------------------------------------------------
// Shutdown (once per process): the driver thread ends, then the ticks are
// stopped and waited for, and only then is win_mutex closed. A tick that the
// timer service is making when the shutdown comes finishes first; none runs
// after it. The ticks read their clock only in their locked work.

std::atomic<uint64_t> shutdown_ms{5000000};
std::atomic<int> reads_without_lock{0};
uint32_t shutdown_queue_clock() { return uint32_t(shutdown_ms.load()); }
uint64_t shutdown_ticks_clock()
{
    if (!win_mutex)
        ++reads_without_lock;
    return shutdown_ms.load();
}

TEST(Shutdown, TheTicksEndBeforeTheLockCloses)
{
    struct driven : timer_queue {
        void wake() override {}
    } queue;
    queue.set_clock(shutdown_queue_clock);
    manual_queue save_queue;
    win_mutex_create();
    ASSERT_NE(win_mutex, nullptr);
    port_testing::configure_ports("COM1");
    port_ticks_set_clock(shutdown_ticks_clock);
    port_ticks_set_queue(&queue);
    state_save_set_queue(&save_queue);
    {
        win_mutex_guard lock;
        open_port(port_table[0]);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> passes{0};
    test_thread service([&] {
        while (!stop) {
            shutdown_ms += 55;
            queue.run_due();
            ++passes;
        }
    });
    const uint32_t ticks = tick55_count + 5;
    while (tick55_count < ticks)
        Sleep(0);

    driver_unload();
    EXPECT_EQ(win_mutex, nullptr);
    EXPECT_EQ(queue.size(), 0u) << "both ticks removed";
    const uint32_t later = passes + 20;
    while (passes < later)
        Sleep(0);
    stop = true;
    service.join();
    EXPECT_EQ(reads_without_lock.load(), 0);

    port_table[0]->is_open = 0;
    open_port_count = 0;
    port_ticks_set_clock(nullptr);
    port_ticks_set_queue(nullptr);
    state_save_set_queue(nullptr);
    port_table_free();
}

// ---------------------------------------------------------------------------
// The CAPI reload message: the release has ended the calls over CAPI, and
// their ports learn it; a DSL line does not run over CAPI and goes on.

TEST(CapiReload, EndsTheCallsOverCapiOnly)
{
    port_testing::configure_ports("COM1 COM2");
    port *isdn = port_table[0], *dsl = port_table[1];
    isdn->call_active = 1;
    dsl->call_active = 1;
    dsl->eth_line = 1;
    capi_reload_message();
    EXPECT_EQ(isdn->call_active, 0);
    EXPECT_EQ(isdn->disc_cause, 5) << "CAPI reset";
    EXPECT_EQ(dsl->call_active, 1) << "the DSL call goes on";
    EXPECT_EQ(dsl->disc_cause, 0);
    dsl->call_active = 0;
    dsl->eth_line = 0;
    port_table_free();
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

// Only plain texts (REG_SZ) count; the value's decimal text may carry a
// sign; "1500" is written with its terminating zero.
TEST_F(AdapterFix, PlainTextsAndSignedValues)
{
    auto typed = [this](const wchar_t *name, const wchar_t *value, DWORD type, const wchar_t *text) {
        HKEY k;
        RegCreateKeyExW(net, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExW(k, value, 0, type, reinterpret_cast<const BYTE *>(text), DWORD((wcslen(text) + 1) * 2));
        RegCloseKey(k);
    };
    adapter(L"0000", L"MS$PPP", L"Microsoft", L"-5");
    adapter(L"0001", L"MS$PPP", L"Microsoft", nullptr);
    typed(L"0001", L"IPMTU", REG_EXPAND_SZ, L"1500");
    adapter(L"0002", nullptr, L"Microsoft", L"576");
    typed(L"0002", L"AdapterName", REG_EXPAND_SZ, L"MS$PPP");
    adapter(L"0003", L"MS$PPP", L"Microsoft", L"  +1600");
    const struct {
        const wchar_t *subkey;
        int result;
        const wchar_t *mtu;
    } rows[] = {
        {L"0000", 1, L"1500"}, {L"0001", 1, L"1500"}, {L"0002", 0, L"576"}, {L"0003", 2, L"  +1600"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << str_narrow(r.subkey));
        EXPECT_EQ(ipmtu_fix_adapter(net, r.subkey), r.result);
        EXPECT_EQ(mtu(r.subkey), r.mtu);
    }
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(net, L"0001", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    RegQueryValueExW(k, L"IPMTU", nullptr, &type, nullptr, &size);
    RegCloseKey(k);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, DWORD(5 * sizeof(wchar_t))) << "\"1500\" and its terminator";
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
    // From the bytes the text wrote with its terminator.
    EXPECT_EQ(status_reply_size(0), 0u);
    EXPECT_EQ(status_reply_size(101), 103u);
    EXPECT_EQ(status_reply_size(598), 600u);
    EXPECT_EQ(status_reply_size(600), 600u);
}

// The status query gives the last call's text with the bytes it wrote, its
// terminator counted; without a call it writes nothing.
TEST(MainWindow, StatusQueryOfTheLastCall)
{
    port *saved = status_query_port;
    char buffer[status_reply_max];
    memset(buffer, 'x', sizeof buffer);
    status_query_port = nullptr;
    EXPECT_EQ(status_text_query(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 'x') << "nothing written";
    port_testing::configure_ports("COM1");
    status_query_port = port_table[0];
    const size_t written = status_text_query(buffer, sizeof buffer);
    EXPECT_THAT(std::string(buffer), ::testing::StartsWith("Version:\tZorv/Win 5.24\r\n"));
    EXPECT_EQ(written, strlen(buffer) + 1);
    EXPECT_EQ(status_reply_size(written), strlen(buffer) + 3);
    // A small buffer takes what fits and its terminator.
    EXPECT_EQ(status_text_query(buffer, 8), 8u);
    EXPECT_STREQ(buffer, "Version");
    status_query_port = saved;
    port_table_free();
}

TEST(MainWindow, DialUpFailureText)
{
    EXPECT_THAT(ras_failure_text(691), ::testing::HasSubstr(L" 691 ("));
    EXPECT_THAT(ras_failure_text(678), ::testing::Not(::testing::HasSubstr(L"(")));
    EXPECT_THAT(ras_failure_text(678), ::testing::HasSubstr(L" 678\n"));
}

// ---------------------------------------------------------------------------
// The multilingual texts at start-up

TEST(MlStartup, ChosenLanguageWithItsFallbackAndTheLaterDefinition)
{
    const std::wstring dir = temp_dir() + L"_ml\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(file_testing::put_bytes(dir + L"zorv.ini", "[Zorv]\r\nfulllangid=1031\r\n"));
    ASSERT_TRUE(file_testing::put_bytes(dir + L"zorvml.txt", "#default 1033\r\n"
                                                             "#language 1033\r\nlanguage = \"English\";\r\n"
                                                             "only_en = \"en\";\r\ntwice = \"en\";\r\n"
                                                             "#language 1031\r\n#fallback 1033\r\n"
                                                             "language = \"Deutsch\";\r\n"
                                                             "twice = \"erst\";\r\ntwice = \"dann\";\r\n"));
    ini_locate_in(dir);
    ml_program().clear();
    EXPECT_TRUE(ml_startup());
    EXPECT_EQ(program_lang_id, 1031u);
    EXPECT_EQ(ml_get_text(L"language"), L"Deutsch");
    EXPECT_EQ(ml_get_text(L"only_en"), L"en");
    EXPECT_EQ(ml_get_text(L"twice"), L"dann");
    ml_program().clear();
    for (const wchar_t *f : {L"zorv.ini", L"zorvml.txt"})
        DeleteFileW((dir + f).c_str());
    RemoveDirectoryW(dir.c_str());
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
