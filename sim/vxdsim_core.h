// The simulated virtual-device driver: the driver's side of the request and
// event protocol of "VZORV.VXD" for the virtual COM ports, with the clients of
// the ports reduced to calls from the network side (vxdsim_net).
//
// Everything is guarded by one lock. Request 3 waits without it, on a
// wake-up that costs no system object where condition variables exist.
// Calls from the network side never block, and neither do the core's own
// sends to the clients (a socket that would block waits for client_flush).
#pragma once

#include "lib/cond_sync.h"
#include "lib/device_io.h"
#include "modem/vxd_protocol.h"
#include "sim/byte_ring.h"
#include "sim/rfc2217.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr unsigned vxdsim_max_com = 99;

struct vxdsim_config {
    unsigned base = 0;       // loopback base port (COM n on base + n, control on base + 0); 0: any free block
    bool raw = false;        // raw TCP instead of RFC 2217 (per port changeable by the control port)
    bool pending = false;    // request 3 answers ERROR_IO_PENDING instead of blocking
    unsigned com_count = vxdsim_max_com; // COM1 ... COMn listen
};

// Parses the value of ZORV_VXDSIM: "<base>[,raw][,pending]".
bool vxdsim_parse_config(const char *value, vxdsim_config &config);

class vxdsim_adapters;

class vxdsim_core final : public device_sim {
public:
    using conn_id = uint32_t;

    static constexpr size_t in_capacity = 64 * 1024;  // client -> program, per port
    static constexpr size_t out_capacity = 64 * 1024; // program -> client, per port
    static constexpr size_t ctl_limit = 4096;         // queued Telnet replies and notifications
    static constexpr size_t history_limit = 1024;
    // Clients of one port that have gone before the program saw their close:
    // with this many, the port refuses new clients until the program catches up.
    static constexpr size_t closing_limit = 4;
    static constexpr size_t fifo_limit = 100000; // events queued by the control port

    explicit vxdsim_core(const vxdsim_config &config);
    ~vxdsim_core();
    vxdsim_core(const vxdsim_core &) = delete;
    vxdsim_core &operator=(const vxdsim_core &) = delete;

    // device_sim
    bool claims(const char *name) override;
    HANDLE create_file(const char *name, DWORD access, DWORD share, DWORD creation, DWORD flags) override;
    bool owns(HANDLE handle) override;
    BOOL device_io_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out,
                           DWORD out_size, DWORD *returned, OVERLAPPED *overlapped) override;
    BOOL get_overlapped_result(HANDLE handle, OVERLAPPED *overlapped, DWORD *transferred,
                               BOOL wait) override;
    BOOL close_handle(HANDLE handle) override;

    // Network side. The wake function is called (under the lock) when the
    // network side has new work: room for input, a client to drop.
    void set_wake(void (*wake)(void *), void *context);
    // The core sends a client's bytes itself, under its lock, from whichever
    // thread made them (the program's request 12, the Telnet answers to the
    // client's input), so that no thread is woken for output. The send
    // function gives the bytes the socket took, 0 when it would block (the
    // network side then waits until the socket takes more and calls
    // client_flush), -1 when the connection broke (the client is dropped).
    typedef int (*send_fn)(void *context, uintptr_t socket, const uint8_t *data, size_t n);
    void set_sender(send_fn send, void *context);
    // A client connected to COM com on the socket: its id, or 0 when the port
    // is in use. The core sends on the socket until client_closed.
    conn_id client_open(unsigned com, uintptr_t socket);
    // Received bytes; returns the count taken (the rest waits for room).
    size_t client_input(conn_id id, const uint8_t *data, size_t n);
    // Sends what the client is due while its socket takes it.
    void client_flush(conn_id id);
    // The client closed or reset the connection (or was dropped); its socket
    // is not used any more once this returns, and may be closed.
    void client_closed(conn_id id);
    struct io_state {
        conn_id id;
        size_t input_room; // client_input would take about this many bytes
        bool output;       // bytes are due and the last send did not block: client_flush
        bool drop;         // close the client's connection (reset)
    };
    void io_plan(std::vector<io_state> &plan);
    // Called by the network thread every 100 ms or so: repeats a reminder
    // message that found no window.
    void tick();
    // True when tick() has work: an event waits for the program and no
    // request 3 is there to take it. Otherwise the network thread may wait
    // for its sockets without a time-out.
    bool tick_needed();

    // Control port: one command line, one reply line (without the newline).
    std::string command(const std::string &line);

    uint32_t token() const { return token_; }

    // The network adapters (sim/vxdsim_adapters.h).
    vxdsim_adapters &adapters() { return *adapters_; }

private:
    struct conn;
    struct dev_handle;
    struct waiter;
    struct entry {
        uint32_t event;
        conn_id id;   // 0 for events 0 and 1
        unsigned com; // 0 for events 0 and 1
        uint64_t end; // event 9: the data up to this stream position
    };
    struct pending_op {
        vxd_request *rec;
        OVERLAPPED *ov;
    };

    conn *find_conn(conn_id id);
    conn *conn_by_handle(uintptr_t handle, bool &stale, unsigned &com);
    dev_handle *find_handle(HANDLE h);
    uintptr_t new_port_handle(conn &c);
    conn *live_conn_on(unsigned com);
    bool port_congested(unsigned com);
    conn &new_conn(unsigned com, bool socket);
    void delete_conn(conn_id id);

    void queue(uint32_t event, conn &c);
    void queue_global(uint32_t event);
    void data_arrived(conn &c);
    void prune_data_entries(conn &c);
    void set_dtr(conn &c, bool on);
    void lose_binding(conn &c);
    void drop_unserved(dev_handle &dh);

    // Finds the next event dh may take; with deliver, takes it into rec.
    bool next_event(dev_handle *dh, vxd_request *rec, bool deliver);
    void kick();
    bool request3_waits() const;
    void post();
    void remind();
    void complete(HANDLE h, OVERLAPPED *ov);
    void wake_net();
    void note_event(unsigned com, uint32_t event);

    DWORD wait_event(dev_handle &dh, vxd_request *rec, OVERLAPPED *ov); // 0 or a Win32 error
    DWORD request(dev_handle &dh, vxd_request *rec);
    void purge_from_client(conn &c);
    void queue_ctl(conn &c, const std::string &bytes);
    size_t take_output(conn &c, uint8_t *buf, size_t cap);
    void send_due(conn &c);

    CRITICAL_SECTION lock_;
    vxdsim_config config_;
    uint32_t token_;
    bool pending_mode_;
    bool shutdown_deaf_ = false; // request 1 leaves a waiting request 3 waiting (a driver that hangs)
    bool raw_[vxdsim_max_com + 1];

    std::map<conn_id, std::unique_ptr<conn>> conns_;
    conn_id next_id_ = 1;
    uintptr_t next_port_handle_ = 0x1000;
    std::map<uintptr_t, unsigned> issued_; // every port handle given out: its COM number
    std::deque<entry> fifo_;
    std::deque<vxd_request> eth_fifo_; // adapter events, in order
    std::unique_ptr<vxdsim_adapters> adapters_;
    static void post_eth(void *self, const vxd_request &event);
    std::map<HANDLE, std::unique_ptr<dev_handle>> handles_;
    std::vector<std::unique_ptr<wake_signal>> signal_pool_;

    void (*wake_)(void *) = nullptr;
    void *wake_context_ = nullptr;
    send_fn send_ = nullptr;
    void *send_context_ = nullptr;
    DWORD last_post_ = 0;
    bool reminded_ = false; // a reminder went out since the last request 3

    // For tests.
    std::map<uint32_t, uint64_t> request_counts_;
    uint64_t refused_records_ = 0, refused_clients_ = 0, posts_ = 0;
    std::vector<std::string> claims_;
    std::vector<std::pair<uint8_t, uint64_t>> msr_history_[vxdsim_max_com + 1]; // the byte, the tick
    std::vector<uint8_t> event_history_[vxdsim_max_com + 1];
    uint64_t bytes_in_[vxdsim_max_com + 1] = {}, bytes_out_[vxdsim_max_com + 1] = {};
    // What the clients sent that the port has read (Telnet commands too), and
    // the client closes it has seen: tests wait on them.
    uint64_t received_[vxdsim_max_com + 1] = {};
    uint64_t closes_[vxdsim_max_com + 1] = {};
};

// The test clocks (see vxdsim_tick_clock in sim/vxdsim.h): milliseconds the
// program's clock runs ahead, and the wall clock a test set (0: none).
uint64_t vxdsim_clock_ahead();
uint32_t vxdsim_wall_clock();
void vxdsim_clock_advance(uint64_t ms);
// Counts one read of the program's tick clock; the count so far. The port
// ticks read it once per tick on one thread, so two reads after a "clock +MS"
// mean that a whole tick has run on the moved clock.
uint64_t vxdsim_clock_read_count(bool count_one);
// A read of the program's tick clock (the value it got): counted, and the
// program's ticks counted as it counts them (55 ms each, rounded to the
// nearest, the rest dropped: each read is the next one's start; from the
// first read; the reads come one after the other, under the program's port
// lock).
void vxdsim_clock_read(uint64_t now_ms);
// The ticks the program has counted up to its last read: the tick that is
// running, or ran last.
uint64_t vxdsim_program_ticks();
// The program's tick counts at its last 512 runs of the port timer (reads
// that counted at least one tick), oldest first.
std::vector<uint64_t> vxdsim_tick_runs();
void vxdsim_wall_set(uint32_t seconds);
