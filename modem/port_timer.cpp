// The port timer while it is absent (see modem/port_timer.h). (Filled by the
// port timer.)
#include "modem/port_timer.h"

void port_timer(uint32_t) {}
