// A stand-in for zorvwin's side of the driver, for tests and benchmarks of the
// simulated driver: a hidden "ZORVMON!" window that takes message 0x8682, a
// driver thread that opens the driver when woken and runs the event loop while
// ports are open (as zorvwin's driver thread does), and ports that echo what
// their client writes.
//
// Each port keeps the echo in a ring of its own; what does not fit is left to
// the driver (request 10 with fewer bytes), CTS drops at three quarters of the
// ring and rises again below a quarter, and a 55 ms tick hands the ring to the
// driver (request 12) and sends request 11 when room came free after a refusal.
// On open the port shows CTS and DSR; DTR on raises DCD, DTR off drops it.
#pragma once

#include "modem/vxd_protocol.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct echo_bridge_config {
    std::vector<unsigned> coms{1, 2, 3, 4}; // served COM numbers (at most 8)
    size_t ring_size = 16384;
    bool keep_open = false; // keep the driver open between opens ("-f"), claiming the ports
    void (*log)(const char *line) = nullptr;
};

class echo_bridge {
public:
    echo_bridge() = default;
    ~echo_bridge() { stop(); }
    echo_bridge(const echo_bridge &) = delete;
    echo_bridge &operator=(const echo_bridge &) = delete;

    bool start(const echo_bridge_config &config);
    void stop();
    // Signalled when the bridge ends by itself: a wrong interface token, or
    // the driver thread ended (event 0, driver not loadable).
    HANDLE ended() const { return ended_; }
    bool incompatible() const { return incompatible_; }

private:
    struct port {
        unsigned com = 0;
        bool is_open = false;
        uintptr_t drv_port = 0;
        std::vector<uint8_t> ring;
        size_t rd = 0, count = 0;
        uint8_t line = 0, msr_sent = 0; // modem-status lines (bits 4-7)
        bool refused = false;          // the last event 9 was not taken whole
    };

    static DWORD WINAPI ui_main(void *self);
    static DWORD WINAPI driver_main(void *self);
    static DWORD WINAPI tick_main(void *self);
    static LRESULT CALLBACK wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
    DWORD driver_thread();
    bool ioctl(vxd_request &r);
    void handle(const vxd_request &r);
    port *port_valid(uintptr_t p);
    void open_port(port &p);
    void close_port(port &p);
    void send_msr(port &p);
    void push(port &p);
    void logf(const char *format, ...);

    echo_bridge_config config_;
    port ports_[8];
    size_t port_count_ = 0;
    HANDLE mutex_ = nullptr, wake_ = nullptr, ended_ = nullptr, ready_ = nullptr;
    HANDLE ui_ = nullptr, driver_ = nullptr, tick_ = nullptr;
    DWORD ui_id_ = 0;
    HWND wnd_ = nullptr;
    HANDLE dev_ = nullptr;
    volatile uint32_t quit_ = 0; // set by thread_end_in_order, read by the threads
    std::atomic<int> open_count_{0};
    int close_all_count_ = 0;
    bool incompatible_ = false;
};
