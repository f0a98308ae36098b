// Hiding exports of a stand-in DLL, so that a probe with GetProcAddress sees
// the export set of an older system: the DLL zeroes the export-address entries
// of the names it hides (GetProcAddress then returns null), once, at load.
#pragma once

#include <windows.h>

// Zeroes the entries of every exported name for which hide(name) is true.
void sim_hide_exports(HMODULE self, bool (*hide)(const char *name));
