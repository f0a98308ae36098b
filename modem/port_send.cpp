// The port's own blocks toward the far end (see modem/port_send.h).
#include "modem/port_send.h"

#include "capi/capi_messages.h"
#include "modem/ether_call.h"
#include "modem/port.h"

bool port_send_data(port *p, const uint8_t *data, uint32_t length)
{
    if (!length)
        return false;
    ++p->tx_blocks;
    bool sent = p->eth_line ? eth_send_frame(p, data, length) : capi_data_b3_req(p, length, data) == 0;
    if (sent)
        ++p->conf_skip;
    return sent;
}
