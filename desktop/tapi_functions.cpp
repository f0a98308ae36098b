// Run-time bound TAPI functions while they are absent (see
// desktop/tapi_functions.h). (Filled by the run-time bound functions.)
#include "desktop/tapi_functions.h"

bool tapi_country_code(std::wstring &)
{
    return false;
}
