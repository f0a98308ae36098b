// The CAPI parameters of a port: the B-channel protocol registers, the CIP
// value and listen masks, and the BC, LLC and HLC elements (string registers
// &S0, &S1 and &S2) derived from the service registers.
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>

struct port;

// flags bit 0: S107/S108 from S14; bit 0 or 1: S100-S106 from S20, S21 and
// S27; bit 1: S111 and the three elements from S16/S17. The AT interpreter
// runs it with 1 after S14, 2 after S16/S17 and 3 after S20/S21/S27 and the
// service selection.
void capi_service_apply(uint32_t flags, port *p);
