// The call control's entries that the modem commands use: starting a dialled
// call, the end of a call with its result code, DCD, the disconnect reason
// texts and the call values that the AT pages show.
//
// A dialled call goes out over CAPI (CONNECT_REQ); without a registered CAPI
// application the attempt ends at once through port_disconnected, which
// answers NO CARRIER (or NO DIALTONE for a DSL port, which finds no network
// card).
//
// Threads: under win_mutex (driver thread, CAPI thread, ticks).
#pragma once

#include <cstdint>

struct port;

// The dial command: 0 blocked, 1 started (or ended at once), 2 waiting for
// the dial-warning answer.
int call_screen(port *p, uint32_t channels);
// Starts the dialled call with its channels (the screening passed): false
// when it could not start, which has ended the attempt through
// port_disconnected.
bool dial_start(port *p, uint32_t channels);
// Dials the port's first number over CAPI (also for an extra channel of a
// bundle): false when CAPI cannot take the call.
bool call_dial_line(port *p);
// Starts the port's connect timer from S7 (seconds into 18.2 Hz ticks).
void connect_timer_start(port *p);
// The call has ended: the call record, DCD, the result code (NO CARRIER,
// BUSY, NO ANSWER or NO DIALTONE by the cause), command mode again.
void port_disconnected(port *p);
// Called by port_disconnected for the call of a main port before its call
// values are cleared (the desktop's report); null: nothing.
extern void (*call_end_hook)(port *p);
// A call that ended as calls usually end (hung up, cleared normally, busy,
// no answer, a timer or budget, the port closed ...): both its CAPI reason
// and its disconnect cause are ordinary ones. Any other end opens the
// automatic report.
bool call_end_ordinary(uint16_t capi_reason, uint8_t cause);
// DCD of the application's modem status, sent to the driver.
void dcd_on(port *p);
void dcd_off(port *p);
// RI dropped in the application's modem status, sent to the driver.
void ri_off(port *p);
// The text of the port's disconnect cause ("unknown" for 38 and above).
const char *disc_reason_text(const port *p);
const char *disc_reason_text(uint32_t cause);

// The call values the AT pages and results read.
bool call_clearing(const port *p);       // a disconnect runs
uint16_t call_capi_reason(const port *p); // CAPI reason of the last disconnect
uint32_t call_charge_units(const port *p); // charge units of the call
bool call_dialwarn_pending(const port *p); // a dial-warning question is open
bool call_refused_by_ppp(port *p);      // PPP/PPPoE marked the call refused (mark cleared)
uint32_t call_online_ticks(const port *p); // connected ticks of the (last) call
bool call_is_pppoe(const port *p);      // the call runs over a DSL adapter (PPPoE or PPPoA)

// The counters of the last call (ATI2, the status text).
struct call_counters {
    uint64_t bytes_sent, bytes_rcvd;
    uint32_t blocks_sent, blocks_rcvd;
    uint32_t biggest_sent, biggest_rcvd;
};
call_counters call_counters_of(const port *p);
