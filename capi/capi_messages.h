// The CAPI messages that the modem commands send: accepting or refusing an
// offered call and renewing the listen request, and what the AT pages show
// of the installed CAPI and the offered call.
//
// Until the CAPI messages land no CAPI application is registered, so no
// call is ever offered and nothing can be sent: the senders have nothing to
// do, and the information is empty. (Filled by the CAPI messages.)
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>
#include <string>

struct port;

// Accepts the call offered to the port (CONNECT_RESP with reject 0).
inline void capi_accept_call(port *) {}
// Refuses the call offered to the port with the reject value.
inline void capi_refuse_call(port *, uint32_t) {}
// Renews the listen request on every controller in use.
inline void capi_listen_all() {}
// Sends the port's line-share identity (&S3) to the controller.
inline void capi_send_identity(port *) {}

// The call offered to the port: PLCI, incoming flag and call state 3.
inline bool capi_call_offered(const port *) { return false; }

// What RING, ATI2 and ATI5 show of the offered and the last calls.
struct capi_call_info {
    std::string calling_number; // the caller
    std::string called_number;  // the own number called
    char eaz = '0';             // the requested EAZ digit
    uint8_t service = 0;        // CIP value of the incoming call
    uint8_t service_add = 0;    // additional service value
    uint16_t b3_reason = 0;     // B3 cause of the last disconnect
    uint16_t linked_reason = 0; // the same causes of the port linked to the call
    uint16_t linked_b3_reason = 0;
    uint32_t charge_msgs = 0;   // charging messages of the last call
    uint32_t charge_units = 0;  // charge units of the last outgoing call
};
inline capi_call_info capi_call_info_of(const port *) { return {}; }
// Date/time messages since start.
inline uint32_t capi_time_msgs() { return 0; }

// The connected call as the CONNECT text shows it.
struct capi_connection {
    uint8_t b1 = 0, b2 = 0, b3 = 0; // B-channel protocol numbers
    uint8_t cip = 0;                // service value (100 PPPoE, 255 videotext)
    uint32_t speed = 0;             // connection speed
    bool incoming = false;
    bool v42bis = false;            // V.42 bis runs
    uint8_t compression = 0;        // channel compression: bit 0 sending, bit 1 receiving
};
inline capi_connection capi_connection_of(const port *) { return {}; }

// The identification texts of the installed CAPI: 0 manufacturer, 1
// version, 2 serial number (empty while none is bound).
inline std::string capi_text(int) { return {}; }

// The controller's CAPI profile: B1, B2 and B3 protocol masks (0 while no
// profile was read), line sharing allowed.
inline uint32_t capi_profile_b_mask(int) { return 0; }
inline bool capi_line_sharing_allowed() { return false; }
