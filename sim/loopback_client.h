// The application's side of a simulated COM port for tests and benchmarks:
// a TCP client on a loopback port of the simulated driver, with the reads
// and writes that the tests need (whole writes, reads with a time limit,
// waiting for the peer to end the connection), and the process CPU time that
// the benchmarks report.
//
// Winsock is started on the first connect. Each client is used by one thread
// at a time (a reader and a writer thread may share one).
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Connects to 127.0.0.1:port (with a receive buffer of rcvbuf bytes when not
// 0, without Nagle's delay with nodelay): the socket, or INVALID_SOCKET.
SOCKET loopback_connect(unsigned port, int rcvbuf = 0, bool nodelay = false);
// One read that waits at most ms: the bytes read, 0 on time-out or when the
// peer ended the connection, -1 on an error.
int loopback_recv(SOCKET s, char *buf, int cap, int ms);
// Kernel plus user time of this process in seconds.
double process_cpu_seconds();

struct loopback_client {
    SOCKET s = INVALID_SOCKET;
    explicit loopback_client(unsigned port, int rcvbuf = 0, bool nodelay = false)
        : s(loopback_connect(port, rcvbuf, nodelay))
    {
    }
    ~loopback_client() { close(); }
    loopback_client(const loopback_client &) = delete;
    loopback_client &operator=(const loopback_client &) = delete;

    void close();
    // Ends the connection with a reset (no lingering).
    void reset();
    bool send_all(const std::string &data);
    // Reads until want bytes came or ms passed without any.
    std::string recv_for(int ms, size_t want = SIZE_MAX);
    // What one read brings within ms ("" on time-out or end).
    std::string recv_some(int ms);
    // True when the peer closes or resets the connection within ms.
    bool ends_within(int ms);
};
