// The archive codec (method 3): LZ77 groups (a literal run count, that many
// literals, one match) whose symbols are coded with four adaptive Huffman
// trees; literals are ranked first by an order-1 move-to-front table. Both
// sides must apply the same model updates bit for bit. huff_tree below is
// the rules as they read, for the packer's encoder and the tools; the
// decoder keeps the same trees in a layout of its own, made for the walk
// and the update (archive_codec.cpp), and goes through huff_tree for each
// rebuild; the tests hold it to a decoder over huff_tree, call by call
// (testtools/archive_reference_decoder.h).
//
// Damaged input cannot run away: the bit reader reads only the bytes given
// (zeros past them, marked as an underrun), a tree walk takes at most 2n
// nodes, a tree update at most 4n steps, a run count at most 7 escapes.
// Pure code: builds natively. Not thread-safe: a decoder is one member's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class huff_tree {
public:
    struct node {
        int parent, left, right; // right -1: a leaf, left its symbol
        uint32_t weight;
    };
    explicit huff_tree(int symbols);
    // The increment of the symbol's leaf and its ancestors, with the halving
    // and rebuild when the root reaches 16383. False when a cap was reached.
    bool update(int symbol);
    // The halving of every leaf and the rebuild; false when no tree came of
    // it.
    bool halve_and_rebuild();

    int n;
    int root;
    std::vector<node> nodes; // 2n slots, the sentinel in the last
    std::vector<int> leaf;   // slot of each symbol's leaf
    // Counters for tests: rebuilds, and updates whose exchange picked a
    // child of the slot being raised.
    unsigned rebuilds = 0, self_child_swaps = 0;

private:
    bool rebuild();
    bool rebuild_by_scans();
    void exchange(int i, int j);
};

// The four trees and the move-to-front tables of one member.
struct archive_model {
    archive_model();
    huff_tree literals{256}, distances{30}, lengths{64}, counts{32};
    std::vector<std::array<uint8_t, 256>> mtf;
    // The rank of the byte in the context's table, moved to the front.
    int rank_of(uint8_t context, uint8_t byte);
    // The byte of that rank, moved to the front.
    uint8_t byte_of(uint8_t context, int rank);
};

constexpr int archive_window = 32700;
constexpr int archive_min_match = 3;
constexpr int archive_max_match = 66;

// Distance code of a distance value (0..32767) and its extra bits.
int archive_distance_code(uint32_t d);
uint32_t archive_distance_base(int code);
int archive_distance_extra(int code);

class archive_decoder {
public:
    static constexpr bool available = true;
    explicit archive_decoder(uint32_t size);
    ~archive_decoder();
    // Decodes from in[used..have) into out (at most `capacity` bytes) and
    // moves `used` on by the bytes fetched (a byte counts from its first bit
    // used; its other bits wait for the next call, which is given the bytes
    // from `used` on again, moved or not). With `more_input` it stops while
    // 16 bytes or fewer lie ahead; without, it goes on until the output is
    // full or a fetch passed the end (that byte is kept). The bytes produced.
    size_t decode(const uint8_t *in, size_t have, size_t &used, uint8_t *out, size_t capacity, bool more_input);
    // A cap was reached, or a fetch passed the end of the input given.
    bool failed() const { return failed_ || underrun_; }

private:
    struct tables;
    std::unique_ptr<tables> tables_;
    int write_ = 0, source_ = 0;
    uint32_t match_left_ = 0;
    uint64_t literals_left_ = 0;
    bool after_literals_ = false;
    // Bits of the byte begun and not yet used, least significant first.
    uint64_t bits_ = 0;
    unsigned nbits_ = 0;
    bool failed_ = false, underrun_ = false;
};

// One compressed member as the reader decodes it, in its two fixed buffers:
// `top_up` is asked every round for up to `room` bytes at `to` (room may be
// 0) and returns the bytes it put there; the compressed size ends the input,
// as does a round that gets nothing. While more input is to come the decoder
// keeps its 16-byte margin; the rest is decoded in one final pass cut at the
// uncompressed size. `take` gets the output piece by piece and returns false
// to stop (the final pass gives it nothing once the decoder failed).
void archive_decode_member(archive_decoder &d, uint8_t *in, size_t in_size, uint8_t *out, size_t out_size,
                           uint64_t csize, uint64_t usize, const std::function<size_t(uint8_t *to, size_t room)> &top_up,
                           const std::function<bool(const uint8_t *data, size_t n)> &take);

// A whole stream decoded as the reader does it, input and output buffers of
// `block` bytes (at least 17) each. False when the stream is damaged (a cap,
// an underrun, a wrong size).
bool archive_decode_blocks(const std::vector<uint8_t> &packed, size_t size, size_t block, std::vector<uint8_t> &out);
