// Throughput and latency of a virtual COM port through zorvwin's own driver
// bridge and data paths: the real driver thread (vxd_thread) serves the
// simulated driver, a client on the loopback port plays the application, and
// a thread of this program plays the line of a connected call (it takes
// what the transmit ring holds and puts data into the receive ring).
//
//   client -> port: the client writes; the bytes arrive in the transmit ring
//   port -> client: the line fills the receive ring; request 12 hands it on
//   latency: a one-byte client write until the byte is in the transmit ring
//
// The reference, timed in the same run: a plain TCP connection on loopback
// (throughput of a stream of as many bytes, round trips of one byte). The
// throughputs print as shares of its rate, the latency's p50 and p99 as
// ratios to its round trip's.
//
// CPU is this process's (GetProcessTimes): driver thread, the simulation's
// network thread and the line; Wine's server process is not counted.
#include <winsock2.h>

#include "modem/at_info.h"
#include "modem/data_path.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_test_support.h"
#include "modem/program_state.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"
#include "sim/vxdsim.h"
#include "sim/loopback_client.h"
#include "testtools/bench.h"
#include "testtools/tcp_reference.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {
// The line of the call: drains the transmit ring (and frees its room as the
// line's confirmations do) and fills the receive ring from a budget.
struct line {
    port *p;
    std::atomic<uint64_t> taken{0};     // bytes taken from the transmit ring
    std::atomic<uint64_t> to_send{0};   // bytes still to put into the receive ring
    std::atomic<bool> quit{false};
    std::atomic<double> first_seen{0};  // time the transmit ring was first seen non-empty
    std::atomic<bool> watch{false};
    test_thread thread;

    void step()
    {
        win_mutex_guard g;
        if (p->tx_count) {
            if (watch.exchange(false))
                first_seen = bench_seconds();
            const uint32_t n = p->tx_count;
            p->tx_rd = (p->tx_rd + n) % p->tx_size;
            p->tx_count = 0;
            taken += n;
            p->line_state |= ls_tx_empty | ls_cts | ls_tx_space;
            vxd_send_msr(p, true);
            vxd_tx_state(p);
        }
        uint64_t budget = to_send;
        if (budget) {
            uint32_t n = uint32_t(std::min<uint64_t>(budget, p->rx_size - p->rx_count));
            for (uint32_t i = 0; i < n; ++i)
                rx_put(p, uint8_t(i));
            to_send -= n;
        }
        if (p->rx_count)
            vxd_put_rx(p);
    }
    void start()
    {
        thread = test_thread([this] {
            while (!quit) {
                step();
                if (!watch)
                    Sleep(1);
            }
        });
    }
    ~line()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }
};

void up(SOCKET s, line &l, size_t total, double ref_mb_s)
{
    std::vector<char> buf(65536, 'u');
    const uint64_t before = l.taken;
    const double c0 = process_cpu_seconds(), t0 = bench_seconds();
    for (size_t sent = 0; sent < total;) {
        int n = send(s, buf.data(), int(std::min(buf.size(), total - sent)), 0);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
    while (l.taken - before < total)
        Sleep(1);
    const double t = bench_seconds() - t0, c = process_cpu_seconds() - c0;
    const double mb = double(total) / (1 << 20);
    printf("  client -> port  %5.1f MB   %8.2f MB/s   CPU %6.1f ms/MB   %.3f of TCP's rate\n", mb, mb / t,
           c * 1000 / mb, ref_mb_s > 0 ? mb / t / ref_mb_s : 0.0);
}

void down(SOCKET s, line &l, size_t total, double ref_mb_s)
{
    std::vector<char> buf(65536);
    const double c0 = process_cpu_seconds(), t0 = bench_seconds();
    l.to_send = total;
    for (size_t got = 0; got < total;) {
        int n = recv(s, buf.data(), int(buf.size()), 0);
        if (n <= 0)
            return;
        got += size_t(n);
    }
    const double t = bench_seconds() - t0, c = process_cpu_seconds() - c0;
    const double mb = double(total) / (1 << 20);
    printf("  port -> client  %5.1f MB   %8.2f MB/s   CPU %6.1f ms/MB   %.3f of TCP's rate\n", mb, mb / t,
           c * 1000 / mb, ref_mb_s > 0 ? mb / t / ref_mb_s : 0.0);
}

void latency(SOCKET s, line &l, int rounds, tcp_reference &ref)
{
    std::vector<double> us, tcp_us;
    for (int i = 0; i < rounds; ++i) {
        l.first_seen = 0;
        l.watch = true;
        const double t0 = bench_seconds();
        if (send(s, "x", 1, 0) != 1)
            break;
        while (l.first_seen == 0 && bench_seconds() - t0 < 1)
            SwitchToThread();
        if (l.first_seen == 0)
            break;
        us.push_back((l.first_seen - t0) * 1e6);
        const std::vector<double> one = ref.round_trips(1, 1);
        if (!one.empty())
            tcp_us.push_back(one[0]);
        Sleep(2);
    }
    if (us.empty())
        return;
    const bench_spread p = bench_percentiles(us), r = bench_percentiles(tcp_us);
    printf("  client write -> data path   p50 %7.0f us   p99 %7.0f us   (%zu writes)\n", p.p50, p.p99, us.size());
    printf("  plain TCP round trip, 1 B   p50 %7.0f us   p99 %7.0f us\n", r.p50, r.p99);
    printf("  ratio to TCP                p50 %7.2f      p99 %7.2f\n", r.p50 > 0 ? p.p50 / r.p50 : 0.0,
           r.p99 > 0 ? p.p99 / r.p99 : 0.0);
}
} // namespace

int main()
{
    vxdsim_config config;
    config.raw = true;
    if (!vxdsim_install(config)) {
        printf("vxd_bridge_bench: cannot install the simulation\n");
        return 1;
    }
    port_testing::configure_ports("COM1");
    port *p = port_table[0];
    win_mutex_create();
    vxd_wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    vxd_thread_handle = CreateThread(nullptr, 0, vxd_thread, nullptr, 0, nullptr);
    SetThreadPriority(vxd_thread_handle, THREAD_PRIORITY_TIME_CRITICAL);
    SOCKET s = loopback_connect(vxdsim_base() + 1, 0, true);
    SetEvent(vxd_wake_event); // the driver's service message
    for (int i = 0; i < 500 && !p->is_open; ++i)
        Sleep(10);
    if (s == INVALID_SOCKET || !p->is_open) {
        printf("vxd_bridge_bench: the port did not open\n");
        return 1;
    }
    {
        win_mutex_guard g;
        p->command_mode = 0; // data mode, as in a connected call
    }
    line l;
    l.p = p;
    l.start();
    printf("vxd_bridge: a virtual COM port through the driver thread and the data paths (%u-byte rings)\n",
           unsigned(p->rx_size));
    tcp_reference ref;
    if (!ref.start()) {
        printf("vxd_bridge_bench: no loopback TCP reference\n");
        return 1;
    }
    const size_t total = bench_smoke() ? (1u << 20) : (16u << 20);
    const double ref_mb_s = ref.stream(total);
    printf("  plain TCP on loopback  %5.1f MB   %8.2f MB/s\n", double(total) / (1 << 20), ref_mb_s);
    up(s, l, total, ref_mb_s);
    down(s, l, total, ref_mb_s);
    latency(s, l, bench_rounds(300, 20), ref);
    closesocket(s);
    for (int i = 0; i < 300 && p->is_open; ++i)
        Sleep(10);
    vxd_stop_thread();
    return 0;
}
