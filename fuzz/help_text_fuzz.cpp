// The help text "ZORVHLP.TXT" as AT? shows it, from a file of any bytes,
// read in blocks of any size (the first byte picks it). The shown text is
// the same whatever the blocks; it holds every byte of the file but TABs in
// order, each TAB as 1-4 blanks that end on a tab stop; every piece that
// says it ends a line ends with its line feed, and the pieces take all the
// bytes.
#include "fuzz_check.h"
#include "modem/help_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string shown_in_blocks(const char *text, size_t n, size_t block)
{
    std::string out;
    int column = 0;
    for (size_t at = 0; at < n; at += block) {
        const size_t k = n - at < block ? n - at : block;
        for (size_t i = 0; i < k;) {
            bool line_end = false;
            const size_t before = out.size();
            const size_t taken = help_text_piece(text + at + i, k - i, column, out, line_end);
            FUZZ_CHECK(taken >= 1 && taken <= k - i);
            FUZZ_CHECK(line_end == (out.size() > before && out.back() == '\n'));
            FUZZ_CHECK(line_end == (text[at + i + taken - 1] == '\n'));
            FUZZ_CHECK(column >= 0 && column < 4);
            i += taken;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t block = data[0] % 64 + 1;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    const std::string whole = shown_in_blocks(text, n, n ? n : 1);
    FUZZ_CHECK(shown_in_blocks(text, n, block) == whole);
    FUZZ_CHECK(shown_in_blocks(text, n, 512) == whole);

    // Byte by byte against the file: a TAB is blanks up to a tab stop.
    size_t col = 0, j = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\t') {
            size_t blanks = 0;
            do {
                FUZZ_CHECK(j < whole.size() && whole[j] == ' ');
                ++j;
                ++blanks;
            } while (++col % 4);
            FUZZ_CHECK(blanks >= 1 && blanks <= 4);
            continue;
        }
        FUZZ_CHECK(j < whole.size() && whole[j] == c);
        ++j;
        col = c == '\n' ? 0 : col + 1;
    }
    FUZZ_CHECK(j == whole.size());
    return 0;
}
