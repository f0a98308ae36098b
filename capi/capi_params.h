// The CAPI parameter elements: the B-channel protocol registers (S100-S106)
// derived from the service registers.
//
// Until the CAPI parameter elements land the derived registers keep the
// values they have. (Filled by the CAPI parameter elements.)
//
// Threads: under win_mutex.
#pragma once

struct port;

// Derives the B-channel protocol registers again: mode 1 after S14, 2 after
// S16/S17, 3 after S20/S21/S27 and the service selection.
inline void bprot_derive(port *, int) {}
