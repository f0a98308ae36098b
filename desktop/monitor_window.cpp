// The monitor windows while they are absent (see desktop/monitor_window.h);
// show_skin_windows works on the skin window list (desktop/skin_window_list.cpp).
// (Filled by the monitor windows.)
#include "desktop/monitor_window.h"

uint32_t monitor_count = 0;

void monitor_create_all() {}
void monitor_destroy_all(uint32_t) {}
