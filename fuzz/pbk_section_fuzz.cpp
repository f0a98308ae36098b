// A dial-up entry's phonebook section as setup reads it from the file (bytes
// of UTF-8 text, one line per NUL), sorts into main lines, network
// components and device blocks, edits and writes back. What was written
// reads back to the same section.
#include "setup/dialup/ras_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ras_entry e;
    e.section = pbk_section_read(reinterpret_cast<const char *>(data), size);
    std::string block = pbk_section_block(e.section);
    if (block.empty() || block.back() != '\0')
        abort();
    if (!(pbk_section_read(block.data(), block.size()) == e.section))
        abort();
    uint32_t n = 0;
    e.get_setting_number(L"IdleDisconnectSeconds", n);
    e.set_setting_number(L"idledisconnectseconds", n + 1);
    ras_entry other;
    other.section = e.section;
    e.adopt_section(other);
    std::wstring text = pbk_text_decode(std::string(reinterpret_cast<const char *>(data), size));
    if (pbk_text_decode(pbk_text_encode(text)) != text)
        abort();
    ras_number_list_read(text.data(), text.size());
    return 0;
}
