// The registration API of setup: registers, removes and lists modems and COM
// port devices with the same calls on every Windows version. Each call checks
// its arguments, logs its progress to the setup log, picks the back end of the
// running system and returns 0 or an error code (1 for a null required
// argument, an unreadable version, an unsupported platform or a failed list
// conversion; the back ends' own codes otherwise).
//
// Main thread only; the module state is not locked.
#pragma once

#include "setup/devreg/multi_string.h"

#include <cstdint>

class os_version;

int RegisterModem(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                  const wchar_t *inf, unsigned flags);
int UnregisterModem(const wchar_t *mfg, const wchar_t *description);
int GetModemList(const wchar_t *mfg, MultiStringW &descriptions, MultiStringW &hardware_ids, const wchar_t *inf);
int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports, MultiStringW &hardware_ids,
                       MultiStringW &user_inits);
int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports, MultiStringW &hardware_ids);
int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports);
int GetInstalledModems2(MultiStringW &mfgs, MultiStringW &descriptions);
int RegisterPort(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *inf);
int UnregisterPort(const wchar_t *mfg, const wchar_t *description);
int GetInstalledPorts(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports);
int GetInstalledComNumbers(uint32_t *numbers, int *count, int capacity);

bool IsRasConfigChanged();
void ResetRasConfigChanged();
void SetRasBindingReview(bool on);
bool RasBindingReview();
int ReviewRasBindings();
// "rasfound" of [Zorv] in ZORVRAS.INI (Windows directory): "1" when remote
// access is there (NT 4: its registry key; elsewhere: its library loads).
void WriteRasFound();
// Writes that marker (through the settings document: a kill during the save
// leaves the old marker or the new one).
void ras_marker_write(bool found);

// Shows the text of the ML key with log_info_box (no owner).
void registration_error_box(const char *key);

// The back ends behind the API: one set for Windows 95/98/Me (narrow texts,
// narrow lists) and one for the NT family (wide). The NT 4 remote-access
// steps sit behind register_modem_nt4 and review_bindings.
struct devreg_backends {
    // Windows 95/98/Me.
    int (*register_modem_98)(const char *mfg, const char *description, const char *port, const char *user_init,
                             const char *inf);
    int (*unregister_modem_98)(const char *mfg, const char *description);
    int (*get_modem_list_98)(const char *mfg, MultiStringA &descriptions, MultiStringA &hardware_ids, const char *inf);
    int (*get_installed_modems_98)(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports,
                                   MultiStringA &hardware_ids, MultiStringA &user_inits);
    int (*register_port_98)(const char *mfg, const char *description, const char *port, const char *inf);
    int (*unregister_port_98)(const char *mfg, const char *description);
    int (*get_installed_ports_98)(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports);
    // NT family.
    int (*register_modem_2000)(const wchar_t *mfg, const wchar_t *description, const wchar_t *port,
                               const wchar_t *user_init, const wchar_t *inf);
    int (*register_modem_nt4)(const wchar_t *mfg, const wchar_t *description, const wchar_t *port,
                              const wchar_t *user_init, const wchar_t *inf, unsigned flags);
    int (*unregister_modem_2000)(const wchar_t *mfg, const wchar_t *description, bool *ras_changed);
    int (*get_modem_list_2000)(const wchar_t *mfg, MultiStringW &descriptions, MultiStringW &hardware_ids,
                               const wchar_t *inf);
    int (*get_installed_modems_2000)(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports,
                                     MultiStringW &hardware_ids, MultiStringW &user_inits);
    int (*register_port_2000)(const wchar_t *mfg, const wchar_t *description, const wchar_t *port,
                              const wchar_t *inf);
    int (*unregister_port_2000)(const wchar_t *mfg, const wchar_t *description);
    int (*get_installed_ports_2000)(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports);
    int (*review_bindings)();
};

// Test seams: the back ends in use (the system's by default) and the version
// object the dispatch asks (setup_os() by default).
extern devreg_backends devreg_active;
extern os_version *devreg_os;
