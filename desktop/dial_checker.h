// The dial-up checker thread: watches the dial-up connections every 5 s and
// warns about or blocks numbers.
//
// Until the dial-up checker lands its thread only waits for the stop flag.
// (Filled by the dial-up checker.)
#pragma once

#include <windows.h>

// Set to make the thread end.
extern volatile LONG dial_checker_stop;

DWORD WINAPI dial_checker_thread(void *unused);
