#include "setup/wizard/com_probe_system.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "setup/devreg/device_registration.h"
#include "setup/devreg/multi_string.h"
#include "setup/install/com_port_free.h"
#include "setup/install/install_checks.h"
#include "setup/wizard/com_port_table.h"

#include <windows.h>

#include <cwchar>

namespace {

std::vector<unsigned> in_use()
{
    uint32_t numbers[9] = {};
    int count = 0;
    std::vector<unsigned> out;
    if (GetInstalledComNumbers(numbers, &count, 9) == 0)
        for (int i = 0; i < count && i < 9; ++i)
            out.push_back(numbers[i]);
    return out;
}

bool is_free(unsigned com) { return is_free_com_port(com, true); }

bool hog(unsigned com) { return foreign_port_hog(com) != 0; }

std::wstring maker_of(unsigned com)
{
    MultiStringW mfgs, descriptions, ports;
    int found = os_info.is_nt && !os_info.is_2000_or_later ? GetInstalledModems(mfgs, descriptions, ports)
                                                           : GetInstalledPorts(mfgs, descriptions, ports);
    if (found < 0)
        return {};
    wchar_t wanted[8];
    swprintf(wanted, 8, L"COM%u", com);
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
