// The PPP field group of the port record (modem/port.h). Standard headers
// only, so that port.h includes no module.
#pragma once

struct ppp_port_link;

// The PPP state of the port: present while the port is open and PPP
// inspection is available (not with -K3).
struct port_ppp_fields {
    ppp_port_link *ppp;
};
