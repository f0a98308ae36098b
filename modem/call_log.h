// The call log "LOGFILE.TXT": one line per finished call, per offered call
// no port took (",MON,", level 3) and per budget period end (",BRS,").
// Lines collect in a 4096-byte buffer (CR LF line ends; an overflow mark
// when it fills without a flush) and are appended to the file in batches.
//
// Bytes that came from the line (caller and called numbers, subaddresses)
// are written with their lengths, and every byte of them outside 32-126 and
// every ',' becomes '.', so that they can neither end a line nor shift its
// fields.
//
// Threads: writers run under win_mutex on the receive thread, the driver
// thread and the ticks; the flush also runs from the state save on the main
// thread. One lock of the call log guards the buffer for appending and for
// taking written bytes out; the file is written outside it, and only one
// flush writes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capi/capi_call_events.h"

struct port;

// Names the file and, with a monitoring level above 0, allocates the buffer
// and joins the state save (start-up).
void call_log_start(const std::wstring &file);
// Back to no file and no buffer (tests).
void call_log_stop();

void call_log_putc(char c);
int calllog_printf(const char *format, ...);
// "YYYY-MM-DD,hh:mm:ss" of a DOS date-time.
void call_log_timestamp(uint32_t dos);
// Appends the buffer to the file (notify: the monitor windows refresh).
void call_log_flush(bool notify);

// A network field as the log writes it (see above).
std::string call_log_field(const char *data, size_t length);

// Opens the port's call record with the current time.
void call_record_open(port *p);
// The record of the port's finished call (when one is open), with the
// call's connect text and its disconnect reason text.
void call_record_write(port *p, const std::string &connect_text, const char *reason);
// The line of an offered call no port took: call_log_mon_line of
// capi/capi_call_events.h.

// A file is named and the buffer allocated.
bool call_log_is_open();
// The buffer's bytes not yet written (tests).
std::string call_log_pending();
