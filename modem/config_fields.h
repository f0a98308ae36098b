// The configuration field group of the port record (modem/port.h), set by
// the parameter string at start-up. Standard headers only, so that port.h
// includes no module.
#pragma once

#include <cstdint>

// The configuration fields of the port record.
struct port_config_fields {
    uint8_t is_aux;      // auxiliary port (no COM number)
    uint8_t aux_data;    // the data paths treat the port as auxiliary
    int32_t fixed_ctrl;  // CAPI controller fixed by the parameter string (-1: any)
    uint32_t mon_index;  // the port's monitor window
};
