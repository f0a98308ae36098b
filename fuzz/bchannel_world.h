// The world around the B-channel receive path in the native fuzz build
// (bchannel_world.cpp): a main port and up to two extra channels of its
// bundle in the port table, with open receive rings. The data path, the
// bundle's control blocks, the in-band identification and the channel
// compression are the program's own; CAPI, the driver, call control and
// the PPP path are stand-ins that record what reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

namespace bchannel_world {

// What the stand-ins saw.
struct seen {
    // DATA_B3_RESP (or a DSL line's block answer) for a handle the port
    // never held, or for one answered before.
    bool bad_answer;
    uint32_t answers;
    std::string sent_lines; // the blocks the ports sent (the identification)
    uint32_t sends;
    uint32_t cleared;       // channels whose call was asked to end
};

// The ports from the setting bytes: channels 0-2, the main port's call
// incoming or not, AT&K, the compression switches, the raw service, the
// bundle started with the call, the receive ring's size, S88, the
// registered block length and count.
void reset(const uint8_t *settings, size_t len);
// The main port and the channel with this number (0 the main port).
port *main_port();
port *channel(unsigned k);
unsigned channels();

// A received block handed over as CAPI does: the data live until they are
// answered (and are freed then, so that a late read is seen).
void receive(port *c, const uint8_t *data, size_t len);
// Received blocks not yet answered.
size_t unanswered();
const seen &what_was_seen();
// Frees what the run left.
void finish();

} // namespace bchannel_world
