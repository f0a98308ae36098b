#include "lib/thread.h"

#include <windows.h>

// (The narrow form: an unnamed event carries no text, and Windows 9x only
// stubs the wide one.)
thread::thread() { start_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

thread::~thread()
{
    // A derived object stops its thread in its own destructor, while its
    // wake() still exists; this is the last resort.
    stop();
    if (start_event_)
        CloseHandle(start_event_);
}

unsigned long __stdcall thread::thread_entry(void *self)
{
    thread *t = static_cast<thread *>(self);
    SetEvent(t->start_event_);
    t->run();
    return 0;
}

bool thread::start()
{
    if (handle_)
        return true;
    if (!start_event_)
        return false;
    __atomic_store_n(&stop_flag_, 0, __ATOMIC_RELEASE);
    ResetEvent(start_event_);
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, stack_size, thread_entry, this, CREATE_SUSPENDED, &id);
    if (!h)
        return false;
    if (ResumeThread(h) == DWORD(-1)) {
        // The thread never ran: nothing of ours is on it.
        TerminateThread(h, 0);
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    id_ = id;
    WaitForSingleObject(start_event_, INFINITE);
    return true;
}

void thread::stop()
{
    if (!handle_)
        return;
    __atomic_store_n(&stop_flag_, 1, __ATOMIC_RELEASE);
    wake();
    if (WaitForSingleObject(handle_, stop_wait_ms) != WAIT_OBJECT_0)
        TerminateThread(handle_, 0);
    CloseHandle(handle_);
    handle_ = nullptr;
    id_ = 0;
}
