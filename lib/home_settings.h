// The program's home directory and its one settings document "zorv.ini".
//
// The settings shortcuts (profile_get_int, profile_set_bool, profile_get_text,
// profile_set_write_delay) are lib/profile.h's and lib/profile_locked.h's.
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
// for writing (another program holds it open without sharing, or it is
// read-only): the document is then opened all the same, holds what it could
// read (nothing when the file could not be read either: every setting is its
// default), and keeps changes pending until the file can be written again;
// settings_problem says why.
bool ini_locate();

// The same with the program's directory given (tests).
bool ini_locate_in(const std::wstring &program_dir);

// Why "zorv.ini" could not be read or written when ini_locate ran, as one
// line for the trace and the configuration block ("Settings: <path> cannot
// be read (error 32, held open by another program): ..."); empty when it was
// fine.
const std::string &settings_problem();

// The home directory followed by a file name.
std::wstring home_file(const wchar_t *name);
