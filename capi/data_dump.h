// Line data in the trace log: the hex dumps of B-channel and DSL frames with
// their secrets masked (modem/trace_secrets.h), and long texts cut into
// pieces of whole lines.
//
// Threads: any; the log carries its own locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Trace flag bits that select dumps.
enum : uint32_t {
    trace_flag_b3_msgs = 0x8,    // DATA_B3 messages without an error
    trace_flag_listen = 0x100,   // listen diagnostics
    trace_flag_txd = 0x200,      // data of every DATA_B3_REQ (and of every DSL frame sent)
    trace_flag_rxd = 0x400,      // data of every DATA_B3_IND (and of every DSL frame received)
};

// A text into the CAPI trace channel, in pieces of whole lines (the log cuts
// a text at 1023 characters).
void trace_write_text(const std::string &text);
// B-channel data: "%u txd" (direction 1) or "%u rxd" (2), then the hex dump.
// Each block of a port and direction is dumped once, in the order of the line.
void tdump(uint32_t port_index, int direction, const uint8_t *data, size_t length);
// The dumps of a received block: "D CHANNEL:" and its bytes (d_channel), and
// the rxd dump when the trace flags ask for it.
void rx_dumps(uint32_t port_index, bool d_channel, const uint8_t *data, size_t length);
// The hex dump into the log; hex_dump_indented with four blanks.
void hex_dump(const char *text, const uint8_t *data, size_t length, const char *first, const char *next);
void hex_dump_indented(const uint8_t *data, size_t length);
