// Channel bundling on the ports: a main port's call that wants more
// channels dials them on free ports (taking the main port's settings for
// the time), a second call from the same caller joins the main port that
// has its first call, connected channels join the main port's ring
// (modem/bchannel.h), and a channel gives its settings back when its call
// ends. The add and drop decisions are modem/bundle_control.h's.
//
// Threads: under win_mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

// The first port without a call that is auxiliary, else the first without a
// call; null when none is free.
port *port_find_free();

// A dial with more than one channel: the channels the main port wants.
void bundle_call_start(port *main, uint32_t channels);
// A connected port's bundle accounting (from port_connected): a main port
// counts itself, an extra channel joins its main port's ring.
void bundle_connected(port *p);
// One port-timer tick of a connected main port: the decision and, once
// nothing is in flight and the bundle settled for 18 ticks, the change.
void bundle_port_tick(port *main, uint32_t ticks);
// One port-timer tick of an extra channel or an auxiliary port: its time and
// charge limits (S61, S63 for an extra channel).
void bundle_channel_tick(port *p);
// The port of an extra channel of a bundle.
bool bundle_extra_channel(const port *p);
// A further call (the CONNECT_IND msg) from the caller of a port's incoming
// call, to a called number of the same length and type, is a channel of
// that connection: its main port (null when none). The last S49 digits and,
// with S10 bit 5, the marks 'R' and '?' do not count.
port *bundle_find_channel_main(const std::string &caller, const uint8_t *msg, size_t len);
// A free port becomes the new channel of the main port, with its settings
// (null when none is free or the main port has its S79 channels).
port *bundle_take_second_channel(port *main, uint32_t plci);
// The main port answered: its channels still offered are accepted too, and
// those offered later are accepted at once.
void bundle_accept_offered(port *main);
// The port's offered call waits for its answer.
bool bundle_waits_for_answer(const port *main);
// A 2-byte control block arrived on an extra channel, its first byte op:
// 2 is the peer's request to drop a channel (this one is cleared).
void bundle_control_block(port *c, uint8_t op);
// The call of a port ends: an extra channel gives its own settings back and
// leaves its bundle; a main port forgets its bundle.
void bundle_reset(port *p);
// The call of an extra channel has ended (before its reset): what its line
// had not confirmed goes again on the channels left, and the outgoing call
// it served wants a channel more, which it dials again when its throughput
// asks for one and S68 leaves an attempt.
void bundle_channel_ended(port *channel);
