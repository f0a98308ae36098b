// Traffic shaping control: the 10 ms shaping tick over every connected port.
//
// Until the traffic shaping lands it does nothing. (Filled by the traffic
// shaping.)
//
// Threads: the timer-service thread, under win_mutex.
#pragma once

void cts_timer();
