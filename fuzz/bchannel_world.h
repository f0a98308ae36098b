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
// A frame of a DSL session as the driver holds it for event 18: its address,
// which is also the key of its answer (request 17); it lives until then.
uintptr_t hold_block(const uint8_t *data, size_t len);
// A block of a DATA_B3_IND as CAPI holds it: its handle (one not held now)
// and, in block, its address; it lives until its DATA_B3_RESP.
uint16_t hold_capi_block(const uint8_t *data, size_t len, uintptr_t &block);
// Answers a received block by its key (what the driver's request 17 does).
void answer_block(uintptr_t block);
// The port's line becomes a DSL line whose session runs on the adapter.
void make_dsl(port *p, uintptr_t adapter);
// The application on the port reads n bytes; an empty ring takes the held
// blocks.
void app_reads(port *p, uint32_t n);
// The end of the run on these ports: the application reads everything and
// the calls end, so that every block held is answered.
void drain(port *const *ports, unsigned count);
// The checks of a port after every step: its receive ring and held blocks
// within their bounds, no answer for a block that was not held.
void check_port(const port *p);
// Received blocks not yet answered.
size_t unanswered();
const seen &what_was_seen();
// Frees what the run left.
void finish();

} // namespace bchannel_world
