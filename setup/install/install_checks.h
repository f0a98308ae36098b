// Checks of the install engine on the system it installs on: whether the
// install directory's files can be overwritten, an INF file's revision, an
// old HyperTerminal, another vendor's port driver on a COM port, NetBIOS on
// the dial-up adapters, and the program files folder. Each logs what it
// found. Main thread only.
#pragma once

#include <cstddef>
#include <string>

// False when a file has the read-only, hidden or system attribute, or stays
// locked through nine tries (10, 20, 40 ... ms apart).
bool install_dir_writable(const std::wstring &dir);
// The text behind the first "$Revision$" of the file (blanks and tabs
// skipped, up to the line end), at most capacity - 1 characters; empty when
// there is none or the file cannot be opened.
void read_inf_revision(const std::wstring &path, wchar_t *buffer, size_t capacity);
// True when the installed HyperTerminal's file version sorts below "3.0".
bool hyperterm_check();
// 2 (NT) or 1 (Windows 9x) when another vendor's port driver claims COMn.
int foreign_port_hog(unsigned n);
// 1 when NetBIOS is off on every dial-up adapter (or, without `check`, was
// turned off now), 0 when `check` found it on, -1 when the adapters cannot
// be read.
int netbt_wan_options(bool check);
// The program files folder with a trailing backslash.
std::wstring program_files_dir();
