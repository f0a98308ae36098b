// The automation server's arguments (see desktop/com_arguments.h).
#include "desktop/com_arguments.h"

#include "lib/profile.h"

bool com_budget_slot(int32_t number, uint32_t &slot)
{
    if (number < 1 || number > 10)
        return false;
    slot = uint32_t(number - 1);
    return true;
}

bool com_reset_day_valid(int32_t day) { return day >= 1 && day <= 31; }

bool com_list_index(int32_t index, size_t count, size_t &at)
{
    // As the server has always compared: the index as an unsigned number, so
    // that a negative one lies past any end.
    if (uint32_t(index) >= count)
        return false;
    at = size_t(uint32_t(index));
    return true;
}

std::wstring com_text(const wchar_t *text, size_t length) { return text ? std::wstring(text, length) : std::wstring(); }

std::wstring com_key_read(profile &doc, const std::wstring &section, const std::wstring &key)
{
    std::wstring value;
    if (!doc.get_value_fresh(section, key, value))
        value.clear();
    return value;
}

bool com_key_write(profile &doc, const std::wstring &section, const std::wstring &key, const std::wstring &value)
{
    return doc.set_value(section, key, value);
}
