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
// Locks spin a little before they sleep where the system can (from Windows
// 98 and NT 4 SP3 on; Windows 95 lacks the entry point, so it is bound here).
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
} // namespace

void log_lock::make()
{
    for (;;) {
        LONG s = InterlockedCompareExchange(&state_, 1, 0);
        if (s == 0) {
            init_lock(&cs_);
            InterlockedExchange(&state_, 2);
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
}

void log_lock::enter()
{
    LONG s = InterlockedCompareExchange(&state_, 0, 0);
    if (s < 2) {
        make();
        s = InterlockedCompareExchange(&state_, 0, 0);
    }
    if (s == 2)
        EnterCriticalSection(&cs_);
}

void log_lock::leave()
{
    if (InterlockedCompareExchange(&state_, 0, 0) == 2)
        LeaveCriticalSection(&cs_);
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
// One printer: the lock that hands its lines to the sinks one at a time.
struct printer {
    log_lock lock;
};

printer dbg_printer;
printer capi_printer;

// The line is formatted outside the lock, on the caller's stack: formatting
// is most of a line's cost, and threads that log at once then wait only for
// each other's sink calls. A sink that logs comes back here on the same
// thread with a buffer of its own (the lock is a critical section).
int printer_vprintf(printer &p, const char *format, va_list args)
{
    char line[1024];
    bounded_buffer out{line, sizeof line};
    dbg_format_core(out_to_bounded_buffer, &out, nullptr, 0, format ? format : "", args);
    *out.pos = 0;
    log_guard g(p.lock);
    log_write(log_file_list, line);
    return int(out.pos - line);
}
} // namespace

int dbg_vprintf(const char *format, va_list args)
{
    if (log_mute_flags & log_mute_dbg)
        return 0;
    return printer_vprintf(dbg_printer, format, args);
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
    return printer_vprintf(capi_printer, format, args);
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
