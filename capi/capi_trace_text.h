// The texts of the CAPI trace: message names, the one-line form of a
// message, the hex dumps of messages and B-channel data, and the masking of
// PAP passwords in dumped B-channel data.
//
// Pure code: no Win32 call; builds natively (fuzzing). Every function reads
// only the bytes it is given.
//
// Threads: none; everything here is a function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "CONNECT_REQ", "DATA_B3_IND", "?=42_REQ", "ALERT_?=7" ...
std::string capi_message_name(uint8_t command, uint8_t subcommand);

// Byte position of the info word (confirmations) or reason word
// (DISCONNECT_IND, DISCONNECT_B3_IND), or -1.
int capi_info_position(uint8_t command, uint8_t subcommand);

// The trace line of a message (with its line end) or an empty text when it
// is not traced: DATA_B3 messages without a non-zero info appear only with
// include_data. sent: '>' else '<'.
std::string capi_trace_line(bool sent, const uint8_t *msg, size_t size, bool include_data);

// The message dump: 28 bytes a line, "\n   " before each line but the
// first ("   " before it), a blank after every fourth byte, a line end.
std::string capi_dump_text(const uint8_t *msg, size_t size);

// 16 bytes a line: prefix (first on the first line, next on the others),
// hex bytes separated by blanks and '-' between the eighth and ninth, padding,
// then the characters ('.' below 32).
std::string hex_dump_text(const uint8_t *data, size_t size, const char *first, const char *next);

// A copy of B-channel data in which the password of every PAP
// Authenticate-Request is replaced by '*' (plain or async-HDLC framed
// frames, with or without address and control bytes). Data with a 0x7E byte
// is masked as both: synchronous HDLC escapes nothing, so the byte may be
// part of a request.
std::vector<uint8_t> pap_masked(const uint8_t *data, size_t size);
// The same for bytes whose framing is undone already (a decoded packet,
// which may hold a PAP request, as an LCP Protocol-Reject does): 0x7D and
// 0x7E are plain bytes there.
std::vector<uint8_t> pap_masked_unframed(const uint8_t *data, size_t size);
