// The call field group of the port record (modem/port.h). Standard headers
// only, so that port.h includes no module.
#pragma once

#include <cstdint>

// The call fields of the port record.
struct port_call_fields {
    uint8_t call_active;  // a call or attempt belongs to the port
    uint32_t call_state;  // 0 no call or data phase; 3 incoming offered; 4, 5, 10, 11, 14, 15 set-up phases
    uint8_t connected;    // the B3 connection is up
    uint8_t command_mode; // the application's data goes to the AT interpreter
    uint8_t disc_cause;   // disconnect cause of the call (0: none yet)
    uint8_t dial_warned;  // the dial screening warned about the dialled number (read without the lock)
    uint8_t dialwarn_pending;   // the dial waits for the answer to the dial-warning question
    uint32_t dialwarn_channels; // the channels of the waiting dial
    uint32_t dialwarn_token;    // the token of the open question (0: none)
    int32_t held_call;    // the held call (-1: none)
    int32_t idle_timer, idle_rx_timer, idle_tx_timer; // inactivity timers in 55 ms ticks
    uint8_t connect_given;      // the CONNECT result was given for this call
    int32_t connect_timer;      // ticks left for the call to come up (S7; 0: off)
    int32_t ring_timer;         // ticks to the next RING of an offered call; after ATA the ATA hold-off
    uint32_t online_ticks;      // ticks the call has been connected
    int32_t b3_timer, d_timer;  // ticks left for DISCONNECT_B3_IND and DISCONNECT_IND
    int32_t b3_retry_timer;     // -JP: ticks before CONNECT_B3_REQ goes out in state 14
    uint32_t clear_retries;     // repeats of the clearing requests left
    uint32_t charge_units;      // charge units of the call
    uint32_t last_out_charge;   // charge units of the last outgoing call that ended (the last-call page)
    uint64_t tx_bytes, rx_bytes; // bytes of the call
    uint32_t tx_blocks, rx_blocks;
    uint32_t tx_biggest, rx_biggest;
    uint16_t rx_held_msgs[8];   // message numbers of the held-back indications
};
