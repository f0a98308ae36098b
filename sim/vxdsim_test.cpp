// The simulated driver in process: this program plays zorvwin's driver thread
// (request 3, bindings, requests 10-13) through lib/device_io, with a hidden
// "ZORVMON!" window for message 0x8682, and Winsock clients on the loopback
// ports play the applications.
#include <winsock2.h>

#include "lib/device_io.h"
#include "modem/vxd_protocol.h"
#include "sim/loopback_client.h"
#include "sim/request3_worker.h"
#include "sim/vxdsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {
using namespace std::string_literals;

constexpr uint32_t token_524 = 0x34322E35;
constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(char(b));
    return s;
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (char &c : s)
        c = char(rng());
    return s;
}

std::string escape_iac(const std::string &data)
{
    std::string s;
    for (char c : data) {
        s.push_back(c);
        if (uint8_t(c) == IAC)
            s.push_back(c);
    }
    return s;
}

// Splits what a Telnet server sent into data and COM-PORT-OPTION messages.
struct telnet_view {
    std::string data;
    std::vector<std::string> subs; // bytes after IAC SB 44, before IAC SE
    void feed(const std::string &in)
    {
        for (char ch : in) {
            uint8_t c = uint8_t(ch);
            switch (st) {
            case 0:
                if (c == IAC)
                    st = 1;
                else
                    data.push_back(ch);
                break;
            case 1:
                if (c == IAC) {
                    data.push_back(ch);
                    st = 0;
                } else if (c == SB) {
                    sub.clear();
                    st = 3;
                } else
                    st = c >= WILL ? 2 : 0;
                break;
            case 2:
                st = 0;
                break;
            case 3:
                if (c == IAC)
                    st = 4;
                else
                    sub.push_back(ch);
                break;
            case 4:
                if (c == SE) {
                    if (!sub.empty() && uint8_t(sub[0]) == 44)
                        subs.push_back(sub.substr(1));
                    st = 0;
                } else {
                    sub.push_back(ch);
                    st = 3;
                }
                break;
            }
        }
    }
    int st = 0;
    std::string sub;
};

// Plays the driver side of zorvwin: requests as its bridge makes them.
struct driver {
    HANDLE h = INVALID_HANDLE_VALUE;
    driver()
    {
        h = dev_create_file_a("\\\\.\\VZORV.VXD", 0, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    ~driver()
    {
        worker.stop();
        close();
    }
    driver(const driver &) = delete;
    void close()
    {
        if (h != INVALID_HANDLE_VALUE)
            dev_close_handle(h);
        h = INVALID_HANDLE_VALUE;
    }
    // DeviceIoControl with a fresh event; waits for a pending completion.
    bool call(vxd_request &r, DWORD *error = nullptr)
    {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        BOOL ok = dev_device_io_control(h, vxd_ioctl_code, &r, sizeof r, &r, sizeof r, &got, &ov);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            ok = dev_get_overlapped_result(h, &ov, &got, TRUE);
            err = ok ? 0 : GetLastError();
        }
        CloseHandle(ov.hEvent);
        if (error)
            *error = err;
        return ok;
    }
    vxd_request req(uint32_t function, uintptr_t port = 0, uintptr_t a = 0, uintptr_t b = 0)
    {
        vxd_request r{function, port, a, b};
        EXPECT_TRUE(call(r)) << "request " << function;
        return r;
    }
    // Request 3 with a time limit: released by request 1 when nothing came.
    // One worker thread makes the waits, as the driver thread would.
    std::optional<vxd_request> next(int ms = 3000) { return worker.next(ms, true); }
    request3_worker worker{[this](vxd_request &r) { return call(r); }};
    // The next event, which must be the given one.
    vxd_request expect(uint32_t event, int ms = 3000)
    {
        auto r = next(ms);
        EXPECT_TRUE(r.has_value()) << "no event, wanted " << event;
        if (!r)
            return vxd_request{~0u, 0, 0, 0};
        EXPECT_EQ(r->function, event);
        return *r;
    }
    // Takes all data events until want bytes came (taking everything).
    std::string take(size_t want, uintptr_t record, int ms = 3000)
    {
        std::string got;
        while (got.size() < want) {
            auto r = next(ms);
            if (!r || r->function != vxd_ev_data) {
                ADD_FAILURE() << "wanted data, got " << (r ? int(r->function) : -1);
                break;
            }
            EXPECT_EQ(r->port, record);
            got.append(reinterpret_cast<const char *>(r->a), r->b);
            vxd_request t = req(vxd_req_taken, port_of_record(record), r->b);
            (void)t;
        }
        return got;
    }
    // The driver's port handle for a record bound with bind().
    std::vector<std::pair<uintptr_t, uintptr_t>> bound; // record, handle
    uintptr_t port_of_record(uintptr_t record)
    {
        for (auto &[rec, handle] : bound)
            if (rec == record)
                return handle;
        return 0;
    }
    // Waits for event 4 of COM com and binds it to the record; returns the handle.
    uintptr_t open(unsigned com, uintptr_t record)
    {
        vxd_request r = expect(vxd_ev_opened);
        EXPECT_EQ(r.a, com - 1);
        EXPECT_NE(r.port, 0u);
        req(vxd_req_bind, r.port, record);
        bound.emplace_back(record, r.port);
        return r.port;
    }
};

// The hidden main window that receives message 0x8682.
struct service_window {
    HWND wnd = nullptr;
    service_window()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZORVMON!";
        RegisterClassA(&wc);
        wnd = CreateWindowA("ZORVMON!", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~service_window()
    {
        DestroyWindow(wnd);
        UnregisterClassA("ZORVMON!", GetModuleHandleA(nullptr));
    }
    // The lParams of the 0x8682 messages that arrive within ms (stops at the first with stop_at_first).
    std::vector<uint32_t> posts(int ms, bool stop_at_first = true)
    {
        std::vector<uint32_t> got;
        DWORD until = GetTickCount() + DWORD(ms);
        while (GetTickCount() < until) {
            MSG m;
            while (PeekMessageA(&m, wnd, 0, 0, PM_REMOVE))
                if (m.message == vxd_service_message) {
                    got.push_back(uint32_t(m.lParam));
                    if (stop_at_first)
                        return got;
                }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
        }
        return got;
    }
    void drain()
    {
        MSG m;
        while (PeekMessageA(&m, wnd, 0, 0, PM_REMOVE)) {
        }
    }
};

// Rfc 2217 client greeting: we do the COM port option, binary both ways.
const std::string client_hello = bytes({IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0});
std::string set_control(int value) { return bytes({IAC, SB, 44, 5, value, IAC, SE}); }

class VxdSim : public testing::Test {
protected:
    void start(bool raw = false, bool pending = false)
    {
        vxdsim_config c;
        c.raw = raw;
        c.pending = pending;
        ASSERT_TRUE(vxdsim_install(c));
        base = vxdsim_base();
        ASSERT_NE(base, 0u);
    }
    void TearDown() override { vxdsim_uninstall(); }
    unsigned port(unsigned com) const { return base + com; }
    std::string control(const std::string &line) { return vxdsim_command(line); }
    // The number after " name=" in the control port's answer to the command.
    uint64_t count_of(const std::string &command, const char *name)
    {
        const std::string text = control(command), key = std::string(" ") + name + "=";
        const size_t at = text.find(key);
        return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size(), nullptr, 10);
    }
    // Waits until that number reaches n (the simulation has got that far).
    bool wait_count(const std::string &command, const char *name, uint64_t n)
    {
        for (DWORD start = GetTickCount(); count_of(command, name) < n; Sleep(2))
            if (GetTickCount() - start > 20000) {
                ADD_FAILURE() << command << ": " << name << " stays below " << n << ": " << control(command);
                return false;
            }
        return true;
    }
    // The service messages posted so far: a marker token posted through the
    // control port comes after every message posted before it.
    std::vector<uint32_t> posts_so_far()
    {
        static uint32_t marker = 0x7a00;
        ++marker;
        char line[32];
        snprintf(line, sizeof line, "token %x", unsigned(marker));
        EXPECT_EQ(control(line), "ok");
        std::vector<uint32_t> got;
        for (DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
            MSG m;
            while (PeekMessageA(&m, window.wnd, 0, 0, PM_REMOVE))
                if (m.message == vxd_service_message) {
                    if (uint32_t(m.lParam) == marker)
                        return got;
                    got.push_back(uint32_t(m.lParam));
                }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
        }
        ADD_FAILURE() << "the marker message did not come";
        return got;
    }

    unsigned base = 0;
    service_window window;
    int records[8] = {}; // their addresses stand for port records
    uintptr_t record(int i) { return uintptr_t(&records[i]); }
};

} // namespace

TEST_F(VxdSim, RecordOfAnotherSizeOrCodeIsRefused)
{
    start();
    driver d;
    ASSERT_NE(d.h, INVALID_HANDLE_VALUE);
    struct {
        DWORD code, in, out;
        DWORD error;
    } cases[] = {
        {vxd_ioctl_code, 16 == sizeof(vxd_request) ? 12 : 16, sizeof(vxd_request), ERROR_INVALID_PARAMETER},
        {vxd_ioctl_code, sizeof(vxd_request), sizeof(vxd_request) + 4, ERROR_INVALID_PARAMETER},
        {vxd_ioctl_code, 0, sizeof(vxd_request), ERROR_INVALID_PARAMETER},
        {0x40000008, sizeof(vxd_request), sizeof(vxd_request), ERROR_INVALID_FUNCTION},
    };
    uint8_t buf[64] = {3}; // function 3: a refused record must not wait
    for (const auto &c : cases) {
        DWORD got = 99;
        SetLastError(0);
        EXPECT_FALSE(dev_device_io_control(d.h, c.code, buf, c.in, buf, c.out, &got, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(got, 0u);
    }
    EXPECT_NE(control("counts").find("refused_records=3"), std::string::npos) << control("counts");
    vxd_request r{0, 0, 0, 0};
    DWORD err;
    EXPECT_FALSE(d.call(r, &err)) << "function 0 is no request";
    EXPECT_EQ(err, DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(VxdSim, OpenDtrDataAndCloseKeepTheirOrder)
{
    start();
    window.drain();
    driver d;
    loopback_client c(port(1));
    ASSERT_NE(c.s, INVALID_SOCKET);
    EXPECT_EQ(window.posts(10000), std::vector<uint32_t>{token_524}) << "the open is announced";
    // Changes before the bind wait for it; a close with DTR on comes without a DTR drop.
    const std::string before_bind = client_hello + set_control(9) + set_control(8) + "AT\r" + set_control(8) +
                                    set_control(9) + set_control(8);
    ASSERT_TRUE(c.send_all(before_bind));
    ASSERT_TRUE(wait_count("status 1", "received", before_bind.size())) << "all read before the bind";
    uintptr_t h1 = d.open(1, record(0));
    for (uint32_t ev : {vxd_ev_dtr_off, vxd_ev_dtr_on})
        EXPECT_EQ(d.expect(ev).port, record(0));
    EXPECT_EQ(d.take(3, record(0)), "AT\r");
    EXPECT_EQ(d.expect(vxd_ev_dtr_off).port, record(0));
    EXPECT_EQ(d.expect(vxd_ev_dtr_on).port, record(0));
    c.close();
    EXPECT_EQ(d.expect(vxd_ev_closed).port, record(0));
    EXPECT_FALSE(d.next(150)) << "nothing after the close";

    loopback_client again(port(1));
    uintptr_t h2 = d.open(1, record(1));
    EXPECT_NE(h2, h1) << "every open has a fresh handle";
    again.close();
    EXPECT_EQ(d.expect(vxd_ev_closed).port, record(1));
    EXPECT_EQ(control("events 1"), "ok 4 8 7 9 8 7 6 4 6");
}

TEST_F(VxdSim, RawPortHasNoControlLines)
{
    start(true);
    driver d;
    loopback_client c(port(7));
    d.open(7, record(0));
    ASSERT_TRUE(c.send_all(bytes({IAC, IAC, IAC, SB, 44, 5, 9, IAC, SE}) + "x"));
    EXPECT_EQ(d.take(10, record(0)), bytes({IAC, IAC, IAC, SB, 44, 5, 9, IAC, SE}) + "x");
    std::string out = bytes({IAC, 'a'});
    vxd_request r = d.req(vxd_req_rx_data, d.port_of_record(record(0)), uintptr_t(out.data()), out.size());
    EXPECT_EQ(r.a, 2u);
    d.req(vxd_req_modem_status, d.port_of_record(record(0)), 0xB8);
    EXPECT_EQ(c.recv_for(300), out) << "bytes only, no modem state";
    c.close();
    EXPECT_EQ(d.expect(vxd_ev_closed).port, record(0));
}

TEST_F(VxdSim, PartialTakeIsHeldUntilRequest11OrCtsRise)
{
    start();
    driver d;
    loopback_client c(port(2));
    uintptr_t h = d.open(2, record(0));
    std::string data = random_bytes(100, 1);
    ASSERT_TRUE(c.send_all(client_hello + escape_iac(data)));
    vxd_request r = d.expect(vxd_ev_data);
    ASSERT_EQ(r.b, 100u);
    const uint8_t *first = reinterpret_cast<const uint8_t *>(r.a);
    // More data while the event is out must not move it.
    const std::string more = escape_iac(random_bytes(3000, 2));
    ASSERT_TRUE(c.send_all(more));
    ASSERT_TRUE(wait_count("status 2", "received", client_hello.size() + escape_iac(data).size() + more.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(first), 100), data);
    d.req(vxd_req_taken, h, 40);
    EXPECT_FALSE(d.next(200)) << "the rest is held";
    d.req(vxd_req_tx_state, h);
    r = d.expect(vxd_ev_data);
    EXPECT_EQ(r.a, uintptr_t(first + 40)) << "the held bytes are offered where they are";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.a), 60), data.substr(40));
    d.req(vxd_req_taken, h, 10);
    EXPECT_FALSE(d.next(150));
    d.req(vxd_req_modem_status, h, 0x20); // CTS off
    EXPECT_FALSE(d.next(150));
    d.req(vxd_req_modem_status, h, 0x31); // CTS rises
    r = d.expect(vxd_ev_data);
    EXPECT_EQ(r.a, uintptr_t(first + 50));
    d.req(vxd_req_taken, h, r.b);
    EXPECT_EQ(d.take(3050 - r.b, record(0)).size(), 3050 - r.b);
    EXPECT_EQ(control("status 2").find("ok client=1 mode=rfc2217 in=3100"), 0u) << control("status 2");
}

TEST_F(VxdSim, Rfc2217SettingsIacAndModemState)
{
    start();
    driver d;
    loopback_client c(port(3));
    uintptr_t h = d.open(3, record(0));
    ASSERT_TRUE(c.send_all(client_hello + bytes({IAC, SB, 44, 1, 0, 0, 0x25, 0x80, IAC, SE}) +
                           bytes({IAC, SB, 44, 2, 8, IAC, SE, IAC, SB, 44, 3, 1, IAC, SE}) +
                           bytes({IAC, SB, 44, 4, 1, IAC, SE}) + "a" + bytes({IAC, IAC}) + "b"));
    EXPECT_EQ(d.take(3, record(0)), "a\xff" "b");
    d.req(vxd_req_modem_status, h, 0x33);
    std::string out = "x\xffy"s;
    EXPECT_EQ(d.req(vxd_req_rx_data, h, uintptr_t(out.data()), out.size()).a, 3u);
    d.req(vxd_req_modem_status, h, 0xB8); // DCD rises after the text
    telnet_view v;
    v.feed(c.recv_for(300));
    EXPECT_EQ(v.data, out);
    std::vector<std::string> want = {
        bytes({107, 0x00}), // the state before the port opened, once the option is agreed
        bytes({101, 0, 0, 0x25, 0x80}), bytes({102, 8}), bytes({103, 1}), bytes({104, 1}),
        bytes({107, 0x33}), bytes({107, 0xB8})};
    EXPECT_EQ(v.subs, want);
    EXPECT_EQ(control("history 3"), "ok 33 b8");
}

TEST_F(VxdSim, MegabyteEachWayWithBackPressure)
{
    start();
    driver d;
    loopback_client c(port(4));
    uintptr_t h = d.open(4, record(0));
    ASSERT_TRUE(c.send_all(client_hello));

        // Client to program: the program takes in small and refused pieces.
    const std::string up = random_bytes(1 << 20, 3);
    test_thread writer([&] { c.send_all(escape_iac(up)); });
    std::string got;
    for (int n = 0; got.size() < up.size(); ++n) {
        auto r = d.next();
        if (!r || r->function != vxd_ev_data) {
            ADD_FAILURE() << "data stopped at " << got.size();
            break;
        }
        size_t take = std::min<size_t>(r->b, 1 + (n * 7919) % 5000);
        got.append(reinterpret_cast<const char *>(r->a), take);
        d.req(vxd_req_taken, h, take);
        if (take < r->b)
            d.req(n % 2 ? vxd_req_tx_state : vxd_req_modem_status, h, 0x30 | 0x01);
        if (n % 2 == 0 && take < r->b)
            d.req(vxd_req_modem_status, h, 0x20); // CTS off again for the next rise
    }
    writer.join();
        EXPECT_TRUE(got == up) << "client to program: " << got.size() << " bytes, not in order";

    // Program to client: the client does not read for 2 s.
    const std::string down = random_bytes(1 << 20, 4);
    std::atomic<size_t> accepted{0};
    size_t first_accept = 0;
    HANDLE stalled_or_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    test_thread pusher([&] {
        size_t at = 0;
        while (at < down.size()) {
            vxd_request r = d.req(vxd_req_rx_data, h, uintptr_t(down.data() + at),
                                  std::min<size_t>(down.size() - at, 65536));
            if (!at)
                first_accept = r.a;
            at += r.a;
            accepted = at;
            if (!r.a) {
                SetEvent(stalled_or_done); // the buffer is full: back-pressure
                Sleep(5);                  // the program's tick retries
            }
        }
        SetEvent(stalled_or_done);
    });
    EXPECT_EQ(WaitForSingleObject(stalled_or_done, 30000), WAIT_OBJECT_0);
    CloseHandle(stalled_or_done);
    size_t stalled = accepted;
    EXPECT_GE(first_accept, 32768u) << "the outbound buffer takes at least 32 KB at once";
    EXPECT_LT(stalled, down.size()) << "no back-pressure";
    telnet_view v;
    while (v.data.size() < down.size()) {
        std::string part = c.recv_some(3000);
        if (part.empty())
            break;
        v.feed(part);
    }
    pusher.join();
        EXPECT_TRUE(v.data == down) << "program to client: " << v.data.size() << " bytes, not in order";
}

TEST_F(VxdSim, SecondClientIsRefusedAndTheFirstGoesOn)
{
    start(true);
    driver d;
    loopback_client first(port(5));
    d.open(5, record(0));
    loopback_client second(port(5));
    EXPECT_TRUE(second.ends_within(1000));
    ASSERT_TRUE(first.send_all("still here"));
    EXPECT_EQ(d.take(10, record(0)), "still here");
    EXPECT_NE(control("counts").find("refused_clients=1"), std::string::npos);
    EXPECT_FALSE(d.next(150)) << "the refused client makes no event";
}

TEST_F(VxdSim, ClientsThatComeAndGoWaitForTheProgramUpToALimit)
{
    start(true);
    for (int i = 0; i < 4; ++i) {
        {
            loopback_client c(port(8));
            ASSERT_TRUE(c.send_all("n" + std::to_string(i)));
            ASSERT_TRUE(wait_count("status 8", "received", 2 * (i + 1)));
        }
        // The close is seen before the next client comes.
        ASSERT_TRUE(wait_count("status 8", "closes", i + 1));
    }
    loopback_client fifth(port(8));
    EXPECT_TRUE(fifth.ends_within(1000)) << "refused until the program has seen the closes";
    driver d;
    for (int i = 0; i < 4; ++i) {
        d.open(8, record(i));
        EXPECT_EQ(d.take(2, record(i)), "n" + std::to_string(i)) << "data before the close is kept";
        EXPECT_EQ(d.expect(vxd_ev_closed).port, record(i));
    }
    loopback_client sixth(port(8));
    d.open(8, record(4));
}

TEST_F(VxdSim, ControlPortInjects)
{
    start();
    driver d;
    loopback_client ctl(port(0));
    auto ask = [&](const std::string &line) {
        ctl.send_all(line + "\n");
        std::string reply;
        while (reply.empty() || reply.back() != '\n') {
            std::string part = ctl.recv_for(2000, 1);
            if (part.empty())
                return reply + "(no reply)";
            reply += part;
        }
        reply.pop_back();
        return reply;
    };
    EXPECT_EQ(ask("event 1 150"), "ok");
    for (int i = 0; i < 150; ++i)
        if (d.expect(vxd_ev_close_all).function != vxd_ev_close_all)
            break;
    EXPECT_FALSE(d.next(100));
    EXPECT_EQ(ask("event 0"), "ok");
    d.expect(vxd_ev_out_of_resources);

    loopback_client c(port(1));
    uintptr_t h = d.open(1, record(0));
    EXPECT_EQ(ask("open 1"), "ok handle=" + [&] {
        char t[32];
        snprintf(t, sizeof t, "%llx", (unsigned long long)h);
        return std::string(t);
    }());
    vxd_request dup = d.expect(vxd_ev_opened);
    EXPECT_EQ(dup.port, h) << "a second open of an open port has its handle";
    EXPECT_EQ(ask("dtr 1 off"), "ok");
    EXPECT_EQ(d.expect(vxd_ev_dtr_off).port, record(0));

    ASSERT_EQ(ask("open 42").substr(0, 9), "ok handle");
    vxd_request unknown = d.expect(vxd_ev_opened);
    EXPECT_EQ(unknown.a, 41u);
    EXPECT_FALSE(d.next(100)) << "not bound: dropped at the next request 3";
    EXPECT_EQ(ask("status 42").substr(0, 11), "ok client=0");

    std::string com3 = "COM3";
    d.req(vxd_req_claim, 0, uintptr_t(com3.c_str()));
    d.req(vxd_req_modem_status, h, 0x33);
    EXPECT_EQ(ask("claims"), "ok COM3");
    EXPECT_EQ(ask("history 1"), "ok 33");
    EXPECT_NE(ask("counts").find(" 2:1 3:"), std::string::npos);

    window.drain();
    EXPECT_EQ(ask("token 1234"), "ok");
    EXPECT_EQ(window.posts(10000), std::vector<uint32_t>{0x1234});

    EXPECT_EQ(ask("close 1"), "ok");
    EXPECT_TRUE(c.ends_within(1000));
    EXPECT_EQ(d.expect(vxd_ev_closed).port, record(0));

    EXPECT_EQ(ask("bogus").substr(0, 3), "err");
    EXPECT_EQ(ask("open 100").substr(0, 3), "err");
    EXPECT_EQ(ask(std::string(5000, 'x')), "err line too long");
    EXPECT_EQ(ask("mode 6 raw"), "ok");
    loopback_client raw(port(6));
    EXPECT_EQ(raw.recv_for(200), "") << "a raw port sends no negotiation";
}

TEST_F(VxdSim, PendingModeCompletesTheOverlappedLater)
{
    start(false, true);
    driver d;
    vxd_request r{vxd_req_wait_event, 0, 0, 0};
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    EXPECT_FALSE(dev_device_io_control(d.h, vxd_ioctl_code, &r, sizeof r, &r, sizeof r, &got, &ov));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_FALSE(dev_get_overlapped_result(d.h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    loopback_client c(port(1));
    ASSERT_EQ(WaitForSingleObject(ov.hEvent, 3000), WAIT_OBJECT_0);
    EXPECT_TRUE(dev_get_overlapped_result(d.h, &ov, &got, TRUE));
    EXPECT_EQ(got, sizeof r);
    EXPECT_EQ(r.function, vxd_ev_opened);
    EXPECT_EQ(r.a, 0u);
    d.req(vxd_req_bind, r.port, record(0)); // at once, as the bridge does

    // Without an event of its own the handle is signalled; request 1 ends it.
    vxd_request w{vxd_req_wait_event, 0, 0, 0};
    OVERLAPPED ov2{};
    EXPECT_FALSE(dev_device_io_control(d.h, vxd_ioctl_code, &w, sizeof w, &w, sizeof w, &got, &ov2));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    d.req(vxd_req_shutdown);
    EXPECT_TRUE(dev_get_overlapped_result(d.h, &ov2, &got, TRUE));
    EXPECT_EQ(w.function, vxd_req_wait_event) << "released, not an event";

    // The bridge's own path (wait for completion) through the pending answer.
    d.bound.emplace_back(record(0), r.port);
    ASSERT_TRUE(c.send_all(client_hello + "hi"));
    EXPECT_EQ(d.take(2, record(0)), "hi");
    // Closing the handle completes a pending request 3 too.
    EXPECT_FALSE(dev_device_io_control(d.h, vxd_ioctl_code, &w, sizeof w, &w, sizeof w, &got, &ov));
    d.close();
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(w.function, vxd_req_wait_event);
    CloseHandle(ov.hEvent);
}

TEST_F(VxdSim, Request1AndClosingReleaseAWaitButClientsStay)
{
    start();
    window.drain();
    {
        driver d;
        d.req(vxd_req_shutdown); // before the wait: the next wait returns at once
        auto r = d.next(2000);
        EXPECT_FALSE(r.has_value());
    }
    driver d1;
    loopback_client c(port(2));
    uintptr_t h1 = d1.open(2, record(0));
    ASSERT_TRUE(c.send_all(client_hello + set_control(9)));
    d1.expect(vxd_ev_dtr_off);
    vxd_request w{vxd_req_wait_event, 0, 0, 0};
    test_thread waiting([&] { d1.call(w); });
    wait_count("counts", "waiters", 1);
    d1.close(); // as zorvwin when its last port closed
    waiting.join();
    EXPECT_EQ(w.function, vxd_req_wait_event);

    // The client holds the port: what it does now reaches the next driver open.
    ASSERT_TRUE(c.send_all("later"));
    EXPECT_FALSE(window.posts(10000).empty()) << "the open is announced again";
    driver d2;
    uintptr_t h2 = d2.open(2, record(1));
    EXPECT_NE(h2, h1);
    EXPECT_EQ(d2.expect(vxd_ev_dtr_off).port, record(1)) << "DTR is off as the client left it";
    EXPECT_EQ(d2.take(5, record(1)), "later");
    // Requests on the old handle: the port has closed, its data goes nowhere.
    std::string lost = "lost";
    EXPECT_EQ(d2.req(vxd_req_rx_data, h1, uintptr_t(lost.data()), 4).a, 4u);
    vxd_request bad{vxd_req_rx_data, 0x77777777, uintptr_t(lost.data()), 4};
    EXPECT_FALSE(d2.call(bad)) << "a handle never given out";
}

TEST_F(VxdSim, ServiceMessageWhileNoRequest3Waits)
{
    start(true);
    driver d;
    loopback_client c(port(1));
    d.open(1, record(0));
    posts_so_far(); // those of the open
    ASSERT_TRUE(c.send_all("x"));
    EXPECT_EQ(window.posts(10000), std::vector<uint32_t>{token_524});
    EXPECT_EQ(d.take(1, record(0)), "x");
    // With a request 3 waiting, the event goes to it without a message.
    posts_so_far();
    vxd_request w{vxd_req_wait_event, 0, 0, 0};
    test_thread t([&] { d.call(w); });
    wait_count("counts", "waiters", 1);
    c.send_all("y");
    t.join();
    EXPECT_EQ(w.function, vxd_ev_data);
    EXPECT_EQ(posts_so_far(), std::vector<uint32_t>{});
    d.req(vxd_req_taken, d.port_of_record(record(0)), w.b);
    // Events queued in a row: each request 3 that leaves some behind is
    // followed at once by one reminder (the program's driver thread may go
    // back to sleep after each event), none after the last.
    // (A reminder is repeated after 200 ms while nobody came: a slow test
    // thread may see more than one.)
    DWORD since = GetTickCount();
    EXPECT_EQ(vxdsim_command("event 1 3"), "ok");
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint32_t> got = posts_so_far();
        const size_t repeats = (GetTickCount() - since) / 200;
        EXPECT_GE(got.size(), 1u) << i;
        EXPECT_LE(got.size(), 1u + repeats) << i;
        EXPECT_EQ(std::count(got.begin(), got.end(), token_524), std::ptrdiff_t(got.size())) << i;
        vxd_request e{vxd_req_wait_event, 0, 0, 0};
        since = GetTickCount();
        ASSERT_TRUE(d.call(e));
        EXPECT_EQ(e.function, vxd_ev_close_all);
    }
    EXPECT_EQ(posts_so_far(), std::vector<uint32_t>{}) << "none after the last";
}

TEST_F(VxdSim, AdapterRequestsWithoutAdapters)
{
    start();
    driver d;
    std::vector<uint8_t> list(900, 0xAA);
    d.req(vxd_req_eth_list, 0, uintptr_t(list.data()), vxd_adapter_list_size);
    EXPECT_EQ(std::count(list.begin(), list.begin() + 840, 0), 840) << "an empty adapter list";
    EXPECT_EQ(list[840], 0xAA);
    uint32_t open_rec[5] = {0, 8, 0, 0, 0};
    vxd_request r = d.req(vxd_req_eth_open, 0x55, uintptr_t(open_rec));
    EXPECT_EQ(r.port, 0u);
    EXPECT_NE(open_rec[3], 0u) << "the open failed";
    EXPECT_EQ(control("eth breaches"), "ok 0");
    // Requests on a handle that was never opened are the program's breaches.
    for (uint32_t f : {14u, 17u, 24u, 28u, 32u}) {
        vxd_request x{f, 0, 0, 0};
        d.call(x);
    }
    std::string b = control("eth breaches");
    EXPECT_EQ(b.substr(0, 5), "ok 5 ") << b;
}

TEST_F(VxdSim, BadClientsHurtNoOtherPort)
{
    start();
    driver d;
    loopback_client good(port(1)), noisy(port(2)), resetter(port(3));
    uintptr_t hg = d.open(1, record(0));
    uintptr_t hn = d.open(2, record(1));
    uintptr_t hr = d.open(3, record(2));
    (void)hg;
    (void)hn;
    ASSERT_TRUE(good.send_all(client_hello));

    // Garbage, a huge subnegotiation, a flood of option requests; the
    // program side takes what comes.
    std::string junk = random_bytes(200000, 5) + bytes({IAC, SB, 44, 1}) + std::string(20000, 'q') +
                       bytes({IAC, SE});
    for (int i = 0; i < 30000; ++i)
        junk += bytes({IAC, DO, 99});
    junk += bytes({IAC, SE}) + set_control(8) + "MARK";
    std::atomic<bool> stop{false};
    test_thread drain([&] {
        while (!stop)
            noisy.recv_for(50);
    });
    test_thread send_junk([&] { noisy.send_all(junk); });

    // Meanwhile the program sends to the resetting client, which resets.
    std::string big = random_bytes(200000, 6);
    size_t pushed = d.req(vxd_req_rx_data, hr, uintptr_t(big.data()), big.size()).a;
    EXPECT_GT(pushed, 0u);
    resetter.recv_for(100, 1000);
    resetter.reset();

    std::string good_data = random_bytes(100000, 7);
    test_thread send_good([&] { good.send_all(escape_iac(good_data)); });

    std::string got_good, got_noisy;
    bool closed3 = false;
    DWORD until = GetTickCount() + 20000;
    while (GetTickCount() < until &&
           (got_good.size() < good_data.size() || !closed3 ||
            got_noisy.size() < 4 || got_noisy.compare(got_noisy.size() - 4, 4, "MARK") != 0)) {
        auto r = d.next(2000);
        if (!r)
            break;
        if (r->function == vxd_ev_closed) {
            EXPECT_EQ(r->port, record(2));
            closed3 = true;
            continue;
        }
        if (r->function != vxd_ev_data)
            continue; // DTR changes out of the garbage
        std::string piece(reinterpret_cast<const char *>(r->a), r->b);
        uintptr_t h = d.port_of_record(r->port);
        (r->port == record(0) ? got_good : got_noisy) += piece;
        d.req(vxd_req_taken, h, r->b);
    }
    send_junk.join();
    send_good.join();
    stop = true;
    drain.join();
    EXPECT_TRUE(closed3) << "the reset port closes";
    EXPECT_TRUE(got_good == good_data) << "the good port got " << got_good.size() << " bytes";
    ASSERT_GE(got_noisy.size(), 4u);
    EXPECT_EQ(got_noisy.substr(got_noisy.size() - 4), "MARK");
    EXPECT_EQ(control("status 1").substr(0, 11), "ok client=1");
}

// The program's tick count as the simulation follows it from the program's
// clock reads: each read counts the milliseconds since the last one, 55 a
// tick rounded to the nearest, and the rest is dropped as the program drops
// it, so a stream of short or late reads counts what the program counts.
TEST(VxdSimTicks, ReadsCountTicksAsTheProgramDoes)
{
    struct row {
        const char *what;
        std::vector<uint64_t> gaps; // milliseconds between reads
        uint64_t ticks;
    } const rows[] = {
        {"reads on time", {55, 55, 55}, 3},
        {"late reads, each one tick", {80, 80, 80, 80, 80, 80, 80, 80, 80, 80}, 10},
        {"early reads count nothing, also together", {27, 27, 27}, 0},
        {"a late catch-up", {165}, 3},
    };
    uint64_t now = 5000000;
    vxdsim_clock_read(now); // the first read of the process only starts the count
    for (const row &r : rows) {
        vxdsim_clock_read(now += 1000); // a start of its own
        const uint64_t before = vxdsim_program_ticks();
        for (uint64_t gap : r.gaps)
            vxdsim_clock_read(now += gap);
        EXPECT_EQ(vxdsim_program_ticks() - before, r.ticks) << r.what;
    }
}
