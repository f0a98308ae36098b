// The CAPI 2.0 binding (see capi/capi_binding.h): this build never binds the
// library.
#include "capi/capi_binding.h"

#include "lib/log.h"

capi_registration capi_reg;
char *capi_info_buffer = nullptr;

int capi_load(uint32_t)
{
    // The DLL is not present: error 1157 ends the attempts at the first try.
    dbg_printf("CAPI disabled %d %d\n", 1157, 0);
    return 1157;
}

void capi_unload() {}

bool capi_loaded()
{
    return false;
}

uint32_t API_REGISTER()
{
    return 0;
}

uint32_t API_RELEASE()
{
    return 0;
}
