// Single values of INI files for setup: hexadecimal byte strings with a
// check byte, and one-call reads and writes that open the library's INI
// document on the file name, do one operation and close it again (so each
// read sees the file as it is now).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class file;
class profile;

// Hex pairs (either case), the last one the sum of the others modulo 256.
// False for any other value (out emptied first when the length is even and
// at least 2).
bool hex_with_check_read(const std::wstring &text, std::string &bytes);
// Each byte "%02X", then the check byte.
std::wstring hex_with_check(const std::string &bytes);
// The same as a value of the document.
bool profile_get_hex(profile &doc, const std::wstring &section, const std::wstring &key, std::string &bytes);
// Each byte "%02X", then the check byte, as one value.
bool profile_set_hex(profile &doc, const std::wstring &section, const std::wstring &key, const std::string &bytes);

// The value, or the default, into buf (at most size - 1 characters and a
// terminator). True when the key exists.
bool ini_read_string(const std::wstring &section, const std::wstring &key, const std::wstring &def, wchar_t *buf,
                     size_t size, const std::wstring &file_name);
bool ini_write_string(const std::wstring &section, const std::wstring &key, const std::wstring &value,
                      const std::wstring &file_name);
// Several values of one section written as one save of the file: a kill
// leaves all of them or none.
bool ini_write_strings(const std::wstring &section, const std::vector<std::pair<std::wstring, std::wstring>> &values,
                       const std::wstring &file_name);
// Before the system's profile functions read a file that the programs save
// through the INI document: a save that a kill cut short is finished (its
// sealed journal copied back) or undone, and when that changed the file the
// system's cached copy of it is dropped. True when the file changed.
bool ini_recover(const std::wstring &file_name);
// The leading decimal digits of the value, or the default when missing.
unsigned long ini_read_number(const std::wstring &section, const std::wstring &key, unsigned long def,
                              const std::wstring &file_name);

// The narrow text through the file's wide-string write (widened first).
bool file_write_string_a(file &f, const std::string &text);
