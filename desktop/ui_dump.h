// What a test reads of the desktop that no window shows to another process:
// each popup menu as it is about to be tracked (a menu handle is readable only
// inside its process) and the values last pushed into each monitor window.
// Written only when the test layer names a dump directory
// (lib/test_layer.h); the shipped program without the layer writes nothing.
//
// Main thread.
#pragma once

#include <windows.h>

#include <string>

// True when a dump directory is set.
bool ui_dump_on();
// Writes (append: adds to) the file of the dump directory as UTF-8.
void ui_dump_write(const wchar_t *name, const std::wstring &text, bool append);
// The popup as lines "depth<TAB>id<TAB>state<TAB>text": state holds g
// (grayed), c (checked), d (default), p (submenu), s (separator); a submenu's
// items follow it one level deeper.
std::wstring ui_dump_menu(HMENU menu);
