// The DSL line field group of the port record (modem/port.h): a connection
// over one of the driver's network adapters, as a PPPoE session or a PPPoA
// (TAPI) call. Standard headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

struct port_ether_fields {
    uint8_t eth_line;          // the port's connection runs over an adapter (cleared at reset)
    uint32_t eth_pppoa;        // the connection is PPPoA (from the connect indication)
    uintptr_t eth_adapter;     // the adapter of the session, as the driver returned it
    uint32_t eth_adapter_no;   // adapter number 1..31 from S92, or 255 for autodetect
    uint32_t eth_open_param;   // 8, passed to the driver when an adapter is opened
    uint32_t eth_tapi;         // TAPI selector 1..7 from S92 bits 5-7 (0: PPPoE)
    char eth_target[64];       // the dialled text (the connect target of the log)
    uint32_t eth_connecting;   // a connect thread runs; the indications wait for its end
    uint32_t eth_find_only;    // "-a": autodetect stops when a device answers
    uint8_t eth_ac_mac[6];     // the access concentrator, from the PADO
    uint8_t eth_own_mac[6];    // the own adapter, from the PADO
    char eth_ac_name[32];      // the PADO's AC-Name: printable, at most 31, terminated
    uint16_t eth_session;      // the PPPoE session id
    uint32_t eth_attempt;      // counts connect attempts (part of the Host-Uniq)
    // Indications that came while the connect thread ran, applied at its end:
    // 1 connect (eth_early_pppoa its flag), 2 disconnect; both may be set.
    uint8_t eth_early;
    uint32_t eth_early_pppoa;
    uint8_t eth_refused;       // the server refused the session: BUSY (cleared when read)
};
