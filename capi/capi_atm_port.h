// A port's ATM settings and the ATM parts of its CAPI messages: what the
// senders, the dispatcher and the evaluation of an offered call ask of the
// ATM code (capi/capi_atm.h builds and reads the elements).
//
// The settings live in the port's "*S" registers and two string registers,
// so that AT*S, AT&S, the listings and the stored profiles carry them:
//   *S0, *S1  forward and backward peak cell rate (cells/s; backward 0: as forward)
//   *S2       AAL-1 subtype (255: none)
//   *S3       bits 0-7 AAL options (0-1 clock recovery, 2-3 error correction,
//             4 structured data transfer), bits 8-15 partially filled cells
//   *S4       bits 0-7 bearer class, bits 16-31 QoS word
//   *S5       transfer capability byte (bits 0-4 capability, bit 5
//             susceptible to clipping, bit 6 point-to-multipoint)
//   *S6       bits 0-15 VCI, bits 16-31 VPI of the connection identifier
//   *S8       connection identifier: bits 0-15 mode (0 none, 1, 2), bit 16
//             (mode 2), bits 17-18 flags (mode 1)
//   *S10      bits 0-15 ATM listen options (bit 0 on, bits 1-6 base mask),
//             bits 16-31 ATM listen service word
//   *S11-*S14 forward and backward sustainable or minimum cell rate,
//             forward and backward burst size
//   &S8       broadband high-layer bytes, &S9 broadband low-layer layer-3 bytes
// and S75 (bits 0-1 the layer-2 and layer-3 forms), S76 (1: the registers
// complete what an offered call leaves open).
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>

#include "capi/capi_atm.h"

struct port;
struct capi_b_override;
class capi_writer;

// ATM use: the controller offers broadband protocols (or -K2 assumes so).
bool capi_atm_on();

// The port's settings for the call it sets up or takes.
capi_atm_setup capi_atm_setup_of(const port *p);
// The port's ATM listen options (the low half of *S10).
uint8_t capi_atm_listen_options(const port *p);

// CONNECT_REQ: whether the call is an ATM call (ATM use on and S100 10-13).
bool capi_atm_outgoing(const port *p);
// An offered call taken by the port: its ATM flag and AAL type from the
// stored CONNECT_IND.
void capi_atm_offered(port *p);
// The CONNECT_REQ additional info of an ATM call with a connection
// identifier; false when the port has none (nothing written).
bool capi_atm_write_conn_id(capi_writer &w, const port *p);
// The LISTEN_REQ part: the listen mask over all ports (0 with ATM use off).
uint32_t capi_atm_listen_mask();
void capi_atm_write_listen_part(capi_writer &w, uint32_t mask);
// The B protocol of an accepted ATM call, from its ATM part and the
// registers; the port's window, block size and PPP mode follow it.
void capi_atm_eval_ind(port *p, capi_b_override &ov);
// CONNECT_ACTIVE_IND in recv_msg: the block size within the AAL maximum
// length it names.
void capi_atm_active_ind(port *p);
// CONNECT_RESP refusing a call: whether the call on this PLCI is an ATM
// call (a port's offered call, or the CONNECT_IND in recv_msg).
bool capi_atm_call_of_plci(uint32_t plci);
