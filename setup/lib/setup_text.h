// Small text services of setup: UTF-8 decoding, hexadecimal pairs, trimmed
// copies and the names of service start types. Pure text functions: no
// Win32 call, so they build natively for fuzzing.
#pragma once

#include <cstdint>
#include <string>

// Decodes UTF-8 (lead bytes of 2 to 6 bytes, no further validation; code
// points above 0xFFFF as surrogate pairs). A sequence cut by the end of the
// input ends the text there; any other bad byte ends it with `strict`, and
// is skipped without.
std::wstring str_from_utf8(const std::string &bytes, bool strict);
// One unit below 0x10000, a surrogate pair up to 0x10FFFF, else "?".
std::wstring utf16_from_codepoint(uint32_t cp);
// Two hexadecimal digits (either case) as a byte; a non-digit counts 0.
unsigned hex_pair_value(wchar_t high, wchar_t low);
bool is_hex_digit(wchar_t c);
// A copy without white space at either end.
std::wstring str_trim_copy(const std::wstring &text);
// "boot", "system", "automatic", "manual", "disabled" for 0 to 4, else the
// number in decimal.
std::wstring service_start_type_name(uint32_t start_type);
