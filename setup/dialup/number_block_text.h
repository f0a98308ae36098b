// The number-blocking settings as text: the comma lists of "zorv.ini" and
// the lines of a "zorvblk.ini" section, and the numbers a user types. Pure
// text work without Windows calls, built natively too (fuzzed). The files
// themselves are read and written in number_block.h.
#pragma once
#include <string>
#include <vector>

struct number_block_settings {
    std::wstring prefix;
    bool double_check = true;
    std::vector<std::wstring> block, warn;
    bool operator==(const number_block_settings &) const = default;
};

extern const wchar_t number_block_missing[]; // "#Zorv N/A#"

// The items of a stored comma list up to the first empty one.
std::vector<std::wstring> number_list_items(const std::wstring &text);
// The list joined with "," and nothing else.
std::wstring number_list_joined(const std::vector<std::wstring> &list);
// The lines of a defaults section (keys without regard to case; ";" starts
// a comment): "DialPrefix" is the whole rest of the line, "DialBlock" and
// "DialWarn" append their comma items (an empty item ends the line), each
// without white space (an item of blanks only is left out); other lines are
// ignored.
void number_block_profile_lines(const std::vector<std::wstring> &lines, number_block_settings &settings);

// Numbers typed into an add field: split at commas, every white-space
// character removed, empty items dropped; a number already in the list or
// given twice is taken once. True when the list grew.
bool number_block_add(std::vector<std::wstring> &list, const std::wstring &typed);
