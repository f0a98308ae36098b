// The AT log "NDISLOG.TXT": text of the "-a" diagnostic and of the PPPoE
// discovery, written to the trace log and appended to the file. Text that
// cannot be written (the file does not open) waits for the next call, up to
// 4095 characters.
//
// Threads: any; a lock of its own keeps each text whole (the connect thread
// of a DSL call writes beside the driver thread).
#pragma once

#include <string>

// The file the AT log appends to (set at start-up: "NDISLOG.TXT" in the home
// directory). Empty: text only goes to the trace log and waits.
void at_log_set_file(const std::wstring &path);
const std::wstring &at_log_file();

// printf with the program's formatter, at most 511 characters.
void at_log(const char *format, ...);
