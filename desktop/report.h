// The connection report: an HTML application "report.hta" in the home
// directory, built from the template that the multilingual text
// "report_tpl" names (desktop/report_template.h) with the program's values
// and those of every port that has finished a call, and opened with the
// shell. Shown on request (the tray menu) and at the end of every call
// unless "noautoreport" is set; after a first DSL attempt that found no
// device or network card (reasons 27, 28) the help document
// "dsldevice_help" opens instead.
//
// Threads: report_show runs on any thread. The ports' values are copied
// under win_mutex; the file is written and the shell called on the main
// thread (posted to the main window), never under the lock, so a slow shell
// holds up no port. The call-end hook runs under win_mutex on the thread
// that ends the call.
#pragma once

#include "desktop/report_template.h"

#include <cstdint>
#include <string>
#include <vector>

class wnd;

// Hooks the report's message on the main window and the call-end hook of
// the modem core (once, at start-up).
void report_start(wnd *main);
// automatic: at the end of the call on port_index; false with -1 for the
// menu's request.
void report_show(bool automatic, int32_t port_index);
// Reads the template, fills it with the values and writes the page as
// UTF-16LE with its byte-order mark (a missing template gives an empty
// page). False when the page cannot be written.
bool report_write_page(const std::wstring &template_path, const std::wstring &path, const report_context &c,
                       const std::vector<report_port_values> &ports);
