// The channel-compression field group of the port record (modem/port.h).
// Standard headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

struct lzss_coder;

// The coders of the port (modem/lzss_port.h): present while the port is
// open and the parameter string (-4) allows the direction; they run on a
// call when the in-band identification agreed on it (comp_flags).
struct port_lzss_state {
    lzss_coder *enc;     // sent data toward the line
    lzss_coder *dec;     // received data from the line
    uint32_t idle_ticks; // ticks the transmit side was idle with data in the coder
};

struct port_lzss_fields {
    port_lzss_state lzss;
};
