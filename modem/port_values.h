// The values of a port that the monitor windows and the report show: the
// display texts of the call, the status block and the ring tune.
//
// Until the port value queries land nothing shows them: the values are not
// kept and no tune is played. (Filled by the port value queries.)
//
// Threads: under win_mutex; the main thread reads them without it.
#pragma once

#include <cstdint>
#include <string>

struct port;

// The call's display texts (the first one: the number).
inline void port_display_set(port *, const std::string &) {}
// The status block's AT values: monitor mode, auto-answer on, off hook.
inline void port_status_set_at(port *, int, bool, bool) {}
// The status text and the second display text.
inline void port_status_text_set(port *, const std::string &) {}
// The protocol display text of the call and, for connections without a
// speed of their own, the display speed (0: keep).
inline void port_protocol_display_set(port *, const std::string &, uint32_t) {}
// Starts the PC-speaker ring tune.
inline void port_ring_tune_start(port *) {}
