// Where the driver runs, as the driver options need it: whether dynamic
// CAPI is honoured (NT only) and whether number blocking can work (Windows
// 95 OSR2 or later, NT 4 with service pack 3 or later, or any other
// platform). Read from the library's operating-system record.
#pragma once

#include "setup/wizard/driver_options.h"

struct os_info_record;

driver_platform driver_platform_of(const os_info_record &os);
// The platform setup runs on (the library's os_info).
driver_platform driver_platform_here();
