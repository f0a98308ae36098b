// Dial-up connections over the package's devices, and their hang-up.
//
// Until the dial-up connection support lands no connection over the
// package's devices is known: the wait returns at once and no hang-up thread
// runs. (Filled by the dial-up connections.)
#pragma once

#include <cstdint>

// Running hang-up threads (shutdown waits until it is 0).
extern volatile uint32_t ras_hangup_count;

// Hangs up every dial-up connection over the package's devices and returns
// when none is left.
void ras_hangup_wait();
