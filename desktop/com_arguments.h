// The arguments of the COM automation server's calls, as its objects take
// them from a client (desktop/com_server.cpp): the budget number, a reset
// day, an index into the dial-up entry list, a text of a given length (a
// BSTR's), and a key of "zorv.ini" read or written through the settings
// document. Any client on the machine may call: nothing here trusts a
// number or a text. Pure: no Windows or OLE call; the callers hold no lock
// (the settings document takes its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class profile;

// Budget numbers run from 1 to 10: the slot 0-9, or false.
bool com_budget_slot(int32_t number, uint32_t &slot);
// A budget's reset day: 1 to 31.
bool com_reset_day_valid(int32_t day);
// An index into a list of `count` items: false for a negative one or one
// past the end.
bool com_list_index(int32_t index, size_t count, size_t &at);
// The text of `length` characters at `text` (null: empty), NULs included.
std::wstring com_text(const wchar_t *text, size_t length);
// A key's value (empty when the section or key is missing), read fresh.
std::wstring com_key_read(profile &doc, const std::wstring &section, const std::wstring &key);
// Writes the value; false (nothing written) for a text the document cannot
// store (a line break or NUL, a key that would read back differently).
bool com_key_write(profile &doc, const std::wstring &section, const std::wstring &key, const std::wstring &value);
