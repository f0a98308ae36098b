// Check values of the PPP and IP data path: the Internet one's-complement
// checksum of IP, ICMP, UDP and TCP (RFC 1071, incremental update of
// RFC 1624) and the 16-bit frame check sequence of PPP in HDLC-like framing
// (RFC 1662).
//
// Free functions over byte buffers; the only state is the FCS-16 table,
// filled once by an early initialiser and never changed afterwards. No
// Win32 calls: the module also builds as plain C++ on other hosts.
//
// Every multi-byte value read from or written to a packet is big-endian
// (network order); a checksum field is two bytes, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

// --- FCS-16 ---------------------------------------------------------------

// Lookup table of the FCS-16, reflected generator 0x8408.
extern uint16_t fcs16_table[256];

// Fills fcs16_table. Runs as an early initialiser before any ordinary
// constructor; calling it again rebuilds the same table.
void fcs16_table_init();

// Start value of the accumulator, and what it holds after a frame followed by
// its correctly appended FCS (the complement of that is 0x0F47).
constexpr uint16_t fcs16_start = 0xFFFF;
constexpr uint16_t fcs16_good_residue = 0xF0B8;

// Runs the accumulator over length bytes. A sender appends the complement of
// the accumulator (started at fcs16_start), low byte first.
uint16_t fcs16_update(uint16_t fcs, const uint8_t *data, size_t length);

// The same accumulator bit by bit, without the table: the table is built
// from it, and it is the plain form the table-driven one is checked and
// measured against.
uint16_t fcs16_update_bitwise(uint16_t fcs, const uint8_t *data, size_t length);

// True when the frame, its two FCS bytes included, leaves the good residue.
bool fcs16_check(const uint8_t *frame, size_t length);

// --- Internet checksum ----------------------------------------------------

// One's complement of the one's-complement sum of the buffer read as
// big-endian 16-bit words; an odd last byte is the high byte of a word whose
// low byte is zero. 0xFFFF for an empty buffer; 0 over a header whose
// checksum field is right, which is how received headers are verified.
uint16_t inet_checksum(const uint8_t *data, size_t length);

// Zeroes the two bytes at field (inside the buffer), computes inet_checksum
// over the buffer and writes it big-endian into field.
void inet_checksum_store(uint8_t *data, size_t length, uint8_t *field);

// TCP or UDP checksum with the pseudo-header: source and destination address
// and protocol of the IPv4 header at ip_header, the transport length, and
// transport_length bytes from the end of the IP header (four times its
// header-length nibble). available is the number of bytes from ip_header to
// the end of the frame. Returns the checksum (0 over a segment whose checksum
// is right), or -1, reading nothing beyond the IP header, when fewer than 20
// bytes are available, the header-length nibble is below 5, or the header and
// transport_length bytes do not fit in available (or transport_length does
// not fit the pseudo-header's 16 bits).
int inet_checksum_pseudo(const uint8_t *ip_header, size_t available, size_t transport_length);

// Zeroes field, computes inet_checksum_pseudo and writes it big-endian into
// field; returns the value. field must lie inside the transport bytes; when
// it does not, or inet_checksum_pseudo refuses the packet, nothing is written
// and the result is -1.
int inet_checksum_pseudo_store(uint8_t *ip_header, size_t available, size_t transport_length,
                               uint8_t *field);

// Writes new_value into the big-endian word at word and corrects the checksum
// at checksum_field, which lies an even number of bytes away from it:
// HC' = ~(~HC + ~m + m') (RFC 1624, equation 3).
void inet_checksum_replace_word(uint8_t *word, uint16_t new_value, uint8_t *checksum_field);

// Writes a 16-bit value into a big-endian field at any byte distance from the
// checksum field, keeping the checksum right. packet and length are the bytes
// the checksum covers, its words starting at packet (for TCP and UDP the
// segment: the pseudo-header does not shift them). At an odd distance the
// field straddles two checksum words, made up with the byte before and the
// byte after it; a byte after that lies past the end of an odd-length packet
// is the zero pad of the sum and is neither read nor written.
// Returns false and changes nothing when the field or the checksum field is
// not wholly inside the packet or the checksum field lies at an odd offset
// in it.
bool inet_checksum_replace16(uint8_t *packet, size_t length, uint8_t *field, uint16_t new_value,
                             uint8_t *checksum_field);
