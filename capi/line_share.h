// Line sharing: several ports on one ISDN connection. One port places the
// call (&X1 with no partner: the owner), others whose S23 holds the same
// line number attach to it without a CAPI message; each port opens its own
// B3 connection on the shared PLCI with an NCPI address block of its numbers
// (capi/line_share_block.h), so that the peer tells the ports apart. The
// seven CAPI events that differ on a shared line come here from the
// dispatcher; for adapters of card-maker code 7 the ports' identities (&S3)
// are announced with MANUFACTURER_REQ.
//
// Threads: under win_mutex.
#pragma once

#include <cstddef>
#include <cstdint>

struct port;

// The port's line-share key (0 none, 1 owner, 2 attached).
int linkshare_role(const port *p);
// The port was attached with role 2 (&X2): it stays on its line, and its
// call goes on, when its application closes it; the end of the call or of
// the line releases it.
bool linkshare_kept(const port *p);
// True when any port has a line-share key.
bool linkshare_any();
// The controller allows line sharing: its B3 protocols include ISO 8208,
// whose connections carry several B3 connections on one PLCI.
bool linkshare_allowed();

// Attaches the port with the key: 1 when attached (a partner's line is up)
// or already on a line, 0 when the port became the owner and placed the
// call (the result follows with CONNECT_ACTIVE_IND or the failure), -1 when
// CAPI could not take the call.
int linkshare_pair(port *p, int key);
// Another port with a key, its line up and the same S23; null when none.
port *linkshare_find(const port *p);
// Takes the port off its line: 0 when the shared connection is being cleared
// (the result follows), 1 otherwise. While the port's B3 connection runs the
// release waits for its end.
int linkshare_release(port *p, bool may_clear);
// The port's B3 connection on its line is over (its DISCONNECT_B3_IND came,
// or its clearing was given up): the port's call ends and a port closed
// meanwhile is released; the line and its PLCI stay.
void linkshare_b3_ended(port *p);
// Copies the port's line_up to every port of its line; ports whose line is
// up send what they hold.
void linkshare_propagate(port *p);

// The seven events that a port with a key hands here: DISCONNECT_IND 0x12,
// DISCONNECT_B3_IND 0x212, CONNECT_CONF 0x09, CONNECT_ACTIVE_IND 0x0E,
// CONNECT_B3_CONF 0x209, CONNECT_B3_IND 0x20A, CONNECT_B3_ACTIVE_IND 0x20E.
bool linkshare_is_event(uint32_t key);
// The shared-line reaction to the message in recv_msg.
void linkshare_on_event(port *p, uint32_t key);

// The NCPI number block of the port's CONNECT_B3_REQ: its bytes (length
// byte included) in out (linkshare_block_max), 0 when it cannot be built.
size_t linkshare_dial_number(const port *p, uint8_t *out);
// Dials on the shared line: the port's B3 connection with its number block.
// False when the line is not up or the number does not fit the block (more
// than 15 digits): nothing was sent.
bool linkshare_dial(port *p);
// Answers the B3 connection offered to the port (reject 0 accepts).
void linkshare_answer(port *p, uint32_t reject);

// Announces the port's identity (and those of the other ports of its line)
// to an adapter of card-maker code 7.
void linkshare_send_info(port *p);
