// CAPI 2.0 message codec (see capi/capi_codec.h).
#include "capi/capi_codec.h"

#include <cstring>

// Builds CAPI messages into a caller's buffer and takes received ones apart, checking bounds at
// each step. Writer and reader both keep a position and a failure flag that stays set, so a caller
// may chain many calls and test once at the end. The wider integer writers all come down to this
// byte writer, and the reader's fields ask take before they touch a byte. A message starts with
// header, gets its parameters, with open and close around nested structures, and is completed by
// finish.
void capi_writer::u8(uint8_t v)
{
    if (failed_ || pos_ + 1 > cap_) {
        failed_ = true;
        return;
    }
    buf_[pos_++] = v;
}

void capi_writer::u16(uint16_t v)
{
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
}

void capi_writer::u32(uint32_t v)
{
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
}

void capi_writer::u64(uint64_t v)
{
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
}

void capi_writer::bytes(const void *data, size_t n)
{
    // pos_ never exceeds cap_, so this subtraction cannot wrap, while pos_ + n could for a huge n.
    if (failed_ || n > cap_ - pos_) {
        failed_ = true;
        return;
    }
    // An empty run may come with a null pointer, which memcpy must not be given.
    if (n)
        memcpy(buf_ + pos_, data, n);
    pos_ += n;
}

void capi_writer::structure(const void *data, size_t n)
{
    if (n > 254) {
        failed_ = true;
        return;
    }
    u8(uint8_t(n));
    bytes(data, n);
}

size_t capi_writer::open()
{
    size_t at = pos_;
    u8(0);
    return at;
}

void capi_writer::close(size_t at)
{
    // After a failure the length byte at this position may lie outside the buffer.
    if (failed_)
        return;
    // The length byte itself is not counted: opened at 12 with three bytes added, pos_ is 16 and n
    // is 3.
    size_t n = pos_ - at - 1;
    if (n > 254) {
        failed_ = true;
        return;
    }
    buf_[at] = uint8_t(n);
}

void capi_writer::header(uint8_t command, uint8_t subcommand, uint16_t msg_number, uint32_t address)
{
    // Resetting both fields lets one writer build several messages in turn.
    pos_ = 0;
    failed_ = false;
    u16(0);
    u16(0);
    u8(command);
    u8(subcommand);
    u16(msg_number);
    u32(address);
}

bool capi_writer::finish()
{
    // The upper limit keeps the size within the 16-bit length word.
    if (failed_ || pos_ < capi_header_size || pos_ > 0xFFFF)
        return false;
    capi_put16(buf_, uint16_t(pos_));
    return true;
}

bool capi_reader::take(size_t n)
{
    // Checks without advancing; the caller moves pos_ itself.
    if (bad_ || n > size_ - pos_) {
        bad_ = true;
        return false;
    }
    return true;
}

uint8_t capi_reader::u8()
{
    if (!take(1))
        return 0;
    return data_[pos_++];
}

uint16_t capi_reader::u16()
{
    if (!take(2))
        return 0;
    uint16_t v = capi_get16(data_ + pos_);
    pos_ += 2;
    return v;
}

uint32_t capi_reader::u32()
{
    if (!take(4))
        return 0;
    uint32_t v = capi_get32(data_ + pos_);
    pos_ += 4;
    return v;
}

uint64_t capi_reader::u64()
{
    uint64_t lo = u32();
    uint64_t hi = u32();
    // If just the upper half is missing, the lower half already read is dropped too.
    return bad_ ? 0 : lo | hi << 32;
}

capi_span capi_reader::structure()
{
    size_t n = u8();
    if (n == 0xFF)
        n = u16();
    if (bad_ || !take(n))
        return {};
    capi_span s{data_ + pos_, n};
    pos_ += n;
    return s;
}

void capi_reader::skip_structures(int count)
{
    while (count-- > 0 && !bad_)
        structure();
}

bool capi_read_header(const uint8_t *msg, size_t size, capi_msg_header &h)
{
    if (!msg || size < capi_header_size)
        return false;
    h.length = capi_get16(msg);
    if (h.length < capi_header_size || h.length > size)
        return false;
    h.appl_id = capi_get16(msg + 2);
    h.command = msg[4];
    h.subcommand = msg[5];
    h.msg_number = capi_get16(msg + 6);
    h.address = capi_get32(msg + 8);
    return true;
}

uint16_t capi_info_of(const uint8_t *msg, size_t size, int position)
{
    // The sign is tested first, since a negative position would become a huge size_t.
    if (!msg || position < 0 || size_t(position) + 2 > size)
        return 0;
    return capi_get16(msg + position);
}

void capi_number_element(capi_writer &w, const char *digits, size_t n, uint16_t type)
{
    if (n == 0) {
        w.empty();
        return;
    }
    size_t at = w.open();
    if (type != 0xFFFF) {
        w.u8(uint8_t(type));
        // 0x0081 gives the one octet 81, 0x8001 the two octets 01 80.
        if (type >> 8)
            w.u8(uint8_t(type >> 8));
    }
    w.bytes(digits, n);
    w.close(at);
}

capi_called_split capi_split_called(const char *dialled, size_t n, unsigned sub_digits)
{
    capi_called_split out;
    std::string text(dialled, n);
    // An '@' at the end names no subaddress: it is dropped, and the digit
    // split of S115 still applies to what stands before it.
    if (!text.empty() && text.back() == '@' && text.find('@') == text.size() - 1)
        text.pop_back();
    size_t at = text.find('@');
    if (at != std::string::npos) {
        out.subaddress = text.substr(at + 1);
        out.number = text.substr(0, at);
    } else {
        out.number = text;
        // The strict comparison leaves at least one digit in the number: "123456" with 2 gives
        // 1234 and 56, but "12" stays whole.
        if (sub_digits && sub_digits < out.number.size()) {
            out.subaddress = out.number.substr(out.number.size() - sub_digits);
            out.number.resize(out.number.size() - sub_digits);
        }
    }
    if (out.subaddress.size() > 20)
        out.subaddress.resize(20);
    return out;
}
