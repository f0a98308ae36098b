// What the settings document's readers make of a text (lib/profile.h), for
// the fuzz targets' checks: a value as read (every white-space character a
// blank, trimmed) and a name as compared (the same, A-Z folded).
#pragma once

#include "lib/strings.h"

#include <string>

inline std::wstring ini_as_read(std::wstring s)
{
    for (wchar_t &c : s)
        if (str_is_space_w(c))
            c = L' ';
    str_trim(s);
    return s;
}

inline std::wstring ini_folded(std::wstring s)
{
    s = ini_as_read(s);
    str_to_lower(s);
    return s;
}
