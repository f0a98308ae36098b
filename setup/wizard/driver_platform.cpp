/*
 * Maps an operating-system record to the two driver flags, masking the build to its low 16 bits on
 * 9x before comparing it with 1110.
 */
#include "setup/wizard/driver_platform.h"

#include "lib/os_info.h"

driver_platform driver_platform_of(const os_info_record &os)
{
    driver_platform p;
    p.nt = os.is_nt != 0;
    if (os.is_9x)
        p.number_block_supported = (os.build & 0xFFFF) > 1110;
    else if (os.is_nt)
        p.number_block_supported = os.version > 400 || (os.version == 400 && os.service_pack > 2);
    else
        p.number_block_supported = true;
    return p;
}

driver_platform driver_platform_here() { return driver_platform_of(os_info); }
