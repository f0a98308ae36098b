/*
 * Answers the COM-port table's questions about the running system. com_probe_from_system stores
 * four functions in com_probe and asks the system nothing itself; com_port_status calls them
 * later, so the functions must be stored first. Whether a port is free comes from the registry on
 * NT and from the communications driver otherwise, as os_info tells at the time of the call.
 */
#include "setup/wizard/com_probe_system.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "setup/devreg/device_registration.h"
#include "setup/devreg/multi_string.h"
#include "setup/install/install_checks.h"
#include "setup/lib/setup_test_layer.h"
#include "setup/wizard/com_port_table.h"

#include <windows.h>

#include <cwchar>

namespace {

std::vector<unsigned> in_use()
{
    uint32_t numbers[9] = {};
    int count = 0;
    std::vector<unsigned> out;
    // A result other than 0 gives an empty list, and the second bound keeps a count above 9 inside
    // the array.
    if (GetInstalledComNumbers(numbers, &count, 9) == 0)
        for (int i = 0; i < count && i < 9; ++i)
            out.push_back(numbers[i]);
    return out;
}

// NT: a port of the system is listed under SERIALCOMM; the number is free
// for the driver when no value there names it.
bool free_on_nt(unsigned com)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return true;
    char wanted[8];
    snprintf(wanted, sizeof wanted, "COM%u", com);
    bool taken = false;
    for (DWORD i = 0; !taken; ++i) {
        char name[256], data[64];
        // One byte of data is held back for the terminator set below, as a registry string need
        // not be stored with one.
        DWORD name_size = sizeof name, data_size = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE *>(data), &data_size) !=
            ERROR_SUCCESS)
            break;
        data[data_size] = 0;
        taken = type == REG_SZ && _stricmp(data, wanted) == 0;
    }
    RegCloseKey(key);
    return !taken;
}

// Windows 9x: the communications driver knows a port it has a configuration
// for. Under the test layer its answer stands in where the system answers
// for every port alike.
bool free_on_9x(unsigned com)
{
    const setup_test_hooks *layer = setup_test_layer();
    // The layer's answer counts when it is 0 (free) or above (taken); -1, also used without a
    // layer, goes on to the system.
    if (int taken = layer && layer->com_port_taken_9x ? layer->com_port_taken_9x(com) : -1; taken >= 0)
        return taken == 0;
    using config_fn = BOOL(WINAPI *)(const char *, COMMCONFIG *, DWORD *);
    auto get_config = reinterpret_cast<config_fn>(aw_bind_entry("kernel32.dll", "GetDefaultCommConfigA"));
    if (!get_config)
        return true;
    char name[8];
    snprintf(name, sizeof name, "COM%u", com);
    COMMCONFIG config{};
    DWORD size = sizeof config;
    config.dwSize = size;
    return !get_config(name, &config, &size);
}

bool is_free(unsigned com) { return os_info.is_nt ? free_on_nt(com) : free_on_9x(com); }

bool hog(unsigned com) { return foreign_port_hog(com) != 0; }

std::wstring maker_of(unsigned com)
{
    MultiStringW mfgs, descriptions, ports;
    // NT before 2000 is asked for its modems, the other systems for their ports; both calls fill
    // the same three lists.
    int found = os_info.is_nt && !os_info.is_2000_or_later ? GetInstalledModems(mfgs, descriptions, ports)
                                                           : GetInstalledPorts(mfgs, descriptions, ports);
    if (found < 0)
        return {};
    wchar_t wanted[8];
    swprintf(wanted, 8, L"COM%u", com);
    // The lists run in parallel: entry i of mfgs belongs to entry i of ports, so the shorter one
    // ends the search.
    for (int i = 0; i < ports.getCount() && i < mfgs.getCount(); ++i)
        if (_wcsicmp(ports.getAt(i), wanted) == 0)
            return mfgs.getAt(i);
    return {};
}

} // namespace

void com_probe_from_system()
{
    com_probe.in_use = in_use;
    com_probe.is_free = is_free;
    com_probe.foreign_hog = hog;
    com_probe.maker_of = maker_of;
}
