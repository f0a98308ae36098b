// Request 3 made on a thread of its own, as the program's driver thread makes
// it, so that tests playing the program's side can wait for the next driver
// event with a time limit.
//
// Threads: next and stop are called by one test thread; the worker thread
// only makes the wait through the given call.
#pragma once

#include "modem/vxd_protocol.h"

#include <windows.h>

#include <functional>
#include <optional>
#include "testtools/test_thread.h"

class request3_worker {
public:
    // call sends one request to the driver (and waits for a pending one).
    using call_fn = std::function<bool(vxd_request &)>;
    explicit request3_worker(call_fn call) : call_(std::move(call)) {}
    ~request3_worker() { stop(); }
    request3_worker(const request3_worker &) = delete;
    request3_worker &operator=(const request3_worker &) = delete;

    // The next event within ms, or nothing (also when a request 1 or a close
    // of the driver released the wait). A wait that runs out is ended with
    // request 1 when release is set; otherwise it stays outstanding and the
    // next call goes on waiting for it.
    std::optional<vxd_request> next(int ms, bool release);
    // Ends an outstanding wait (request 1) and the thread.
    void stop();

private:
    call_fn call_;
    test_thread thread_;
    HANDLE go_ = nullptr, done_ = nullptr;
    bool outstanding_ = false;
    volatile bool quit_ = false;
    vxd_request rec_{};
};
