// The CAPI field group of the port record (a base of `port`, modem/port.h):
// the port's CAPI call identities, its CAPI call state apart from the call
// control's, the reasons CAPI reported and what the last CONNECT_REQ or
// CONNECT_RESP carried.
//
// Threads: changed under win_mutex (CAPI thread, driver thread, ticks); the
// main thread reads values for display without it.
#pragma once

#include <cstdint>

constexpr unsigned capi_stored_ind_max = 360;

struct port_capi_fields {
    uint32_t plci;          // the call's PLCI (controller in the low byte)
    uint32_t ncci;          // the B3 connection's NCCI
    uint32_t plci_held;     // the PLCI of the call on hold
    uint8_t ncci_valid;     // ncci names a B3 connection
    uint8_t incoming;       // the call came in
    uint8_t held;           // a call of this port is on hold
    uint8_t clearing;       // a disconnect runs
    uint8_t atm;            // the call is an ATM call
    uint16_t ind_msgnum;    // message number of the stored CONNECT_IND
    uint16_t capi_reason;   // reason of the DISCONNECT_IND
    uint16_t capi_reason_b3; // reason of the DISCONNECT_B3_IND (the first one)
    uint32_t charge_infos;  // charge INFO_INDs of the call
    uint32_t charge_value;  // the charge display value
    uint16_t v42bis_words;  // code words the V.42 bis confirmation reported
    uint8_t rang;           // the far end rings (ALERTING seen)
    // The call's state as the monitor windows show it: 0 idle, 1 calling
    // out, 2 coming in or ringing at the far end, 3 D channel connected, 4
    // connected (PPP: logged in), 5 clearing the B3 connection, 6 clearing,
    // 7-9 PPP negotiating LCP, authenticating, negotiating IPCP; 3 also
    // while PPP echoes go unanswered.
    uint8_t online_state;
    // The data path's values of the call: blocks in flight, block size, kind.
    uint32_t win_size;
    uint32_t block_max;
    uint32_t data_kind;
    // What the last CONNECT_REQ or CONNECT_RESP carried (the CONNECT text).
    uint8_t sent_b1, sent_b2, sent_b3;
    uint32_t sent_b1_rate;
    uint8_t sent_v42bis;    // its B2 went in the form with V.42 bis (8 for X.75, 10 for V.120)
    uint8_t sent_cip;       // the service value (CIP) the CONNECT_REQ carried
    char own_number[32];    // the MSN the call went out with (incoming: the MSN slot's text)
    // The offered or taken incoming call: the caller text, the called
    // number's digits, the MSN slot that took it ('0'-'9'), its own CIP and
    // the CIP value that CAPI delivered with it (before the mapping to the
    // own one; ATI2 shows it as the additional service value).
    char remote_text[64];
    char called_text[32];
    char msn_char;
    uint8_t call_cip;
    uint16_t call_cip_capi;
    // The call record: open for the call, with the call's start (DOS date-time).
    uint8_t call_record_open;
    uint32_t call_start_dos;
    // The stored CONNECT_IND (its length in the first word).
    uint8_t connect_ind[capi_stored_ind_max];
    // The callers the port takes: numbers separated by non-digits (empty:
    // every caller).
    char callerid_accept[128];
    // In-band identification: the first data block of the call is still to
    // come; the channel compression agreed on, plus 1 (0: none yet).
    uint8_t rx_first_block;
    uint8_t comp_state;
    uint8_t comp_flags;
    uint8_t conf_skip;      // confirmations of blocks sent outside the window
    char inband_line[96];   // the identification line while it is in flight
    // The offered ATM call: its AAL type (255: none) and the PPP mode its
    // low-layer information asks for (0: none).
    uint8_t atm_aal;
    uint8_t atm_ppp_mode;
    // RINGING of an outgoing call the far end alerts: ticks to the next one.
    int32_t ringing_timer;
};
