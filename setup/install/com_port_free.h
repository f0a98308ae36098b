// Whether the driver may take a COM number: on NT no driver lists the port
// under the serial device map (nt_service.h); on Windows 9x the
// communications driver has no configuration for it. Each answer is logged
// when asked to, so the log shows why a port was not offered. Main thread
// only.
#pragma once

// Windows 9x: GetDefaultCommConfig of "COM<n>" fails.
bool win_is_free_com_port(unsigned com, bool log);
// The platform's test.
bool is_free_com_port(unsigned com, bool log);
