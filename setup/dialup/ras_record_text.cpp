// The texts of the remote-access records (see setup/dialup/ras_record_text.h).
#include "setup/dialup/ras_record_text.h"

std::vector<std::wstring> ras_record_alternates(const void *record, size_t size, uint32_t offset, size_t fixed)
{
    if (!record || offset < fixed || offset >= size || offset % sizeof(wchar_t))
        return {};
    const auto *list = reinterpret_cast<const wchar_t *>(static_cast<const char *>(record) + offset);
    return ras_number_list_read(list, (size - offset) / sizeof(wchar_t));
}

// A section that does not fit makes the profile function return the size less two, for its two
// closing nulls: 1022 for a buffer of 1024. Sizes below 2 are ruled out first, since the
// subtraction would wrap.
bool pbk_profile_buffer_full(uint32_t got, size_t size) { return size >= 2 && got == size - 2; }

pbk_section pbk_section_from_profile(const wchar_t *buffer, uint32_t got, size_t size, pbk_narrow_fn narrow)
{
    size_t n = got;
    // A size of 0 gives no characters, not a wrapped count.
    if (n >= size)
        n = size ? size - 1 : 0;
    const std::string bytes = buffer && n ? narrow(buffer, n) : std::string();
    return pbk_section_read(bytes.data(), bytes.size());
}
