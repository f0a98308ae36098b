// Switches in option strings: the driver's parameter string ("-kc -x89=1
// COM3 ...") and setup's own command line. Pure text functions: no Win32
// call, so they build natively for fuzzing.
#pragma once

#include <string>

// Finds the switch word (compared without regard to case) where it starts the
// string or follows white space and no letter follows it (-kc matches -kc,
// -kc2 and -kc=5, not -kcx). The word runs to the next white space; it goes
// to `word` and is cut out of the string with the white space around it
// folded. With first_only the first word only, else every one (the last
// found is in `word`). True when any was found.
bool cmdline_find_switch(std::wstring &text, const std::wstring &sw, std::wstring &word, bool first_only);
bool cmdline_has_switch(std::wstring &text, const std::wstring &sw, bool first_only);
// The decimal number right behind the switch word of the found word
// ("-x89=" in "-x89=1": 1); the default when not found. The found flag.
bool cmdline_switch_number(std::wstring &text, const std::wstring &sw, long &number, long def, bool first_only);
// The value behind an option word at the start or after white space, up to
// the next white space; the string is not changed.
bool cmdline_option_value(const std::wstring &text, const std::wstring &option, std::wstring &value);
bool cmdline_option_int(const std::wstring &text, const std::wstring &option, long &number, long def);

// The position of the "-" or "/" that introduces the word in the command line
// (compared without regard to case; no letter may follow the word), or npos.
size_t find_option_word(const std::wstring &line, const std::wstring &word);
