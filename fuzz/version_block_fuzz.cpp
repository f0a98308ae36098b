// A file's version block as setup scans it, fed in pieces of the sizes the
// input's first byte picks, and the demon's word of a WIN.INI "run" line.
// Afterwards every value lies within its limit and holds no end byte, and
// the pieces' sizes do not change the result; the demon's word is a piece
// of the line that names the demon.
#include "setup/install/demon_run_line.h"
#include "setup/install/version_block.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "invariant broken: %s\n", #cond);                                              \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    version_block_scanner whole, pieces;
    whole.feed(data, size);
    for (size_t at = 0; at < size; at += piece)
        pieces.feed(data + at, size - at < piece ? size - at : piece);
    for (int f = 0; f < vb_field_count; ++f) {
        const std::wstring &v = whole.result().value[f];
        CHECK(v == pieces.result().value[f]);
        CHECK(whole.result().seen[f] == pieces.result().seen[f]);
        CHECK(v.size() <= version_field_limit(static_cast<version_field>(f)));
        CHECK(v.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos);
        CHECK(whole.result().seen[f] || v.empty());
    }

    std::wstring line;
    for (size_t i = 0; i < size; ++i)
        line += wchar_t(data[i]);
    const std::wstring word = run_line_demon_path(line, L"zorvdw.exe");
    if (!word.empty()) {
        CHECK(line.find(word) != std::wstring::npos);
        CHECK(word.find_first_of(L" \t") == std::wstring::npos);
        std::wstring lower;
        for (wchar_t c : word)
            lower += wchar_t(std::towlower(wint_t(c)));
        CHECK(lower.find(L"zorvdw.exe") != std::wstring::npos);
    }
    return 0;
}
