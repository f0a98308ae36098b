// The PPP link's trace line and the process-wide PPP settings (see
// ppp/ppp_link.h).
#include "ppp/ppp_link.h"

bool ppp_handle_ts_opt = true;
uint32_t ppp_debug_options;
uint32_t ppp_ip_ident;
char ppp_default_realm[ppp_realm_max + 1];

void ppp_logf(ppp_link *l, const char *format, ...)
{
    if (!l->host->tracing())
        return;
    va_list args;
    va_start(args, format);
    l->host->vlog(format, args);
    va_end(args);
}
