// The COM automation server while it is absent (see desktop/com_server.h).
// (Filled by the COM automation server.)
#include "desktop/com_server.h"

void com_server_start(HINSTANCE) {}
void com_server_stop() {}

bool com_server_idle()
{
    return true;
}
