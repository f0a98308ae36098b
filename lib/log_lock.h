// The lock of the log's objects and its scoped guard.
//
// The log is used from the earliest static initialisers to the last static
// destructor, so the lock needs no constructor code (it is constant-
// initialised, made at first use) and is usable after its destructor (it
// then does nothing: late writers at exit are single-threaded).
//
// Where kernel32 has slim reader/writer locks (Windows Vista and later, and
// Wine) the lock is one of them, taken exclusively after a short spin: a
// release lets whichever thread comes first take the lock again, so threads
// that log at once never queue behind a sleeping thread that was merely
// handed the lock (a critical section hands a contended lock to its oldest
// waiter, and every line then waits for that thread to be scheduled).
// Elsewhere (Windows 9x and NT 4, which lack the entry points; they are
// bound at run time) it is a critical section. Either way it is recursive:
// a sink that logs comes back on the same thread.
#pragma once

#include <windows.h>

class log_lock {
public:
    constexpr log_lock() : cs_{}, srw_(nullptr), owner_(0), depth_(0), state_(0) {}
    ~log_lock();
    log_lock(const log_lock &) = delete;
    log_lock &operator=(const log_lock &) = delete;

    void enter();
    void leave();

private:
    void make();
    CRITICAL_SECTION cs_;
    void *srw_;    // SRWLOCK (state 4)
    DWORD owner_;  // state 4: the holder's thread id (0: none), written by the holder
    DWORD depth_;  // state 4: the holder's count of enters
    LONG state_;   // 0 not made, 1 being made, 2 critical section, 3 deleted, 4 SRW lock (interlocked)
};

class log_guard {
public:
    explicit log_guard(log_lock &lock) : lock_(lock) { lock_.enter(); }
    ~log_guard() { lock_.leave(); }
    log_guard(const log_guard &) = delete;
    log_guard &operator=(const log_guard &) = delete;

private:
    log_lock &lock_;
};

// The opposite: releases a held lock for the guard's lifetime.
class log_unguard {
public:
    explicit log_unguard(log_lock &lock) : lock_(lock) { lock_.leave(); }
    ~log_unguard() { lock_.enter(); }
    log_unguard(const log_unguard &) = delete;
    log_unguard &operator=(const log_unguard &) = delete;

private:
    log_lock &lock_;
};
