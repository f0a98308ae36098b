// The COM automation server of zorvwin (ProgID "zorv.izorv"): a local server
// for one class through which scripts read and change the ten budgets, list
// the dial-up entries over the package's modems and change their numbers,
// and read and write keys of "zorv.ini".
//
// com_server_start writes the class registration under HKEY_CLASSES_ROOT
// and registers the class object for multiple use; com_server_stop revokes
// it and removes the keys, so the class is reachable only while the program
// runs. The interfaces are dual; their dispatch side runs on the type
// library in the program's resources (TYPELIB 1), which is never registered.
//
// Threads: the main thread only. The class object lives in the main thread's
// apartment, so every call arrives as a window message on it (also inside a
// menu's or a box's modal loop). Budget snapshots are read and budget writes
// made under win_mutex; keys go through the locked settings document.
#pragma once

#include <windows.h>

// Registers the class; the result is CoRegisterClassObject's (failures
// leave the program running without the server).
HRESULT com_server_start(HINSTANCE instance);
void com_server_stop();
// No locks and no reference to the server object: no client holds it.
bool com_server_idle();
// RASAPI32.DLL loads and exports the A-form entry functions (probed once).
bool ras_entry_api_present();
