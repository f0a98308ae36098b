// The few Windows names that headers of the settings document bring along
// (lib/profile_locked.h: its critical section), for the native fuzz build.
// A fuzz run has one thread: the lock calls do nothing. Only on the include
// path of the targets that need it.
#pragma once

struct CRITICAL_SECTION {
    int depth;
};
inline void InitializeCriticalSection(CRITICAL_SECTION *cs) { cs->depth = 0; }
inline void DeleteCriticalSection(CRITICAL_SECTION *) {}
inline void EnterCriticalSection(CRITICAL_SECTION *cs) { ++cs->depth; }
inline void LeaveCriticalSection(CRITICAL_SECTION *cs) { --cs->depth; }
