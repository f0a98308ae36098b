// Result codes and the modem's output toward the application.
//
// mdmres is the only writer of result texts ("OK", "CONNECT", "NO CARRIER"
// ...); mdm_putc and mdm_printf put the modem's own text into the port's
// receive ring, a line feed becoming CR LF.
//
// Threads and locks: under win_mutex, on the driver thread, the CAPI thread
// and the 55 ms tick. No Win32 call is made here.
#pragma once

#include <cstdarg>
#include <cstdint>

struct port;

enum : int {
    res_ok = 0,
    res_connect = 1,
    res_ring = 2,
    res_no_carrier = 3,
    res_error = 4,
    res_no_dialtone = 6,
    res_busy = 7,
    res_no_answer = 8,
    res_ringing = 11,
};

// Details of "ERROR" (the first suffix under S9 bit 5).
enum : int {
    res_detail_b2 = 1,
    res_detail_b3 = 2,
    res_detail_cause = 3,
    res_detail_listen = 4,
    res_detail_time_budget = 10,
    res_detail_volume_budget = 11,
};

// The text of result code 0-11, or nullptr for a code without text.
const char *result_code_text(int code);

// The result code that NO CARRIER becomes for a CAPI cause (3, 6, 7 or 8).
int result_code_for_cause(uint16_t cause);

// Emits result `code` with an optional detail and CAPI cause.
void mdmres(port *p, int code, int detail = 0, uint16_t cause = 0);

// One character toward the application through the receive ring's writer;
// a line feed (10) goes as 13, 10.
void mdm_putc(port *p, char c);

// Formats with the program's printf engine into mdm_putc; returns the
// characters formatted (0 and nothing written while the port has no receive
// ring). When the ring is full afterwards, its last 39 characters are
// replaced by "\r\n\r\nrx-buffer too small, output lost\r\n".
int mdm_printf(port *p, const char *format, ...);
int mdm_vprintf(port *p, const char *format, va_list args);

// While it lives, the port's output only goes into the receive ring; the
// ring is handed to the driver once at its end (one driver request for a
// whole text instead of one per character). Output for a remote caller and
// nested batches pass through unchanged.
class mdm_output_batch {
public:
    explicit mdm_output_batch(port *p);
    ~mdm_output_batch();
    mdm_output_batch(const mdm_output_batch &) = delete;
    mdm_output_batch &operator=(const mdm_output_batch &) = delete;

private:
    port *p_;
};

// A channel lent to another port's bundle: its output is suppressed.
bool port_is_lent_channel(const port *p);

// Raw bytes toward the application (echo, erase sequences): no line-feed
// translation.
void mdm_put_raw(port *p, const char *text, int len);
