// The packer's method-3 encoder: a hash-chain match finder and the codec's
// model (archive_codec), length before distance, bits least significant
// first. Every decoding step stays within 16 bytes of input, so the reader's
// margin holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One LZ77 group: literals, then a match (length 0 for none, at the end).
struct archive_group {
    std::vector<uint8_t> literals;
    uint32_t length = 0, distance = 0; // distance value: the byte distance + 1 behind
};

// The compressed stream; false when a step would need more than 16 bytes of
// input (the member is then stored). Groups: the LZ77 groups used (a dump).
bool archive_encode(const std::vector<uint8_t> &data, std::vector<uint8_t> &out,
                    std::vector<archive_group> *groups = nullptr);
