// A clock for tests that time what the programs wait for.
//
// Under Wine the tick count is the Wine server's, which a loaded machine
// updates late: a wait of 60 ms read 6 ms on it, a call 110 ms after its
// add read 71 ms. The performance counter, which the timer service and the
// system's waits run on, moves with real time.
//
//   const double start = counter_ms();
//   ...
//   EXPECT_GE(counter_ms() - start, 50.0);
#pragma once

#include <windows.h>

inline double counter_ms()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}
