// The critical section of the log's objects and its scoped guard.
//
// The log is used from the earliest static initialisers to the last static
// destructor, so the lock needs no constructor code (it is constant-
// initialised, made at first use) and is usable after its destructor (it
// then does nothing: late writers at exit are single-threaded).
#pragma once

#include <windows.h>

class log_lock {
public:
    constexpr log_lock() : cs_{}, state_(0) {}
    ~log_lock();
    log_lock(const log_lock &) = delete;
    log_lock &operator=(const log_lock &) = delete;

    void enter();
    void leave();

private:
    void make();
    CRITICAL_SECTION cs_;
    LONG state_; // 0 not made, 1 being made, 2 made, 3 deleted (interlocked)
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
