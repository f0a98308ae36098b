// Loopback clients of the simulated driver's ports (see sim/loopback_client.h).
//
// Threads: no shared state besides the one Winsock start.
#include "sim/loopback_client.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace {
// Wraps blocking Winsock calls so that each wait is bounded by select before recv runs. Connecting
// comes first, as it starts Winsock through a static that is initialised once even when several
// threads connect together. The timed reads of the client go through the same wait, while sending
// has no time limit.
void winsock_start()
{
    static const bool started = [] {
        WSADATA w;
        return WSAStartup(MAKEWORD(2, 2), &w) == 0;
    }();
    (void)started;
}

bool readable(SOCKET s, int ms)
{
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    // Splits the wait for select: 1500 ms becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, &r, nullptr, nullptr, &tv) > 0;
}
} // namespace

SOCKET loopback_connect(unsigned port, int rcvbuf, bool nodelay)
{
    winsock_start();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    // Set before connect, because the TCP window scale is agreed during the handshake.
    if (rcvbuf)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&rcvbuf), sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u_short(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (nodelay) {
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    }
    return s;
}

int loopback_recv(SOCKET s, char *buf, int cap, int ms)
{
    if (!readable(s, ms))
        return 0;
    const int n = recv(s, buf, cap, 0);
    return n < 0 ? -1 : n;
}

double process_cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    // FILETIME counts units of 100 ns, hence 1e-7: 20000000 units give 2 seconds.
    auto v = [](FILETIME f) { return double(uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 1e-7; };
    return v(kernel) + v(user);
}

void loopback_client::close()
{
    if (s != INVALID_SOCKET)
        closesocket(s);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    s = INVALID_SOCKET;
}

void loopback_client::reset()
{
    // Linger on with a time of zero makes closesocket abort the connection and drop unsent data.
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    close();
}

bool loopback_client::send_all(const std::string &data)
{
    for (size_t at = 0; at < data.size();) {
        // send may take fewer bytes than offered, so the loop goes on from what was taken,
        // offering at most 65536 at a time.
        const int n = send(s, data.data() + at, int(std::min<size_t>(data.size() - at, 1 << 16)), 0);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

std::string loopback_client::recv_for(int ms, size_t want)
{
    std::string got;
    char buf[65536];
    // The limit of ms starts anew with each read, so a peer that keeps sending can hold this loop
    // far longer than ms.
    while (got.size() < want) {
        const int n = loopback_recv(s, buf, int(std::min<size_t>(sizeof buf, want - got.size())), ms);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

std::string loopback_client::recv_some(int ms)
{
    char buf[65536];
    const int n = loopback_recv(s, buf, sizeof buf, ms);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool loopback_client::ends_within(int ms)
{
    char buf[4096];
    // Waits in slices of up to 50 ms; data that arrives meanwhile is read and thrown away, since
    // the end shows only after it.
    for (DWORD until = GetTickCount() + DWORD(ms); GetTickCount() < until;)
        if (readable(s, 50) && recv(s, buf, sizeof buf, 0) <= 0)
            return true;
    return false;
}
