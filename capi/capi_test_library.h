// Helper of the CAPI tests: a small in-process stand-in of the CAPI library
// behind the entry-point table of capi/capi_binding.h. PUT records every
// message and hands it to the test's reaction (by default every request is
// confirmed with info 0); WAIT blocks until a message waits or the
// application is released (then 0x1101); GET hands out the queue's head, or
// injected bytes first. Messages GET hands out stay valid until the next GET.
#pragma once

#include "capi/capi_binding.h"
#include "modem/program_state.h"

#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace capi_testing {

using bytes = std::vector<uint8_t>;

struct fake_library {
    CRITICAL_SECTION lock;
    HANDLE signal = nullptr; // manual reset: set while a message waits or after release
    std::deque<bytes> queue;
    bytes current;
    const void *inject = nullptr;
    bool inject_pending = false;
    bool released = false;
    bool busy = false; // a message taken is being handled (until the reader comes back)
    // While set (an event), a woken WAIT returns only once the event is
    // signalled: the receive thread comes back late.
    HANDLE wake_hold = nullptr;
    bool in_wait = false; // the receive thread waits in WAIT
    unsigned long registers = 0, releases = 0, puts = 0;
    std::string manufacturer = "Test maker";
    std::vector<bytes> requests;
    // The test's reaction to each message PUT (null: confirm every request).
    std::function<void(const bytes &)> react;
    std::deque<bytes> data_blocks; // data of DATA_B3_INDs, kept for the test's life

    void update()
    {
        if (!queue.empty() || released)
            SetEvent(signal);
        else
            ResetEvent(signal);
    }
};
inline fake_library lib;

inline unsigned long __stdcall f_register(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long *id)
{
    EnterCriticalSection(&lib.lock);
    ++lib.registers;
    lib.released = false;
    lib.update();
    LeaveCriticalSection(&lib.lock);
    *id = 1;
    return 0;
}
inline unsigned long __stdcall f_release(unsigned long)
{
    EnterCriticalSection(&lib.lock);
    ++lib.releases;
    lib.released = true;
    lib.busy = false;
    lib.queue.clear();
    lib.update();
    LeaveCriticalSection(&lib.lock);
    return 0;
}
inline unsigned long __stdcall f_put(unsigned long, void *m)
{
    const uint8_t *msg = static_cast<const uint8_t *>(m);
    bytes b(msg, msg + capi_get16(msg));
    EnterCriticalSection(&lib.lock);
    ++lib.puts;
    lib.requests.push_back(b);
    if (lib.react) {
        lib.react(b);
    } else if (b[5] == capi_req) {
        bytes conf(b.begin(), b.begin() + 12);
        conf[0] = 14;
        conf[5] = capi_conf;
        conf.push_back(0);
        conf.push_back(0);
        lib.queue.push_back(conf);
    }
    lib.update();
    LeaveCriticalSection(&lib.lock);
    return 0;
}
inline unsigned long __stdcall f_get(unsigned long, void **ptr)
{
    EnterCriticalSection(&lib.lock);
    unsigned long r = 0;
    lib.busy = false; // the reader is back: what it took before is handled
    if (lib.inject_pending) {
        lib.inject_pending = false;
        *ptr = const_cast<void *>(lib.inject);
        lib.busy = true;
    } else if (lib.queue.empty()) {
        r = 0x1104;
    } else {
        lib.current = lib.queue.front();
        lib.queue.pop_front();
        *ptr = lib.current.data();
        lib.busy = true;
    }
    lib.update();
    LeaveCriticalSection(&lib.lock);
    return r;
}
inline unsigned long __stdcall f_wait(unsigned long)
{
    EnterCriticalSection(&lib.lock);
    lib.busy = false;
    lib.in_wait = true;
    LeaveCriticalSection(&lib.lock);
    WaitForSingleObject(lib.signal, INFINITE);
    EnterCriticalSection(&lib.lock);
    lib.in_wait = false;
    unsigned long r = lib.released && lib.queue.empty() ? 0x1101 : 0;
    HANDLE hold = lib.wake_hold;
    LeaveCriticalSection(&lib.lock);
    if (hold)
        WaitForSingleObject(hold, INFINITE);
    if (r)
        Sleep(0);
    return r;
}
inline unsigned long __stdcall f_manufacturer(char *text)
{
    snprintf(text, 64, "%s", lib.manufacturer.c_str());
    return 0;
}
inline unsigned long __stdcall f_version(unsigned long *a, unsigned long *b, unsigned long *c, unsigned long *d)
{
    *a = 2;
    *b = 0;
    *c = 3;
    *d = 7;
    return 0;
}
inline unsigned long __stdcall f_serial(char *text)
{
    snprintf(text, 8, "%s", "0042");
    return 0;
}
inline unsigned long __stdcall f_profile(void *buf, unsigned long)
{
    capi_profile_raw p{};
    p.controllers = 1;
    p.b_channels = 2;
    p.b1_protocols = 0x3;
    p.b2_protocols = 0x3;
    p.b3_protocols = 0x1;
    memcpy(buf, &p, sizeof p);
    return 0;
}
inline unsigned long __stdcall f_installed()
{
    return 0;
}

inline const capi_entry_table table = {f_register, f_release, f_put,    f_get,     f_wait,
                                f_manufacturer, f_version, f_serial, f_profile, f_installed};


// A message as the library delivers it.
inline bytes capi_message(uint8_t command, uint8_t sub, uint16_t number, uint32_t address, const bytes &params)
{
    bytes m = {0, 0, 1, 0, command, sub, uint8_t(number), uint8_t(number >> 8), uint8_t(address),
               uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
    m.insert(m.end(), params.begin(), params.end());
    m[0] = uint8_t(m.size());
    m[1] = uint8_t(m.size() >> 8);
    return m;
}

// Queues a message for GET (any thread).
inline void post(const bytes &m)
{
    EnterCriticalSection(&lib.lock);
    lib.queue.push_back(m);
    lib.update();
    LeaveCriticalSection(&lib.lock);
}

// The stand-in's life: set up (with the port lock, when the process has
// none), and torn down after unloading the binding.
inline bool own_win_mutex;
inline void library_open()
{
    InitializeCriticalSection(&lib.lock);
    lib.busy = false;
    lib.signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    own_win_mutex = !win_mutex;
    if (own_win_mutex)
        win_mutex_create();
}
inline void library_close()
{
    capi_unload();
    if (own_win_mutex) {
        win_mutex_close();
    }
    CloseHandle(lib.signal);
    DeleteCriticalSection(&lib.lock);
    lib.queue.clear();
    lib.requests.clear();
    lib.data_blocks.clear();
    lib.react = nullptr;
    lib.released = false;
    lib.wake_hold = nullptr;
}

// Waits until the receive thread has taken every queued message and ended
// its batch.
inline void drained()
{
    for (;;) {
        EnterCriticalSection(&lib.lock);
        // Empty, and the last message taken has been handled.
        bool empty = lib.queue.empty() && !lib.busy;
        LeaveCriticalSection(&lib.lock);
        if (empty)
            break;
        Sleep(1);
    }
    win_mutex_guard g;
}

} // namespace capi_testing
