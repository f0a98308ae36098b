// PPPoE and PPPoA discovery and sessions over the driver's adapters.
//
// Until the PPPoE discovery lands no adapter answers: eth_discover returns 0.
// (Filled by the PPPoE discovery.)
//
// Threads: the connect thread or the "-a" diagnostic; the driver directly.
#pragma once

#include <windows.h>

struct port;

// Prepares a zero-filled scratch record for the "-a" diagnostic: no adapter
// chosen yet (autodetect), stop at the first device that answers.
void eth_diag_prepare(port *p);
// Runs the discovery on the port: the adapter handle, or 0.
HANDLE eth_discover(port *p);
