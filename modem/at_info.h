// The parts of the modem command set that build texts or change many
// registers at once: service selection (ATB), the resets (ATZ, AT&F), the
// text after "CONNECT", the information pages (ATI, AT&V), the settings
// block of the log, the port status update and the status query text.
//
// Threads and locks: under win_mutex (commands on the driver or CAPI
// thread, the status update on the 55 ms tick); status_text is built on the
// main thread and only reads port values. No Win32 call is made here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

constexpr int service_set_count = 16;
constexpr int service_row_size = 14;

// The service sets: one row of 14 bytes per set (modem/at_info.cpp gives the
// meaning of the bytes). The CAPI maker defaults change some bytes.
extern uint8_t service_table[service_set_count][service_row_size];

// True when the set is accepted (it exists and is available); stores it in
// p->service and, with apply, copies its row into the S-registers.
bool mdm_set_service(port *p, uint32_t set, bool keep_lower, bool apply);

// Whether a service set is available on this port now.
bool service_available(const port *p, uint32_t set);

// The resets: mode 1 ATZ with a profile, 0 AT&F, 2 AT&F1 (as 0). Returns 0.
int mdm_reset(port *p, int mode, uint32_t profile);

// One port's modem state back to the defaults.
void port_modem_reset(port *p);

// The port's settings into the trace log.
void settings_log(port *p);

// The text that follows "CONNECT" (call_record false) or the protocol text
// of the call record (true).
std::string mdm_connect_text(port *p, bool call_record);

// ATI n and AT&V n: false for a page that answers ERROR.
bool mdm_info_page(port *p, uint32_t n);
bool mdm_profile_page(port *p, uint32_t n);

// Refreshes the status values and the budget text (every fourth port tick).
void port_status_update(port *p);

// The text of the status query, copied into buffer: at most size - 1
// characters and a terminator. Returns the bytes written including the
// terminator (0 without a port or with size 0).
size_t status_text(port *p, char *buffer, size_t size);

// "0"-"9", "A"-"D", "a"-"d", "#" and "*".
bool is_dial_char(char c);
// True when every character is a decimal digit (also for an empty text).
bool str_all_digits(const char *text);

// AT#X: S75 bit 12; the CONNECT delay (S12) and S78 for a DSL port, for the
// service sets 8 and 15, or their defaults.
void mdm_x_mode(port *p);
