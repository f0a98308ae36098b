// The dial-up checker thread: looks at the system's dial-up connections every
// 5 s; a connection that may have dialled a blocked number is hung up, and
// the user is asked once about one that may have dialled a number on the
// warning list.
//
// Threads: the warned list belongs to the checker thread; ports' names and
// dial-warned flags are read without the lock; hang-ups run on threads of
// their own (desktop/ras_connections.h).
#pragma once

#include <windows.h>

// Set to make the thread end.
extern volatile LONG dial_checker_stop;

DWORD WINAPI dial_checker_thread(void *unused);

// One check (the checker thread, and tests).
void dial_check();
// Empties the warned list (tests).
void dial_checker_forget();
// Test seams: the time the question after a failed collection waits, and the
// number of turns of 500 ms between checks.
extern unsigned dial_check_error_timeout_ms;
extern unsigned dial_check_turns;
