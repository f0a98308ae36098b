// Ending a worker thread in order (see lib/thread_end.h).
#include "lib/thread_end.h"

#include <windows.h>

#include <cstring>

bool thread_end_in_order(const thread_end_steps &s)
{
    if (!s.thread)
        return true;
    // Set before anything wakes the worker: one released earlier could still read 0 and go back to
    // waiting.
    if (s.quit)
        __atomic_store_n(s.quit, 1u, __ATOMIC_SEQ_CST);
    if (s.wake)
        SetEvent(s.wake);
    if (s.unblock)
        s.unblock(s.context);
    return WaitForSingleObject(s.thread, s.wait_ms) == WAIT_OBJECT_0;
}

void process_end_now(uint32_t code, const char *reason)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // A null or invalid handle skips only the message; the process is terminated either way.
    if (reason && err && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, reason, DWORD(strlen(reason)), &written, nullptr);
        WriteFile(err, "\n", 1, &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), code);
    // Keeps the noreturn promise, as control must not reach the end of the function.
    for (;;)
        Sleep(INFINITE); // the termination takes this thread too
}
