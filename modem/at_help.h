// The paged views of the command set: the help text "ZORVHLP.TXT" (AT?) and
// the buffered log (AT#T0). A page ends with "Press key.."; the next key
// shows the next page (CR one line), ESC ends the paging.
//
// Threads and locks: under win_mutex on the driver or CAPI thread. The help
// file is read on the calling thread.
#pragma once

#include <cstdint>
#include <string>

struct port;

// Shows the next page of the help text: false when the file cannot be read
// (the command answers ERROR).
bool mdm_help_page(port *p, bool one_line);

// The next page of the buffered log.
void mdm_log_page(port *p, bool one_line);
// AT#T1: the text buffered in the log is discarded.
void mdm_log_discard();

// The key that a waiting page gets (help or log): true when the key was
// taken by the paging (the caller does nothing more with it).
bool mdm_paging_key(port *p, uint8_t c);

// Test seam: the help file in place of "ZORVHLP.TXT" in the home directory
// (empty: back to it).
void mdm_help_set_path(const std::wstring &path);
