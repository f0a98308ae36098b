// The number-blocking texts as setup reads them: a "zorvblk.ini" section's
// lines, a stored comma list and a typed number. Input: 16-bit characters,
// lines split at line feeds.
#include "setup/dialup/number_block_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    std::vector<std::wstring> lines;
    size_t at = 0;
    for (size_t lf; (lf = text.find(L'\n', at)) != std::wstring::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    lines.push_back(text.substr(at));
    number_block_settings s;
    number_block_profile_lines(lines, s);
    for (const auto *list : {&s.block, &s.warn})
        for (const std::wstring &n : *list)
            if (n.empty() || n.find(L',') != std::wstring::npos)
                abort();
    std::vector<std::wstring> items = number_list_items(text);
    if (number_list_items(number_list_joined(items)) != items)
        abort();
    std::vector<std::wstring> typed;
    number_block_add(typed, text);
    for (const std::wstring &n : typed)
        if (n.empty() || n.find(L',') != std::wstring::npos)
            abort();
    return 0;
}
