// The dial-up profile file's lines and TAPI's country list as setup turns
// them into proposals and country names. Input: a selector byte, then the
// line (16-bit characters) or the country list record.
#include "setup/dialup/dun_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    if (data[0] & 1) {
        std::map<std::wstring, std::wstring> countries;
        tapi_country_list_read(data + 1, size - 1, countries);
        return 0;
    }
    std::wstring line;
    for (size_t i = 1; i + 1 < size; i += 2)
        line += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    for (bool isdn : {false, true}) {
        auto c = dun_profile_line(line, L"49", isdn);
        if (c && (c->name.find(L'=') != std::wstring::npos || c->tag != L"49"))
            abort();
    }
    return 0;
}
