// Traffic shaping control while it is absent (see ppp/cts_control.h).
// (Filled by the traffic shaping.)
#include "ppp/cts_control.h"

void cts_timer() {}
