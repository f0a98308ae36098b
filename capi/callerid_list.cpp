// The [callerid] caller list (see capi/callerid_list.h).
#include "capi/callerid_list.h"

#include "capi/incall_rules.h"
#include "lib/home_settings.h"
#include "lib/strings.h"

#include <vector>

// Hands the section's lines, narrowed and in the order they were read, to incall_filter_lines; the
// order matters because a later match overrides an earlier one.
bool callerid_list_allows(const std::string &caller)
{
    std::vector<std::wstring> wide;
    if (!zorv_ini.get_section(L"callerid", wide))
        return true;
    std::vector<std::string> lines;
    lines.reserve(wide.size());
    for (const std::wstring &w : wide)
        lines.push_back(str_narrow(w));
    return incall_filter_lines(caller, lines, true);
}
