// The AT interpreter through the simulated driver: a client on COM1's
// loopback port types command lines, the driver bridge (served here on a
// thread of its own, as zorvwin's driver thread does) hands them to the
// interpreter and its answers back with request 12.
//
// Figures: "AT\r" round trips (echo and "\r\nOK\r\n" read back whole), p50
// and p99, each as a ratio to a plain TCP round trip of as many bytes on
// loopback timed in the same run; the driver requests that carry output
// (request 12) per output byte for short answers and for a long page (AT&V0).
#include <winsock2.h>

#include "modem/at_info.h"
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

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include "testtools/test_thread.h"

namespace {

// Reads until the text ends with `tail` (or 2 s pass): the bytes read.
size_t read_until(SOCKET s, const std::string &tail, std::string *all = nullptr)
{
    std::string got;
    char buf[8192];
    while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0) {
        const int n = loopback_recv(s, buf, sizeof buf, 2000);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    if (all)
        *all = got;
    return got.size();
}

// The count of a request in the simulation's "counts" line.
unsigned long request_count(unsigned function)
{
    std::istringstream in(vxdsim_command("counts"));
    std::string w;
    std::string key = std::to_string(function) + ":";
    while (in >> w)
        if (w.rfind(key, 0) == 0)
            return std::stoul(w.substr(key.size()));
    return 0;
}

std::atomic<bool> quit{false};

void driver_loop()
{
    while (!quit) {
        vxd_request r{vxd_req_wait_event, 0, 0, 0};
        if (!vxd_ioctl(r) || quit)
            break;
        win_mutex_guard g;
        vxd_event(r);
    }
}

} // namespace

int main()
{
    vxdsim_config c;
    c.raw = true;
    if (!vxdsim_install(c)) {
        std::printf("at_bench: no simulated driver\n");
        return 1;
    }
    win_mutex_create();
    port_testing::configure_ports("COM1");
    vxd_handle = vxd_open(vxd_driver_name);
    test_thread driver(driver_loop);

    SOCKET s = loopback_connect(vxdsim_base() + 1, 0, true);
    // The open event reaches the bridge; the first line answers once the
    // port is open.
    std::string first;
    for (int i = 0; i < 50 && first.find("OK\r\n") == std::string::npos; ++i) {
        send(s, "AT\r", 3, 0);
        read_until(s, "OK\r\n", &first);
    }

    // The answers to the lines sent while the port was opening come late:
    // none may fall into the timed round trips.
    for (char buf[512]; loopback_recv(s, buf, sizeof buf, 300) > 0;) {
    }

    bench_begin("at: command lines through the simulated driver");
    const std::string line = "AT\r", answer = "AT\r\r\nOK\r\n";
    tcp_reference ref;
    if (!ref.start()) {
        std::printf("at_bench: no loopback TCP reference\n");
        return 1;
    }
    // Both in turns, so that a change of the machine's load falls on both.
    const int samples = bench_rounds(2000, 20);
    std::vector<double> at_us, tcp_us;
    for (int i = 0; i < samples; ++i) {
        const double t0 = bench_seconds();
        send(s, line.data(), int(line.size()), 0);
        if (read_until(s, answer) < answer.size()) {
            std::printf("at_bench: \"AT\\r\" not answered\n");
            return 1;
        }
        at_us.push_back((bench_seconds() - t0) * 1e6);
        const std::vector<double> one = ref.round_trips(answer.size(), 1);
        if (one.empty()) {
            std::printf("at_bench: the TCP reference failed\n");
            return 1;
        }
        tcp_us.push_back(one[0]);
    }
    const bench_spread at = bench_percentiles(at_us), tcp = bench_percentiles(tcp_us);
    bench_line("\"AT\\r\" round trip (p50)", 0, at.p50 * 1e3, {{"TCP p50", tcp.p50 * 1e3}});
    bench_line("\"AT\\r\" round trip (p99)", 0, at.p99 * 1e3, {{"TCP p99", tcp.p99 * 1e3}});
    std::printf("  plain TCP round trip of %zu bytes on loopback: p50 %.0f us, p99 %.0f us\n", answer.size(),
                tcp.p50, tcp.p99);
    std::printf("  commands per second: %.0f (p50)\n", at.p50 > 0 ? 1e6 / at.p50 : 0.0);

    const int rounds = bench_rounds(200);
    vxdsim_command("reset");
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        send(s, line.data(), int(line.size()), 0);
        bytes += read_until(s, answer);
    }
    unsigned long r12 = request_count(vxd_req_rx_data);
    std::printf("  \"AT\\r\": %lu requests 12 for %zu output bytes: %.3f requests per byte\n", r12, bytes,
                bytes ? double(r12) / double(bytes) : 0.0);

    vxdsim_command("reset");
    bytes = 0;
    const std::string page = "AT&V0\r";
    for (int i = 0; i < bench_rounds(20); ++i) {
        send(s, page.data(), int(page.size()), 0);
        bytes += read_until(s, "\r\nOK\r\n");
    }
    r12 = request_count(vxd_req_rx_data);
    std::printf("  \"AT&V0\\r\": %lu requests 12 for %zu output bytes: %.4f requests per byte\n", r12, bytes,
                bytes ? double(r12) / double(bytes) : 0.0);

    closesocket(s);
    quit = true;
    vxd_request stop{vxd_req_shutdown, 0, 0, 0};
    vxd_ioctl(stop);
    driver.join();
    return 0;
}
