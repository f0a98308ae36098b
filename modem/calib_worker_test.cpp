// The line calibration on a port with a call: the refusals in order (each a
// stop box, none in mode 7), one run at a time when two threads ask
// together, a run on a connection without a settings section that ends with
// its code instead of writing a nameless section, a whole run over the
// exchange's B channel to a router of the test that stores the connection's
// settings and loads them on the port, and the registry advice after it.
#include "modem/call_test_exchange.h"

#include "lib/home_settings.h"
#include "lib/hrtime.h"
#include "lib/log_test_support.h"
#include "lib/os_info.h"
#include "lib/reg_test_support.h"
#include "lib/profile_locked.h"
#include "modem/calib_worker.h"
#include "modem/param_switches.h"
#include "modem/ppp_port.h"
#include "ppp/cts_state.h"
#include "ppp/ppp_link.h"
#include "ppp/ppp_test_support.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace call_testing;

CRITICAL_SECTION box_lock;
std::vector<std::wstring> boxes;
HANDLE release_worker = nullptr; // the worker waits for it before it runs
std::atomic<int> creations{0};
bool fail_creation = false;

int record_box(const std::wstring &text, UINT style)
{
    EnterCriticalSection(&box_lock);
    boxes.push_back(text);
    LeaveCriticalSection(&box_lock);
    return (style & 0xF) == MB_YESNO ? IDYES : IDOK;
}

std::vector<std::wstring> take_boxes()
{
    EnterCriticalSection(&box_lock);
    std::vector<std::wstring> b;
    b.swap(boxes);
    LeaveCriticalSection(&box_lock);
    return b;
}

struct held_start {
    LPTHREAD_START_ROUTINE routine;
    void *param;
};

DWORD WINAPI held_worker(void *p)
{
    std::unique_ptr<held_start> h(static_cast<held_start *>(p));
    WaitForSingleObject(release_worker, INFINITE);
    return h->routine(h->param);
}

HANDLE held_create(LPTHREAD_START_ROUTINE routine, void *param, DWORD *id)
{
    ++creations;
    if (fail_creation)
        return nullptr;
    return CreateThread(nullptr, 0, held_worker, new held_start{routine, param}, 0, id);
}

// Two threads that start the calibration at the same moment.
using race = std::pair<std::atomic<int> *, std::atomic<int> *>; // started, ready
DWORD WINAPI ask_together(void *p)
{
    race *s = static_cast<race *>(p);
    ++*s->second;
    while (*s->second < 2)
        Sleep(0);
    if (calib_start(3))
        ++*s->first;
    return 0;
}

struct calib_start_fixture : call_fixture {
    hrtime_test_clock clock;
    std::unique_ptr<hrtime_clock_scope> scope;

    void SetUp() override
    {
        call_fixture::SetUp();
        InitializeCriticalSection(&box_lock);
        release_worker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        clock.now = 1000000000000;
        scope = std::make_unique<hrtime_clock_scope>(&clock);
        param_cfg.ppp_inspect = 1;
        calib_show_box = record_box;
        calib_create_thread = held_create;
        // A dotted quad: looked up without a packet.
        zorv_ini.set_value(L"Zorv", calib_host_key, L"127.0.0.1");
        win_mutex_guard g;
        ppp_port_create(p);
    }
    void TearDown() override
    {
        SetEvent(release_worker);
        wait_idle();
        {
            win_mutex_guard g;
            ppp_port_destroy(p);
        }
        zorv_ini.delete_key(L"Zorv", calib_host_key);
        scope.reset();
        CloseHandle(release_worker);
        DeleteCriticalSection(&box_lock);
        call_fixture::TearDown();
    }
    void online()
    {
        type("ATS75=1\r");
        drained();
        dial_and_connect();
        ASSERT_TRUE(ppp_runs(p));
        win_mutex_guard g;
        ppp_link_of(p)->host->monitor_state(4);
    }
    static void wait_idle()
    {
        const DWORD start = GetTickCount();
        while (calib_running() && GetTickCount() - start < 180000)
            Sleep(10);
        ASSERT_FALSE(calib_running());
    }
};

TEST_F(calib_start_fixture, refusals_in_order)
{
    struct refusal {
        const char *name;
        bool online;
        uint64_t clock_hz;
        bool creation_fails;
        const wchar_t *text;
    } const cases[] = {
        {"no port online", false, 10000000, false, L"Error 5: No port online!"},
        {"a time base of 1 kHz", true, 1000, false, L"Error 6: Timer resolution too low!"},
        {"no thread", true, 10000000, true, L"Error 7: Unable to create worker thread!"},
    };
    for (const refusal &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.online && !ppp_port_state(p))
            online();
        clock.set_frequency(k.clock_hz);
        fail_creation = k.creation_fails;
        EXPECT_FALSE(calib_start(3));
        EXPECT_EQ(take_boxes(), std::vector<std::wstring>{k.text});
        EXPECT_FALSE(calib_start(7));
        EXPECT_TRUE(take_boxes().empty()) << "mode 7 refuses without a box";
        EXPECT_FALSE(calib_running());
    }
    fail_creation = false;
}

TEST_F(calib_start_fixture, one_run_at_a_time_and_no_nameless_section)
{
    online();
    // Two threads ask at once, several times: exactly one worker each time.
    for (int round = 0; round < 5; ++round) {
        ResetEvent(release_worker);
        std::atomic<int> started{0}, ready{0};
        race shared{&started, &ready};
        HANDLE t[2];
        for (HANDLE &h : t)
            h = CreateThread(nullptr, 0, ask_together, &shared, 0, nullptr);
        WaitForMultipleObjects(2, t, TRUE, INFINITE);
        for (HANDLE h : t)
            CloseHandle(h);
        EXPECT_EQ(started, 1) << round;
        EXPECT_TRUE(calib_running());
        EXPECT_FALSE(calib_start(7)) << "a run is still going";
        std::vector<std::wstring> b = take_boxes();
        EXPECT_EQ(b, std::vector<std::wstring>{L"Error 4: Worker thread already running!"});
        SetEvent(release_worker);
        wait_idle();
        // The connection has no settings section yet: the run ends with its
        // code and writes nothing.
        b = take_boxes();
        EXPECT_EQ(b, std::vector<std::wstring>{L"Worker thread failed, code 1150"});
        EXPECT_EQ(ppp_link_of(p)->calibrating, 0);
    }
}

// The line behind the exchange's B channel: 256/1024 kbit/s in ATM cells of
// 32 bytes' overhead, 5 ms each way, the first router 10.0.1.1 answering
// time-exceeded and echo requests; paths carry 1492 bytes. Answers wait on a
// thread of their own for their time on the line (the real clock).
struct router_line {
    CRITICAL_SECTION cs;
    std::multimap<double, ppp_testing::bytes> due; // seconds -> frame to the port
    std::list<ppp_testing::bytes> kept;             // data of the indications
    double up_free = 0, down_free = 0;
    volatile bool stop = false;
    HANDLE thread = nullptr;
    double frequency = 1;
    uint16_t ind_number = 0x200;

    static constexpr uint32_t hop = 0x0A000101;
    double now() const
    {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return double(c.QuadPart) / frequency;
    }
    static double cells_s(size_t ip_len, double bits)
    {
        return double((ip_len + 32 + 8 + 47) / 48) * 424 / bits;
    }
    // A frame the port sent (on the sending thread).
    void take(const uint8_t *data, size_t n)
    {
        using namespace ppp_testing;
        bytes frame(data, data + n);
        const bool framed = !frame.empty() && frame[0] == 0x7E;
        if (framed) {
            std::vector<bytes> f = unhdlc(frame);
            if (f.empty())
                return;
            frame = f[0];
        }
        if (frame.size() < 4 + 28 || frame[2] != 0x00 || frame[3] != 0x21)
            return;
        const uint8_t *ip = &frame[4];
        const size_t ip_len = frame.size() - 4;
        EnterCriticalSection(&cs);
        const double t = now();
        up_free = std::max(t, up_free) + cells_s(ip_len, 256000);
        const double at_hop = up_free + 0.005 + 0.001;
        const uint32_t dst = ppp_get32(ip + 16);
        bytes icmp;
        if (ip_len <= 1492 && dst == hop && ip[20] == 8) {
            icmp.assign(frame.begin() + 24, frame.end());
            icmp[0] = 0;
        } else if (ip_len <= 1492 && ip[8] == 1) {
            icmp = {11, 0, 0, 0, 0, 0, 0, 0};
            icmp.insert(icmp.end(), ip, ip + 28);
        }
        if (!icmp.empty()) {
            icmp[2] = icmp[3] = 0;
            bytes answer = ipv4_frame(1, hop, ppp_get32(ip + 12), icmp);
            inet_checksum_store(&answer[24], icmp.size(), &answer[26]);
            down_free = std::max(at_hop + 0.001, down_free) + cells_s(answer.size() - 4, 1024000);
            due.emplace(down_free + 0.005, framed ? hdlc(answer, 0) : answer);
        }
        LeaveCriticalSection(&cs);
    }
    void indicate(const ppp_testing::bytes &frame)
    {
        kept.push_back(frame);
        indicate_b3(kept.back(), ind_number++);
    }
    static DWORD WINAPI pump(void *self)
    {
        router_line *l = static_cast<router_line *>(self);
        while (!l->stop) {
            // Posted outside the line's lock: the exchange calls take()
            // with the library's lock held.
            std::vector<ppp_testing::bytes> now_due;
            EnterCriticalSection(&l->cs);
            while (!l->due.empty() && l->due.begin()->first <= l->now()) {
                now_due.push_back(l->due.begin()->second);
                l->due.erase(l->due.begin());
            }
            LeaveCriticalSection(&l->cs);
            for (const auto &f : now_due)
                l->indicate(f);
            Sleep(0);
        }
        return 0;
    }
    void start()
    {
        InitializeCriticalSection(&cs);
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = double(f.QuadPart);
        thread = CreateThread(nullptr, 0, pump, this, 0, nullptr);
    }
    void end()
    {
        stop = true;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        DeleteCriticalSection(&cs);
    }
};
router_line *the_line = nullptr;

void line_exchange(const ppp_testing::bytes &m)
{
    if (m[4] != capi_data_b3 || m[5] != capi_req || !the_line)
        return exchange(m);
    const capi_data_b3_msg *d = reinterpret_cast<const capi_data_b3_msg *>(m.data());
    confirm(m, ncci, {uint8_t(d->data_handle), uint8_t(d->data_handle >> 8), 0, 0});
    the_line->take(b3_data(m), d->data_length);
}

// A whole run by the worker on a port with a call: the port's statistics,
// its values and records, the stored section in zorv.ini and the shaping
// loaded again from it on the port.
TEST_F(calib_start_fixture, a_run_stores_the_connection_settings)
{
    online();
    // The line runs on the real clock.
    scope.reset();
    if (hrtime_frequency <= 1000)
        hrtime_init(0);
    {
        win_mutex_guard g;
        ppp_link *l = ppp_link_of(p);
        l->local_addr = 0x0A00020F;
        l->phase = 3;
        strcpy(l->user, "calibuser");
        cts_reload_all();
        ASSERT_STREQ(l->cts->section, "cts-isdn-calibuser");
    }
    zorv_ini.delete_section(L"cts-isdn-calibuser");
    zorv_ini.set_value(L"Zorv", calib_host_key, L"10.0.9.9");
    router_line line;
    line.start();
    the_line = &line;
    lib.react = line_exchange;
    log_testing::log_capture cap;
    const uint32_t traced = trace_flags;
    trace_flags |= 1; // the link's own lines too
    SetEvent(release_worker);
    ASSERT_TRUE(calib_start(3));
    wait_idle();
    trace_flags = traced;
    the_line = nullptr;
    line.end();
    lib.react = exchange;
    const std::vector<std::wstring> b = take_boxes();
    ASSERT_EQ(b.size(), 1u) << cap.text();
    EXPECT_FALSE(b[0].empty());
    for (const char *line_text : {"calibration start\n", "MTU is 1492 bytes\n", "best MTU=1448, 977 ppm speedup\n",
                                  "Checking TCP/IP settings in registry...\n"})
        EXPECT_TRUE(cap.has(line_text)) << line_text << cap.text();
    EXPECT_TRUE(cap.has("CTS settings cts-isdn-calibuser loaded: MTU=1492, best MSS=1408, TX=")) << cap.text();
    const auto value = [](const wchar_t *key) {
        return profile_get_uint(zorv_ini, L"cts-isdn-calibuser", key, 0xFFFFFFFFu);
    };
    EXPECT_EQ(value(L"MTU"), 1492u);
    EXPECT_EQ(value(L"BestMSS"), 1408u);
    EXPECT_EQ(value(L"Version"), 2u);
    EXPECT_EQ(value(L"CtsTxEnabled"), 1u);
    EXPECT_EQ(value(L"Metric"), 0xFFFFFFFFu);
    // 256 kbit/s in cells: 28981 bytes/s; loose bounds for a loaded machine.
    const uint32_t low = value(L"TxBandwidthLow");
    EXPECT_GT(low, 20000u);
    EXPECT_LT(low, 36000u);
    EXPECT_EQ(ppp_link_of(p)->calibrating, 0);
    zorv_ini.delete_section(L"cts-isdn-calibuser");
}

// The registry advice after a stored run, on the running system's family
// (Windows 98: DefaultRcvWindow as text; XP: TcpWindowSize as a number),
// written only when the settings ask for it. HKLM is a private key here.
TEST(calib_tcpip, advice_and_what_it_writes)
{
    const bool nt = os_info.is_nt;
    const wchar_t *path = nt ? L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters"
                             : L"System\\CurrentControlSet\\Services\\VXD\\MSTCP";
    const wchar_t *name = nt ? L"TcpWindowSize" : L"DefaultRcvWindow";
    for (bool apply : {false, true}) {
        SCOPED_TRACE(apply ? "applied" : "advice only");
        reg_test::private_key machine(L"HKLM");
        reg_test::machine_override override_hklm(machine.key());
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(machine.key(), path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (!nt)
            RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(L"8760"), 10);
        RegCloseKey(k);
        zorv_ini.set_value(L"Zorv", calib_apply_key, apply ? L"1" : L"0");
        log_testing::log_capture cap;
        // 86943 bytes/s, 31 ms: at least 86943 x (31 + 250) / 1000.
        calib_tcpip_check(86943, 31000);
        EXPECT_TRUE(cap.has("Checking TCP/IP settings in registry...\n"));
        EXPECT_TRUE(cap.has("** RWIN should be increased to at least 24430\n")) << cap.text();
        BYTE data[64] = {};
        DWORD type = REG_NONE, size = sizeof data - 2;
        const LONG r = RegGetValueW(machine.key(), path, name, RRF_RT_ANY, &type, data, &size);
        if (!apply) {
            EXPECT_TRUE(nt ? r != ERROR_SUCCESS : std::wstring(reinterpret_cast<wchar_t *>(data)) == L"8760");
        } else if (nt) {
            EXPECT_EQ(type, DWORD(REG_DWORD));
            EXPECT_EQ(*reinterpret_cast<DWORD *>(data), 24430u);
        } else {
            EXPECT_EQ(type, DWORD(REG_SZ));
            EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(data)), L"24430");
        }
    }
    zorv_ini.delete_key(L"Zorv", calib_apply_key);
}

} // namespace
