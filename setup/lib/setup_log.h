// The setup log "ZVSETUP.TXT" in the Windows directory, the two logged boxes
// of setup and four small path functions.
//
// Every call opens the log, appends and closes it again, so the log survives
// a crash or a forced reboot and another process may write between two calls.
// Entries are narrow text in the ANSI code page with CR LF line ends; a
// stamped entry begins "hh:mm:ss.mmm: " in local time.
//
// Main thread only (the wizard, the install engine and the window procedures
// they run): nothing here is locked.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Empty: logging is off and every call returns at once.
extern wchar_t setup_log_path[260];
extern wchar_t setup_log_old_path[260];
// The caption of every box of setup.
extern std::wstring setup_title; // "Zorv - Setup"

// Sets both paths from the Windows directory (with or without its trailing
// backslash); an empty directory turns logging off.
void setup_log_init(const std::wstring &windows_dir);

// One entry from a narrow format ("%S" a wide text) or a wide format ("%s"
// wide, "%S" narrow); with a non-zero stamp flag the time stamp goes first.
// At most 4095 characters in all (the rest is cut). -1 and logging off when
// the log cannot be opened; 0 when it is off; else the characters written.
int log_printf(int stamp, const char *format, ...);
int log_wprintf(int stamp, const wchar_t *format, ...);
int log_vprintf(int stamp, const char *format, va_list args);
int log_vwprintf(int stamp, const wchar_t *format, va_list args);
// A text of several lines, every line stamped, empty lines dropped. A log
// that cannot be opened here does not turn logging off. The formatted length.
int log_printf_lines(const char *format, ...);
int log_wprintf_lines(const wchar_t *format, ...);
// Called once at start: a log above 128 KB is moved aside.
void log_rotate();

// The text logged (stamped, verbatim) and shown in a system-modal box with
// setup's icon (info) or the error icon, then "\n" logged.
void log_info_box(const std::wstring &text, HWND owner);
void log_info_box_a(const char *text);
void log_error_box(const std::wstring &text, HWND owner);
void log_error_box_a(const char *text);
// A question without owner in a box of the style (MB_SYSTEMMODAL and the
// buttons, no icon of setup's own) with setup_title, logged as the two boxes
// above are; the box's answer.
int log_question_box(const std::wstring &text, UINT style);

// The size of an existing file; 0 when it cannot be opened. The file is
// opened for reading, shared for reading and writing, so a read-only file or
// one another program holds still measures.
DWORD file_size_of(const std::wstring &path);

// Cuts after the last '\' or ':'; a path with neither becomes empty.
void path_cut_to_dir(std::wstring &path);
// Appends '\' unless the path is empty or ends in '\' or ':'; returns the
// former length.
size_t path_add_slash(std::wstring &path);
// Removes one trailing '\', except from a drive root ("C:\", "C:").
void path_remove_slash(std::wstring &path);
// path_add_slash of a copy in one static buffer of 260 characters (the next
// call overwrites it).
const wchar_t *path_slashed_copy(const std::wstring &path);

// A box through setup_box_show with the program's module; with own_icon
// setup's icon 126 (the style should then hold MB_USERICON).
int setup_box(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style, bool own_icon);

// Test seam: the box of log_info_box / log_error_box (MessageBoxIndirect
// through the ANSI/wide layer by default).
extern int (*setup_box_show)(const MSGBOXPARAMSW &params);
