// The COM automation server of zorvwin (ProgID "zorv.izorv").
//
// Until the automation server lands there is no server: starting and
// stopping do nothing and the server is always idle. (Filled by the COM
// automation server.)
//
// Main thread only.
#pragma once

#include <windows.h>

void com_server_start(HINSTANCE instance);
void com_server_stop();
// No locks and no live objects.
bool com_server_idle();
