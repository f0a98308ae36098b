// The data-path field group of the port record (modem/port.h). Standard
// headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

// The data-path fields of the port record.
struct port_data_path_fields {
    uint32_t tx_inflight; // bytes of the transmit ring handed to the line, not yet confirmed
    int32_t rx_chunk_on;  // receive hold: ticks left (counted down by the port timer)
    uint32_t rx_chunk;    // receive hold: bytes that may still pass
    uint8_t dtr_on;       // DTR as the application set it
};
