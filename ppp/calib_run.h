// One run of the line calibration on its worker thread, through the host's
// port, boxes and settings (ppp/calib_measure.h): in mode 7 the user is
// asked first; mode 3 measures every phase, releases the port, shows the
// results and on Yes stores them as the connection's shaping settings,
// reloads the shaping of every connected port and checks the TCP/IP
// settings. Every failure ends with the port released, the settings
// unchanged and a box that explains it.
#pragma once

#include "ppp/calib_measure.h"
#include "ppp/calib_report.h"

// The run's results (-1 where not measured) for whoever wants them.
calib_results calib_run(calib_host &h, uint32_t mode);
