// The Windows 95/98/Me back ends of the registration API: the device is
// installed, removed or listed by the registration program (reg16_requests.h)
// and its registry entries are completed or read here directly: a modem's
// port and init string in its driver key, a port's name and friendly name in
// its hardware key. Narrow (ANSI) texts and lists throughout.
//
// Results: 0, or 1 (bad arguments, the program's request failed, the device
// key does not open), and for a modem 2-5 by the step that failed (reading
// its "Driver" value, a "Driver" value that is no "Modem\<digits>", the class
// root or the driver key, writing "AttachedTo" or "UserInit"); for a port 2-3
// (writing "Portname" or "FriendlyName", reading "DeviceDesc").
//
// Main thread only.
#pragma once

#include "setup/devreg/multi_string.h"

int RegisterModem98(const char *mfg, const char *description, const char *port, const char *user_init,
                    const char *inf);
int UnregisterModem98(const char *description);
int GetModemList98(const char *mfg, MultiStringA &descriptions, MultiStringA &hardware_ids, const char *inf);
int GetInstalledModems98(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports,
                         MultiStringA &hardware_ids, MultiStringA &user_inits);
int RegisterPort98(const char *mfg, const char *description, const char *port, const char *inf);
int UnregisterPort98(const char *description);
int GetInstalledPorts98(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports);
