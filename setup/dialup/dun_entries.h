// The dial-up entries that setup makes and keeps for the package's DSL and
// ISDN modems: whether dial-up set-up can run at all, a new entry on a
// package modem, an existing entry copied onto one, single phonebook
// options, the repair of entries after the package modems were registered
// again (new descriptions, other ports, removed), and whether an own entry
// exists. Every step goes to the setup log; passwords never do.
//
// Results: 0, -1 remote access not usable, -2 the entry to copy is gone,
// 87 an empty name, 183 the name is taken, else the remote-access or
// phonebook code of the step that failed (a later failure leaves the earlier
// steps done). Main thread of setup only; every call reads the phonebook
// afresh.
#pragma once
#include "setup/devreg/package_devices.h"
#include "setup/dialup/ras_entry.h"

#include <cstdint>
#include <string>
#include <vector>

// Set by the install engine when it installed Windows' remote access in this
// run and a reboot is due: set-up counts as possible without loading it.
extern bool ras_install_reboot_due;

// Dial-up set-up is possible: remote access is installed (NT 4) and the
// system directory's RASAPI32 has the functions the set-up uses.
bool ras_load_api();

// Sets a main-line option of the entry's phonebook section to "1" or "0"
// (Windows 2000 and later; before, nothing is done and the result is true).
bool ras_entry_set_option(const std::wstring &entry, const std::wstring &key, bool on);
bool ras_entry_option_on(const std::wstring &entry, const std::wstring &key);
bool ras_entry_option_off(const std::wstring &entry, const std::wstring &key);

// A device name matches a base name when it is the base name (any case)
// followed by nothing or by ", #" or " #" and decimal digits only.
bool device_name_matches(const std::wstring &device, const std::wstring &base);

int dun_install_entry(const std::wstring &name, const std::wstring &device, const std::wstring &phone,
                      const std::wstring &user, const std::wstring &password, uint32_t options);
// Copies the old entry (in place when the names are equal) onto the device.
// An empty password keeps the password stored with the old entry.
int dun_change_entry(const std::wstring &old_name, const std::wstring &new_name, const std::wstring &device,
                     const std::wstring &phone, const std::wstring &user, const std::wstring &password);

// Repairs the entries named in the snapshot (taken before the modems were
// touched): old_modems[i] was registered again as new_modems[i].
void dun_adjust_entries(const std::vector<ras_entry> &before, const modem_queue &old_modems,
                        const modem_queue &new_modems, const modem_queue &removed, const modem_queue &package);
// The preferred device and port of the section and of its device blocks
// (NT 4 and later; elsewhere nothing).
void dun_entry_set_device(pbk_section &section, const std::wstring &old_device, const std::wstring &new_device,
                          const std::wstring &port);

enum { dun_kind_dsl = 0, dun_kind_isdn = 1 };
// Some entry of the default phonebook has a link on a package modem of the kind.
bool dun_find_own_entries(int kind);
