// The program events: when an automatic time synchronisation is due and
// that one start is posted 3 s later, what a PPPoE connection starts, the
// record of the last synchronisation, and the tray icon's frame from the
// status word through the tray icon's seam.
#include "desktop/app_tray_icon.h"
#include "desktop/desktop_events.h"
#include "desktop/main_window.h"
#include "desktop/tray_menu.h"
#include "lib/clock_layer.h"
#include "lib/file_test_support.h"
#include "lib/home_settings.h"
#include "lib/log_test_support.h"
#include "lib/profile.h"
#include "lib/timer_service.h"
#include "modem/port_events.h"
#include "modem/port_test_support.h"
#include "modem/port_timer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A clock standing still at a whole minute.
struct still_clock : clock_recorder {
    uint64_t now = uint64_t(222000000) * 60 * 10000000; // minute 222000000 since 1601
    uint64_t file_time() override { return now; }
    int32_t minute() const { return int32_t(now / 600000000); }
};

std::wstring temp_home()
{
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    std::wstring dir = std::wstring(t) + L"zv_events_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    file_testing::put_bytes(dir + L"\\zorv.ini", "[Zorv]\r\n");
    return dir;
}

void pump_for(DWORD ms_bound, bool (*done)())
{
    DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms_bound) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

int sntp_starts = 0;
struct start_counter : wnd_child {
    LRESULT on_message(UINT msg, WPARAM, LPARAM lparam, bool &handled) override
    {
        if (msg == msg_sntp_start && lparam == 0)
            ++sntp_starts;
        handled = true;
        return 0;
    }
} counter;

class events : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = temp_home();
        ASSERT_TRUE(ini_locate_in(home));
        ASSERT_TRUE(main_window.create(0, nullptr, nullptr, nullptr, L"main", WS_OVERLAPPED, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr)));
        msg_context = main_window.message_id("zv_context");
        msg_reload = main_window.message_id("zv_reload");
        msg_sntp_start = main_window.message_id("zv_sntp_start");
        main_window.add_child(&counter, msg_sntp_start);
        app_tray_create(&main_window);
        desktop_events_bind(&main_window);
    }
    static void TearDownTestSuite()
    {
        main_window.destroy();
        DeleteFileW((home + L"\\zorv.ini").c_str());
        RemoveDirectoryW(home.c_str());
    }
    void SetUp() override { zorv_ini.delete_key(L"Zorv", L"LastTimeSync"); }

    static std::wstring home;
    still_clock clock;
    clock_layer_scope scope{&clock};
};
std::wstring events::home;

TEST_F(events, schedule_of_the_automatic_synchronisation)
{
    struct row {
        const char *param;
        const wchar_t *interval; // "TimeSyncInterval", null: absent
        int last_back;           // "LastTimeSync" = now - last_back; INT32_MIN: absent
        bool scheduled;
        const char *logged; // the schedule's line, null: none
    } rows[] = {
        {"-jt COM1", L"60", 2, true, "sntp: next=222000000, now=222000001, next-now=-1\n"},
        {"-jt COM1", nullptr, INT32_MIN, true, "next-now=-221998921\n"},
        {"-jt COM1", nullptr, 1079, false, "next-now=1\n"},
        {"-jt COM1", nullptr, 1080, false, "next-now=0\n"},
        {"-jt COM1", nullptr, 1081, true, "next-now=-1\n"},
        {"-jt COM1", L"60", -5, false, "next-now=6\n"}, // the clock was set back
        {"-jt -jn COM1", L"60", 2, false, nullptr},
        {"COM1", L"60", 2, false, nullptr},
    };
    for (const row &r : rows) {
        port_testing::configure_ports(r.param);
        clock.now = uint64_t(222000001) * 600000000;
        if (r.interval)
            zorv_ini.set_value(L"Zorv", L"TimeSyncInterval", r.interval);
        else
            zorv_ini.delete_key(L"Zorv", L"TimeSyncInterval");
        if (r.last_back != INT32_MIN)
            profile_set_int(zorv_ini, L"Zorv", L"LastTimeSync", clock.minute() - r.last_back);
        else
            zorv_ini.delete_key(L"Zorv", L"LastTimeSync");
        log_testing::log_capture log;
        EXPECT_EQ(sntp_schedule_check(), r.scheduled) << r.param << " back " << r.last_back;
        if (r.logged)
            EXPECT_TRUE(log.has(r.logged)) << r.param << " back " << r.last_back << ": " << log.text();
        else
            EXPECT_FALSE(log.has("sntp: next=")) << r.param << ": " << log.text();
    }
    // Four checks scheduled, one start pending at a time: one start comes,
    // without lParam (automatic).
    sntp_starts = 0;
    pump_for(30000, [] { return sntp_starts > 0; });
    EXPECT_EQ(sntp_starts, 1);
    pump_for(200, [] { return false; });
    EXPECT_EQ(sntp_starts, 1);
}

TEST_F(events, last_synchronisation_is_now_in_minutes)
{
    log_testing::log_capture log;
    sntp_save_last();
    EXPECT_EQ(profile_get_int(zorv_ini, L"Zorv", L"LastTimeSync", 0), clock.minute());
    EXPECT_TRUE(log.has(("sntp: saving last time=" + std::to_string(clock.minute()) + "\n").c_str()));
}

// What pppoe_connected_event sees of the online port.
struct fake_port {
    bool answers = true;
    uint32_t pppoe = 1, flags = 3, method = 1;
    bool has_user = true;
    const char *user = "someone@provider.example";
} fake;
std::atomic<int> calibrations{0}, calibration_mode{0};

bool fake_value(uint32_t *v, uint32_t index)
{
    if (!fake.answers || index != 1)
        return false;
    *v = *v == 1 ? fake.pppoe : *v == 10 ? fake.flags : *v == 8 ? fake.method : 0;
    return true;
}
bool fake_record(uint32_t id, uint32_t index, void *buffer, size_t size)
{
    if (!fake.has_user || id != 3 || index != 1)
        return false;
    strncpy(static_cast<char *>(buffer), fake.user, size);
    return true;
}

TEST_F(events, pppoe_connection_calibrates_or_checks_the_schedule)
{
    struct row {
        const char *what;
        int online; // the online port, -1 none
        fake_port port;
        bool calibrates;
        uint8_t clearing = 0; // the online port's call is being cleared
    } rows[] = {
        {"every condition holds", 1, {}, true},
        {"the online port clearing its call", 1, {}, true, 1},
        {"no port online", -1, {}, false},
        {"not PPPoE", 1, {true, 0, 3, 1}, false},
        {"no shaping flags", 1, {true, 1, 0, 1}, false},
        {"shaping method 2", 1, {true, 1, 3, 2}, false},
        {"no user name", 1, {true, 1, 3, 1, false}, false},
        {"the Yar service's account", 1, {true, 1, 3, 1, true, yar_account_name}, false},
        {"a failed query", 1, {false}, false},
    };
    pppoe_event_env saved = pppoe_env;
    pppoe_env = {fake_value, fake_record, [](int mode) {
                                  calibration_mode = mode;
                                  ++calibrations;
                              }};
    int expected_calibrations = 0;
    for (const row &r : rows) {
        port_testing::configure_ports("-jt COM1 COM2 COM3");
        if (r.online >= 0) {
            // A call (its data phase has call state 0) that may be clearing,
            // with the monitor state the call control keeps for it.
            port *p = port_table[r.online];
            p->call_active = 1;
            p->call_state = r.clearing ? 0 : 4;
            p->clearing = r.clearing;
            p->online_state = r.clearing ? 6 : 4;
        }
        EXPECT_EQ(first_online_port(), r.online) << r.what;
        fake = r.port;
        zorv_ini.delete_key(L"Zorv", L"pppoe_connected");
        log_testing::log_capture log;
        pppoe_connected_event();
        EXPECT_EQ(log.has("sntp: next="), !r.calibrates) << r.what;
        EXPECT_EQ(profile_get_int(zorv_ini, L"Zorv", L"pppoe_connected", 0), 1) << r.what;
        if (r.calibrates) {
            ++expected_calibrations;
            // The calibration starts 5 s later, on the timer thread.
            DWORD start = GetTickCount();
            while (calibrations < expected_calibrations && GetTickCount() - start < 30000)
                Sleep(20);
            ASSERT_EQ(calibrations, expected_calibrations) << r.what;
            EXPECT_EQ(calibration_mode, 7) << r.what;
        }
    }
    pppoe_env = saved;
    port_testing::configure_ports("COM1");
    EXPECT_EQ(first_online_port(), -1);
    port_table_free();
    EXPECT_EQ(first_online_port(), -1) << "no ports";
}

TEST_F(events, tray_frame_follows_the_status_word)
{
    std::vector<DWORD> notices;
    static std::vector<DWORD> *sink;
    sink = &notices;
    auto saved_notify = tray_shell_notify;
    tray_shell_notify = [](DWORD message, aw_notify_icon_w *) {
        sink->push_back(message);
        return TRUE;
    };
    tray_icon_show(1);
    struct row {
        uint32_t word;
        int frame;
    } rows[] = {{0b110, 3}, {0b011, 0}, {0b100, 1}, {0b101, 2}, {0b111, 4}, {0b1000, 0}, {0xFFFFFFFC, 1}};
    for (const row &r : rows) {
        EXPECT_EQ(tray_anim_frame(r.word), r.frame) << r.word;
        tray_anim_update(r.word);
        static int want;
        want = r.frame;
        pump_for(10000, [] { return program_tray_icon->current() == want; });
        EXPECT_EQ(program_tray_icon->current(), r.frame) << r.word;
    }
    // From the port tick: DCD gives frame 1, received bytes frame 2, sent
    // bytes as well frame 4; the activity fades when the bytes stop.
    desktop_events_install();
    port_testing::configure_ports("COM1 COM2");
    port_table[1]->line_state |= ls_dcd;
    struct tick {
        uint64_t rx, tx;
        int frame;
    } ticks[] = {{0, 0, 1}, {100, 0, 2}, {200, 50, 4}, {200, 50, 4}, {200, 50, 4}, {200, 50, 4}};
    for (const tick &t : ticks) {
        port_table[1]->rx_bytes = t.rx;
        port_table[1]->tx_bytes = t.tx;
        port_timer(1);
        static int want;
        want = t.frame;
        pump_for(10000, [] { return program_tray_icon->current() == want; });
        EXPECT_EQ(program_tray_icon->current(), t.frame) << t.rx << " " << t.tx;
    }
    for (int k = 0; k < 200 && program_tray_icon->current() != 1; ++k) {
        port_timer(1);
        pump_for(20, [] { return false; });
    }
    EXPECT_EQ(program_tray_icon->current(), 1) << "the activity fades";
    port_table[1]->line_state &= ~ls_dcd;
    port_timer(1);
    pump_for(10000, [] { return program_tray_icon->current() == 0; });
    EXPECT_EQ(program_tray_icon->current(), 0) << "no DCD";
    port_events_set(port_event_hooks{});

    // An unchanged frame posts nothing; a removed icon stays removed.
    notices.clear();
    tray_anim_update(0xFFFFFFFC);
    tray_icon_show(0);
    tray_anim_update(0b110);
    pump_for(300, [] { return false; });
    EXPECT_EQ(notices, std::vector<DWORD>{NIM_DELETE});
    EXPECT_EQ(program_tray_icon->current(), -1);

    // Switched on again during a call: the icon comes with the idle frame,
    // and the next tick shows the call's frame, though it is the frame the
    // hidden icon was last sent (and the same frame as before the switch).
    struct step {
        int32_t before;  // the frame shown when the icon is switched off (-1: nothing shown)
        uint32_t hidden; // the status word of the ticks while it is off
        uint32_t after;  // the status word of the first tick after it is back
    } steps[] = {{-1, 0b110, 0b110}, {3, 0b110, 0b110}, {1, 0b111, 0b100}};
    for (const step &st : steps) {
        tray_icon_show(1);
        if (st.before >= 0) {
            tray_anim_update(st.before == 3 ? 0b110 : 0b100);
            static int want;
            want = st.before;
            pump_for(10000, [] { return program_tray_icon->current() == want; });
            ASSERT_EQ(program_tray_icon->current(), st.before);
        }
        tray_icon_show(0);
        tray_anim_update(st.hidden);
        pump_for(200, [] { return false; });
        EXPECT_EQ(program_tray_icon->current(), -1);
        tray_icon_show(1);
        EXPECT_EQ(program_tray_icon->current(), 0) << "switched on: the idle frame first";
        tray_anim_update(st.after);
        static int want_after;
        want_after = tray_anim_frame(st.after);
        pump_for(2000, [] { return program_tray_icon->current() == want_after; });
        EXPECT_EQ(program_tray_icon->current(), want_after) << "before " << st.before << ", hidden " << st.hidden;
        tray_icon_show(0);
    }
    tray_shell_notify = saved_notify;
}

} // namespace
