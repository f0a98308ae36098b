// Fax class 2: the +F commands and the fax state of a port.
//
// Until fax class 2 lands no fax class is ever selected on a port and the
// +F commands are refused as they are without a fax-capable CAPI
// controller. (Filled by fax class 2.)
//
// Threads: under win_mutex.
#pragma once

struct port;

// A fax class is selected on the port.
inline bool fax_class_selected(const port *) { return false; }
// +FAA is above 0 (an offered call is answered as fax).
inline bool fax_auto_answer(const port *) { return false; }
// Clears the port's fax state; both local station identifiers "Zorv FAX".
inline void fax_state_reset(port *) {}
