// Throughput and latency through the simulated driver: a client on a loopback
// port writes, the echo bridge (playing zorvwin's driver thread) takes the
// bytes with requests 3 and 10 and hands them back with request 12, and the
// client reads them again. Raw TCP and RFC 2217 ports.
//
// CPU is this process's (GetProcessTimes); Wine's server process works too
// and is not counted.
#include <winsock2.h>

#include "sim/echo_bridge.h"
#include "sim/vxdsim.h"
#include "sim/loopback_client.h"
#include "testtools/bench.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

// Client side of RFC 2217: the greeting, IAC doubling out, IAC removal in.
const char hello[] = {char(255), char(251), 44, char(255), char(251), 0, char(255), char(253), 0};

// A small state machine whose state outlives each call, because recv can cut a command anywhere.
// States: 0 data, 1 after a 255, 2 waiting for an option byte, 3 inside a subnegotiation, 4 after
// a 255 inside one. Use one reader per connection, starting with its first byte. The bytes 255 251
// 44 65 pass through states 1, 2 and 0, and only 65 is kept.
struct telnet_reader {
    int st = 0;
    // Keeps the data bytes of in (in place); returns their count.
    size_t filter(char *p, size_t n)
    {
        // The write position o never passes the read position i, so filtering in place overwrites
        // only bytes already examined.
        size_t o = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = uint8_t(p[i]);
            switch (st) {
            case 0:
                if (c == 255)
                    st = 1;
                else
                    p[o++] = char(c);
                break;
            case 1:
                // A doubled 255 stands for one data byte of 255. 250 opens a subnegotiation, 251
                // to 254 are followed by one option byte, and lower codes end here.
                if (c == 255) {
                    p[o++] = char(c);
                    st = 0;
                } else if (c == 250)
                    st = 3;
                else
                    st = c >= 251 ? 2 : 0;
                break;
            case 2:
                st = 0;
                break;
            case 3:
                st = c == 255 ? 4 : 3;
                break;
            case 4:
                // Only 255 240 closes the subnegotiation; a doubled 255 within it goes back to
                // state 3 and is dropped with the rest.
                st = c == 240 ? 0 : 3;
                break;
            }
        }
        return o;
    }
};

// Blocks until n data bytes have arrived, or returns false when the connection closes or fails.
// With a null tn every received byte counts as data.
bool recv_exact_data(SOCKET s, telnet_reader *tn, char *out, size_t n)
{
    static thread_local std::vector<char> buf(65536);
    size_t got = 0;
    while (got < n) {
        // Asking for at most n - got keeps the copy below inside out, since filtering can only
        // shrink a block. A block of nothing but commands adds 0 and the loop reads on.
        int k = recv(s, buf.data(), int(std::min(buf.size(), n - got)), 0);
        if (k <= 0)
            return false;
        size_t d = tn ? tn->filter(buf.data(), size_t(k)) : size_t(k);
        memcpy(out + got, buf.data(), d);
        got += d;
    }
    return true;
}

bool start_session(SOCKET s, bool raw)
{
    // The greeting contains zero bytes and has no terminator, so its length has to come from
    // sizeof.
    if (!raw && send(s, hello, sizeof hello, 0) != int(sizeof hello))
        return false;
    Sleep(200); // the open reaches the bridge; the greeting's answers arrive
    return true;
}

// Set in main before the first run; throughput compares against it to leave out the driver's
// request counts for the plain echo.
unsigned plain_port = 0;

void throughput(unsigned port, bool raw, size_t total, const char *name)
{
    SOCKET s = loopback_connect(port, 0, true);
    if (s == INVALID_SOCKET || !start_session(s, raw)) {
        printf("  cannot connect to %u\n", port);
        return;
    }
    std::string data(total, 0);
    // The i / 7 term shifts the pattern between stretches of 255 bytes: byte 0 is 0 but byte 255
    // is 36, so displaced data is likely to show in the comparison.
    for (size_t i = 0; i < total; ++i) // no 0xFF: the bytes on the wire equal the data
        data[i] = char((i * 131 + i / 7) % 255);
    std::vector<char> back(total);
    telnet_reader tn;
    double cpu0 = process_cpu_seconds(), t0 = bench_seconds();
    // Sending needs its own thread: the echo comes back while data still goes out, and a client
    // that sent everything before reading could stall once the buffers in both directions were
    // full.
    test_thread writer([&] {
        for (size_t at = 0; at < total;) {
            int n = send(s, data.data() + at, int(std::min<size_t>(total - at, 65536)), 0);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    });
    bool ok = recv_exact_data(s, raw ? nullptr : &tn, back.data(), total);
    // Both clocks stop when the last byte is back, before the join, so thread shutdown is not
    // measured.
    double t = bench_seconds() - t0, cpu = process_cpu_seconds() - cpu0;
    writer.join();
    ok = ok && memcmp(back.data(), data.data(), total) == 0;
    // Counted in units of 1048576 bytes. For 16 of them, 0.32 s of CPU prints as 20 ms/MB.
    double mb = double(total) / (1 << 20);
    printf("  %-8s echo %4.0f MB   %8.1f MB/s each way   cpu %6.2f ms/MB%s\n", name, mb,
           mb / t, cpu * 1e3 / mb, ok ? "" : "   DATA DIFFERS");
    if (port != plain_port) { // requests of the run, as function:count
        printf("           requests %s\n", vxdsim_command("counts").c_str() + 2);
        // Clears the counts so that the next run's line does not include this one.
        vxdsim_command("reset");
    }
    closesocket(s);
}

void latency(unsigned port, bool raw, size_t size, int rounds, const char *name)
{
    SOCKET s = loopback_connect(port, 0, true);
    if (s == INVALID_SOCKET || !start_session(s, raw))
        return;
    std::vector<char> msg(size, 'p'), back(size);
    telnet_reader tn;
    std::vector<double> us;
    // One message is in flight at a time, so each sample is a full round trip. A failure ends the
    // loop, and the rounds completed so far are still reported.
    for (int i = 0; i < rounds; ++i) {
        double t0 = bench_seconds();
        if (send(s, msg.data(), int(size), 0) != int(size) ||
            !recv_exact_data(s, raw ? nullptr : &tn, back.data(), size))
            break;
        us.push_back((bench_seconds() - t0) * 1e6);
    }
    closesocket(s);
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    // With 500 samples these are sorted entries 250 and 495. Both indexes stay below the size for
    // any non-empty list, which the check above ensures.
    printf("  %-8s round trip %4zu B   p50 %7.0f us   p99 %7.0f us   (%zu rounds)\n", name,
           size, us[us.size() / 2], us[us.size() * 99 / 100], us.size());
}

// A plain echo over loopback TCP, for the reference lines: what Wine's
// sockets cost without the simulation in between.
struct plain_echo {
    SOCKET listener = INVALID_SOCKET;
    unsigned port = 0;
    test_thread thread;
    bool start()
    {
        // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
        // reads back. Listening starts before the thread does, so clients may connect as soon as
        // start returns.
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        // The thread holds this, so the object must stay in place until the destructor has joined
        // it.
        thread = test_thread([this] {
            for (;;) {
                // Clients are served one after another; a second one waits in the backlog until
                // the first closes its socket.
                SOCKET s = accept(listener, nullptr, nullptr);
                if (s == INVALID_SOCKET)
                    return;
                // Without this, small echoes could be held back to be merged, which would distort
                // the latency figures.
                BOOL on = TRUE;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
                std::vector<char> buf(65536);
                for (int n; (n = recv(s, buf.data(), int(buf.size()), 0)) > 0;)
                    for (int at = 0; at < n;) {
                        int k = send(s, buf.data() + at, n - at, 0);
                        if (k <= 0)
                            break;
                        at += k;
                    }
                closesocket(s);
            }
        });
        return true;
    }
    ~plain_echo()
    {
        // Closing the listener makes the blocked accept fail and ends the thread; joining first
        // would wait forever.
        closesocket(listener);
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

int main()
{
    WSADATA w;
    WSAStartup(MAKEWORD(2, 2), &w);
    vxdsim_config config;
    if (!vxdsim_install(config)) {
        printf("vxdsim_bench: cannot install the simulation\n");
        return 1;
    }
    // Port 2 becomes the raw one before the bridge starts, matching base + 2 for raw and base + 1
    // for RFC 2217 in the runs below.
    vxdsim_command("mode 2 raw");
    echo_bridge bridge;
    echo_bridge_config bc;
    bc.coms = {1, 2};
    bc.ring_size = 32768;
    if (!bridge.start(bc)) {
        printf("vxdsim_bench: cannot start the echo bridge\n");
        return 1;
    }
    plain_echo plain;
    if (!plain.start()) {
        printf("vxdsim_bench: no loopback socket\n");
        return 1;
    }
    const unsigned base = vxdsim_base();
    plain_port = plain.port;
    printf("vxdsim: client -> driver -> echo -> client through the simulated driver\n"
           "  (plain: the same client against a plain TCP echo thread, for reference)\n");
    throughput(plain.port, true, bench_smoke() ? (1u << 20) : (16u << 20), "plain");
    for (bool raw : {true, false})
        throughput(base + (raw ? 2 : 1), raw, bench_smoke() ? (1u << 20) : (16u << 20), raw ? "raw" : "rfc2217");
    for (size_t size : {size_t(1), size_t(1500)}) {
        latency(plain.port, true, size, bench_rounds(500, 20), "plain");
        for (bool raw : {true, false})
            latency(base + (raw ? 2 : 1), raw, size, bench_rounds(500, 20), raw ? "raw" : "rfc2217");
    }
    // The bridge works through the simulated driver, so it stops before the driver is removed.
    bridge.stop();
    vxdsim_uninstall();
    return 0;
}
