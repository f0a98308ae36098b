// Flushing every volume before a restart: the install, remove and configure
// flows and the driver start call it so that a forced reboot loses nothing.
#pragma once

#include "setup/lib/restore_point.h"

// Opens each volume C: to Z: that opens for writing and flushes it; with a
// log writes "Flushing disks: " and the letters of the volumes opened.
void flush_all_disks(setup_log_fn log);
