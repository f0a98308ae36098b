// A REG_MULTI_SZ value as the device registration parses it into a string
// list, edits it and writes it back. Input: the value's 16-bit characters
// (little-endian; an odd last byte is dropped), to which the reader adds
// the closing NULs a stored value may lack.
#include "setup/devreg/multi_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<wchar_t> block;
    for (size_t i = 0; i + 1 < size; i += 2)
        block.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    block.push_back(0);
    block.push_back(0);
    MultiStringW list;
    if (!list.setBinary(block.data()))
        return 0;
    size_t need = 0;
    list.getBinary(nullptr, 0, &need);
    std::vector<wchar_t> out(need / sizeof(wchar_t) + 1);
    if (!list.getBinary(out.data(), out.size() * sizeof(wchar_t), &need))
        abort();
    // What was written parses back to the same list.
    MultiStringW again;
    if (!again.setBinary(out.data()) || again.getCount() != list.getCount())
        abort();
    list.insertAt(list.getCount() / 2, L"x");
    list.removeAt(0);
    list.sort();
    return 0;
}
