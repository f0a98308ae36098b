// Versions of system DLLs, cached per process.
#pragma once

// The version that the DLL's DllGetVersion reports, as major * 100 + minor
// (shell32.dll 6.0 gives 600). 0 when the DLL cannot be loaded or has no
// DllGetVersion; such an answer is not kept, the next call asks again. A bare
// name is loaded from the system directory (never from the program's own).
unsigned dll_version(const char *dll_name);
