// The native build's stand-in for the trace printers of lib/log.cpp: the
// text is formatted by the program's printf engine (so the conversions of
// every log line are exercised too) and dropped, like the text of the sink
// lists.
#include "lib/format.h"
#include "lib/log.h"

#include <cstdarg>

uint32_t trace_flags;
log_sink_list::log_sink_list() : enabled(true) {}
log_sink_list::~log_sink_list() { enabled = false; }
log_sink_list log_main_list;
log_sink_list log_file_list;

void log_write(log_sink_list &, const char *) {}
uint32_t log_mute_flags;

int dbg_vprintf(const char *format, va_list args)
{
    char line[1024];
    return dbg_vsprintf(line, sizeof line, format, args);
}

int dbg_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_vprintf(format, args);
    va_end(args);
    return n;
}

int capi_trace_vprintf(const char *format, va_list args) { return dbg_vprintf(format, args); }

int capi_trace_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = dbg_vprintf(format, args);
    va_end(args);
    return n;
}
