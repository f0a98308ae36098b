// Request 3 on a worker thread (see sim/request3_worker.h).
//
// Threads: the test thread sets go_ and waits for done_; the worker thread
// waits for go_, makes request 3 and sets done_. rec_ is written by the
// worker only between the two.
#include "sim/request3_worker.h"

std::optional<vxd_request> request3_worker::next(int ms, bool release)
{
    if (!thread_.joinable()) {
        go_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        done_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        quit_ = false;
        thread_ = test_thread([this] {
            for (;;) {
                WaitForSingleObject(go_, INFINITE);
                if (quit_)
                    return;
                call_(rec_);
                SetEvent(done_);
            }
        });
    }
    if (!outstanding_) {
        outstanding_ = true;
        rec_ = vxd_request{vxd_req_wait_event, 0, 0, 0};
        SetEvent(go_);
    }
    if (WaitForSingleObject(done_, DWORD(ms)) != WAIT_OBJECT_0) {
        if (!release)
            return std::nullopt;
        vxd_request stop{vxd_req_shutdown, 0, 0, 0};
        call_(stop);
        WaitForSingleObject(done_, INFINITE);
    }
    outstanding_ = false;
    if (rec_.function == vxd_req_wait_event)
        return std::nullopt;
    return rec_;
}

void request3_worker::stop()
{
    if (!thread_.joinable())
        return;
    if (outstanding_) {
        vxd_request stop{vxd_req_shutdown, 0, 0, 0};
        call_(stop);
        WaitForSingleObject(done_, 3000);
        outstanding_ = false;
    }
    quit_ = true;
    SetEvent(go_);
    thread_.join();
    CloseHandle(go_);
    CloseHandle(done_);
    go_ = done_ = nullptr;
}
