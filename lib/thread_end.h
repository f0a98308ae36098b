// Ending a worker thread that blocks in waits of its own (the driver thread
// of zorvwin, the echo bridge's driver thread), in an order that lets it
// leave every wait and release every lock itself.
//
// The thread is never terminated: a thread killed while it holds the log's
// or the heap's lock leaves that lock taken, and the next thread to want it
// hangs. When the thread does not end in time, it may hold any lock; the
// caller then waits for no lock without a bound (what it still must do, it
// does on a thread of its own that it waits for a bounded time) and ends the
// process with process_end_now.
//
// Threads: the thread that ends the worker (the main thread at shutdown).
#pragma once

#include <cstdint>

typedef void *HANDLE;

struct thread_end_steps {
    HANDLE thread = nullptr;             // the worker
    volatile uint32_t *quit = nullptr;   // 1. set: the worker looks at it after every wait
    HANDLE wake = nullptr;               // 2. set: a worker asleep on this event wakes (may be null)
    void (*unblock)(void *context) = nullptr; // 3. makes a blocking request return (may be null)
    void *context = nullptr;
    uint32_t wait_ms = 5000;             // 4. the wait for the worker's end
};

// Runs the four steps in their order: true when the worker ended within the
// wait (or there is none), false when it still runs.
bool thread_end_in_order(const thread_end_steps &steps);

// Ends the process at once with the exit code: writes the reason and a line
// end to the standard error handle (when there is one) and terminates the
// process. It takes no lock of the program or of the run-time library, runs
// no destructor and no DLL detach.
[[noreturn]] void process_end_now(uint32_t code, const char *reason);
