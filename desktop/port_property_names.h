// The names of the port values a skin may show, indexed by value id (shared
// by the monitor windows and the HTML report). Ids 39 and 40 are reserved
// names that carry no value. Pure.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t port_property_count = 57;
extern const wchar_t *const port_property_names[port_property_count];
// The id of name (compared without regard to case, in table order), or -1.
int32_t port_property_id(const std::wstring &name);
// The same under the name the skin windows' value_id operation goes by.
inline int32_t property_id(const std::wstring &name)
{
    return port_property_id(name);
}
// Ids whose value is a text.
bool port_property_is_text(int32_t id);
