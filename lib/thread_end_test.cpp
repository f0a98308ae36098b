// Ending a worker thread in order (lib/thread_end.h), with workers that end
// on each of the steps, and one that does not end until the test lets it.
#include "lib/thread_end.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// A worker as the driver thread is built: it sleeps on the wake event, looks
// at the quit flag after every wait, and may block in a "request" that only
// the unblock step (or the test) releases.
struct worker {
    enum kind_t { sleeps_on_wake, blocks_in_request, ignores_all } kind;
    volatile uint32_t quit = 0;
    HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE request = CreateEventA(nullptr, TRUE, FALSE, nullptr); // set: the request returns
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr); // set by the test: ignores_all ends
    HANDLE blocked = CreateEventA(nullptr, TRUE, FALSE, nullptr); // set when it reached its wait
    std::string steps;                                             // what the end did, in order
    HANDLE thread = nullptr;

    explicit worker(kind_t k) : kind(k)
    {
        thread = CreateThread(nullptr, 0, &worker::main, this, 0, nullptr);
        WaitForSingleObject(blocked, INFINITE);
    }
    ~worker()
    {
        SetEvent(release);
        WaitForSingleObject(thread, INFINITE);
        for (HANDLE h : {thread, wake, request, release, blocked})
            CloseHandle(h);
    }
    static DWORD WINAPI main(void *self)
    {
        auto *w = static_cast<worker *>(self);
        for (;;) {
            SetEvent(w->blocked);
            switch (w->kind) {
            case sleeps_on_wake:
                WaitForSingleObject(w->wake, INFINITE);
                break;
            case blocks_in_request:
                WaitForSingleObject(w->request, INFINITE);
                break;
            case ignores_all:
                WaitForSingleObject(w->release, INFINITE);
                return 0;
            }
            if (w->quit)
                return 1;
        }
    }
    static void unblock(void *self)
    {
        auto *w = static_cast<worker *>(self);
        // The quit flag is set before the request returns: the worker sees
        // it at its next look and does not wait again.
        w->steps += w->quit ? "quit," : "no quit,";
        w->steps += WaitForSingleObject(w->wake, 0) == WAIT_OBJECT_0 ? "woken," : "not woken,";
        SetEvent(w->request);
        w->steps += "unblocked";
    }
};

TEST(ThreadEnd, StepsInOrderEndWhatEachStepReaches)
{
    struct {
        worker::kind_t kind;
        uint32_t wait_ms;
        bool ended;
    } cases[] = {
        {worker::sleeps_on_wake, 5000, true},
        {worker::blocks_in_request, 5000, true},
        // Never ends by itself: the end reports it within the wait, and the
        // worker is left running (the test lets it go afterwards).
        {worker::ignores_all, 50, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        worker w(c.kind);
        thread_end_steps s;
        s.thread = w.thread;
        s.quit = &w.quit;
        s.wake = w.wake;
        s.unblock = &worker::unblock;
        s.context = &w;
        s.wait_ms = c.wait_ms;
        EXPECT_EQ(thread_end_in_order(s), c.ended);
        EXPECT_EQ(w.steps, "quit,woken,unblocked");
        EXPECT_EQ(WaitForSingleObject(w.thread, 0) == WAIT_OBJECT_0, c.ended);
    }
    thread_end_steps none;
    EXPECT_TRUE(thread_end_in_order(none));
}

} // namespace
