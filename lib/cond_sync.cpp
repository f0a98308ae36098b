/*
 * Provides a signal that one wait consumes and a recursive lock with a time-out. Each object
 * settles in its constructor whether it runs on a condition variable with a critical section or on
 * a kernel event or mutex, and keeps to that for life. On the first path the state lives in fields
 * guarded by cs_; on the second the kernel object does the waiting.
 */
#include "lib/cond_sync.h"

namespace {

// A Win32 CONDITION_VARIABLE is a single pointer in size, so void ** can stand for its address.
typedef BOOL(WINAPI *sleep_cv_fn)(void **cv, CRITICAL_SECTION *cs, DWORD ms);
typedef void(WINAPI *wake_cv_fn)(void **cv);

struct cv_entries {
    sleep_cv_fn sleep = nullptr;
    wake_cv_fn wake_all = nullptr;
};

const cv_entries &entries()
{
    // Looked up once, on first use; C++ makes other threads wait until the static is initialised.
    static const cv_entries bound = [] {
        cv_entries e;
        HMODULE k = GetModuleHandleA("kernel32.dll");
        if (!k)
            return e;
        auto s = reinterpret_cast<sleep_cv_fn>(reinterpret_cast<void *>(GetProcAddress(k, "SleepConditionVariableCS")));
        auto w = reinterpret_cast<wake_cv_fn>(reinterpret_cast<void *>(GetProcAddress(k, "WakeAllConditionVariable")));
        // Both or neither, so testing sleep alone tells that wake_all is there too.
        if (s && w) {
            e.sleep = s;
            e.wake_all = w;
        }
        return e;
    }();
    return bound;
}

bool use_cv(cond_sync_kind kind) { return kind == cond_sync_kind::automatic && entries().sleep; }

// Milliseconds left of a wait of ms that began at start; 0 when none.
DWORD left_of(DWORD ms, DWORD start)
{
    if (ms == INFINITE)
        return INFINITE;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
    // 32 ms.
    const DWORD spent = GetTickCount() - start;
    return spent >= ms ? 0 : ms - spent;
}

} // namespace

bool cond_sync_has_condition_variables() { return entries().sleep != nullptr; }

// ---------------------------------------------------------------------------

wake_signal::wake_signal(cond_sync_kind kind)
{
    InitializeCriticalSection(&cs_);
    cv_used_ = use_cv(kind);
    if (!cv_used_)
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

wake_signal::~wake_signal()
{
    if (event_)
        CloseHandle(event_);
    DeleteCriticalSection(&cs_);
}

void wake_signal::set()
{
    if (!cv_used_) {
        if (event_)
            SetEvent(event_);
        return;
    }
    EnterCriticalSection(&cs_);
    // Set under cs_, so it cannot slip in between a waiter's test of the flag and its sleep. Of
    // all the waiters woken, the first to get cs_ clears the flag and the others sleep on.
    signalled_ = true;
    LeaveCriticalSection(&cs_);
    entries().wake_all(&cv_);
}

bool wake_signal::wait(DWORD ms)
{
    if (!cv_used_)
        return event_ && WaitForSingleObject(event_, ms) == WAIT_OBJECT_0;
    const DWORD start = GetTickCount();
    EnterCriticalSection(&cs_);
    while (!signalled_) {
        const DWORD left = left_of(ms, start);
        // A false return is the time-out; a true one without the flag was a
        // stray wake-up and waits on for the rest.
        if (left == 0 || !entries().sleep(&cv_, &cs_, left))
            break;
    }
    // Read again after the loop, so a signal that arrives just as the time runs out still counts.
    const bool got = signalled_;
    signalled_ = false;
    LeaveCriticalSection(&cs_);
    return got;
}

// ---------------------------------------------------------------------------

timed_lock::timed_lock(cond_sync_kind kind)
{
    InitializeCriticalSection(&cs_);
    cv_used_ = use_cv(kind);
    if (!cv_used_)
        mutex_ = CreateMutexA(nullptr, FALSE, nullptr);
}

timed_lock::~timed_lock()
{
    if (mutex_)
        CloseHandle(mutex_);
    DeleteCriticalSection(&cs_);
}

bool timed_lock::take_within(DWORD ms)
{
    const DWORD self = GetCurrentThreadId();
    if (!cv_used_) {
        if (!mutex_)
            return false;
        const DWORD r = WaitForSingleObject(mutex_, ms);
        // An abandoned mutex is owned by the waiter as well. owner_ still names the thread that
        // ended, so the code below starts again at depth 1.
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
            return false;
        if (owner_ == self) {
            ++depth_;
        } else {
            depth_ = 1;
            __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
        }
        return true;
    }
    EnterCriticalSection(&cs_);
    // The owner gets in again without waiting, even with ms 0.
    if (owner_ == self) {
        ++depth_;
        LeaveCriticalSection(&cs_);
        return true;
    }
    const DWORD start = GetTickCount();
    while (owner_ != 0) {
        const DWORD left = left_of(ms, start);
        if (left == 0) {
            LeaveCriticalSection(&cs_);
            return false;
        }
        ++waiters_;
        // The result can be ignored: the loop tests owner_ first, so a lock freed at the last
        // moment is still taken, and left_of ends the wait otherwise.
        entries().sleep(&cv_, &cs_, left);
        --waiters_;
    }
    depth_ = 1;
    __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
    LeaveCriticalSection(&cs_);
    return true;
}

void timed_lock::release()
{
    if (!cv_used_) {
        // Cleared while the mutex is still held, since the next owner may write these fields right
        // after ReleaseMutex. The mutex counts nested takes itself, so each release passes one on.
        if (--depth_ == 0)
            __atomic_store_n(&owner_, DWORD(0), __ATOMIC_RELAXED);
        ReleaseMutex(mutex_);
        return;
    }
    EnterCriticalSection(&cs_);
    bool wake = false;
    if (--depth_ == 0) {
        __atomic_store_n(&owner_, DWORD(0), __ATOMIC_RELAXED);
        // waiters_ changes only under cs_, so zero here means nobody sleeps and the wake-up can be
        // skipped.
        wake = waiters_ != 0;
    }
    LeaveCriticalSection(&cs_);
    // All of them: a waiter whose time runs out as it is woken would take a
    // single wake-up with it.
    if (wake)
        entries().wake_all(&cv_);
}
