// The device-installation back end of the NT family: modems and COM port
// devices installed, removed and listed through SETUPAPI's SetupDi functions
// and the class installer. SETUPAPI is loaded from the system directory on
// the first call, so setup still starts where it is missing.
//
// Modem registration: 1 list creation, 2 preparation, 3 driver search and
// selection, 4 driver key or DIF_INSTALLDEVICE. Port registration: 1 null
// argument, 2-5 as the modem's 1-4, 6 friendly name or hardware key, 7 the
// PortName write. Removal: 1 listing, 2 removal, -1 not found, -2 the last
// remote-access modem of NT 3.x/4 left in place. Main thread only.
#pragma once

#include "setup/devreg/multi_string.h"

#include <windows.h>

int RegisterModem2000(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                      const wchar_t *inf);
int RegisterPort2000(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *inf);
int UnregisterModem2000(const wchar_t *mfg, const wchar_t *description, bool *ras_changed);
int UnregisterPort2000(const wchar_t *mfg, const wchar_t *description);
int Unregister2000(const GUID &class_guid, const wchar_t *mfg, const wchar_t *description);
int GetModemList2000(const wchar_t *mfg, MultiStringW &descriptions, MultiStringW &hardware_ids, const wchar_t *inf);
int GetInstalledModems2000(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports,
                           MultiStringW &hardware_ids, MultiStringW &user_inits);
int GetInstalledPorts2000(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports);

// The driver-signing policy saved, cleared and restored around an
// installation: machine-wide (HKLM) or per user (HKCU), 0 when unreadable.
DWORD device_policy_read(bool machine);
// Sets the per-user value, and the machine-wide one too when asked.
void device_policy_write(DWORD value, bool machine_too);

// The remote-access steps of NT 3.x/4 (ras_nt4.h by default; a test seam).
extern bool (*devreg_is_last_ras_modem)(const wchar_t *description);
extern int (*devreg_unregister_ras_modem)(const wchar_t *description, const wchar_t *port);
