/*
 * Turns two kinds of raw input into records for the dial-up page: lines of the provider profile
 * and the country list from TAPI. The two readers share no state and skip what they can't use
 * instead of reporting an error. Their results meet in the country code, which is the tag of a
 * proposal and the key of the country map.
 */
#include "setup/dialup/dun_profile.h"

#include <cstring>
#include <cwctype>

namespace {

std::wstring lower(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

uint32_t type_of(const std::wstring &word)
{
    static const struct {
        const wchar_t *word;
        uint32_t type;
    } types[] = {{L"isdn", dun_type_isdn},
                 {L"dsl", dun_type_dsl},
                 {L"k-isdn", dun_type_kelnet_isdn},
                 {L"k-dsl", dun_type_kelnet_dsl},
                 {L"yar-dsl", dun_type_yar_dsl}};
    std::wstring w = lower(word);
    for (const auto &t : types)
        if (w == t.word)
            return t.type;
    return dun_type_none;
}

uint32_t u32_at(const unsigned char *p)
{
    // Copied bytewise because the offsets in the record may leave the value unaligned.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

std::optional<dun_connection> dun_profile_line(const std::wstring &line, const std::wstring &section, bool isdn_page)
{
    size_t eq = line.find(L'=');
    if (line.empty() || line[0] == L';' || eq == std::wstring::npos)
        return std::nullopt;
    std::vector<std::wstring> fields;
    // Each comma separates, so no field can contain one, while a further "=" stays in its field.
    // "Foo=dsl,0,anna,pw,as" gives type dsl, phone 0, user anna, password pw, and sets
    // auto-connect and preselect.
    for (size_t at = eq + 1;;) {
        size_t comma = line.find(L',', at);
        fields.push_back(line.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at));
        if (comma == std::wstring::npos)
            break;
        at = comma + 1;
    }
    // Missing fields become empty, so fields[4] exists even for "Foo=dsl". Extra fields are
    // ignored.
    fields.resize(fields.size() < 5 ? 5 : fields.size());
    if (lower(fields[0]) == L"block")
        return std::nullopt;
    dun_connection c;
    c.name = line.substr(0, eq);
    c.type = type_of(fields[0]);
    bool dsl = c.type == dun_type_dsl || c.type == dun_type_kelnet_dsl;
    bool isdn = c.type == dun_type_isdn || c.type == dun_type_kelnet_isdn;
    if ((isdn_page && dsl) || (!isdn_page && isdn))
        return std::nullopt;
    c.phone_number = fields[1];
    c.user_name = fields[2];
    c.password = fields[3];
    std::wstring flags = lower(fields[4]);
    c.auto_connect = flags.find(L'a') != std::wstring::npos;
    c.is_default = flags.find(L'd') != std::wstring::npos;
    c.preselect = flags.find(L's') != std::wstring::npos;
    c.tag = section;
    return c;
}

void tapi_country_list_read(const unsigned char *list, size_t size, std::map<std::wstring, std::wstring> &out,
                            tapi_narrow_widener widen)
{
    // LINECOUNTRYLIST: dwTotalSize, dwNeededSize, dwUsedSize, dwNumCountries,
    // dwCountryListSize, dwCountryListOffset; each LINECOUNTRYENTRY 44 bytes:
    // dwCountryID, dwCountryCode, dwNextCountryID, dwCountryNameSize,
    // dwCountryNameOffset (from the list's start), then the dialling rules.
    const size_t head = 24, entry = 44;
    if (!list || size < head)
        return;
    // Bytes beyond dwUsedSize hold no data, so the limit shrinks to it, but not below the header,
    // which is read next.
    uint32_t used = u32_at(list + 8);
    if (used < size)
        size = used < head ? head : used;
    uint32_t count = u32_at(list + 12);
    uint64_t offset = u32_at(list + 20);
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so that a large offset or count can't wrap round and pass the
        // check.
        uint64_t at = offset + uint64_t(i) * entry;
        if (at + entry > size)
            break;
        const unsigned char *e = list + at;
        uint32_t name_size = u32_at(e + 12);
        uint64_t name_at = u32_at(e + 16);
        if (!name_size || name_at + name_size > size)
            continue;
        std::wstring name;
        if (widen) {
            const char *text = reinterpret_cast<const char *>(list + name_at);
            name = widen(std::string(text, strnlen(text, name_size)));
        }
        // Stops at a zero character or the last full pair: with 5 bytes, two characters are read
        // and the odd byte is dropped.
        for (uint32_t k = 0; !widen && k + 1 < name_size; k += 2) {
            wchar_t c = static_cast<wchar_t>(list[name_at + k] | list[name_at + k + 1] << 8);
            if (!c)
                break;
            name += c;
        }
        std::wstring key = std::to_wstring(static_cast<int32_t>(u32_at(e + 4)));
        out.emplace(key, name);
    }
}
