// Holds a critical section for the life of the guard (the simulation's locks).
#pragma once

#include <windows.h>

class cs_guard {
public:
    explicit cs_guard(CRITICAL_SECTION &cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~cs_guard() { LeaveCriticalSection(&cs_); }
    cs_guard(const cs_guard &) = delete;
    cs_guard &operator=(const cs_guard &) = delete;

private:
    CRITICAL_SECTION &cs_;
};
