// SFF, the structured fax file format of CAPI fax calls, in both directions:
// the writer turns a fax application's page data (modified Huffman lines,
// least significant bit first, DLE framed) into SFF line records for the
// line; the reader turns the SFF that arrives into page data toward the
// application (in its bit order, DLE doubled, DLE ETX at each page end).
//
// Pure code: the rings on either side are reached through the small sink
// interfaces below, so the codec builds natively (tests, fuzzing) and
// never writes past what a sink reports as free.
//
// Threads: the caller's (the fax module calls it under win_mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include "modem/fax_fields.h"

constexpr uint32_t sff_line_buf_size = 6144;   // writer line buffer (3 header bytes first)
constexpr uint32_t sff_line_max = sff_line_buf_size - 4; // a longer line is cut
constexpr uint32_t sff_doc_header_size = 20;
constexpr uint32_t sff_page_header_size = 18;
constexpr uint32_t sff_page_gap_size = 45;     // sent before every further page

// The document header (page count and offsets 0: the line is a stream).
void sff_doc_header(uint8_t out[sff_doc_header_size]);
// A page header: vertical resolution (0 normal, 1 fine) and line length.
void sff_page_header(uint8_t out[sff_page_header_size], uint8_t vr, uint16_t line_length);
// The block before every page after the first: a 40-byte line record and
// two one-byte lines.
extern const uint8_t sff_page_gap[sff_page_gap_size];
// Pixels of a line by the width code WD: 1728, 2048, 2432, else 0.
uint16_t sff_line_length(uint8_t wd);
// The byte with its bit order reversed.
uint8_t sff_reverse(uint8_t b);

// ---------------------------------------------------------------- writer

// The transmit side: records go here.
struct sff_line_sink {
    virtual uint32_t room() = 0;   // bytes free now
    virtual uint32_t size() = 0;   // bytes the ring holds at most
    virtual void put(const uint8_t *data, uint32_t len) = 0;
    virtual void overflow() = 0;   // a line was cut at the buffer's end
protected:
    ~sff_line_sink() = default;
};

// How a page of the application ended (DLE and the byte after it).
enum sff_page_end : uint8_t {
    sff_end_none = 0,
    sff_end_etx,   // DLE ETX
    sff_end_mps,   // DLE ',' (Class 2.0: another page follows)
    sff_end_eom,   // DLE ';' (Class 2.0: end of message)
    sff_end_eop,   // DLE '.' (Class 2.0: end of the document)
};

// Clears the bit state and the line (the buffer stays).
void sff_writer_reset(sff_writer_state &w);
// Takes page data: returns the bytes consumed. It stops when the sink lacks
// room for what the current line may need, and right after a page end,
// which it reports in `end` after flushing the line (DLE ETX always, the
// Class 2.0 ends with class20). A DLE DLE pair is one data byte 0x10; any
// other byte after DLE is dropped.
uint32_t sff_write(sff_writer_state &w, const uint8_t *data, uint32_t len, bool class20, sff_line_sink &out,
                   sff_page_end &end);
// Sends the current line as a record when it holds bytes.
void sff_flush(sff_writer_state &w, sff_line_sink &out);

// ---------------------------------------------------------------- reader

// The receive side toward the application.
struct sff_page_sink {
    virtual uint32_t room() = 0;   // characters free now
    virtual uint32_t size() = 0;   // characters the ring holds at most
    virtual void put(uint8_t b) = 0;
    // The end of a page: six ends of line have gone as page data; this
    // writes CR LF, DLE, ETX.
    virtual void page_end() = 0;
protected:
    ~sff_page_sink() = default;
};

// Back to the start of a document (count 20).
void sff_reader_reset(sff_reader_state &r);
// Reads SFF: returns the bytes consumed. A byte that lacks room in the sink
// waits (is not consumed); a page boundary ends the call after its byte.
// With reverse, every page data byte is bit-reversed toward the application.
uint32_t sff_read(sff_reader_state &r, const uint8_t *data, uint32_t len, bool reverse, sff_page_sink &out);
