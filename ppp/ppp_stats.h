// The PPP counters of a port as the ATI7 page shows them, and whether PPP
// inspection runs on the port's call (ppp/ppp_port.cpp).
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>

struct port;

struct ppp_counters {
    uint32_t frames_sent, bytes_sent_raw, bytes_sent_enc;
    uint32_t frames_rcvd, bytes_rcvd_raw, bytes_rcvd_app;
    uint32_t fcs_errors, txb_errors, empty_frames, bad_frames, app_overflows;
    uint32_t block_violations, line_overflows;
};
ppp_counters ppp_counters_of(const port *p);
bool ppp_connection_runs(const port *p);
// The PPPoE mode of the start-up (0: no DSL port).
inline int pppoe_mode() { return 0; }
