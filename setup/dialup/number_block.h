// The number-blocking settings that zorvwin enforces: the outside-line
// prefix, the double check, and the numbers to block and to warn about,
// kept in [Zorv] of "zorv.ini" in the current directory:
//
//   DialPrefix   the prefix (may be empty)
//   DoubleCheck  "1" or "0"
//   DialBlock    the numbers to block joined with "," (no blanks)
//   DialWarn     the numbers to warn about, the same way
//
// "#Zorv N/A#" stands for a missing value. Defaults come from "zorvblk.ini"
// of the current directory: section "0" for every country, a section named
// by the TAPI country code for additions. Failed reads give empty settings
// or the defaults; write results are not reported. Main thread of setup.
#pragma once
#include "setup/dialup/number_block_text.h"

#include <string>

// Settings stored: false when a key is missing or all three values are the
// marker. In a stored list an empty item ends the list.
bool number_block_read(number_block_settings &settings);
bool number_block_is_set();
void number_block_write(const number_block_settings &settings);

// The defaults: section "0", then the current country's additions (its
// prefix only when "0" has none; its numbers after those of "0").
void number_block_read_profile(number_block_settings &settings);
// One section of "zorvblk.ini": false when it cannot be read.
bool number_block_parse_profile(const std::wstring &section, number_block_settings &settings);
