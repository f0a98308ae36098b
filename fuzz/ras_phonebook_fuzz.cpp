// What setup reads of an entry from the remote-access functions' answers
// about it: the alternate numbers behind a record at the offset the record
// names, and the phonebook section from the buffer the system's profile
// function filled, with any count it reports. Input: one byte choosing the
// record's fixed size, four bytes of offset, a byte splitting the rest into
// the record and the profile buffer (UTF-16 units, each read as a
// character). The numbers lie within the record after the offset, none is
// empty; the section's block reads back to the same section.
#include "fuzz_check.h"

#include "lib/strings.h"
#include "setup/dialup/ras_entry.h"
#include "setup/dialup/ras_record_text.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    static const size_t fixed_sizes[] = {0, 8, 64, 2076};
    const size_t fixed = fixed_sizes[data[0] & 3];
    uint32_t offset = 0;
    memcpy(&offset, data + 1, 4);
    const size_t rest = size - 6;
    const size_t record_size = rest ? data[5] * rest / 256 : 0;
    const uint8_t *record_bytes = data + 6;

    // The record in memory aligned for its characters, of exactly its size.
    std::vector<wchar_t> aligned((record_size + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
    memcpy(aligned.data(), record_bytes, record_size);
    const std::vector<std::wstring> numbers =
        ras_record_alternates(aligned.data(), record_size, offset, fixed);
    size_t used = 0;
    for (const std::wstring &n : numbers) {
        FUZZ_CHECK(!n.empty());
        used += n.size() + 1;
    }
    if (!numbers.empty()) {
        FUZZ_CHECK(offset >= fixed && offset < record_size);
        FUZZ_CHECK(used <= (record_size - offset) / sizeof(wchar_t) + 1);
    }

    // The profile buffer: characters from the remaining bytes, two a unit;
    // the count reported is the offset's low bits (any value, also past the
    // buffer).
    const uint8_t *text = record_bytes + record_size;
    const size_t units = (rest - record_size) / 2;
    std::vector<wchar_t> buffer(units + 1, L'\0');
    for (size_t i = 0; i < units; ++i)
        buffer[i] = wchar_t(text[2 * i] | text[2 * i + 1] << 8);
    const uint32_t got = offset & 0xFFFF;
    pbk_profile_buffer_full(got, buffer.size());
    pbk_section s = pbk_section_from_profile(buffer.data(), got, buffer.size(), str_narrow_n);
    const std::string block = pbk_section_block(s);
    FUZZ_CHECK(!block.empty() && block.back() == '\0');
    FUZZ_CHECK(pbk_section_read(block.data(), block.size()) == s);
    return 0;
}
