// The shared line's address block and the check of a peer's block.
#include "capi/line_share_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Returns just the bytes that were built, so a refusal, which yields length 0, compares equal to
// an empty vector.
bytes block(const char *msn, const char *dialled, uint16_t s45, uint16_t s46, const std::string &extra = "")
{
    uint8_t out[linkshare_block_max];
    size_t n = linkshare_number_block(msn, dialled, s45, s46, reinterpret_cast<const uint8_t *>(extra.data()),
                                      extra.size(), out);
    return bytes(out, out + n);
}

// In the first row the count byte is 4 | 3 << 4 = 0x34, and the seven digits 1234567 pack to 12 34
// 56 70 with the last low nibble unused. Nine bytes follow the length byte, so it holds 9. The
// rows with 15 and 16 digits sit on either side of the nibble limit.
TEST(line_share_block, number_blocks)
{
    struct row {
        const char *what, *msn, *dialled;
        uint16_t s45, s46;
        std::string extra;
        bytes want;
    } rows[] = {
        {"MSN 123, number 4567: 7 digits, the last nibble 0", "123", "4567", 0, 0, "",
         {9, 0, 0, 0, 0x34, 0x12, 0x34, 0x56, 0x70, 0}},
        {"no MSN, an even count", "", "89", 0, 0, "", {6, 0, 0, 0, 0x02, 0x89, 0}},
        {"S45 bit 0 only, S46 non-zero: no address", "123", "4567", 3, 0x0201, "", {3, 1, 0x01, 0x02}},
        {"the identity after the block, counted", "", "5", 0, 0, "AB", {9, 0, 0, 0, 0x01, 0x50, 0, 2, 'A', 'B'}},
        {"15 digits still fit", "", "123456789012345", 0, 0, "",
         {13, 0, 0, 0, 0x0F, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x50, 0}},
        {"16 digits are refused", "", "1234567890123456", 0, 0, "", {}},
        {"a 16-digit MSN is refused", "1234567890123456", "1", 0, 0, "", {}},
    };
    for (const row &r : rows)
        EXPECT_EQ(block(r.msn, r.dialled, r.s45, r.s46, r.extra), r.want) << r.what;
}

// The blocks here start at the flags, without a length byte. Lengths 0x02 mean one digit byte,
// which puts the identity's count at index 6. In the last row 0xFF claims 30 digits, or 15 bytes;
// the 9 bytes present end before any identity could start, so the block matches.
TEST(line_share_block, peer_blocks_against_the_identity)
{
    auto ncpi = [](std::initializer_list<uint8_t> b) { return bytes(b); };
    struct row {
        const char *what;
        bytes ncpi;
        std::string identity;
        bool match;
    } rows[] = {
        {"a port without identity takes any", ncpi({0, 0, 0, 0x02, 0x45, 0, 2, 'X', 'Y'}), "", true},
        {"equal identity", ncpi({0, 0, 0, 0x02, 0x45, 0, 2, 'C', 'D'}), "CD", true},
        {"other identity", ncpi({0, 0, 0, 0x02, 0x45, 0, 2, 'X', 'Y'}), "CD", false},
        {"other count", ncpi({0, 0, 0, 0x02, 0x45, 0, 1, 'C'}), "CD", false},
        {"count 0 takes any", ncpi({0, 0, 0, 0x02, 0x45, 0, 0}), "CD", true},
        {"no bytes past the address", ncpi({0, 0, 0, 0x02, 0x45, 0}), "CD", true},
        {"shorter than 4 bytes", ncpi({0, 0, 0}), "CD", true},
        {"a count beyond the NCPI matches nothing", ncpi({0, 0, 0, 0x02, 0x45, 0, 2, 'C'}), "CD", false},
        {"address lengths beyond the NCPI", ncpi({0, 0, 0, 0xFF, 0x45, 0, 2, 'C', 'D'}), "CD", true},
    };
    // The row's text is printed on a mismatch, and the loop goes on to the remaining rows.
    for (const row &r : rows)
        EXPECT_EQ(linkshare_extra_match(r.ncpi.data(), r.ncpi.size(),
                                        reinterpret_cast<const uint8_t *>(r.identity.data()), r.identity.size()),
                  r.match)
            << r.what;
}

} // namespace
