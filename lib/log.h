// The diagnostic log: sink lists, the trace printers and their switches.
//
// Code writes narrow text to a sink list, which hands it to every sink in it.
// Two lists exist: log_main_list takes the library's own messages (debug
// output with the prefix "zvlib: ", the file sink, and in a console program
// the console), log_file_list the program's trace (the file sink only).
// Until the lists are built (and after they are destroyed) text goes to the
// debug output and to a small start-up buffer that log_init later copies
// into the file log.
//
// The sinks themselves are in lib/log_debug_sink.h and lib/log_file_sink.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The trace printers

// Trace flags word (set by the start-up configuration): see log_trace_setup.
extern uint32_t trace_flags;
enum : uint32_t {
    trace_flag_file = 0x2,           // log to "CTRACE.TXT" (else: memory log)
    trace_flag_stamps = 0x4,         // time stamp at the start of every line
    trace_flag_ms = 0x80,            // ... with milliseconds
    trace_flag_write_through = 0x800 // write the file at once, not once a second
};

// Switches that silence the printers.
extern uint32_t log_mute_flags;
enum : uint32_t {
    log_mute_dbg = 0x10, // dbg_printf writes nothing
    log_mute_capi = 0x20 // capi_trace_printf writes nothing
};

// printf into the program's trace (log_file_list) with the conversions of
// dbg_format_core (lib/format.h: "%I", "%.*b", "%Lu", "%ls" ...). Texts are
// cut at 1023 characters. Returns the number of characters logged (0 while
// muted). Any thread: each call formats into a buffer on its own stack and
// the sinks' locks keep every text whole.
int dbg_printf(const char *format, ...);
int dbg_vprintf(const char *format, va_list args);
// The same for the CAPI trace, with its own mute bit.
int capi_trace_printf(const char *format, ...);
int capi_trace_vprintf(const char *format, va_list args);

// ---------------------------------------------------------------------------
// Sinks and lists

struct log_sink {
    // may_block false: the file sink neither flushes, grows nor rotates.
    virtual void write(const char *text, bool may_block) = 0;
    virtual void flush(bool may_block) = 0;
    virtual ~log_sink() = default;
};

struct log_sink_list {
    std::vector<log_sink *> sinks; // not owned
    bool enabled = false;
    log_sink_list();
    ~log_sink_list();
    log_sink_list(const log_sink_list &) = delete;
    log_sink_list &operator=(const log_sink_list &) = delete;
};

// The library's own messages (debug output, file and console sinks).
extern log_sink_list log_main_list;
// The program's trace: the file sink only.
extern log_sink_list log_file_list;

// Every sink of an enabled list gets write(text, true); a disabled (not yet
// built or destroyed) list sends the text to log_write_early.
void log_write(log_sink_list &list, const char *text);
// Debug output plus the start-up buffer (at most 255 characters in all), for
// text written before the lists exist.
void log_write_early(const char *text);
// A sink already in the list is refused (false); a disabled list takes none
// but reports success.
bool log_add_sink(log_sink_list &list, log_sink *sink);
// True when removed or when the list is disabled; false when not in it.
bool log_remove_sink(log_sink_list &list, log_sink *sink);
// flush(true) of every sink of an enabled list.
void log_flush_all(log_sink_list &list);

// Built as a console program (the test programs; both Windows programs of
// the system are windowed).
bool is_console_program();

// The log's start-up (run by an early initialiser once the sinks and lists
// exist): buffer sizes of the file sink, the sinks into the lists, the
// separator line and the text of the start-up buffer into the file log.
void log_init();

// The trace configuration of the resident program from its trace flags:
// with trace_flag_file "CTRACE.TXT" in home_dir, moved to "CTRACE_OLD.TXT"
// above 0x100000 bytes, otherwise the memory log; stamps, milliseconds and
// write-through from their bits. Flags 0 takes the file sink out of both
// lists and discards its text. Call once at start-up (the lists are not
// locked).
void log_trace_setup(uint32_t flags, const std::wstring &home_dir);
