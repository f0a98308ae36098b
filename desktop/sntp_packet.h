// The SNTP exchange as bytes and numbers: the client's request, the checks
// of a server's answer, the clock correction it gives, and the choice of a
// public time server by the country of the telephony location. No Windows
// call: the client (desktop/sntp.h) feeds it the clock and the bytes.
//
// NTP stamps are 64-bit fixed point: seconds since 1900-01-01 00:00 UTC in
// the high half, the fraction in units of 2^-32 s in the low half; on the
// wire both halves are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t sntp_packet_size = 48;
constexpr uint64_t sntp_1601_to_1900 = 94354848000000000ull; // 100-ns units

// The NTP stamp of a FILETIME count (100-ns units since 1601).
uint64_t sntp_stamp_from_file_time(uint64_t file_time);

// The request: 48 bytes, byte 0 0x23 (no leap warning, version 4, client),
// the stamp in the originate and the transmit field.
void sntp_request(uint8_t out[sntp_packet_size], uint64_t stamp);

enum class sntp_answer : uint8_t {
    ok,
    wrong_size,
    leap_alarm,   // leap indicator 3: the server is not synchronised
    wrong_version,
    wrong_mode,
    wrong_stratum, // outside 1..14
    wrong_precision,
    wrong_originate, // not the stamp of our request
    no_transmit,
    too_slow, // the round-trip delay was a second or more
};

// A short word for the log.
const char *sntp_answer_text(sntp_answer a);

// Checks an answer of `size` bytes to the request stamped `sent`, received
// at local stamp `now`; for ok, *offset_100ns is the correction to add to
// the clock, in 100-ns units (whole milliseconds).
sntp_answer sntp_read_answer(const uint8_t *data, size_t size, uint64_t sent, uint64_t now, int64_t *offset_100ns);

// The correction of an answer's stamps (T1 sent, T2 received by the server,
// T3 sent by the server, T4 received here), in 100-ns units: half the sum of
// the two differences, truncated to 1/1024 s and then to whole milliseconds.
int64_t sntp_offset(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);

// The public servers with their region masks: bits 28-31 groups (0x80000000
// anywhere, 0x40000000 Asia, 0x20000000 Canada and the United States,
// 0x10000000 Europe), bits 0-11 countries.
struct sntp_server {
    const char *name;
    uint32_t mask;
};
constexpr size_t sntp_server_count = 32;
extern const sntp_server sntp_server_table[sntp_server_count];

// The masks a country code (the telephony location's) wants and excludes;
// intl: every server.
void sntp_region(uint32_t country, bool intl, uint32_t *want, uint32_t *exclude);
// The number of servers the masks allow, and the r-th of them (r taken
// modulo that number); null when none.
size_t sntp_server_choices(uint32_t want, uint32_t exclude);
const char *sntp_server_pick(uint32_t want, uint32_t exclude, uint32_t r);
