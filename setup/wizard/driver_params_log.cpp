// The logged split of an installed driver's parameter string, apart from the
// pure text code so that the native fuzz build needs no setup log.
#include "setup/wizard/driver_params.h"

#include "setup/lib/setup_log.h"

void eval(std::wstring &text, std::wstring &msn, std::vector<unsigned> &com_list)
{
    param_eval(text, msn, com_list);
    log_wprintf(1, L"eval: msn='%s' param='%s'", msn.c_str(), text.c_str());
    for (unsigned com : com_list)
        log_wprintf(0, L" COM%u", com);
    log_wprintf(0, L"\n");
}
