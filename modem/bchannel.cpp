// The B-channel data path while it is absent (see modem/bchannel.h): no port
// carries a connection, so nothing is sent and no block is held back.
// (Filled by the B-channel data path.)
//
// Threads: under win_mutex.
#include "modem/bchannel.h"

#include "modem/port.h"

bool b3_send_next(port *)
{
    return false; // no connected call
}

uint32_t b3_resp(port *p, int)
{
    return p->rx_held_num;
}
