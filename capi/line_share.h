// Line sharing: a port attached to a shared line of the controller.
//
// Until line sharing lands no port holds a shared line and the controller
// allows none (the AT commands answer as without line sharing). (Filled by
// the line sharing.)
//
// Threads: under win_mutex.
#pragma once

struct port;

// The port's shared-line role (0: none, 1 or 2).
inline int linkshare_role(const port *) { return 0; }
// True while the port's shared line is up.
inline bool linkshare_line_up(const port *) { return false; }
// True when any port has a shared line.
inline bool linkshare_any() { return false; }
