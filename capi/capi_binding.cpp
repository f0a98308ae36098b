// The CAPI 2.0 binding (see capi/capi_binding.h).
#include "capi/capi_binding.h"

#include "capi/capi_dispatch.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace.h"
#include "lib/log.h"
#include "lib/mem_probe.h"
#include "modem/param_string.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

capi_registration capi_reg;
char *capi_info_buffer = nullptr;
uint8_t smsgbuf[capi_msg_max];
uint8_t recv_msg[capi_msg_max];
size_t recv_len;
uint32_t (*capi_test_sink)(const uint8_t *, size_t);

namespace {

using fn_text = capi_entry_table::fn_text;

// The one CAPI application of the process.
struct capi_state_t : capi_entry_table {
    HMODULE module;
    volatile bool bound; // the entry points may be called
    capi_profile_raw prof;
    uint8_t loaded, registered;
    uint32_t appl_id;
    volatile LONG stop;
    // capi_unload waits for the thread without the lock: meanwhile nobody
    // registers, and the library stays loaded until it is unbound under the lock.
    bool unloading;
    HANDLE thread, event;
    // The receive event's state as the registration last set it: while set,
    // the thread passes the wait without asking the system (under Wine each
    // wait is a server call). A release clears it before the reset.
    volatile LONG receiving;
    DWORD thread_id;
    uint32_t msg_counter;
    uint32_t listen_count;
    uint32_t supported_services;
    std::string summary[2];
};
capi_state_t cs;

const char *const entry_names[10] = {
    "CAPI_REGISTER",        "CAPI_RELEASE",          "CAPI_PUT_MESSAGE",       "CAPI_GET_MESSAGE",
    "CAPI_WAIT_FOR_SIGNAL", "CAPI_GET_MANUFACTURER", "CAPI_GET_VERSION",       "CAPI_GET_SERIAL_NUMBER",
    "CAPI_GET_PROFILE",     "CAPI_INSTALLED"};

bool bind_entries(HMODULE m)
{
    FARPROC f[10];
    for (int i = 0; i < 10; ++i) {
        f[i] = GetProcAddress(m, entry_names[i]);
        if (!f[i])
            return false;
    }
    cs.reg = reinterpret_cast<decltype(cs.reg)>(reinterpret_cast<void *>(f[0]));
    cs.release = reinterpret_cast<decltype(cs.release)>(reinterpret_cast<void *>(f[1]));
    cs.put = reinterpret_cast<decltype(cs.put)>(reinterpret_cast<void *>(f[2]));
    cs.get = reinterpret_cast<decltype(cs.get)>(reinterpret_cast<void *>(f[3]));
    cs.wait = reinterpret_cast<decltype(cs.wait)>(reinterpret_cast<void *>(f[4]));
    cs.manufacturer = reinterpret_cast<decltype(cs.manufacturer)>(reinterpret_cast<void *>(f[5]));
    cs.version = reinterpret_cast<decltype(cs.version)>(reinterpret_cast<void *>(f[6]));
    cs.serial = reinterpret_cast<decltype(cs.serial)>(reinterpret_cast<void *>(f[7]));
    cs.profile = reinterpret_cast<decltype(cs.profile)>(reinterpret_cast<void *>(f[8]));
    cs.installed = reinterpret_cast<decltype(cs.installed)>(reinterpret_cast<void *>(f[9]));
    cs.bound = true;
    return true;
}

void unbind()
{
    cs.bound = false;
    if (cs.module)
        FreeLibrary(cs.module);
    cs.module = nullptr;
    cs.loaded = 0;
}

std::string raw_text(fn_text f)
{
    char text[81];
    memset(text, 0, sizeof text);
    f(text);
    text[80] = 0;
    return text;
}

DWORD WINAPI capi_thread(void *)
{
    for (;;) {
        if (!ticks_running)
            state_save(true);
        if (!cs.receiving)
            WaitForSingleObject(cs.event, INFINITE);
        if (cs.stop)
            break;
        DWORD r = cs.bound ? cs.wait(cs.appl_id) : 0;
        if (cs.stop || !cs.bound)
            break;
        if (r) {
            dbg_printf("Error: CAPI-wait=%x\n", unsigned(r));
            Sleep(100);
        } else {
            win_mutex_guard g;
            // capi_unload sets the flag under the lock before it releases.
            if (cs.stop)
                break;
            capi_dispatch();
        }
        if (cs.stop)
            break;
    }
    return 1;
}

} // namespace

int capi_load(uint32_t wait_ms)
{
    uint32_t attempts = wait_ms / 250;
    if (attempts == 0)
        attempts = 1;
    if (cs.bound || !param_cfg.capi_on)
        return 0;
    // The outcome of the last attempt: the load error, -101 or -102.
    int outcome = 0;
    DWORD last_error = 0;
    bool all_found = false;
    for (uint32_t a = 0; a < attempts; ++a) {
        if (a)
            Sleep(250);
        HMODULE m = LoadLibraryA("CAPI2032.DLL");
        if (!m) {
            last_error = GetLastError();
            outcome = int(last_error);
            // 1157: the library is not there at all.
            if (last_error == 1157)
                break;
            continue;
        }
        all_found = bind_entries(m);
        if (all_found && cs.installed() == 0) {
            cs.module = m;
            break;
        }
        outcome = all_found ? -102 : -101;
        cs.bound = false;
        FreeLibrary(m);
    }
    if (!cs.module) {
        dbg_printf("CAPI disabled %d %d\n", int(last_error), all_found ? 1 : 0);
        return outcome;
    }
    return capi_bound_start();
}

int capi_bound_start()
{
    std::string maker = raw_text(cs.manufacturer);
    capi_vendor_defaults(maker.c_str());
    memset(&cs.prof, 0, sizeof cs.prof);
    cs.profile(&cs.prof, 1);
    cs.loaded = 1;
    capi_profile_record rec{cs.prof.controllers, cs.prof.b_channels, cs.prof.global_options,
                            cs.prof.b1_protocols, cs.prof.b2_protocols, cs.prof.b3_protocols};
    capi_profile_apply(rec);
    char buf[200];
    snprintf(buf, sizeof buf, "CAPI by: %s; ", capi_info_text(0, false).c_str());
    cs.summary[0] = buf;
    snprintf(buf, sizeof buf, "Version: %s", capi_info_text(1, false).c_str());
    cs.summary[0] += buf;
    snprintf(buf, sizeof buf, "Protocols: Modem=%u  Fax=%u  V.110=%u  V.120=%u  X.31=%u  V.42bis=%u",
             unsigned(param_cfg.modem_support), unsigned(param_cfg.fax_support), unsigned(param_cfg.v110_on),
             unsigned(param_cfg.v120_on), unsigned(param_cfg.x31_support), unsigned(param_cfg.v42bis_support));
    cs.summary[1] = buf;
    snprintf(buf, sizeof buf, "  Bband=%u", unsigned(param_cfg.broadband));
    cs.summary[1] += buf;
    cs.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!cs.event) {
        dbg_printf("unable to create CAPI event\n");
        unbind();
        return int(GetLastError());
    }
    cs.stop = 0;
    cs.receiving = 0;
    cs.thread = CreateThread(nullptr, 0, capi_thread, nullptr, 0, &cs.thread_id);
    if (!cs.thread) {
        dbg_printf("unable to create CAPI thread\n");
        CloseHandle(cs.event);
        cs.event = nullptr;
        unbind();
        return int(GetLastError());
    }
    return 0;
}

void capi_unload()
{
    {
        // The release and the drain run under the port lock like every other
        // sender; the thread, woken by the release, takes the lock next and
        // finds the stop flag. The lock is dropped before the join.
        win_mutex_guard g;
        if (cs.thread)
            InterlockedExchange(&cs.stop, 1);
        API_RELEASE();
        cs.unloading = true;
        if (cs.event)
            SetEvent(cs.event);
    }
    if (cs.thread) {
        WaitForSingleObject(cs.thread, INFINITE);
        CloseHandle(cs.thread);
        cs.thread = nullptr;
    }
    // A port that opened or dialled meanwhile (the driver thread, under the
    // lock) found the library still bound and registered nothing. Every
    // holder of the lock may be inside an entry point: the library goes
    // under the lock.
    win_mutex_guard g;
    if (cs.event) {
        CloseHandle(cs.event);
        cs.event = nullptr;
    }
    unbind();
    cs.unloading = false;
}

int capi_load_table(const capi_entry_table &table)
{
    if (cs.bound)
        return 0;
    static_cast<capi_entry_table &>(cs) = table;
    cs.bound = true;
    return capi_bound_start();
}

bool capi_loaded()
{
    return cs.bound && cs.loaded;
}

bool capi_registered()
{
    return cs.registered != 0;
}

uint32_t API_REGISTER()
{
    if (!cs.bound || cs.registered || cs.unloading)
        return 0;
    DWORD id = 0;
    DWORD r = cs.reg(capi_reg.msg_buffer_size, capi_reg.max_connections, capi_reg.max_b_blocks,
                     capi_reg.max_b_length, &id);
    dbg_printf("API_REGISTER (%u, %u, %u, %u) = %04x/%x\n", unsigned(capi_reg.msg_buffer_size),
               unsigned(capi_reg.max_connections), unsigned(capi_reg.max_b_blocks),
               unsigned(capi_reg.max_b_length), unsigned(id), unsigned(r));
    if (r)
        return r;
    cs.appl_id = id;
    if (cs.event) {
        SetEvent(cs.event);
        InterlockedExchange(&cs.receiving, 1);
    }
    capi_listen_all();
    capi_get_supported_services(nullptr);
    cs.registered = 1;
    return 0;
}

uint32_t API_RELEASE()
{
    if (!cs.bound || !cs.registered)
        return 0;
    InterlockedExchange(&cs.receiving, 0);
    if (cs.event)
        ResetEvent(cs.event);
    // Listening stops on controller 1.
    capi_writer w(smsgbuf, sizeof smsgbuf);
    w.header(capi_listen, capi_req, 0, 1);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.empty();
    w.empty();
    if (w.finish())
        capi_put_msg(0);
    while (capi_get_msg() == 0) {
    }
    DWORD r = cs.release(cs.appl_id);
    cs.listen_count = 0;
    cs.registered = 0;
    dbg_printf("API_RELEASE(%04x) = %04x\n", unsigned(cs.appl_id), unsigned(r));
    // The number may go to the next application that registers, maybe
    // another program's: nothing is sent under it any more.
    cs.appl_id = 0;
    return r;
}

bool capi_reregister(bool forced)
{
    state_save(true);
    if (param_cfg.capi_rereg && !forced)
        return true;
    if (API_RELEASE())
        return false;
    // The ports are reset before the new registration, so that the ends of
    // the cut calls send nothing under it.
    capi_ports_reset();
    cs.msg_counter = 0;
    API_REGISTER();
    return true;
}

uint32_t capi_put_msg(uint32_t port_index)
{
    if (port_index != 0xFFFF) {
        capi_put16(smsgbuf + 6, uint16_t((port_index + 8 * cs.msg_counter) & 0x7FFF));
        ++cs.msg_counter;
    }
    size_t length = capi_get16(smsgbuf);
    capi_trace_message(0, smsgbuf, length, int(port_index));
    if (!cs.bound)
        return capi_test_sink ? capi_test_sink(smsgbuf, length) : 0xFFFF;
    // Bound but not registered (before the registration, after a release, or
    // after one that failed): the answer CAPI gives an unknown application,
    // without asking it.
    if (!cs.appl_id)
        return capi_err_illegal_appl;
    capi_put16(smsgbuf + 2, uint16_t(cs.appl_id));
    return cs.put(cs.appl_id, smsgbuf);
}

uint32_t capi_get_msg()
{
    if (!cs.bound)
        return 0x1104;
    void *ptr = nullptr;
    DWORD r = cs.get(cs.appl_id, &ptr);
    if (r)
        return r;
    if (!ptr || !mem_probe(ptr, 2, "CAPI msgptr"))
        return 0x1104;
    const uint8_t *m = static_cast<const uint8_t *>(ptr);
    size_t length = capi_get16(m);
    // Shorter than its header, a message would leave the reader with the
    // previous message's address bytes.
    if (length < capi_header_size || length > capi_msg_max)
        return 0x1104;
    if (!mem_probe(ptr, length, "CAPI msg"))
        return 0x1104;
    memcpy(recv_msg, m, length);
    recv_len = length;
    capi_trace_message(1, recv_msg, length, -1);
    return 0;
}

std::string capi_version_text(uint32_t capi_major, uint32_t capi_minor, uint32_t maker_major,
                              uint32_t maker_minor, uint32_t maker_code)
{
    char buf[80];
    int n = snprintf(buf, sizeof buf, "CAPI %u.%u; Rel ", unsigned(capi_major), unsigned(capi_minor));
    if (maker_code == 2)
        snprintf(buf + n, sizeof buf - n, "%u.%u%u-%02u", unsigned(maker_major >> 4 & 15), unsigned(maker_major & 15),
                 unsigned(maker_minor >> 4 & 15), unsigned(maker_minor & 15));
    else
        snprintf(buf + n, sizeof buf - n, "%u.%02u", unsigned(maker_major), unsigned(maker_minor));
    return buf;
}

std::string capi_info_text(int kind, bool full)
{
    if (!capi_info_buffer)
        return "NULL";
    std::string t;
    if (cs.bound) {
        if (kind == 0)
            t = raw_text(cs.manufacturer);
        else if (kind == 2)
            t = raw_text(cs.serial);
        else if (kind == 1) {
            DWORD a = 0, b = 0, c = 0, d = 0;
            cs.version(&a, &b, &c, &d);
            t = capi_version_text(a, b, c, d, param_cfg.maker_code);
        }
    }
    if (t.empty())
        t = "-none-";
    if (t.size() >= 47 && !full)
        t = t.substr(0, 44) + "..";
    snprintf(capi_info_buffer, 80, "%s", t.c_str());
    return capi_info_buffer;
}

std::string capi_summary_text(int which)
{
    if (!param_cfg.capi_on || which < 0 || which > 1)
        return {};
    return cs.summary[which];
}

const capi_profile_raw &capi_profile()
{
    return cs.prof;
}

uint32_t capi_profile_b_mask(int kind)
{
    if (!capi_loaded())
        return 0;
    switch (kind) {
    case 1: return cs.prof.b1_protocols;
    case 2: return cs.prof.b2_protocols;
    case 3: return cs.prof.b3_protocols;
    default: return 0;
    }
}

uint32_t capi_supported_services()
{
    return cs.supported_services;
}

void capi_set_supported_services(uint32_t mask)
{
    cs.supported_services = mask;
}

uint32_t &capi_listen_outstanding()
{
    return cs.listen_count;
}
