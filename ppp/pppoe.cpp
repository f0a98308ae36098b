// PPPoE discovery while it is absent (see ppp/pppoe.h). (Filled by the PPPoE
// discovery.)
#include "ppp/pppoe.h"

void eth_diag_prepare(port *) {}

HANDLE eth_discover(port *)
{
    return nullptr;
}
