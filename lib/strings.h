// Text helpers shared by the whole program: conversion between wide text and
// the system's ANSI code page, bounded copies, trimming, case, searching,
// tokenising, numbers and substitution. Stateless and thread-safe.
//
// White space and case are those of the C locale: the six characters
// " \t\n\v\f\r" are white space below 256 (wide characters from 256 up ask
// the system), and only A-Z fold to lower case.
//
// The conversions, the system's character-type query and the wide printf live
// in strings_win32.cpp; strings.cpp itself uses nothing of Windows.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Conversions, all with the system's ANSI code page (CP_ACP).
// len -1: up to and including the terminator. cap 0: only the needed count.
int str_a2w(const char *text, int len, wchar_t *buf, int cap);
int str_w2a(const wchar_t *text, int len, char *buf, int cap);
std::string str_narrow(const std::wstring &text);
std::string str_narrow_cstr(const wchar_t *text);
std::string str_narrow_n(const wchar_t *text, size_t count);
char *str_narrow_dup(const wchar_t *text); // heap copy: release with free()
std::wstring str_widen_string(const std::string &text);
std::wstring str_widen(const char *text);
wchar_t *str_copy_w_from_a(wchar_t *buf, const char *text, size_t cap);
char *str_copy_a_from_w(char *buf, const wchar_t *text, size_t cap);

// Bounded copies: always terminated, at most cap - 1 characters.
wchar_t *str_copy_w(wchar_t *buf, const wchar_t *text, size_t cap);
char *str_copy_a(char *buf, const char *text, size_t cap);

// Length of a double-zero-terminated list (REG_MULTI_SZ form) in characters,
// both final zeros included; null gives 0.
size_t multi_sz_len(const wchar_t *list);
size_t multi_sz_len_a(const char *list);

// Character classes and case.
bool str_is_space_a(char c);
bool str_is_space_w(wchar_t c);
// The system's character-type query for wide characters from 256 up.
bool str_is_space_wide_system(wchar_t c);
// True when the byte starts a two-byte character of the ANSI code page.
bool str_is_lead_byte(uint8_t b);
inline char str_lower_char_a(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
inline wchar_t str_lower_char_w(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c + (L'a' - L'A')) : c; }

// Trimming, in place.
void str_trim_left(std::wstring &text);
void str_trim_right(std::wstring &text);
void str_trim(std::wstring &text);
char *str_trim_left_cstr(char *text);
char *str_trim_right_cstr(char *text);
char *str_trim_cstr(char *text);
// Removes the first n characters in place; n beyond the length empties the text.
char *str_cut_front_a(char *text, size_t n);

// Lower case (A-Z only).
void str_to_lower(std::wstring &text);
void str_to_lower_a(std::string &text);
std::wstring str_lower_copy(const std::wstring &text);

// First place of the pattern in the text ignoring case, or null. An empty
// text gives null; an empty pattern matches at the start of a non-empty text.
const char *str_find_nocase_a(const char *text, const char *pattern);
const wchar_t *str_find_nocase_w(const wchar_t *text, const wchar_t *pattern);
inline char *str_find_nocase_a(char *text, const char *pattern)
{
    return const_cast<char *>(str_find_nocase_a(static_cast<const char *>(text), pattern));
}
inline wchar_t *str_find_nocase_w(wchar_t *text, const wchar_t *pattern)
{
    return const_cast<wchar_t *>(str_find_nocase_w(static_cast<const wchar_t *>(text), pattern));
}

// Compares two ranges ignoring case and white space at both ends: the first
// difference of the folded characters over the shorter trimmed length, else
// the difference of the trimmed lengths. 0 means equal.
int str_compare_trimmed_nocase_n(const wchar_t *a, size_t alen, const wchar_t *b, size_t blen);
int str_compare_trimmed_nocase(const std::wstring &a, const std::wstring &b);

// Compares ignoring case (A-Z folded); a null text counts as empty.
// Negative, 0 or positive. The ordering of the settings documents' maps.
int wide_string_compare(const std::wstring &a, const std::wstring &b);
int wide_string_compare(const wchar_t *a, const wchar_t *b);

// One token from start up to the separator outside quotes ('"' or '\'',
// kept in the token). Returns the characters consumed, the separator included.
size_t str_next_token(const std::wstring &text, size_t start, std::wstring &token, wchar_t sep, bool trim);
// All tokens of the text; "a,,b" gives a, "", b; a separator at the end gives
// no empty last token.
void str_split(const std::wstring &text, std::vector<std::wstring> &list, wchar_t sep, bool trim);

enum : unsigned {
    str_split_trim = 1,       // trim each part
    str_split_keep_empty = 2, // every separator ends a part
};
// Splits at any character of seps (flags above); the list is emptied first.
std::vector<std::wstring> &str_split_char(std::vector<std::wstring> &list, const std::wstring &text,
                                          const std::wstring &seps, unsigned flags);
// Skips separators, copies the next word, with skip_after also skips the
// separators behind it; returns where it stopped.
const wchar_t *str_skip_sep(const wchar_t *text, std::wstring &word, wchar_t sep, bool skip_after);

// Numbers: decimal or hexadecimal digits up to the first other character; no
// sign, no leading white space, no overflow check.
unsigned str_atou_a(const char *text);
unsigned str_atou_w(const wchar_t *text);
uint64_t str_atou64_a(const char *text);
unsigned str_hextou_w(const wchar_t *text);
// Two hexadecimal characters at text (not validated) to a byte.
unsigned char str_hexbyte(const char *text);
// "4.72" -> 472, "5.1" -> 501, "6.0.2800" -> 600, "10" -> 1000.
unsigned str_version_to_u32(const std::wstring &text);

// "%1" (and "%2") replaced by the arguments, "%%" by '%', '%' and any other
// character dropped, a '%' at the very end kept.
std::wstring str_subst_1(const std::wstring &format, const std::wstring &arg1);
std::wstring str_subst_2(const std::wstring &format, const std::wstring &arg1, const std::wstring &arg2);
// Every '&' doubled, for menu and button texts.
std::wstring str_escape_ampersands(const std::wstring &text);
// The number in decimal.
std::wstring uint_to_text(uint32_t value);

// The run-time library's wide printf ("%s" takes a wide text). At most 32767
// characters: longer results are cut.
std::wstring str_format(const wchar_t *format, ...);
std::wstring str_vformat(const wchar_t *format, va_list args);

// True when the two texts differ (exact comparison).
bool wstr_not_equal(const std::wstring &a, const wchar_t *b);
// A copy of the text with the character appended once.
std::wstring str_pad(const std::wstring &text, wchar_t c);
// The two narrow texts joined.
std::string str_concat_a(const std::string &a, const char *b);
// The number's text in the radix (2-36); a minus sign in front of negative
// numbers in radix 10 only (other radixes show the 32-bit pattern).
std::wstring int_to_wtext(int32_t value, int radix);

// The user's thousands separator: LOCALE_STHOUSAND on the first call when it
// is exactly one character, otherwise a blank.
char thousands_separator();
// The decimal text with the separator between groups of three digits from
// the right; a leading minus sign stays in front.
std::string group_thousands(const std::string &digits, char separator);
std::string int_to_grouped_text(int32_t value);
std::string int64_to_grouped_text(int64_t value);
