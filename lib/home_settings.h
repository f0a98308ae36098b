// The program's home directory and its one settings document "zorv.ini",
// with a shortcut for numeric settings.
//
// The 64-bit millisecond clock (tick_count64, lib/tick_count.h), the stop box
// (msg_box, lib/msg_box.h), the closing of a registry key (reg_key_close,
// lib/reg_key.h), file_exists (lib/file.h) and the settings shortcuts
// profile_set_bool, profile_get_text and profile_set_write_delay
// (lib/profile.h, lib/profile_locked.h) are the library's.
//
// Threads: ini_locate runs once on the main thread before anything reads a
// setting; afterwards home_dir and settings_path are only read. zorv_ini
// carries its own lock and may be used from any thread.
#pragma once

#include "lib/profile_locked.h"

#include <cstdint>
#include <string>

// The home directory (ends with a backslash) and the path of "zorv.ini" in
// it, filled by ini_locate.
extern std::wstring home_dir;
extern std::wstring settings_path;

// The program's settings document "zorv.ini" (cached, locked, written back
// 2000 ms after a change).
extern profile_locked zorv_ini;

// Finds the home directory and opens "zorv.ini" there: the program's own
// directory, or the directory that [Zorv] "HomeDir" of the "zorv.ini" found
// there names (a backslash appended when missing; the file is created there
// when missing). False only when an existing settings file cannot be opened
// for writing.
bool ini_locate();

// The same with the program's directory given (tests).
bool ini_locate_in(const std::wstring &program_dir);

// The home directory followed by a file name.
std::wstring home_file(const wchar_t *name);

// profile_get_int, the integer setting read fresh, is lib/profile.h's.
