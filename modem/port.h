// The port record: one per configured virtual COM or auxiliary port.
//
// The record is made of field groups, each declared for the module that owns
// it in a small header of its own, modem/<group>_fields.h, that includes
// nothing but standard headers (the driver bridge's core fields are here).
// `port` derives from the groups, so every field is reached directly by its
// name (p->rx_buf, p->sreg, p->cmd_len ...); port.h includes only the field
// headers, so a module that includes port.h depends on no other module. A
// group that comes next is one named member in its own field header
// (p->ppp.lcp_state) rather than another base.
//
// Records are allocated at start-up, zero-filled by port_name_init, and live
// until the process ends; the ring buffers inside are allocated when an
// application opens the port and freed when it is released. Every field is
// read and changed under win_mutex (the thread model of
// modem/program_state.h); the main thread shows a port's values through the
// race-free copies of modem/port_values.h.
#pragma once

#include "capi/capi_fields.h"
#include "capi/line_share_fields.h"
#include "modem/at_fields.h"
#include "modem/budget_fields.h"
#include "modem/bundle_fields.h"
#include "modem/call_fields.h"
#include "modem/config_fields.h"
#include "modem/ether_fields.h"
#include "modem/data_path_fields.h"
#include "modem/lzss_fields.h"
#include "modem/fax_fields.h"
#include "modem/sreg_fields.h"
#include "ppp/ppp_fields.h"

#include <cstdint>

// line_state: the low byte holds the modem-status lines as the application
// sees them (16550 layout); the higher bits are the ports' own.
enum : uint32_t {
    ls_cts = 0x10,
    ls_dsr = 0x20,
    ls_ri = 0x40,
    ls_dcd = 0x80,
    ls_lines = 0xF0,          // the four lines the driver shows
    ls_rx_waiting = 0x100,    // received data waits for the driver
    ls_rx_overflow = 0x200,   // the receive ring was full and lost bytes
    ls_tx_space = 0x2000,     // transmit space was freed
    ls_tx_empty = 0x4000,     // the transmit ring ran empty
};

// The driver bridge's core fields.
struct port_core_fields {
    uint32_t rx_size;   // receive ring size in bytes
    uint32_t tx_size;   // transmit ring size in bytes
    uint32_t rx_rd;     // next byte of the receive ring for the driver
    uint32_t rx_count;  // bytes waiting in the receive ring
    uint32_t tx_rd;     // oldest byte of the transmit ring the line has not confirmed
    uint32_t tx_count;  // bytes in the transmit ring, queued and in flight
    uint8_t *rx_buf;    // receive ring
    uint8_t *tx_buf;    // transmit ring
    uint32_t line_state; // ls_* bits
    uint8_t is_open;    // an application holds the port open
    uint32_t index;     // slot in the port table (0-7)
    uint8_t data_bits;  // data bits of received bytes (8: unchanged)
    char port_name[8];  // "COM%-2d" (one-based) or "AUX%-2d" (slot)
    uint8_t msr_sent;   // the modem-status byte last sent to the driver
    // The driver's handle of the port (from the open event). The driver's
    // record carries it in a pointer-wide field, so it is pointer-wide here.
    uintptr_t drv_port;
    uint32_t release_pending; // closed while a call or shared line still held it
};

struct port : port_core_fields,
              port_data_path_fields,
              port_config_fields,
              port_call_fields,
              port_bundle_fields,
              port_at_fields,
              port_sreg_fields,
              port_capi_fields,
              port_budget_fields,
              port_line_share_fields,
              port_ppp_fields,
              port_lzss_fields,
              port_fax_fields,
              port_ether_fields {
};
