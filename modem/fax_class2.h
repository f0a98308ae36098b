// Fax class 2 and 2.0: the +F commands with their parameter block, the fax
// responses, the phases of a fax call and the glue between the port's rings
// and the SFF codec (modem/sff_codec.h): page data that the application
// writes becomes SFF toward the line; SFF from the line becomes page data
// toward the application.
//
// Threads: everything under win_mutex (commands and page data on the driver
// thread, received SFF on the CAPI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include "modem/fax_fields.h"

struct port;

// A fax class (Class 2 or 2.0) is selected on the port.
bool fax_class_selected(const port *p);
// The port's call runs the CAPI fax protocol under a fax class.
bool fax_call(const port *p);
// +FAA is above 0 while a fax class is selected (an offered call is
// answered as fax).
bool fax_auto_answer(const port *p);
// Clears the port's fax state; both local station identifiers "Zorv FAX".
void fax_state_reset(port *p);
// The per-call fax fields (a new call).
void fax_call_reset(port *p);

// A +F command with the cursor behind "+": 1 the line goes on (OK follows
// at its end), 0 the command gave its own final response, -1 ERROR.
int fax_command(port *p, const char *&cursor);

// Sets the phase (0 commands, 1 sending, 2 receiving) and resets the writer
// or the reader.
void fax_set_phase(port *p, uint8_t phase);
// The BR code of a line rate (4800 1 ... 14400 5, else 0).
uint8_t fax_rate_code(uint32_t bits_per_second);
// The remote station id of the fax NCPI: `len` bytes at `text`, the first
// the text's length. Kept: at most 20 characters, printable ones but '"'.
void fax_store_remote_id(port *p, const uint8_t *text, size_t len);
// "\n+<name>: VR,BR,WD,LN,DF,EC,BF,ST\n\n", ST at least S82.
void fax_report_params(port *p, const char *name);
// The responses when a fax call's B3 connection is up (incoming: the
// receive phase starts); the calling number stands in for a missing remote
// station id.
void fax_connect_responses(port *p, bool incoming, const char *calling_number);
// +FDT: a page toward the line (0: its own responses).
int fax_transmit(port *p);
// +FDR: the next received page, or "+FHNG:0" without a call (1: OK follows).
int fax_receive(port *p);
// +FK, +FKS, +FET=2 and ATH during a fax call.
int fax_hangup(port *p);
// The closing responses of a fax call (once per call).
void fax_final_report(port *p);

// Page data the application writes in phase 1: the bytes taken.
uint32_t fax_send_data(port *p, const uint8_t *data, uint32_t length);
// The application's bytes in phase 2 (CAN, DC2, else AT input): all taken.
uint32_t fax_receive_keys(port *p, const uint8_t *data, uint32_t length);
// SFF from the line in phase 2: the bytes consumed (the rest waits).
uint32_t fax_receive_data(port *p, const uint8_t *data, uint32_t length);
// The receive ring ran empty toward the application: after a finished
// page the post-page responses follow (true when they were given).
bool fax_after_delivery(port *p);
// The port's fax line buffer (fax support on) and its release.
void fax_port_create(port *p);
void fax_port_destroy(port *p);
// printf into the port and into the log, control characters shown.
int port_printf(port *p, const char *format, ...);
