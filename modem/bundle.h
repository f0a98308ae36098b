// Channel bundling on the ports: a main port's call that wants more
// channels dials them on free ports (taking the main port's settings for
// the time), a second call from the same caller joins the main port that
// has its first call, connected channels join the main port's ring
// (modem/bchannel.h), and a channel gives its settings back when its call
// ends. The add and drop decisions are modem/bundle_control.h's.
//
// Threads: under win_mutex.
#pragma once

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
// A second call (the CONNECT_IND in recv_msg) from the caller of a port's
// incoming call, to a called number of the same length and type: a free
// port takes it as an extra channel of that port and accepts it. True when
// taken.
bool bundle_join_second_channel(const std::string &caller, uint32_t plci, uint16_t msg_number);
// The call of a port ends: an extra channel gives its own settings back and
// leaves its bundle; a main port forgets its bundle.
void bundle_reset(port *p);
