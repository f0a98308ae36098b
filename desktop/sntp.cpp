// The SNTP client while it is absent (see desktop/sntp.h). (Filled by the
// SNTP client.)
#include "desktop/sntp.h"

void sntp_init(wnd *, profile *, sntp_notify_fn) {}
void sntp_set_server(const char *) {}
