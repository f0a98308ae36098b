// Small services of the shell: the Internet Explorer version, opening a web
// address through an internet shortcut file, and taking a program out of the
// "run" line of WIN.INI. (The versions of system DLLs: lib/dll_version.h.)
#pragma once

#include <string>

// The version of Internet Explorer as major * 100 + minor ("5.50.4134.0100"
// gives 550, "6.0.2800.1106" 600) from HKLM "SOFTWARE\Microsoft\Internet
// Explorer" "Version". 0 when unknown; only a known version is kept.
unsigned ie_version();

// The address as the shortcut file gets it: control characters (CR, LF and
// the rest of C0 and C1, DEL) removed, blanks at both ends trimmed, and
// "http://" put in front when it names no scheme ("https://x", "ftp://x" and
// "mailto:x" stay as they are; "www.x.de", "localhost:8080/x" and "c:\x" get it).
std::wstring url_for_shortcut(const std::wstring &address);
// True when the address begins with a scheme: a letter, then letters, digits,
// '+', '-' or '.', then ':' not followed by a digit (a port), at least two
// characters before the ':' (one letter is a drive).
bool url_has_scheme(const std::wstring &address);

// Writes the internet shortcut file ("[InternetShortcut]", "URL=" and the
// address of url_for_shortcut, in the ANSI code page, CR LF line ends) at the
// path, created or emptied, and opens it with the shell ("open", shown
// normally). False when the address is empty, the file cannot be written or
// the shell reports 32 or less.
bool shell_open_url(const std::wstring &address, const std::wstring &shortcut_path);

// Takes every word of the "run" value of [windows] in WIN.INI whose file name
// is the program name (ignoring case: "zorvdw.exe" takes "C:\ZORV\ZORVDW.EXE"
// and "zorvdw.exe", not "myzorvdw.exe" nor "zorvdw.exe.bak") out of the value,
// with the white space after it; the white space before it becomes one blank,
// and the value is trimmed. The rest of the value, however long, stays as it
// was. The value is written back and the profile cache flushed only when
// something was taken out; true then.
bool winini_run_remove(const char *program_name);

// The same edit on a value (the text of the "run" line): true when a word was
// taken out.
bool run_line_remove(std::string &value, const char *program_name);
