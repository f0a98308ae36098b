// The package's virtual modems and COM port devices on top of the
// registration API: which modems of the package's modem INF are installed on
// which package ports, how modems removed by an update come back with their
// UserInit strings, and the package's port devices. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// One installed modem.
struct modem_record {
    std::wstring mfg, description, port, hardware_id, user_init;
};
using modem_queue = std::deque<modem_record>;

extern const wchar_t package_maker[]; // "Zorv Software Ralm"
extern const wchar_t modem_inf[];     // "mdmzorv.inf"
extern const wchar_t port_inf[];      // "ZorvPort.inf"

bool is_own_manufacturer(const std::wstring &mfg);

// Result bits of install_package_modems.
enum : unsigned {
    modems_failed = 1,
    modems_no_first = 2,
    modems_no_inf = 4,
    modems_no_second = 8,
};

unsigned install_package_modems(bool isdn, bool dsl, const uint32_t *ports, int count, bool &reboot,
                                modem_queue &old_records, modem_queue *redescribed_before,
                                modem_queue *redescribed_after, modem_queue &new_records);
int remove_package_modems(const uint32_t *ports, int count, bool &reboot, modem_queue *old_records);
int remove_all_package_modems(bool &reboot);
int register_package_ports(const uint32_t *ports, int count);
int unregister_package_ports(const uint32_t *ports, int count);
int refresh_package_ports(const uint32_t *ports, int count);
// Table: manufacturer prefixes ending in a null entry; out: one index per
// port, left as the caller set it for ports without a device.
int match_port_modem_makers(const uint32_t *ports, int count, const wchar_t *const *table, int *out);
int match_port_device_makers(const uint32_t *ports, int count, const wchar_t *const *table, int *out);

class MultiStringW;
// out_port holds at least 16 characters.
bool choose_modem_port(const uint32_t *ports, int count, const MultiStringW &modem_ports, const wchar_t *preferred,
                       const wchar_t *excluded, wchar_t *out_port);
