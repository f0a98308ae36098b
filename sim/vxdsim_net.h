// The network side of the simulated driver: one thread that listens on the
// loopback ports (COM n on base + n, the control port on base + 0), carries
// the clients' bytes to and from the driver side (vxdsim_core) and answers
// the control port's command lines.
#pragma once

#include <winsock2.h>

#include "sim/vxdsim_core.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

class vxdsim_net {
public:
    vxdsim_net() = default;
    ~vxdsim_net() { stop(); }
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
        std::vector<uint8_t> rx; // received, not yet taken by the core
        size_t rx_pos = 0, rx_len = 0;
        std::vector<uint8_t> tx; // taken from the core, not yet sent
        size_t tx_pos = 0, tx_len = 0;
    };
    struct control {
        SOCKET s = INVALID_SOCKET;
        std::string in, out;
        bool overlong = false;
        bool closing = false;
    };

    bool bind_block(unsigned base, unsigned com_count, bool all_or_nothing);
    static DWORD WINAPI thread_main(void *self);
    void accept_ready(const fd_set &rd);
    void take_accepted();
    static void wake(void *self);
    void run();
    void accept_client(unsigned com, SOCKET s);
    void accept_control(SOCKET s);
    void close_client(std::map<vxdsim_core::conn_id, client>::iterator it, bool reset);
    bool feed_core(vxdsim_core::conn_id id, client &c);
    void read_client(vxdsim_core::conn_id id, client &c, size_t room);
    bool write_client(vxdsim_core::conn_id id, client &c);
    void peek_closed();
    bool serve_control(control &c, bool readable);

    vxdsim_core *core_ = nullptr;
    unsigned base_ = 0;
    SOCKET listen_[vxdsim_max_com + 1];
    SOCKET wake_rx_ = INVALID_SOCKET, wake_tx_ = INVALID_SOCKET;
    sockaddr_in wake_addr_{};
    HANDLE thread_ = nullptr;
    std::vector<std::pair<unsigned, SOCKET>> accepted_; // COM number (0: control), socket
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> dirty_{false};
    std::map<vxdsim_core::conn_id, client> clients_;
    std::vector<control> controls_;
    std::vector<vxdsim_core::io_state> plan_;
    DWORD last_peek_ = 0;
};
