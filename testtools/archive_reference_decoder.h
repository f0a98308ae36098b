// The method-3 decoder as the rules read, for the tests and the codec's fuzz
// target: a bit and a byte at a time over the packer's trees (huff_tree,
// archive_model), no buffer of bits, no map, no copy in bulk; the
// reader's decoder (archive_decoder) must give what it gives, call by call.
// Pure code, native. Not thread-safe: a decoder is one stream's.
#pragma once

#include "setup/install/archive_codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class archive_reference_decoder {
public:
    // The calls and answers of archive_decoder.
    size_t decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity, bool more_input);
    bool failed() const { return failed_ || underrun_; }
    const archive_model &model() const { return model_; }

private:
    int bit();
    int symbol(huff_tree &t);
    uint8_t byte();

    archive_model model_;
    std::vector<uint8_t> ring_ = std::vector<uint8_t>(size_t(archive_window), 0);
    int write_ = 0, source_ = 0;
    uint32_t match_left_ = 0;
    uint64_t literals_left_ = 0;
    bool after_literals_ = false;
    unsigned cur_ = 0, mask_ = 128;
    const uint8_t *in_ = nullptr;
    size_t have_ = 0, pos_ = 0;
    bool failed_ = false, underrun_ = false;
};

// Both decoders over one stream in the same calls, made as the reader makes
// them: input blocks of `block` bytes (at least 17) topped up, the 16-byte
// margin while more is to come, then the final pass cut at `size`. A seed
// other than 0 cuts the output room of some calls short (1 byte up). Empty
// when every call gave the same bytes, input used and failure; else what
// differed. `out` gets the bytes, `failed` whether the stream failed.
std::string archive_compare_decoders(const std::vector<uint8_t> &packed, size_t size, size_t block, uint32_t seed,
                                     std::vector<uint8_t> *out = nullptr, bool *failed = nullptr,
                                     archive_model *model = nullptr);
