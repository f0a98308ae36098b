// The reference of the data-path benchmarks: a plain TCP connection on
// loopback under the same Wine, timed in the same run as the figure it
// stands beside. Its peer is a thread of the benchmark that echoes every
// byte, or takes a stream and answers its end with one byte.
//
//   tcp_reference ref;
//   if (!ref.start()) ...
//   std::vector<double> us = ref.round_trips(9, 300);   // "AT\r\r\nOK\r\n" long
//   double mb_s = ref.stream(16u << 20);
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <vector>

class tcp_reference {
public:
    tcp_reference() = default;
    ~tcp_reference();
    tcp_reference(const tcp_reference &) = delete;
    tcp_reference &operator=(const tcp_reference &) = delete;

    // Listens on a free loopback port and connects to it: false when the
    // socket calls fail.
    bool start();
    // Times rounds round trips of n bytes (written at once, the echo read
    // back whole): microseconds each, empty on an error.
    std::vector<double> round_trips(size_t n, int rounds);
    // Sends total bytes one way and waits for the peer's word that they all
    // came: MB/s, 0 on an error.
    double stream(size_t total);

private:
    static DWORD WINAPI serve(void *self);
    SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET, peer_ = INVALID_SOCKET;
    HANDLE thread_ = nullptr;
};
