// Proposals for the dial-up set-up page and the texts they are made from:
// the lines of the dial-up profile file "zorvdun.ini" (sections named by
// TAPI country code, one provider connection a line) and the country list
// TAPI gives. Plain text and record work without Windows calls, built
// natively too (both readers are fuzzed); the readers that fetch the texts
// are in dun_proposals.h. Main thread of setup only.
//
// A profile line:  name=type,phone,user,password,flags
// with the type word isdn, dsl, k-isdn, k-dsl or yar-dsl (any other word is
// type 0, "block" lines are no proposals) and the letters a, d, s in the
// flags field for auto-connect, default and preselect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum dun_type : uint32_t {
    dun_type_none = 0,
    dun_type_kelnet_dsl = 1,
    dun_type_kelnet_isdn = 2,
    dun_type_dsl = 3,
    dun_type_isdn = 4,
    dun_type_yar_dsl = 5,
};

struct dun_connection {
    std::wstring name;
    std::wstring user_name, phone_number, password;
    uint32_t type = dun_type_none;
    bool auto_connect = false, is_default = false, preselect = false;
    std::wstring tag;    // "RASENTRY" (existing entry), "0" (the user's own), else the profile section
    std::wstring device; // existing entry: the device of its first link
    bool operator==(const dun_connection &) const = default;
};

// One line of a profile section as a proposal for the DSL or ISDN page;
// nothing for a comment, a line without "=", a "block" line, or a type of
// the other medium (types 0 and 5 go on both pages).
std::optional<dun_connection> dun_profile_line(const std::wstring &line, const std::wstring &section, bool isdn_page);

// The countries of a LINECOUNTRYLIST record of `size` bytes as TAPI fills
// it: country code ("%d") to name, the first name of a shared code kept.
// Entries and names outside the bytes given are skipped. The names are
// UTF-16, or, with a widener, narrow text (the narrow TAPI of Windows 9x)
// that it widens.
using tapi_narrow_widener = std::wstring (*)(const std::string &text);
void tapi_country_list_read(const unsigned char *list, size_t size, std::map<std::wstring, std::wstring> &out,
                            tapi_narrow_widener widen = nullptr);
