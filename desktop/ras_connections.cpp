// Dial-up connections while they are absent (see desktop/ras_connections.h).
// (Filled by the dial-up connections.)
#include "desktop/ras_connections.h"

volatile uint32_t ras_hangup_count = 0;

void ras_hangup_wait() {}
