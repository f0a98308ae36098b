// The network side of the simulated driver: a thread that listens on the
// loopback ports (COM n on base + n, the control port on base + 0) and one
// that carries the clients' bytes to the driver side (vxdsim_core), which
// sends the bytes for them itself, and answers the control port's command
// lines.
//
// The data thread waits on events, not in select(): each client's socket
// signals an event of its own and the control connections share one
// (WSAEventSelect), and the driver side sets a wake event. A wait on the
// few events costs Wine's server one request, where a select() over the
// listeners had it look at a hundred sockets on every wait. The listeners
// have a thread of their own that sleeps in select() until a client
// connects and hands it over with one more event. (Listeners under
// WSAEventSelect went deaf now and then under Wine: an accept that finds no
// client does not let it report the next one.)
#pragma once

#include <winsock2.h>

#include "sim/vxdsim_core.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

class vxdsim_net {
public:
    vxdsim_net() { InitializeCriticalSection(&accepted_lock_); }
    ~vxdsim_net()
    {
        stop();
        DeleteCriticalSection(&accepted_lock_);
    }
    vxdsim_net(const vxdsim_net &) = delete;
    vxdsim_net &operator=(const vxdsim_net &) = delete;

    // Binds the ports and starts the thread. With base 0 a free block of
    // ports is chosen. False when nothing could be bound.
    bool start(vxdsim_core &core, unsigned base, unsigned com_count);
    void stop();
    unsigned base() const { return base_; }

private:
    struct client {
        SOCKET s = INVALID_SOCKET;
        HANDLE event = nullptr; // the socket's events (auto-reset)
        bool readable = true;   // its event came (or it is new): read it when there is room
        bool writable = false;  // its event came: the core tries to send
        std::vector<uint8_t> rx; // received, not yet taken by the core
        size_t rx_pos = 0, rx_len = 0;
    };
    struct control {
        SOCKET s = INVALID_SOCKET;
        std::string in, out;
        bool overlong = false;
        bool closing = false;
    };

    bool bind_block(unsigned base, unsigned com_count, bool all_or_nothing);
    static DWORD WINAPI thread_main(void *self);
    static DWORD WINAPI accept_main(void *self);
    void accept_run();
    void accept_waiting();
    static void wake(void *self);
    static int send_to(void *self, uintptr_t socket, const uint8_t *data, size_t n);
    void run();
    void accept_client(unsigned com, SOCKET s);
    void accept_control(SOCKET s);
    void close_client(std::map<vxdsim_core::conn_id, client>::iterator it, bool reset);
    bool feed_core(vxdsim_core::conn_id id, client &c);
    void read_client(vxdsim_core::conn_id id, client &c, size_t room);
    void peek_closed();
    bool serve_control(control &c);
    void serve_controls();

    vxdsim_core *core_ = nullptr;
    unsigned base_ = 0;
    SOCKET listen_[vxdsim_max_com + 1];
    // The accepting thread's wake-up socket, and the clients it took (COM
    // number, 0: control) for the data path (guarded by accepted_lock_).
    SOCKET accept_wake_rx_ = INVALID_SOCKET, accept_wake_tx_ = INVALID_SOCKET;
    sockaddr_in accept_wake_addr_{};
    HANDLE accept_thread_ = nullptr;
    CRITICAL_SECTION accepted_lock_;
    std::vector<std::pair<unsigned, SOCKET>> accepted_;
    HANDLE wake_event_ = nullptr, listen_event_ = nullptr, control_event_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> dirty_{false};
    std::map<vxdsim_core::conn_id, client> clients_;
    std::vector<control> controls_;
    std::vector<vxdsim_core::io_state> plan_;
};
