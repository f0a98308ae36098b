#include "lib/log.h"
#include "lib/early_init.h"
#include "lib/format.h"
#include "lib/log_debug_sink.h"
#include "lib/log_file_sink.h"
#include "lib/log_lock.h"
#include "lib/paths.h"

#include <windows.h>
#include <algorithm>
#include <cstring>

uint32_t trace_flags;
uint32_t log_mute_flags;

// ---------------------------------------------------------------------------
// The lock

namespace {
// Critical sections spin a little before they sleep where the system can
// (from Windows 98 and NT 4 SP3 on; Windows 95 lacks the entry point, so it
// is bound here).
void init_lock(CRITICAL_SECTION *cs)
{
    typedef BOOL(WINAPI * spin_init_fn)(CRITICAL_SECTION *, DWORD);
    static spin_init_fn spin_init = [] {
        HMODULE k = GetModuleHandleA("kernel32.dll");
        return k ? reinterpret_cast<spin_init_fn>(
                       reinterpret_cast<void *>(GetProcAddress(k, "InitializeCriticalSectionAndSpinCount")))
                 : nullptr;
    }();
    if (!spin_init || !spin_init(cs, 4000))
        InitializeCriticalSection(cs);
}

typedef void(WINAPI *srw_fn)(void **lock);
typedef BOOLEAN(WINAPI *srw_try_fn)(void **lock);

struct srw_entries {
    srw_fn acquire = nullptr;
    srw_fn release = nullptr;
    srw_try_fn try_acquire = nullptr;
    // Tries before the sleeping take: none on one processor, where the
    // holder cannot run while we spin.
    unsigned spins = 0;
};

const srw_entries &srw()
{
    static const srw_entries bound = [] {
        srw_entries e;
        HMODULE k = GetModuleHandleA("kernel32.dll");
        if (!k)
            return e;
        auto a = reinterpret_cast<srw_fn>(reinterpret_cast<void *>(GetProcAddress(k, "AcquireSRWLockExclusive")));
        auto r = reinterpret_cast<srw_fn>(reinterpret_cast<void *>(GetProcAddress(k, "ReleaseSRWLockExclusive")));
        auto t = reinterpret_cast<srw_try_fn>(
            reinterpret_cast<void *>(GetProcAddress(k, "TryAcquireSRWLockExclusive")));
        if (a && r && t) {
            e.acquire = a;
            e.release = r;
            e.try_acquire = t;
            SYSTEM_INFO si;
            GetSystemInfo(&si);
            e.spins = si.dwNumberOfProcessors > 1 ? 1000 : 0;
        }
        return e;
    }();
    return bound;
}
} // namespace

void log_lock::make()
{
    for (;;) {
        LONG s = InterlockedCompareExchange(&state_, 1, 0);
        if (s == 0) {
            if (srw().acquire) {
                InterlockedExchange(&state_, 4);
            } else {
                init_lock(&cs_);
                InterlockedExchange(&state_, 2);
            }
            return;
        }
        if (s != 1)
            return;
        Sleep(0); // another thread is making it
    }
}

log_lock::~log_lock()
{
    if (InterlockedCompareExchange(&state_, 3, 2) == 2)
        DeleteCriticalSection(&cs_);
    InterlockedCompareExchange(&state_, 3, 4);
}

void log_lock::enter()
{
    LONG s = InterlockedCompareExchange(&state_, 0, 0);
    if (s < 2 || s == 3) {
        if (s == 3)
            return;
        make();
        s = InterlockedCompareExchange(&state_, 0, 0);
    }
    if (s == 2) {
        EnterCriticalSection(&cs_);
        return;
    }
    if (s != 4)
        return;
    const DWORD me = GetCurrentThreadId();
    if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == me) {
        ++depth_;
        return;
    }
    const srw_entries &e = srw();
    bool got = e.try_acquire(&srw_);
    for (unsigned i = 0; !got && i < e.spins; ++i) {
        YieldProcessor();
        got = e.try_acquire(&srw_);
    }
    if (!got)
        e.acquire(&srw_);
    __atomic_store_n(&owner_, me, __ATOMIC_RELAXED);
    depth_ = 1;
}

void log_lock::leave()
{
    LONG s = InterlockedCompareExchange(&state_, 0, 0);
    if (s == 2) {
        LeaveCriticalSection(&cs_);
        return;
    }
    if (s != 4 || __atomic_load_n(&owner_, __ATOMIC_RELAXED) != GetCurrentThreadId())
        return;
    if (--depth_)
        return;
    __atomic_store_n(&owner_, DWORD(0), __ATOMIC_RELAXED);
    srw().release(&srw_);
}

// ---------------------------------------------------------------------------
// Lists and the start-up buffer

namespace {
// Text written before the lists exist: at most 255 characters are kept.
char log_startup_buffer[256];
size_t log_startup_fill;
} // namespace

ZV_INIT(zv_init_log_lists) log_sink_list log_main_list;
ZV_INIT(zv_init_log_lists) log_sink_list log_file_list;

log_sink_list::log_sink_list() : enabled(true) {}
log_sink_list::~log_sink_list() { enabled = false; }

void log_write_early(const char *text)
{
    if (!text)
        return;
    OutputDebugStringA(text);
    size_t n = strlen(text);
    size_t room = sizeof log_startup_buffer - 1 - log_startup_fill;
    if (n > room)
        n = room;
    memcpy(log_startup_buffer + log_startup_fill, text, n);
    log_startup_fill += n;
    log_startup_buffer[log_startup_fill] = 0;
}

void log_write(log_sink_list &list, const char *text)
{
    if (!list.enabled) {
        log_write_early(text);
        return;
    }
    for (log_sink *s : list.sinks)
        s->write(text, true);
}

bool log_add_sink(log_sink_list &list, log_sink *sink)
{
    if (!list.enabled)
        return true;
    if (!sink || std::find(list.sinks.begin(), list.sinks.end(), sink) != list.sinks.end())
        return false;
    list.sinks.push_back(sink);
    return true;
}

bool log_remove_sink(log_sink_list &list, log_sink *sink)
{
    if (!list.enabled)
        return true;
    auto it = std::find(list.sinks.begin(), list.sinks.end(), sink);
    if (it == list.sinks.end())
        return false;
    list.sinks.erase(it);
    return true;
}

void log_flush_all(log_sink_list &list)
{
    if (!list.enabled)
        return;
    for (log_sink *s : list.sinks)
        s->flush(true);
}

// ---------------------------------------------------------------------------
// The printers

namespace {
// The line is formatted on the caller's stack and handed to the sinks
// without a lock of the printer's own: formatting is most of a line's cost,
// and each sink takes its lock only to copy the line in whole, so threads
// that log at once wait for nothing but each other's copies (a printer lock
// around the sink calls made every writer queue behind a flush's copy and
// doubled the hand-overs between threads). Lines of one thread stay in
// order in every sink; lines of different threads are whole but may meet
// two sinks of one list in different orders. A sink that logs comes back
// here on the same thread with a buffer of its own.
int printer_vprintf(const char *format, va_list args)
{
    char line[1024];
    bounded_buffer out{line, sizeof line};
    dbg_format_core(out_to_bounded_buffer, &out, nullptr, 0, format ? format : "", args);
    *out.pos = 0;
    log_write(log_file_list, line);
    return int(out.pos - line);
}
} // namespace

int dbg_vprintf(const char *format, va_list args)
{
    if (log_mute_flags & log_mute_dbg)
        return 0;
    return printer_vprintf(format, args);
}

int dbg_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_vprintf(format, args);
    va_end(args);
    return n;
}

int capi_trace_vprintf(const char *format, va_list args)
{
    if (log_mute_flags & log_mute_capi)
        return 0;
    return printer_vprintf(format, args);
}

int capi_trace_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = capi_trace_vprintf(format, args);
    va_end(args);
    return n;
}

// ---------------------------------------------------------------------------
// Start-up and configuration

bool is_console_program()
{
    static int answer = -1;
    if (answer < 0) {
        const auto *base = reinterpret_cast<const BYTE *>(GetModuleHandleA(nullptr));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        bool console = false;
        if (base && dos->e_magic == IMAGE_DOS_SIGNATURE) {
            const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
            console = nt->Signature == IMAGE_NT_SIGNATURE &&
                      nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
        }
        answer = console;
    }
    return answer != 0;
}

void log_init()
{
    log_file_main.set_buffer(16384, 65536, 4096);
    log_add_sink(log_main_list, &log_debug_main);
    log_add_sink(log_main_list, &log_file_main);
    if (is_console_program())
        log_add_sink(log_main_list, &log_console_main);
    log_add_sink(log_file_list, &log_file_main);
    log_write(log_file_list, "\n\n----------------------------------------------------------------\n\n");
    log_write(log_file_list, log_startup_buffer);
    log_startup_fill = 0;
    log_startup_buffer[0] = 0;
}

namespace {
struct log_starter {
    log_starter() { log_init(); }
};
ZV_INIT(zv_init_log_start) log_starter log_start;
} // namespace

void log_trace_setup(uint32_t flags, const std::wstring &home_dir)
{
    trace_flags = flags;
    if (!flags) {
        log_remove_sink(log_main_list, &log_file_main);
        log_remove_sink(log_file_list, &log_file_main);
        log_file_clear(true);
        return;
    }
    log_add_sink(log_main_list, &log_file_main); // refused when in already
    log_add_sink(log_file_list, &log_file_main);
    if (flags & trace_flag_file) {
        std::wstring dir = path_with_backslash(home_dir);
        log_file_main.set_name(dir + L"CTRACE.TXT");
        log_file_main.set_rotation(dir + L"CTRACE_OLD.TXT", 0x100000);
        log_file_main.set_buffer(0x10000, 0x80000, 32768);
        log_file_main.set_write_through((flags & trace_flag_write_through) != 0);
    } else {
        log_file_main.set_name(L"");
        log_file_main.set_rotation(L"", 0);
        log_file_main.set_buffer(0x10000, 0x10000, 0x10000);
        log_file_main.set_write_through(false);
    }
    log_file_main.set_stamps((flags & trace_flag_stamps) != 0, (flags & trace_flag_ms) != 0);
}
