// CAPI 2.0 message codec: the message layout, a bounded writer that builds a
// message into a buffer of fixed size, and a bounded reader over a received
// message. Every read is checked against the bytes present: a structure
// whose length byte claims more than the message holds, or a field beyond
// the end, marks the reader bad and yields zeros or an empty span, never a
// read past the message. The writer never writes past its buffer: a message
// that does not fit marks it failed, and the sender does not send it.
//
// Pure code: no Win32 call; builds natively (fuzzing) as well as for both
// Windows targets.
//
// Threads: none of its own; a writer or reader belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Command bytes.
enum : uint8_t {
    capi_alert = 0x01,
    capi_connect = 0x02,
    capi_connect_active = 0x03,
    capi_disconnect = 0x04,
    capi_listen = 0x05,
    capi_info = 0x08,
    capi_select_b_protocol = 0x41,
    capi_facility = 0x80,
    capi_connect_b3 = 0x82,
    capi_connect_b3_active = 0x83,
    capi_disconnect_b3 = 0x84,
    capi_data_b3 = 0x86,
    capi_reset_b3 = 0x87,
    capi_connect_b3_t90_active = 0x88,
    capi_manufacturer = 0xFF,
};

// Subcommand bytes.
enum : uint8_t {
    capi_req = 0x80,
    capi_conf = 0x81,
    capi_ind = 0x82,
    capi_resp = 0x83,
};

// The dispatch key: command * 4 + (subcommand & 0x7F).
constexpr uint32_t capi_key(uint8_t command, uint8_t subcommand)
{
    return uint32_t(command) * 4 + (subcommand & 0x7Fu);
}

// Send and receive buffers hold this many bytes.
constexpr size_t capi_msg_max = 360;
constexpr size_t capi_header_size = 12;

#pragma pack(push, 1)
// The message header (little-endian on the wire and in memory).
struct capi_msg_header {
    uint16_t length;     // the whole message, header included
    uint16_t appl_id;
    uint8_t command;
    uint8_t subcommand;
    uint16_t msg_number;
    uint32_t address;    // controller, PLCI or NCCI
};

// DATA_B3_REQ and DATA_B3_IND. The 32-bit Data field cannot hold an x86-64
// address: there the message grows by Data64, Data stays 0 and the length
// word says 30.
struct capi_data_b3_msg {
    capi_msg_header header;
    uint32_t data;
    uint16_t data_length;
    uint16_t data_handle;
    uint16_t flags;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint64_t data64;
#endif
};

// CAPI_GET_PROFILE's 64 bytes.
struct capi_profile_raw {
    uint16_t controllers;
    uint16_t b_channels;
    uint32_t global_options;
    uint32_t b1_protocols;
    uint32_t b2_protocols;
    uint32_t b3_protocols;
    uint8_t reserved[24];
    uint8_t maker_specific[20];
};
#pragma pack(pop)

static_assert(sizeof(capi_msg_header) == 12);
static_assert(offsetof(capi_msg_header, command) == 4);
static_assert(offsetof(capi_msg_header, msg_number) == 6);
static_assert(offsetof(capi_msg_header, address) == 8);
static_assert(offsetof(capi_data_b3_msg, data) == 12);
static_assert(offsetof(capi_data_b3_msg, data_length) == 16);
static_assert(offsetof(capi_data_b3_msg, data_handle) == 18);
static_assert(offsetof(capi_data_b3_msg, flags) == 20);
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(capi_data_b3_msg, data64) == 22);
static_assert(sizeof(capi_data_b3_msg) == 30);
#else
static_assert(sizeof(capi_data_b3_msg) == 22);
#endif
static_assert(sizeof(capi_profile_raw) == 64);
constexpr size_t capi_data_b3_size = sizeof(capi_data_b3_msg);

// Little-endian access to a buffer the caller has checked.
inline uint16_t capi_get16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t capi_get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void capi_put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void capi_put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A run of bytes inside a message (a structure's content).
struct capi_span {
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint8_t at(size_t i) const { return i < size ? data[i] : 0; }
};

// Builds one message or structure into buf[0, capacity).
class capi_writer {
public:
    capi_writer(uint8_t *buf, size_t capacity) : buf_(buf), cap_(capacity) {}

    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const void *data, size_t n);
    // A structure: its length byte and content (an empty one is the byte 0).
    // Contents above 254 bytes would need the long form: the writer fails.
    void structure(const void *data, size_t n);
    void empty() { u8(0); }
    // A structure whose content follows: open writes its length byte,
    // close sets it from the bytes written since.
    size_t open();
    void close(size_t at);

    // The message header with length 0 and application id 0; finish sets
    // the length. finish is false (and the message must not be sent) when
    // anything did not fit.
    void header(uint8_t command, uint8_t subcommand, uint16_t msg_number, uint32_t address);
    bool finish();

    bool ok() const { return !failed_; }
    size_t size() const { return pos_; }
    uint8_t *data() const { return buf_; }

private:
    uint8_t *buf_;
    size_t cap_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Reads fields of a message in order; see the file comment for bad input.
class capi_reader {
public:
    capi_reader(const uint8_t *data, size_t size, size_t start = 0)
        : data_(data), size_(size), pos_(start > size ? size : start), bad_(start > size) {}

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // A structure's content (a length byte 0xFF is the long form with a
    // 16-bit length). A length beyond the message gives an empty span and
    // marks the reader bad.
    capi_span structure();
    void skip_structures(int count);

    bool bad() const { return bad_; }
    size_t pos() const { return pos_; }
    size_t left() const { return size_ - pos_; }

private:
    bool take(size_t n);
    const uint8_t *data_;
    size_t size_;
    size_t pos_;
    bool bad_;
};

// The header of a received message; false when it is shorter than 12 bytes
// or its length word is below 12 or above the bytes present.
bool capi_read_header(const uint8_t *msg, size_t size, capi_msg_header &h);

// The info word of a confirmation (or the reason of DISCONNECT_IND and
// DISCONNECT_B3_IND) at its position, or 0 when the message is too short.
uint16_t capi_info_of(const uint8_t *msg, size_t size, int position);

// A number element (called, calling, connected number or subaddress) from
// digits[0, n) and a type word: empty for n 0; 0xFFFF: the bytes as they
// are; a type word with a high byte: both type octets; else the low one.
void capi_number_element(capi_writer &w, const char *digits, size_t n, uint16_t type);

// The called number and subaddress of a dial string: the text after the
// first '@' (not the last character) is the subaddress, an '@' at the end is
// dropped; without one, with sub_digits non-zero and below the number's
// length, the last sub_digits digits are the subaddress. The subaddress is
// cut to 20 bytes.
struct capi_called_split {
    std::string number;
    std::string subaddress;
};
capi_called_split capi_split_called(const char *dialled, size_t n, unsigned sub_digits);
