// The CAPI 2.0 binding: the one CAPI application of the process, loaded
// from "CAPI2032.DLL" at run time, registered and released, with its receive
// thread.
//
// This build binds no CAPI library, so every operation does what it does
// while CAPI is unbound: capi_load finds no DLL and reports error 1157 after
// logging "CAPI disabled 1157 0"; registration and release do nothing and
// return 0; there is no receive thread.
//
// Threads: capi_load, capi_unload, API_REGISTER and API_RELEASE run on the
// main thread at start-up and shutdown, on the main thread for the power and
// device messages, and under win_mutex on the driver thread when a port opens.
#pragma once

#include <cstdint>

// The registration values, set by driver_startup once the ports are known.
struct capi_registration {
    uint32_t msg_buffer_size; // (ports + 1) * 1024
    uint32_t max_connections; // the port count
    uint32_t max_b_blocks;    // the B2 window size
    uint32_t max_b_length;    // the B2 frame length
};
extern capi_registration capi_reg;

// The 80-byte buffer of the CAPI information texts (allocated at start-up).
extern char *capi_info_buffer;

// Binds the library with up to wait_ms / 250 attempts (at least one): 0 on
// success or when already bound or CAPI use is off; otherwise the Win32
// error of the last load, -101 (an entry point missing) or -102 (no CAPI).
int capi_load(uint32_t wait_ms);
// Release, thread stop, unbind.
void capi_unload();
// True while the library is bound.
bool capi_loaded();
// Registers the application: 0 or the CAPI error (0 while unbound).
uint32_t API_REGISTER();
// Releases the application: the CAPI_RELEASE result, 0 while unbound or not
// registered.
uint32_t API_RELEASE();
