#include "testtools/tcp_reference.h"

#include "sim/loopback_client.h"
#include "testtools/bench.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
bool send_all(SOCKET s, const char *p, size_t n)
{
    while (n) {
        const int k = send(s, p, int(std::min<size_t>(n, 1 << 16)), 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool recv_all(SOCKET s, char *p, size_t n)
{
    while (n) {
        const int k = recv(s, p, int(std::min<size_t>(n, 1 << 16)), 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}
} // namespace

tcp_reference::~tcp_reference()
{
    for (SOCKET s : {client_, listener_})
        if (s != INVALID_SOCKET)
            closesocket(s); // the peer's recv ends, and its thread with it
    if (thread_) {
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
    }
    if (peer_ != INVALID_SOCKET)
        closesocket(peer_);
}

bool tcp_reference::start()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    thread_ = CreateThread(nullptr, 0, serve, this, 0, nullptr);
    client_ = thread_ ? loopback_connect(ntohs(a.sin_port), 0, true) : INVALID_SOCKET;
    return client_ != INVALID_SOCKET;
}

// The peer: each request is a header (a mode byte and a length), then 'e'
// echoes that many bytes, 's' takes them and answers with one byte.
DWORD WINAPI tcp_reference::serve(void *self)
{
    auto *r = static_cast<tcp_reference *>(self);
    r->peer_ = accept(r->listener_, nullptr, nullptr);
    if (r->peer_ == INVALID_SOCKET)
        return 0;
    BOOL on = TRUE;
    setsockopt(r->peer_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    std::vector<char> buf(1 << 16);
    for (;;) {
        char head[9];
        if (!recv_all(r->peer_, head, sizeof head))
            return 0;
        uint64_t n;
        memcpy(&n, head + 1, sizeof n);
        while (n) {
            const int k = recv(r->peer_, buf.data(), int(std::min<uint64_t>(n, buf.size())), 0);
            if (k <= 0 || (head[0] == 'e' && !send_all(r->peer_, buf.data(), size_t(k))))
                return 0;
            n -= uint64_t(k);
        }
        if (head[0] == 's' && send(r->peer_, "k", 1, 0) != 1)
            return 0;
    }
}

std::vector<double> tcp_reference::round_trips(size_t n, int rounds)
{
    std::vector<double> us;
    std::vector<char> out(9 + n, 'r'), back(n);
    out[0] = 'e';
    const uint64_t len = n;
    memcpy(out.data() + 1, &len, sizeof len);
    for (int i = 0; i < rounds; ++i) {
        // The header goes ahead untimed, so that the timed write is the n
        // bytes alone, as the figures beside it write theirs.
        if (!send_all(client_, out.data(), 9))
            return {};
        const double t0 = bench_seconds();
        if (!send_all(client_, out.data() + 9, n) || !recv_all(client_, back.data(), n))
            return {};
        us.push_back((bench_seconds() - t0) * 1e6);
    }
    return us;
}

double tcp_reference::stream(size_t total)
{
    char head[9] = {'s'};
    const uint64_t len = total;
    memcpy(head + 1, &len, sizeof len);
    std::vector<char> buf(1 << 16, 's');
    char done;
    const double t0 = bench_seconds();
    if (!send_all(client_, head, sizeof head))
        return 0;
    for (size_t sent = 0; sent < total; sent += std::min(buf.size(), total - sent))
        if (!send_all(client_, buf.data(), std::min(buf.size(), total - sent)))
            return 0;
    if (recv(client_, &done, 1, 0) != 1)
        return 0;
    return double(total) / (1 << 20) / (bench_seconds() - t0);
}
