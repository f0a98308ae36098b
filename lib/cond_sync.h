// Waits that stay inside the process where the system allows it: a wake-up
// signal with a time-out and a recursive lock with an optional timed take.
//
// Where kernel32 has condition variables (Windows Vista and later, and Wine,
// where they and critical sections never ask the Wine server), both are a
// critical section and a condition variable: a take, a release, a wake and a
// time-out cost no system object at all. Elsewhere (Windows 9x and NT 4, which
// lack the entry points; they are bound at run time) they are an auto-reset
// event and a Win32 mutex, which those systems handle in their own kernel.
//
// Threads: any thread may use both objects; each has its own lock inside.
// A timed_lock is released by the thread that took it.
#pragma once

#include <windows.h>

#include <cstdint>

// Which implementation an object uses: the system's condition variables when
// kernel32 has them, or events and mutexes. Tests force the second.
enum class cond_sync_kind { automatic, kernel_objects };

// True when kernel32 has the condition-variable entry points.
bool cond_sync_has_condition_variables();

// A wake-up for one waiting thread: set() is kept until a wait takes it (as
// an auto-reset event); several sets before a wait count once.
class wake_signal {
public:
    explicit wake_signal(cond_sync_kind kind = cond_sync_kind::automatic);
    ~wake_signal();
    wake_signal(const wake_signal &) = delete;
    wake_signal &operator=(const wake_signal &) = delete;

    bool ok() const { return cv_used_ || event_ != nullptr; }
    void set();
    // Waits up to ms milliseconds (INFINITE: without limit) for a set; true
    // when one came (it is taken), false on the time-out.
    bool wait(DWORD ms);

private:
    CRITICAL_SECTION cs_;
    void *cv_ = nullptr; // CONDITION_VARIABLE
    bool cv_used_ = false;
    bool signalled_ = false;
    HANDLE event_ = nullptr;
};

// A recursive lock. take() waits without limit, take_within() up to a time.
class timed_lock {
public:
    explicit timed_lock(cond_sync_kind kind = cond_sync_kind::automatic);
    ~timed_lock();
    timed_lock(const timed_lock &) = delete;
    timed_lock &operator=(const timed_lock &) = delete;

    bool ok() const { return cv_used_ || mutex_ != nullptr; }
    void take() { take_within(INFINITE); }
    // True when the lock is now held by the calling thread (once more).
    bool take_within(DWORD ms);
    void release();
    // True when the calling thread holds the lock.
    bool held() const { return __atomic_load_n(&owner_, __ATOMIC_RELAXED) == GetCurrentThreadId(); }

private:
    CRITICAL_SECTION cs_;
    void *cv_ = nullptr; // CONDITION_VARIABLE
    bool cv_used_ = false;
    uint32_t waiters_ = 0;
    HANDLE mutex_ = nullptr;
    DWORD owner_ = 0;    // written by the holder only
    uint32_t depth_ = 0; // the holder's count of takes
};
