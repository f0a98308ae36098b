// Number lists of the dial screening: is a dialled number on the blocking or
// the warning list ("dialblock", "dialwarn" of zorv.ini)?
//
// Pure text work, no Win32 call; any thread.
#pragma once

#include <string_view>

struct number_list_rules {
    std::string_view own_prefix;   // "dialprefix": stripped from the front on the first pass
    std::string_view country_code; // "49" also strips call-by-call prefixes (010xx, 0100xx)
    bool double_check = true;      // "doublecheck": a second pass without the own-prefix strip
};

// True when some comma-separated item of the list (blank, tab, CR and LF
// inside an item ignored, at least one other character) is a prefix of the
// number.
bool number_in_list(std::string_view number, std::string_view list, const number_list_rules &rules);
