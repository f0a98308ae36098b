// The PPP counters of a port as the ATI7 page shows them (filled by
// modem/ppp_port.h's ppp_counters_of).
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>

struct ppp_counters {
    uint32_t frames_sent, bytes_sent_raw, bytes_sent_enc;
    uint32_t frames_rcvd, bytes_rcvd_raw, bytes_rcvd_app;
    uint32_t fcs_errors, txb_errors, empty_frames, bad_frames, app_overflows;
    uint32_t block_violations, line_overflows;
};
