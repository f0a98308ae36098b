// The HTML status report's entry as the tray menu calls it: shows the report
// for the port index (-1: no particular port); automatic: after a call, not a
// user request.
//
// Until the report lands the menu's "conrep" shows nothing: a weak stand-in
// in desktop/tray_menu.cpp gives way to the report's own definition.
//
// Main thread.
#pragma once

#include <cstdint>

void report_show(int32_t port_index, bool automatic);
