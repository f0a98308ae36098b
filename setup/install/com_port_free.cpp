#include "setup/install/com_port_free.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "setup/install/nt_service.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_test_layer.h"

#include <windows.h>

#include <cstdio>

namespace {

// The communications driver's configuration of the port: true and its
// provider subtype when it has one. Under the test layer its answer stands in
// where the system answers for every port alike.
bool default_comm_config(unsigned com, unsigned &subtype)
{
    const setup_test_hooks *layer = setup_test_layer();
    if (int taken = layer && layer->com_port_taken_9x ? layer->com_port_taken_9x(com) : -1; taken >= 0) {
        subtype = PST_RS232;
        return taken != 0;
    }
    using config_fn = BOOL(WINAPI *)(const char *, COMMCONFIG *, DWORD *);
    auto get_config = reinterpret_cast<config_fn>(aw_bind_entry("kernel32.dll", "GetDefaultCommConfigA"));
    if (!get_config)
        return false;
    char name[16];
    snprintf(name, sizeof name, "COM%u", com);
    COMMCONFIG config{};
    DWORD size = sizeof config;
    config.dwSize = size;
    if (!get_config(name, &config, &size))
        return false;
    subtype = config.dwProviderSubType;
    return true;
}

} // namespace

bool win_is_free_com_port(unsigned com, bool log)
{
    unsigned subtype = 0;
    const bool taken = default_comm_config(com, subtype);
    if (log) {
        if (taken)
            log_printf(1, "WinIsFreeComPort(COM%u) = 0 (subtype = %d)\n", com, static_cast<int>(subtype));
        else
            log_printf(1, "WinIsFreeComPort(COM%u) = 1 (unable to get comm config)\n", com);
    }
    return !taken;
}

bool is_free_com_port(unsigned com, bool log)
{
    return os_info.is_nt ? nt_is_free_com_port(com, log) : win_is_free_com_port(com, log);
}
