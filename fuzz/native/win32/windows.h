// The few Windows names that headers of the settings document bring along
// (lib/profile_locked.h: its critical section), and those of the driver
// bridge and the program state, for the native fuzz build.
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

// The names that the driver bridge's and the program state's headers use
// (the types in declarations, the lock of win_mutex_guard): there is no
// win_mutex in a fuzz run, so the guard never waits.
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef unsigned long DWORD;
#define WINAPI
#define INFINITE 0xFFFFFFFFul
#define WAIT_FAILED 0xFFFFFFFFul
inline DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_FAILED; }
inline int ReleaseMutex(HANDLE) { return 1; }
inline DWORD GetCurrentThreadId() { return 1; }
