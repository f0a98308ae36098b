// The fax field group of the port record (modem/port.h): the +F parameter
// block, the station identifiers, the phase of a fax call and the states of
// the SFF writer (page data from the application toward the line) and the
// SFF reader (SFF from the line toward the application). Standard headers
// only, so that port.h includes no module.
#pragma once

#include <cstdint>

constexpr int fax_param_count = 43;  // the +F parameter block
constexpr int fax_id_size = 33;      // 32 characters and NUL
constexpr int fax_remote_id_size = 21; // 20 characters (the T.30 limit) and NUL

// Entries of the parameter block that the fax code itself reads.
enum : uint8_t {
    fax_p_aa = 0,     // +FAA
    fax_p_bor = 1,    // +FBOR, +FBO
    fax_p_et = 4,     // +FET
    fax_p_class = 9,  // +FCLASS
    fax_p_dcs = 10,   // +FDCS/+FCS/+FDIS/+FIS: VR BR WD LN DF EC BF ST
};

// The SFF writer: the line being assembled and the bit state.
struct sff_writer_state {
    uint8_t *buf;        // the line buffer; three bytes of record header come first
    uint32_t count;      // bytes in the current line
    uint8_t dle;         // the last byte from the application was DLE
    uint8_t zero_run;    // zero bits since the last one bit (saturates)
    uint8_t bit_acc;     // the byte being assembled
    uint8_t bit_count;   // its number of bits
    uint8_t eol_count;   // end-of-line codes seen in a row
};

// The SFF reader: where it stands in the SFF stream.
struct sff_reader_state {
    uint8_t state;       // 0 document header ... 7 skipped bytes, 8 white lines waiting for room, 9 the document header's bytes before its first page header
    uint32_t count;      // bytes left of the current item
    uint8_t offset_low;  // low byte of the first page header's offset
    uint8_t page_status; // '0' another page follows, '2' end of document, 0 none
};

// The fax fields of the port record.
struct port_fax_fields {
    uint8_t fax_phase;                  // 0 commands, 1 the application sends pages, 2 pages are received
    uint8_t fax_params[fax_param_count]; // cleared by every modem reset
    char fax_local_id[fax_id_size];     // +FLID
    char fax_local_id2[fax_id_size];    // +FLI
    char fax_poll_id[fax_id_size];      // +FPI, +FCIG
    char fax_remote_id[fax_remote_id_size]; // from the fax NCPI, or the calling number
    sff_writer_state sffw;
    sff_reader_state sffr;
    uint8_t fax_page_status;            // writer: 1 when the application ended the page
    uint8_t fax_dc2;                    // the application sent DC2 (ready to receive)
    uint16_t fax_pages;                 // pages received or begun in this call
    uint16_t fax_pages_sent;            // pages that the application ended
    uint32_t fax_pages_remote;          // page count of the CAPI side (0xFFFFFFFF: none)
    uint8_t fax_hangup_pending;         // clear the call when the queued data has gone
    uint8_t fax_doc_started;            // the SFF document header went out in this call
    uint8_t fax_doc_ended;              // the end-of-document record went out in this call
    uint8_t fax_incoming;               // the fax call was offered to us
    uint8_t fax_report_given;           // the closing responses were given
};
