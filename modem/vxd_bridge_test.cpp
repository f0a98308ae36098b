// The driver bridge, the port data paths and the parameter string in
// process: the simulated driver stands in for "VZORV.VXD", Winsock clients on
// its loopback ports play the applications, and the test plays the driver
// thread (request 3, then the event under win_mutex) where it needs a fixed
// order, or runs the real driver thread.
//
// The port ticks that an open starts go on a queue of the fixture's own that
// no thread runs (the tests run the port timer themselves): on the program's
// timer service they would outlive the fixture, taking a lock it deletes and
// walking port records the next test frees.
#include <winsock2.h>

#include "lib/log.h"
#include "lib/timer_service.h"
#include "modem/at_info.h"
#include "modem/budget_store.h"
#include "modem/data_path.h"
#include "modem/lzss.h"
#include "modem/lzss_port.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/port_test_support.h"
#include "modem/port_ticks.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"
#include "sim/loopback_client.h"
#include "sim/request3_worker.h"
#include "sim/vxdsim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

extern void *(*port_buffer_alloc)(size_t);

namespace {
// Collects what the program logs.
struct capture_sink : log_sink {
    test_mutex m;
    std::string text;
    void write(const char *t, bool) override
    {
        std::lock_guard<test_mutex> g(m);
        text += t;
    }
    void flush(bool) override {}
    std::string take()
    {
        std::lock_guard<test_mutex> g(m);
        std::string s;
        s.swap(text);
        return s;
    }
};
capture_sink &log_capture()
{
    static capture_sink sink;
    static bool added = (log_add_sink(log_file_list, &sink), true);
    (void)added;
    return sink;
}

std::string sim(const std::string &cmd)
{
    return vxdsim_command(cmd);
}

bool wait_for(const std::function<bool()> &cond, int ms = 30000)
{
    for (DWORD end = GetTickCount() + DWORD(ms); GetTickCount() < end; Sleep(5))
        if (cond())
            return true;
    return cond();
}

void configure(const char *param) { port_testing::configure_ports(param); }

// The port events the desktop would get, as "opened <index> <monitor>" and
// "closed <index>" (written under win_mutex).
std::vector<std::string> port_events_seen;
void record_port_events()
{
    port_events_seen.clear();
    port_event_hooks h;
    h.port_opened = [](uint32_t index, bool monitor) {
        port_events_seen.push_back("opened " + std::to_string(index) + (monitor ? " monitor" : ""));
    };
    h.port_closed = [](uint32_t index) { port_events_seen.push_back("closed " + std::to_string(index)); };
    port_events_set(h);
}

port *port_of_com(unsigned com)
{
    for (uint32_t i = 0; i < port_count; ++i)
        if (com_numbers[i] == com - 1)
            return port_table[i];
    return nullptr;
}

// A timer queue that no thread runs.
struct idle_queue : timer_queue {
    void wake() override {}
};

// The driver side, played by the test: the driver open, request 3 with a
// time limit, each event handled under win_mutex.
class bridge_test : public ::testing::Test {
protected:
    idle_queue ticks_queue, save_queue;
    static void SetUpTestSuite()
    {
        if (!vxdsim_installed()) {
            vxdsim_config c;
            c.raw = true;
            ASSERT_TRUE(vxdsim_install(c));
        }
    }
    void SetUp() override
    {
        log_capture().take();
        win_mutex_create();
        port_ticks_set_queue(&ticks_queue);
        state_save_set_queue(&save_queue);
        configure("COM1 COM3 -r4096 -t4096");
        sim("reset");
        vxd_handle = vxd_open(vxd_driver_name);
        ASSERT_NE(vxd_handle, nullptr);
    }
    void TearDown() override
    {
        // The clients of the test have gone: let the driver see it first.
        wait_for([] {
            return sim("status 1").find("client=1") == std::string::npos &&
                   sim("status 3").find("client=1") == std::string::npos;
        });
        // A test that failed half way may leave the real driver thread
        // running: it goes (once it has taken the closes) before the ports
        // and the lock it uses.
        vxd_stop_thread();
        stop_worker();
        {
            win_mutex_guard g;
            for (uint32_t i = 0; i < port_count; ++i)
                if (port_table[i] && port_table[i]->is_open)
                    close_port(port_table[i]);
        }
        if (vxd_handle)
            dev_close_handle(vxd_handle);
        vxd_handle = nullptr;
        timers_stop_wait();
        EXPECT_EQ(timer_find(&program_timer_service, tick55, nullptr), nullptr) << "a port tick outlives the fixture";
        port_ticks_set_queue(nullptr); // undoes the end of timers_stop_wait
        state_save_set_queue(nullptr);
        win_mutex_close();
        port_buffer_alloc = &malloc;
    }
    // Request 3 within ms: the event, or nothing yet (the request stays
    // outstanding on the worker thread and the next call goes on waiting).
    std::optional<vxd_request> next(int ms = 3000) { return worker.next(ms, false); }
    void stop_worker() { worker.stop(); }
    request3_worker worker{[](vxd_request &r) { return vxd_ioctl(r); }};

    // Takes events until one with that number came (each is handled).
    bool handle_until(uint32_t event, int ms = 3000)
    {
        for (DWORD end = GetTickCount() + DWORD(ms); GetTickCount() < end;) {
            auto r = next(int(end - GetTickCount()));
            if (!r)
                return false;
            win_mutex_guard g;
            vxd_event(*r);
            if (r->function == event)
                return true;
        }
        return false;
    }
    // Serves events and runs the port timer (which hands the receive rings
    // to the driver again) until cond holds.
    bool serve_until(const std::function<bool()> &cond, int ms)
    {
        for (DWORD end = GetTickCount() + DWORD(ms); GetTickCount() < end;) {
            if (cond())
                return true;
            if (auto r = next(2)) {
                win_mutex_guard g;
                vxd_event(*r);
            }
            win_mutex_guard g;
            port_timer(1);
        }
        return cond();
    }
    std::unique_ptr<loopback_client> connect(unsigned com, int rcvbuf = 0)
    {
        auto c = std::make_unique<loopback_client>(vxdsim_base() + com, rcvbuf);
        EXPECT_NE(c->s, INVALID_SOCKET);
        EXPECT_TRUE(handle_until(vxd_ev_opened));
        return c;
    }
};

TEST_F(bridge_test, open_echo_dtr_close)
{
    record_port_events();
    port *p = port_of_com(1);
    auto c = connect(1);
    // (Monitor mode 1, the default, shows the monitor window.)
    EXPECT_EQ(port_events_seen, std::vector<std::string>{"opened " + std::to_string(p->index) + " monitor"});
    ASSERT_TRUE(p->is_open);
    EXPECT_EQ(open_port_count, 1);
    EXPECT_NE(p->drv_port, 0u);
    EXPECT_EQ(p->rx_size, 4096u);
    EXPECT_NE(p->rx_buf, nullptr);
    EXPECT_NE(sim("status 1").find("bound=1"), std::string::npos);
    // The application sees CTS and DSR (their change flags went with the
    // start-up's modem status, before any application had the port).
    EXPECT_EQ(sim("history 1"), "ok 30 30");
    EXPECT_NE(log_capture().take().find("open_port COM1\n"), std::string::npos);

    // Command mode: the AT interpreter echoes and answers.
    ASSERT_TRUE(c->send_all("AT\r"));
    std::string got;
    ASSERT_TRUE(serve_until([&] { return (got += c->recv_for(10, 9)).size() >= 9; }, 3000));
    EXPECT_EQ(got, "AT\r\r\nOK\r\n");

    sim("dtr 1 off");
    ASSERT_TRUE(handle_until(vxd_ev_dtr_off));
    EXPECT_EQ(p->dtr_on, 0);
    EXPECT_NE(log_capture().take().find("0>DTR dropped\n"), std::string::npos);
    sim("dtr 1 on");
    ASSERT_TRUE(handle_until(vxd_ev_dtr_on));
    EXPECT_EQ(p->dtr_on, 1);

    c->close();
    ASSERT_TRUE(handle_until(vxd_ev_closed));
    EXPECT_FALSE(p->is_open);
    EXPECT_EQ(open_port_count, 0);
    EXPECT_EQ(p->rx_buf, nullptr);
    EXPECT_EQ(p->rx_size, 0u);
    EXPECT_NE(log_capture().take().find("close_port COM1\n"), std::string::npos);
    EXPECT_EQ(port_events_seen, (std::vector<std::string>{"opened " + std::to_string(p->index) + " monitor",
                                                          "closed " + std::to_string(p->index)}));
    port_events_set({});
}

TEST_F(bridge_test, unknown_com_and_foreign_records_change_nothing)
{
    sim("open 5"); // no port has COM5
    ASSERT_TRUE(handle_until(vxd_ev_opened));
    EXPECT_EQ(open_port_count, 0);
    for (uint32_t i = 0; i < port_count; ++i)
        EXPECT_FALSE(port_table[i]->is_open);
    // Events 6-9 that name no open port record are ignored.
    int local = 0;
    win_mutex_guard g;
    for (uint32_t ev : {vxd_ev_closed, vxd_ev_dtr_on, vxd_ev_dtr_off, vxd_ev_data}) {
        EXPECT_TRUE(vxd_event(vxd_request{ev, uintptr_t(&local), uintptr_t(&local), 5}));
        EXPECT_TRUE(vxd_event(vxd_request{ev, uintptr_t(port_of_com(3)), 0, 0})); // closed port
    }
    EXPECT_EQ(local, 0);
}

TEST_F(bridge_test, duplicate_open_keeps_the_handle_of_the_open_port)
{
    port *p = port_of_com(3);
    auto c = connect(3);
    const uintptr_t handle = p->drv_port;
    log_capture().take();
    {
        win_mutex_guard g;
        vxd_event(vxd_request{vxd_ev_opened, handle + 0x100, 2, 0});
    }
    EXPECT_EQ(p->drv_port, handle);
    EXPECT_EQ(open_port_count, 1);
    EXPECT_NE(log_capture().take().find("open_port COM3\n"), std::string::npos);
    // The port still works on its handle.
    ASSERT_TRUE(c->send_all("AT\r"));
    std::string got;
    ASSERT_TRUE(serve_until([&] { return (got += c->recv_for(10, 9)).size() >= 9; }, 3000));
    EXPECT_EQ(got, "AT\r\r\nOK\r\n");
}

TEST_F(bridge_test, failed_buffer_allocation_leaves_empty_rings)
{
    port_buffer_alloc = [](size_t) -> void * { return nullptr; };
    const uint32_t before = out_of_memory_count;
    port *p = port_of_com(1);
    auto c = connect(1);
    ASSERT_TRUE(p->is_open);
    EXPECT_EQ(out_of_memory_count, before + 2);
    EXPECT_EQ(p->rx_size, 0u);
    EXPECT_EQ(p->tx_size, 0u);
    // Data is refused, never written into a missing ring, in both modes.
    ASSERT_TRUE(c->send_all("hello"));
    ASSERT_TRUE(handle_until(vxd_ev_data));
    win_mutex_guard g;
    p->command_mode = 0;
    EXPECT_EQ(port_write_app_data(p, reinterpret_cast<const uint8_t *>("abc"), 3), 0u);
    EXPECT_EQ(rx_putc('x', p), 0);
    rx_put(p, 'x');
    EXPECT_TRUE(p->line_state & ls_rx_overflow);
    EXPECT_EQ(p->rx_count, 0u);
}

// The line's side of a connected call: takes what the transmit ring holds
// and frees the room as the line's confirmations do (CTS back, request 11).
void line_take(port *p, std::string &out, uint32_t max)
{
    const uint32_t n = std::min(p->tx_count, max);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(char(p->tx_buf[(p->tx_rd + i) % p->tx_size]));
    if (!n)
        return;
    p->tx_rd = (p->tx_rd + n) % p->tx_size;
    p->tx_count -= n;
    if (!p->tx_count)
        p->line_state |= ls_tx_empty;
    if (uint64_t(p->tx_count) * 4 < uint64_t(p->tx_size) * 3)
        p->line_state |= ls_cts | ls_tx_space;
    vxd_send_msr(p, true);
    vxd_tx_state(p);
}

// A megabyte each way in data mode: the application writes one to the line
// and gets one from it through request 12; for two seconds neither the line
// nor the application reads. Nothing is lost, the order holds, both rings
// hold back instead of overflowing.
TEST_F(bridge_test, megabyte_each_way_with_back_pressure)
{
    port *p = port_of_com(1);
    auto c = connect(1, 8192); // a small window, so that the stall reaches the ring
    {
        win_mutex_guard g;
        p->command_mode = 0;
    }
    std::mt19937 rng(7);
    std::string up(1 << 20, 0), down(1 << 20, 0);
    for (char &ch : up)
        ch = char(rng());
    for (char &ch : down)
        ch = char(rng());
    std::atomic<bool> sent{false};
    test_thread writer([&] { sent = c->send_all(up); });
    std::string at_line;
    size_t produced = 0;
    // The line fills the receive ring; only the port timer (serve_until)
    // hands it to the driver, so every refused hand-over is retried there.
    auto produce = [&] {
        win_mutex_guard g;
        while (produced < down.size() && p->rx_count < p->rx_size)
            rx_put(p, uint8_t(down[produced++]));
    };
    serve_until([&] { produce(); return false; }, 2000);
    {
        win_mutex_guard g;
        EXPECT_EQ(p->tx_count, p->tx_size);
        EXPECT_FALSE(p->line_state & ls_cts);
        EXPECT_EQ(p->rx_count, p->rx_size);
        EXPECT_FALSE(p->line_state & (ls_rx_overflow));
    }
    EXPECT_NE(sim("status 1").find("held=1"), std::string::npos) << sim("status 1");
    std::string got;
    std::atomic<bool> reading{true};
    test_thread reader([&] {
        got = c->recv_for(5000, down.size());
        reading = false;
    });
    serve_until([&] {
        produce();
        win_mutex_guard g;
        line_take(p, at_line, p->tx_size);
        return !reading.load() && at_line.size() >= up.size();
    }, 60000);
    reader.join();
    writer.join();
    EXPECT_TRUE(sent.load());
    ASSERT_EQ(at_line.size(), up.size());
    EXPECT_TRUE(at_line == up);
    ASSERT_EQ(got.size(), down.size());
    EXPECT_TRUE(got == down);
    EXPECT_FALSE(p->line_state & ls_rx_overflow);
}

// The real driver thread: a service message that comes while the last pass
// of the event loop runs is not lost.
TEST_F(bridge_test, wake_during_the_last_event_pass_is_kept)
{
    dev_close_handle(vxd_handle);
    vxd_handle = nullptr;
    vxd_quit = 0;
    vxd_keep_open = 0;
    vxd_wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    vxd_thread_handle = CreateThread(nullptr, 0, vxd_thread, nullptr, 0, nullptr);
    ASSERT_NE(vxd_thread_handle, nullptr);

    auto c1 = std::make_unique<loopback_client>(vxdsim_base() + 1);
    SetEvent(vxd_wake_event); // the service message of the open
    ASSERT_TRUE(wait_for([] { return port_of_com(1)->is_open != 0; }));

    std::unique_ptr<loopback_client> c3;
    {
        win_mutex_guard g; // the driver thread takes the close and waits for the lock
        c1->close();
        ASSERT_TRUE(wait_for([] { return sim("events 1").find(" 6") != std::string::npos; }));
        c3 = std::make_unique<loopback_client>(vxdsim_base() + 3);
        ASSERT_TRUE(wait_for([] { return sim("status 3").find("client=1") != std::string::npos; }));
        SetEvent(vxd_wake_event); // its service message, during the last pass
    }
    EXPECT_TRUE(wait_for([] { return port_of_com(3)->is_open != 0; }));
    EXPECT_FALSE(port_of_com(1)->is_open);

    c3->close();
    ASSERT_TRUE(wait_for([] { return open_port_count == 0 && !vxd_handle; }));
    vxd_stop_thread();
    EXPECT_EQ(vxd_thread_handle, nullptr);
    CloseHandle(vxd_wake_event);
    vxd_wake_event = nullptr;
    vxd_quit = 0;
}

// ---------------------------------------------------------------- data paths

// A port with rings of its own and no driver (every request is a no-op and
// handed data counts as delivered).
struct ring_port {
    port p{};
    std::vector<uint8_t> rx, tx;
    explicit ring_port(uint32_t size) : rx(size), tx(size)
    {
        p.main_port = p.ring_next = p.ring_prev = &p;
        p.rx_buf = rx.data();
        p.tx_buf = tx.data();
        p.rx_size = p.tx_size = size;
        p.data_bits = 8;
        p.line_state = ls_cts | ls_dsr | ls_tx_space | ls_tx_empty;
    }
};

TEST(data_path, transmit_ring_flow_control)
{
    ring_port r(1024);
    port *p = &r.p;
    std::string block(767, 'a');
    auto write = [&](size_t n) { return port_write_app_data(p, reinterpret_cast<const uint8_t *>(block.data()), uint32_t(n)); };
    EXPECT_EQ(write(767), 767u);
    EXPECT_TRUE(p->line_state & ls_cts);
    EXPECT_FALSE(p->line_state & ls_tx_empty);
    EXPECT_EQ(write(1), 1u); // 768: three quarters
    EXPECT_FALSE(p->line_state & ls_cts);
    EXPECT_TRUE(p->line_state & ls_tx_space);
    EXPECT_EQ(write(500), 256u); // only what fits
    EXPECT_FALSE(p->line_state & ls_tx_space);
    EXPECT_EQ(write(10), 0u);
    EXPECT_EQ(line_putc(p, 'x'), 0);
    // The purge empties it and raises CTS again.
    tx_purge(p);
    EXPECT_EQ(p->tx_count, 0u);
    EXPECT_EQ(p->line_state & (ls_cts | ls_tx_space | ls_tx_empty), ls_cts | ls_tx_space | ls_tx_empty);
    // Wrapping: the ring keeps the bytes in order around its end.
    p->tx_rd = 1000;
    EXPECT_EQ(write(100), 100u);
    EXPECT_EQ(r.tx[1023], 'a');
    EXPECT_EQ(r.tx[75], 'a');
}

TEST(data_path, receive_ring_masks_overflows_and_purges)
{
    ring_port r(256);
    port *p = &r.p;
    p->data_bits = 7;
    rx_put(p, 0xFF);
    EXPECT_EQ(r.rx[0], 0x7F);
    EXPECT_TRUE(p->line_state & ls_rx_waiting);
    p->data_bits = 8;
    for (int i = 0; i < 255; ++i)
        rx_put(p, uint8_t(i));
    EXPECT_EQ(p->rx_count, 256u);
    EXPECT_FALSE(p->line_state & ls_rx_overflow);
    rx_put(p, 1);
    EXPECT_TRUE(p->line_state & ls_rx_overflow);
    EXPECT_EQ(rx_pending(p), 256u);
    // During a receive hold only the hold count is pending, and the purge
    // takes only the held bytes.
    p->rx_chunk_on = 19;
    p->rx_chunk = 10;
    EXPECT_EQ(rx_pending(p), 10u);
    rx_purge(p);
    EXPECT_EQ(p->rx_count, 246u);
    EXPECT_EQ(p->rx_chunk, 0u);
    p->rx_chunk_on = 0;
    rx_purge(p);
    EXPECT_EQ(p->rx_count, 0u);
    EXPECT_EQ(p->line_state & (ls_rx_waiting | ls_rx_overflow), 0u);
    // Without a driver, a byte toward the application counts as delivered.
    EXPECT_EQ(rx_putc('z', p), 1);
    EXPECT_EQ(p->rx_count, 0u);
    EXPECT_FALSE(p->line_state & ls_rx_waiting);
}

TEST(data_path, receive_delivery_wraps_and_honours_the_hold)
{
    ring_port r(256);
    port *p = &r.p;
    p->rx_rd = 250;
    for (int i = 0; i < 20; ++i)
        rx_put(p, uint8_t(i));
    p->rx_chunk_on = 5;
    p->rx_chunk = 8;
    vxd_put_rx(p); // no driver: what is offered counts as taken
    EXPECT_EQ(p->rx_count, 12u);
    EXPECT_EQ(p->rx_chunk, 0u);
    EXPECT_EQ(p->rx_rd, 2u);
    p->rx_chunk_on = 0;
    vxd_put_rx(p); // from the ring's end round to its start
    EXPECT_EQ(p->rx_count, 0u);
    EXPECT_EQ(p->rx_rd, 0u);
    EXPECT_FALSE(p->line_state & ls_rx_waiting);
}

// The port timer on every tick: the main COM ports hand waiting data to the
// driver (here none: it counts as delivered) and the receive hold counts down
// by the elapsed ticks; its end lets the rest through. Auxiliary ports are
// not served by the timer.
TEST(data_path, port_timer_delivers_and_ends_the_receive_hold)
{
    configure("COM1 -a1");
    ASSERT_EQ(port_count, 2u);
    ring_port com(256), aux(256);
    for (uint32_t i = 0; i < 2; ++i) {
        ring_port &r = i ? aux : com;
        port_table[i]->rx_buf = r.rx.data();
        port_table[i]->rx_size = 256;
        for (int b = 0; b < 20; ++b)
            rx_put(port_table[i], uint8_t(b));
    }
    port *p = port_table[0];
    p->rx_chunk_on = 19;
    p->rx_chunk = 5;
    struct step { uint32_t ticks; int32_t on_after; uint32_t count_after; };
    for (const step &s : {step{1, 18, 15}, step{17, 1, 15}, step{5, 0, 0}}) {
        port_timer(s.ticks);
        EXPECT_EQ(p->rx_chunk_on, s.on_after) << s.ticks;
        EXPECT_EQ(p->rx_count, s.count_after) << s.ticks;
    }
    EXPECT_EQ(p->rx_chunk, 0u);
    EXPECT_FALSE(p->line_state & ls_rx_waiting);
    EXPECT_EQ(port_table[1]->rx_count, 20u); // the auxiliary port keeps its data
    for (uint32_t i = 0; i < 2; ++i)
        port_table[i]->rx_buf = nullptr;
    port_table_free();
}

// With compression on a call's rings: the application's bytes go through
// the encoder while the transmit ring keeps the encoder's room (nothing it
// writes is refused), the purge leaves the ring to the peer's decoder, and
// a match the decoder was copying when the receive ring filled ends once
// the ring ran empty, without a further block.
TEST(data_path, compressed_rings)
{
    configure("COM1 -4");
    ring_port r(256);
    port *p = &r.p;
    lzss_port_alloc(p);
    ASSERT_TRUE(p->lzss.enc && p->lzss.dec);
    lzss_port_start(p, 3);
    ASSERT_TRUE(lzss_port_tx_on(p) && lzss_port_rx_on(p));

    std::string text;
    for (int i = 0; text.size() < 300; ++i)
        text += "line " + std::to_string(i) + '\0'; // 0x00: the first escape
    const uint32_t taken = port_write_app_data(p, reinterpret_cast<const uint8_t *>(text.data()), 300);
    EXPECT_GE(p->tx_size - p->tx_count, 1u);
    EXPECT_LT(p->tx_size - p->tx_count, lzss_tx_room);
    EXPECT_EQ(line_putc(p, 'x'), 0);
    tx_purge(p);
    const uint32_t queued = p->tx_count;
    EXPECT_GT(queued, 200u);
    // What the ring holds decodes to what was taken (plain mode: no look-ahead).
    auto peer = std::make_unique<lzss_coder>();
    lzss_start(peer.get());
    peer->in_ptr = r.tx.data();
    peer->in_len = queued;
    std::string back;
    for (int c; (c = lzss_decode_char(peer.get())) >= 0;)
        back += char(c);
    EXPECT_EQ(back, text.substr(0, taken));

    // 250 plain bytes, then compressed (the dictionary starts blank again):
    // one match of 17 blanks; the ring takes 255 of the 267.
    std::vector<uint8_t> stream(250, 'a');
    // The escape 0x00 (plain 'a' leaves it at 0), 0x00; then the bit 1 and
    // the code 0xE000, padded.
    for (uint8_t b : {0x00, 0x00, 0xF0, 0x00, 0x00})
        stream.push_back(b);
    EXPECT_EQ(lzss_port_deliver(p, stream.data(), uint32_t(stream.size())), stream.size());
    EXPECT_EQ(p->rx_count, 255u);
    EXPECT_EQ(std::string(r.rx.begin(), r.rx.begin() + 255), std::string(250, 'a') + std::string(5, ' '));
    p->rx_count = 0;
    p->rx_rd = 0;
    rx_after_push(p, 255);
    EXPECT_EQ(p->rx_count, 12u);
    EXPECT_EQ(std::string(r.rx.begin(), r.rx.begin() + 12), std::string(12, ' '));
    lzss_port_free(p);
    port_table_free();
}

// Each command of the far end that the decoder does not know is logged, two
// in one block as two lines; the data around them arrives.
TEST(data_path, unknown_compression_commands_are_logged_each)
{
    configure("COM1 -4");
    ring_port r(256);
    port *p = &r.p;
    lzss_port_alloc(p);
    ASSERT_TRUE(p->lzss.dec);
    lzss_port_start(p, 2);
    log_capture().take();
    const uint8_t block[] = {'a', 0x00, 0x07, 0x00, 0x1C, 'b'};
    EXPECT_EQ(lzss_port_deliver(p, block, sizeof block), sizeof block);
    EXPECT_EQ(log_capture().take(), "invalid command code 7\ninvalid command code 1c\n");
    EXPECT_EQ(std::string(r.rx.begin(), r.rx.begin() + p->rx_count), "ab");
    lzss_port_free(p);
    port_table_free();
}

TEST(data_path, dtr_changes_are_logged)
{
    ring_port r(256);
    port *p = &r.p;
    p->index = 2;
    log_capture().take();
    port_dtr_changed(p, false);
    EXPECT_EQ(p->dtr_on, 0);
    port_dtr_changed(p, true);
    EXPECT_EQ(p->dtr_on, 1);
    EXPECT_EQ(log_capture().take(), "2>DTR dropped\n2>DTR raised\n");
}

// ---------------------------------------------------------------- parameter string

struct param_case {
    const char *param;
    std::vector<std::string> names; // the ports in table order
    uint32_t rx, tx;
    std::vector<std::string> logged; // texts the log must hold
};

TEST(param_string, cases_against_what_the_ports_get)
{
    const param_case cases[] = {
        {"", {"COM1 "}, 18432, 18432, {}},
        {"-r100", {"COM1 "}, 256, 18432, {}},
        {"-r100 -t100", {"COM1 "}, 256, 512, {}},
        {"COM10 COM2 com2", {"COM10", "COM2 "}, 18432, 18432,
         {"** Device name already specified; device name ignored.\n"}},
        {"-a3 COM4", {"COM4 ", "AUX1 "}, 32768, 32768, {}},
        {"-a0", {"COM1 ", "AUX1 "}, 32768, 32768, {}},
        {"COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9",
         {"COM1 ", "COM2 ", "COM3 ", "COM4 ", "COM5 ", "COM6 ", "COM7 ", "COM8 "}, 18432, 18432,
         {"** Too many devices specified; more than 8 ignored.\n"}},
        {"COM0 COMX COM123 LPT1", {}, 0, 0,
         {"** Valid devices: COM1 .. COM99; COM port ignored.\n",
          "** Device name too long; whole name ignored.\n"}},
        {"COM2 -q -kz /jq -x22=5000 -abcdefghijklmnopqrstu", {"COM2 "}, 18432, 18432,
         {"** Unknown switch '-q' ignored.\n", "** Unknown switch '-kz' ignored.\n",
          "** Unknown switch '-jq' ignored.\n", "** 'x': Value too high\n",
          "** Switch '-abcdefghijklmnopqrs...'too long; ignored.\n"}},
        {"-b1000 -w3", {"COM1 "}, 8192, 8192, {}},
        {"-b4096 -w1 -r0x800 -t2k", {"COM1 "}, 2048, 2048, {}},
        {"-r0 -b99999", {"COM1 "}, 18432, 18432, {"** 'r': Value too low\n", "** 'b': Value too high\n"}},
        {"-a1 -a2 -a3 -a4 -a5 -a6 -a7 -a0 -a1", {"AUX0 ", "AUX1 ", "AUX2 ", "AUX3 ", "AUX4 ", "AUX5 ", "AUX6 ", "AUX7 "},
         32768, 32768, {"** Out of ports; maximum 8 ports supported (incl. auxports).\n"}},
    };
    for (const param_case &c : cases) {
        SCOPED_TRACE(c.param);
        log_capture().take();
        configure(c.param);
        const std::string log = log_capture().take();
        for (const std::string &l : c.logged)
            EXPECT_NE(log.find(l), std::string::npos) << log;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < port_count; ++i)
            names.push_back(port_table[i]->port_name);
        // Only an unusable port list leaves no port at all: COM1 is added
        // unless a name was rejected.
        EXPECT_EQ(names, c.names);
        for (uint32_t i = 0; i < port_count; ++i) {
            port *p = port_table[i];
            EXPECT_EQ(p->rx_size, c.rx);
            EXPECT_EQ(p->tx_size, c.tx);
            EXPECT_EQ(p->index, i);
            EXPECT_EQ(p->main_port, p);
            EXPECT_EQ(p->line_state, 0x6030u);
            EXPECT_EQ(p->command_mode, 1);
            EXPECT_EQ(p->dtr_on, 1);
            EXPECT_EQ(p->is_aux, com_numbers[i] == com_aux);
            // What a port gets at open is what the string configured.
            port_state_init(p);
            EXPECT_EQ(p->rx_size, c.rx);
            EXPECT_EQ(p->tx_size, c.tx);
            port_teardown(p);
        }
        for (uint32_t i = port_count; i < port_max; ++i)
            EXPECT_EQ(com_numbers[i], com_aux);
        EXPECT_EQ(status_query_port, port_count ? port_table[0] : nullptr) << "the status query's first port";
    }
}

TEST(param_string, switches_and_trace_letters)
{
    configure("COM3 -d");
    EXPECT_EQ(trace_flags, 0x87u);
    configure("-dmeu");
    EXPECT_EQ(trace_flags, 0x09u);
    configure("-dfgprnvv -djww");
    EXPECT_EQ(trace_flags, 0x87u | 0x800 | 0x400 | 0x200 | 0x100);
    EXPECT_EQ(param_cfg.decoder_count, 1u);
    EXPECT_EQ(param_cfg.trace_verbosity, 2u);
    EXPECT_EQ(param_cfg.shaping_debug, 1);
    EXPECT_EQ(param_cfg.shaping_debug_level, 2u);
    configure("-l3 -m0 -s1 -4t -jy -jt -jn -jv -k3 -kc -kf -km -nMyHostNameIsLonger -h=0-49 -z3=089-123 -o4=2");
    EXPECT_EQ(param_cfg.monitor_level, 3u);
    EXPECT_EQ(param_cfg.clock_limit, 0u);
    EXPECT_EQ(param_cfg.s_mode, 1u);
    EXPECT_EQ(param_cfg.comp_tx, 1);
    EXPECT_EQ(param_cfg.comp_rx, 0);
    EXPECT_EQ(param_cfg.no_dtr_needed, 1);
    EXPECT_EQ(param_cfg.set_clock, 1);
    EXPECT_EQ(param_cfg.no_sntp, 1);
    EXPECT_EQ(param_cfg.v110_on, 0);
    EXPECT_EQ(param_cfg.ppp_inspect, 0);
    EXPECT_EQ(param_cfg.capi_on, 0);
    EXPECT_EQ(param_cfg.fax_on, 0);
    EXPECT_EQ(param_cfg.adapter_fix, 0);
    EXPECT_STREQ(param_cfg.host_name, "MyHostNameIsLon");
    EXPECT_STREQ(param_cfg.caller_prefix, "049");
    EXPECT_STREQ(msn_defaults[3], "089123");
    ASSERT_EQ(param_cfg.ctrl_fix_count, 1u);
    EXPECT_EQ(param_cfg.ctrl_fix_com[0], 4u);
    configure("COM4 -o4=2 -o0=1 -o300=1");
    EXPECT_EQ(param_cfg.ctrl_fix_count, 1u);
    EXPECT_EQ(port_table[0]->fixed_ctrl, 2);
    // S-register defaults: a value, a bit, and values outside the limits.
    configure("-x7=90 -x10.3=1 -x3=0 -x22=5000 -x200=1 -x12.20=1 -x9.0=1");
    EXPECT_EQ(sreg_defaults[7], 90);
    EXPECT_EQ(sreg_defaults[10], 8);
    EXPECT_EQ(sreg_defaults[3], 13);
    EXPECT_EQ(sreg_defaults[22], 2048);
    EXPECT_EQ(sreg_defaults[9], 97);
    log_capture().take();
    configure("-x7?3 -43 -4q");
    const std::string log = log_capture().take();
    EXPECT_NE(log.find("** Unknown switch '-x7?3' ignored.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("** Unknown switch '-4q' ignored.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("'-43'"), std::string::npos) << log;
    configure("");
}

TEST(param_string, capi_maker_and_profile)
{
    configure("");
    capi_vendor_defaults("AVM Berlin");
    EXPECT_EQ(param_cfg.maker_code, 2u);
    EXPECT_EQ(param_cfg.modem_support, 1);
    configure("");
    capi_profile_record prof{1, 2, 0, (1u << 2) | (1u << 7) | (3u << 10), (1u << 3) | (1u << 9) | (1u << 13), 3u << 4};
    capi_profile_apply(prof);
    EXPECT_EQ(param_cfg.broadband, 0x13);
    EXPECT_EQ(param_cfg.v110_on, 1);
    EXPECT_EQ(param_cfg.v120_on, 1);
    EXPECT_EQ(param_cfg.modem_support, 1);
    EXPECT_EQ(param_cfg.x31_support, 1);
    EXPECT_EQ(param_cfg.fax_support, 2);
    configure("-k2");
    capi_profile_apply(prof);
    EXPECT_EQ(param_cfg.broadband, 0x1F);
    EXPECT_EQ(param_cfg.capi_profile_value, -1);
    configure("");
}
} // namespace

namespace {
// ---------------------------------------------------------------- old budget file

std::string typed_file(const char *version, const std::vector<std::pair<uint16_t, std::string>> &records)
{
    std::string out = std::string("Zorv Profile\x1a", 13) + version + std::string(1, '\0');
    for (const auto &[type, data] : records) {
        out.push_back(char(type & 0xFF));
        out.push_back(char(type >> 8));
        out.push_back(char(data.size() & 0xFF));
        out.push_back(char(data.size() >> 8));
        out += data;
    }
    return out + std::string(4, '\0');
}

std::string le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::wstring write_temp(const char *name, const std::string &bytes)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring path = std::wstring(dir) + std::wstring(name, name + strlen(name));
    FILE *f = _wfopen(path.c_str(), L"wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

TEST(old_budget_file, short_records_are_converted_and_bad_files_refused)
{
    // 280 bytes of budget data: each budget gets its first 28 bytes.
    std::string data;
    for (uint32_t b = 1; b <= budget_count; ++b)
        data += le32(b * 10) + le32(b) + le32(0) + le32(0) + le32(60) + le32(0) + le32(b * 100);
    ASSERT_EQ(data.size(), 280u);
    budget_store_set_old_file(write_temp("zv_GLOBAL", typed_file("01", {{3, le32(99)}, {5, data}})));
    log_capture().take();
    accu_changed = false;
    EXPECT_TRUE(old_budget_read());
    EXPECT_NE(log_capture().take().find("budget: struct sizes differ (now 560, read 280), data converted\n"),
              std::string::npos);
    EXPECT_EQ(budgets[2].sec, 30u);
    EXPECT_EQ(budgets[2].resetday, 3u);
    EXPECT_EQ(budgets[2].budgetmin, 60u);
    EXPECT_EQ(budgets[9].budgetmeg, 1000u);
    EXPECT_EQ(budgets[9].rxbytes, 0u);
    EXPECT_EQ(accu_cents, 99u);
    // A length that is not a tenth of a record set is discarded; another
    // signature is refused.
    budget_store_set_old_file(write_temp("zv_GLOBAL", typed_file("01", {{5, std::string(281, '\1')}})));
    EXPECT_FALSE(old_budget_read());
    EXPECT_NE(log_capture().take().find("data discarded\n"), std::string::npos);
    EXPECT_EQ(budgets[0].sec, 0u);
    budget_store_set_old_file(write_temp("zv_GLOBAL", typed_file("02", {{5, data}})));
    EXPECT_FALSE(old_budget_read());
    EXPECT_NE(log_capture().take().find("has bad signature\n"), std::string::npos);
    budget_store_set_old_file(L"");
}
} // namespace
