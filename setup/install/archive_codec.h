// The archive codec (method 3): the decoder the reader drives. The decoder
// is not built yet: `available` is false and the reader refuses method 3
// members as unsupported; the reader's side of the interface is final.
#pragma once

#include <cstddef>
#include <cstdint>

class archive_decoder {
public:
    static constexpr bool available = false;
    // For a member of this many uncompressed bytes.
    explicit archive_decoder(uint32_t size) : size_(size) {}
    // Decodes from in[used..have) into out (at most `capacity` bytes) and
    // moves `used` on by the whole bytes consumed. With `more_input` it stops
    // while 16 bytes or fewer lie ahead. The bytes produced.
    size_t decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity, bool more_input)
    {
        (void)in, (void)have, (void)used, (void)out, (void)capacity, (void)more_input;
        failed_ = true;
        return 0;
    }
    // A cap was reached or the input ran out before the size.
    bool failed() const { return failed_; }

private:
    uint32_t size_;
    bool failed_ = false;
};
