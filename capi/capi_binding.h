// The CAPI 2.0 binding: the one CAPI application of the process, bound from
// "CAPI2032.DLL" at run time, registered and released, with its receive
// thread, and the two message operations through which every other module
// sends (capi_put_msg from smsgbuf) and receives (capi_get_msg into
// recv_msg). Also the identification texts of the installed CAPI.
//
// Threads: capi_load, capi_unload, API_REGISTER and API_RELEASE run on the
// main thread at start-up and shutdown and for the power and device
// messages, and on the driver thread when a port opens or a dial starts;
// API_REGISTER and API_RELEASE always under win_mutex, which therefore exists
// before the first capi_load starts the receive thread. The receive thread
// waits for CAPI signals without any lock and runs the dispatcher under
// win_mutex. Every sender holds win_mutex, which
// guards smsgbuf, recv_msg and the counters; capi_unload takes it itself for
// the release, drops it while it waits for the thread and takes it again to
// unbind (never call it on the receive thread, nor while holding win_mutex);
// while it waits, API_REGISTER registers nothing.
#pragma once

#include "capi/capi_codec.h"

#include <cstdint>
#include <string>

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

// The send buffer (every sender builds its message here) and the last
// received message with its length.
extern uint8_t smsgbuf[capi_msg_max];
extern uint8_t recv_msg[capi_msg_max];
extern size_t recv_len;

// Binds the library with up to wait_ms / 250 attempts (at least one): 0 on
// success or when already bound or CAPI use is off; otherwise the Win32
// error of the last load, -101 (an entry point missing) or -102 (no CAPI).
int capi_load(uint32_t wait_ms);
#if defined(_WIN32)
#define CAPI_CALL __stdcall
#else
#define CAPI_CALL
#endif

// The ten entry points of the library, in the order they are bound.
struct capi_entry_table {
    using fn_register = unsigned long(CAPI_CALL *)(unsigned long, unsigned long, unsigned long, unsigned long,
                                                   unsigned long *);
    using fn_appl = unsigned long(CAPI_CALL *)(unsigned long);
    using fn_put = unsigned long(CAPI_CALL *)(unsigned long, void *);
    using fn_get = unsigned long(CAPI_CALL *)(unsigned long, void **);
    using fn_text = unsigned long(CAPI_CALL *)(char *);
    using fn_version = unsigned long(CAPI_CALL *)(unsigned long *, unsigned long *, unsigned long *,
                                                  unsigned long *);
    using fn_profile = unsigned long(CAPI_CALL *)(void *, unsigned long);
    using fn_installed = unsigned long(CAPI_CALL *)();
    fn_register reg;
    fn_appl release;
    fn_put put;
    fn_get get;
    fn_appl wait;
    fn_text manufacturer;
    fn_version version;
    fn_text serial;
    fn_profile profile;
    fn_installed installed;
};
// Binds the given entry points in place of the library (tests): what
// capi_load does once the library is loaded.
int capi_load_table(const capi_entry_table &table);
// The steps after a successful bind (profile, texts, thread).
int capi_bound_start();
// Release, thread stop, unbind.
void capi_unload();
// True while the library is bound; registered while the application is.
bool capi_loaded();
bool capi_registered();
// Registers the application: 0 or the CAPI error (0 while unbound,
// registered already or being unloaded).
uint32_t API_REGISTER();
// Releases the application: the CAPI_RELEASE result, 0 while unbound or not
// registered.
uint32_t API_RELEASE();
// Release and register again (not while the re-registration mode is set,
// unless forced): false when the release failed.
bool capi_reregister(bool forced);

// CAPI's answer to a message of an application it does not know.
constexpr uint32_t capi_err_illegal_appl = 0x1101;

// Sends smsgbuf: with port_index 0xFFFF the message number the caller wrote
// stays (responses); else it becomes port_index + 8 * counter (15 bits).
// The CAPI_PUT_MESSAGE result, 0xFFFF while unbound; while bound but not
// registered (no application number: before the first registration, after
// a release or a failed registration) nothing goes to CAPI and the result is
// capi_err_illegal_appl.
uint32_t capi_put_msg(uint32_t port_index);
// Tests: while the library is unbound and a sink is set, capi_put_msg hands
// every message to it (with its length) and returns the sink's result.
extern uint32_t (*capi_test_sink)(const uint8_t *msg, size_t length);
// Fetches one message into recv_msg: 0, or the CAPI result (0x1104 also for
// every refused message: unreadable, shorter than its header, longer than
// the buffer).
uint32_t capi_get_msg();

// Kind 0 manufacturer, 1 version, 2 serial number ("-none-" while unbound or
// empty; cut to 44 characters and ".." from 47 on unless full).
std::string capi_info_text(int kind, bool full);
// The two summary texts built at binding (empty while CAPI use is off):
// 0 "CAPI by: ...; Version: ...", 1 "Protocols: ...".
std::string capi_summary_text(int which);
// The profile of controller 1 (zeros while never read) and its B1, B2, B3
// protocol masks (kind 1-3; 0 while unbound).
const capi_profile_raw &capi_profile();
uint32_t capi_profile_b_mask(int kind);
// The supplementary services the controller reported (all ones when the
// query is off).
uint32_t capi_supported_services();
void capi_set_supported_services(uint32_t mask);
// LISTEN_REQs sent and not yet confirmed.
uint32_t &capi_listen_outstanding();

// "CAPI %u.%u; Rel " and the maker's release (AVM form with maker code 2).
std::string capi_version_text(uint32_t capi_major, uint32_t capi_minor, uint32_t maker_major,
                              uint32_t maker_minor, uint32_t maker_code);
