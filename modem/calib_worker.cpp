// The line calibration's worker thread on a port (see modem/calib_worker.h).
#include "modem/calib_worker.h"

#include "lib/home_settings.h"
#include "lib/hrtime.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/profile_locked.h"
#include "lib/strings.h"
#include "lib/tcpip_check.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_queries.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "modem/program_state.h"
#include "ppp/calib_run.h"
#include "ppp/cts_control.h"

#include <winsock.h>

#include <new>

namespace {

// Runs a line calibration on a thread of its own and gives it access to the port, the message
// boxes, the settings file and the TCP/IP check. calib_start claims the single worker slot, picks
// a port and hands a start_record to worker_main, which builds a port_host and passes it to
// calib_run. The slot goes from null to reserved, then to the thread's handle and back to null, by
// atomic operations, so two callers cannot both start a run. port_host keeps the port's index
// instead of a pointer, so a port that goes away during the run is noticed at the next lookup.
constexpr wchar_t default_host[] = L"calib.zorv.example";

int default_box(const std::wstring &text, UINT style)
{
    return msg_box_indirect(nullptr, text, msg_box_banner, style);
}

HANDLE default_create(LPTHREAD_START_ROUTINE routine, void *param, DWORD *id)
{
    return CreateThread(nullptr, 0, routine, param, 0, id);
}

// The worker's handle: null while none runs, `reserved` between the test
// and the creation. Taken and cleared atomically.
HANDLE volatile worker = nullptr;
// A marker and not a real handle, so it must not reach CloseHandle; worker_main compares against
// it for that reason.
HANDLE const reserved = reinterpret_cast<HANDLE>(uintptr_t(1));

// Allocated by calib_start and deleted by worker_main; calib_start deletes it itself when no
// thread was created.
struct start_record {
    uint32_t mode;
    uint32_t port_index;
};

// A dotted quad answers at once without a packet; a name that cannot be
// looked up gives the numeric fallback.
uint32_t look_up_target()
{
    const std::string name = str_narrow(profile_get_text(zorv_ini, L"Zorv", calib_host_key, default_host));
    const uint32_t fallback = profile_get_uint(zorv_ini, L"Zorv", calib_address_key, cts_probe_target);
    HMODULE dll = LoadLibraryA("wsock32.dll");
    if (!dll)
        return fallback;
    typedef int(WINAPI * startup_fn)(WORD, WSADATA *);
    typedef int(WINAPI * cleanup_fn)();
    typedef hostent *(WINAPI * lookup_fn)(const char *);
    auto startup = reinterpret_cast<startup_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "WSAStartup")));
    auto cleanup = reinterpret_cast<cleanup_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "WSACleanup")));
    auto lookup = reinterpret_cast<lookup_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "gethostbyname")));
    uint32_t address = fallback;
    WSADATA data;
    // A missing function or a failed startup leaves the fallback in place, and cleanup runs only
    // after a startup that succeeded.
    if (startup && cleanup && lookup && startup(MAKEWORD(1, 1), &data) == 0) {
        const hostent *h = name.empty() ? nullptr : lookup(name.c_str());
        if (h && h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list && h->h_addr_list[0]) {
            const auto *b = reinterpret_cast<const uint8_t *>(h->h_addr_list[0]);
            address = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        }
        cleanup();
    }
    FreeLibrary(dll);
    dbg_printf("calibration target %s = %I\n", name.c_str(), address);
    return address;
}

port *port_at(uint32_t index)
{
    // An index past either bound gives null, and an entry in the table may be null as well, so
    // callers test the result.
    return index < port_count && index < port_max ? port_table[index] : nullptr;
}

// The run's port: the shaping statistics under win_mutex, the link state,
// the values by number, the program's boxes and zorv.ini.
struct port_host : calib_host {
    uint32_t index;
    explicit port_host(uint32_t i) : index(i) {}

    uint32_t calib_stats(uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                         uint32_t *out) override
    {
        port *p = port_at(index);
        return p ? ::cts_calib_stats(p, size, count, flags, address, ttl, out) : 1;
    }
    // Only state 4 counts: a link in state 3, with a keep-alive unanswered, is not online for the
    // run.
    bool online() override { return calib_port_state(index) == 4; }
    bool port_value(uint32_t id, uint32_t &value) override
    {
        win_mutex_guard lock;
        // The same variable carries the number in and the value out, so the id must be stored
        // before the call.
        value = id;
        return query_port_value(&value, index);
    }
    bool port_text(uint32_t id, std::wstring &text) override
    {
        win_mutex_guard lock;
        // Record 9 is read as wide characters, any other as narrow text that is widened
        // afterwards. The size passed is in bytes, 402 for the 201 wide characters.
        if (id == 9) {
            wchar_t name[201] = {};
            if (!query_port_record(9, index, name, sizeof name))
                return false;
            text = name;
            return true;
        }
        char user[82] = {};
        if (!query_port_record(id, index, user, sizeof user))
            return false;
        text = str_widen(user);
        return true;
    }
    // The time is split into whole milliseconds and the rest: 2500 µs becomes 2 and 500.
    void sleep_us(uint64_t us) override { hrtime_sleep(uint32_t(us / 1000), uint32_t(us % 1000), true); }
    uint64_t now_us() override { return ticks_to_us(hrtime_now()); }
    void vlog(const char *format, va_list args) override { dbg_vprintf(format, args); }
    uint32_t trace_level() override { return param_cfg.trace_verbosity; }
    void set_text(const std::wstring &text) override
    {
        win_mutex_guard lock;
        if (port *p = port_at(index))
            ppp_port_set_calib_text(p, text.c_str());
    }
    std::wstring text(const char *key) override { return ml_get_text(str_widen(key)); }
    uint32_t target() override { return look_up_target(); }
    bool full_boundary() override { return calib_full_boundary; }
    int box(const std::wstring &text, box_kind kind) override
    {
        const UINT style = kind == box_stop  ? MB_OK | MB_ICONSTOP
                           : kind == box_ask ? MB_YESNO | MB_ICONINFORMATION
                                             : MB_OK | MB_ICONINFORMATION;
        return calib_show_box(text, style);
    }
    int ask_start(const std::wstring &text) override
    {
        msg_box_timed_record record;
        // The third button, Cancel, is the default, so a stray Enter chooses neither Yes nor No.
        // This box does not pass through calib_show_box, so a replacement set there does not see
        // it.
        return msg_box_timed(record, nullptr, text, msg_box_banner,
                             MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3 | MB_TOPMOST, 60000);
    }
    bool store(const std::wstring &section, const std::vector<calib_setting> &values) override
    {
        bool ok = true;
        // A value that cannot be set does not end the loop; the others are still tried, and the
        // result reports that at least one failed.
        for (const calib_setting &v : values) {
            const std::wstring key = str_widen(v.key.c_str());
            if (v.remove)
                zorv_ini.delete_key(section, key); // absent is as good
            else if (!profile_set_uint(zorv_ini, section, key, v.value))
                ok = false;
        }
        // The cached settings hold the values even when the file cannot be
        // written now (its write-back tries again).
        if (!zorv_ini.flush())
            dbg_printf("calibration: settings file not written yet\n");
        return ok;
    }
    bool reload_all() override
    {
        win_mutex_guard lock;
        return cts_reload_all();
    }
    void tcpip_check(uint32_t rate, int32_t ping_delay) override { calib_tcpip_check(rate, ping_delay); }
};

DWORD WINAPI worker_main(void *param)
{
    start_record *r = static_cast<start_record *>(param);
    {
        // The inner block destroys the host before the slot is cleared, so it does not overlap
        // with the host of a next run.
        port_host host(r->port_index);
        calib_run(host, r->mode);
    }
    delete r;
    // The last action: the next run may start.
    HANDLE self = __atomic_exchange_n(&worker, HANDLE(nullptr), __ATOMIC_SEQ_CST);
    // Getting the real handle back means calib_start had already stored it, so it is closed here.
    // Getting reserved back means this thread finished first, and calib_start closes the handle
    // when its own exchange fails.
    if (self && self != reserved)
        CloseHandle(self);
    return 0;
}

// A refusal: its box unless the run was to ask first.
bool refuse(int mode, const wchar_t *text)
{
    dbg_printf("%ls\n", text);
    if (mode != 7)
        calib_show_box(text, MB_OK | MB_ICONSTOP);
    // The constant false lets calib_start return a refusal in one statement.
    return false;
}

} // namespace

int (*calib_show_box)(const std::wstring &text, UINT style) = default_box;
HANDLE (*calib_create_thread)(LPTHREAD_START_ROUTINE routine, void *param, DWORD *thread_id) = default_create;

void calib_tcpip_check(uint32_t rate, int32_t ping_delay)
{
    dbg_printf("Checking TCP/IP settings in registry...\n");
    tcpcheck check(dbg_printf);
    tcpcheck_report(check);
    uint32_t window = 0;
    // Microseconds become milliseconds before the 250 is added: 31000 gives 281. A negative delay
    // counts as 0, so the cast cannot turn it into a huge value.
    const uint32_t rtt = uint32_t(ping_delay > 0 ? ping_delay : 0) / 1000 + 250;
    tcpcheck_advise(check, "calibrated value", rate, rtt, window);
    // The report and the advice are logged in either case; this setting decides only whether the
    // registry is written.
    if (!profile_get_uint(zorv_ini, L"Zorv", calib_apply_key, 0))
        return;
    // A window still at 0 means the advice left nothing to change.
    if (!window)
        dbg_printf("Everything was in order, no need to change settings\n");
    else
        tcpcheck_apply(check, window);
}

// True from the moment the slot is claimed, so also while the thread is still being created.
bool calib_running() { return __atomic_load_n(&worker, __ATOMIC_SEQ_CST) != nullptr; }

// An index without a port gives 0, the same as a link that is down, so the search in calib_start
// passes over empty entries.
uint32_t calib_port_state(uint32_t index)
{
    win_mutex_guard lock;
    port *p = port_at(index);
    return p ? ppp_port_state(p) : 0;
}

bool calib_start(int mode)
{
    // One run at a time, whichever thread asks: the slot is taken atomically.
    HANDLE expected = nullptr;
    // On failure the slot belongs to the other run, so this refusal, unlike the later ones, must
    // not release it.
    if (!__atomic_compare_exchange_n(&worker, &expected, reserved, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return refuse(mode, L"Error 4: Worker thread already running!");
    uint32_t index = 0;
    for (; index < port_count && index < port_max; ++index)
        if (calib_port_state(index) != 0)
            break;
    const auto release_slot = [] { __atomic_store_n(&worker, HANDLE(nullptr), __ATOMIC_SEQ_CST); };
    if (index >= port_count || index >= port_max) {
        // Released before the refusal, whose box may stay open for long; a new start is not
        // blocked meanwhile.
        release_slot();
        return refuse(mode, L"Error 5: No port online!");
    }
    // The 2 is the number of the value asked for and is replaced by the answer. have_ticks is
    // tested too, since a leftover 2 would pass the check below.
    uint32_t ticks = 2;
    bool have_ticks;
    {
        win_mutex_guard lock;
        have_ticks = query_port_value(&ticks, index);
    }
    if (!have_ticks || ticks <= 1) {
        release_slot();
        return refuse(mode, L"Error 6: Timer resolution too low!");
    }
    // A failed allocation gives null instead of an exception and ends in the same refusal as a
    // failed thread creation.
    start_record *r = new (std::nothrow) start_record{uint32_t(mode), index};
    DWORD id = 0;
    HANDLE h = r ? calib_create_thread(worker_main, r, &id) : nullptr;
    if (!h) {
        delete r;
        release_slot();
        return refuse(mode, L"Error 7: Unable to create worker thread!");
    }
    // The worker may have ended already: then it cleared the slot and the
    // handle is ours to close.
    HANDLE slot = reserved;
    if (!__atomic_compare_exchange_n(&worker, &slot, h, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        CloseHandle(h);
    // Tells that the thread was created, not how the run ended.
    return true;
}
