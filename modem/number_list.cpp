// Number lists of the dial screening (see modem/number_list.h).
#include "modem/number_list.h"

namespace {

// Compares character by character, skipping blanks only in the item: "0 190" is a prefix of
// "0190123", while an item longer than the number fails.
bool item_is_prefix(std::string_view item, std::string_view number)
{
    size_t at = 0, matched = 0;
    for (char c : item) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (at >= number.size() || number[at] != c)
            return false;
        ++at;
        ++matched;
    }
    // An empty or all-blank item, as a trailing comma leaves, must not match every number.
    return matched > 0;
}

bool pass(std::string_view number, std::string_view list, bool strip_own, const number_list_rules &rules)
{
    if (strip_own && !rules.own_prefix.empty() && number.substr(0, rules.own_prefix.size()) == rules.own_prefix)
        number.remove_prefix(rules.own_prefix.size());
    // 0100 is tested first, as such a number also begins with 010: "010012089" loses six digits,
    // "01013089" five. The size checks leave at least one digit.
    if (rules.country_code == "49") {
        if (number.size() >= 7 && number.substr(0, 4) == "0100")
            number.remove_prefix(6);
        else if (number.size() >= 6 && number.substr(0, 3) == "010")
            number.remove_prefix(5);
    }
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (item_is_prefix(item, number))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

bool number_in_list(std::string_view number, std::string_view list, const number_list_rules &rules)
{
    if (pass(number, list, true, rules))
        return true;
    // Without an own prefix both passes would be identical.
    return !rules.own_prefix.empty() && rules.double_check && pass(number, list, false, rules);
}
