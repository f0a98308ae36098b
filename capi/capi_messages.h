// The CAPI messages the program sends: every request and response is built
// here in smsgbuf (capi/capi_binding.h) from the port's S-registers, string
// registers and call fields, and handed to capi_put_msg. Requests carry the
// sending port's index (so that the confirmation finds the port); responses
// keep the message number of the indication in recv_msg.
//
// The builder is bounded: a message that would not fit the send buffer (long
// user-user bytes, numbers and subaddresses from AT input) is not sent; its
// sender logs "CAPI message too long" and returns capi_err_too_long, which
// fails the request like any refused message.
//
// Also here what the AT pages show of the installed CAPI and the call.
//
// Threads: under win_mutex (every sender shares smsgbuf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capi/line_share.h"

struct port;

// The result of a sender whose message did not fit (CAPI's "illegal
// message parameter coding").
constexpr uint32_t capi_err_too_long = 0x2007;

// The B protocol of an accepted incoming call, in place of the registers.
struct capi_b_override {
    uint32_t rate, data_bits, parity, stop_bits, window;
    uint32_t b1, b2, b3;
    uint8_t address_a;
    uint8_t atm_b1_option; // bit 4: structured data transfer (B1 10)
};

// The modem service (service set 7) takes the B protocols S100-S102 from the
// modem level and the controller's profile; other services keep them. Run
// before a call's B protocol is taken from the registers.
void capi_service7_preset(port *p);
// The window and largest block a CAPI call takes from the port's registers:
// S26 blocks and S22 bytes, the latter at most the transmit ring. Also what a
// port keeps between calls, so that no call inherits the last one's.
void capi_window_from_registers(port *p);

// Requests.
uint32_t capi_connect_req(port *p);
uint32_t capi_alert_req(port *p);
uint32_t capi_connect_b3_req(port *p);
uint32_t capi_data_b3_req(port *p, uint32_t length, const uint8_t *data);
uint32_t capi_disconnect_b3_req(port *p);
uint32_t capi_disconnect_req(port *p, uint32_t plci);
uint32_t capi_facility_v42bis_req(port *p);
uint32_t capi_listen_req(port *p, uint32_t controller, uint32_t cip_low, uint32_t cip_high);
// FACILITY_REQ selector 3 (supplementary services).
uint32_t capi_facility_suspend(port *p);
uint32_t capi_facility_hold(port *p);
uint32_t capi_facility_ect(port *p);
// Asks the controller for its supplementary services (all ones when the
// query is off).
void capi_get_supported_services(port *p);

// Responses.
uint32_t capi_data_b3_resp(uint16_t msg_number, uint32_t ncci, uint16_t handle);
uint32_t capi_connect_b3_resp(port *p, bool refuse);
uint32_t capi_connect_resp_refuse(uint16_t msg_number, uint32_t plci, uint32_t reject);
// CONNECT_RESP with reject 0 and the B protocol (override, or the port's
// registers when null).
uint32_t capi_connect_resp_accept(port *p, const capi_b_override *ov);
uint32_t capi_echo_resp();
uint32_t capi_facility_resp();
uint32_t capi_plain_resp();
// Answers the port's pending incoming call: reject 0 accepts.
uint32_t capi_answer_ind(port *p, uint32_t plci, uint32_t reject, uint16_t msg_number);

// LISTEN_REQ on every controller in use (only with CAPI use on); each one
// sent counts as outstanding until its confirmation.
void capi_listen_all(port *p = nullptr);
// The listen settings the confirmations' fallback lowers.
struct capi_listen_settings {
    uint32_t info_mask_limit = 0xFFFFFFFF;
    bool any_service = true;
};
capi_listen_settings &capi_listen_state();

// The data handle of the next DATA_B3_REQ (runs on across calls).
uint32_t capi_next_data_handle();
// Back to the start values (tests and re-start).
void capi_messages_reset();

// Accepts the call offered to the port (CONNECT_RESP with reject 0).
void capi_accept_call(port *p);
// Refuses the call offered to the port with the reject value.
void capi_refuse_call(port *p, uint32_t reject);
// Sends the port's line-share identity (&S3) to an adapter that takes it.
inline void capi_send_identity(port *p) { linkshare_send_info(p); }

// The call offered to the port: call state 3 of an incoming call.
bool capi_call_offered(const port *p);

// What RING, ATI2 and ATI5 show of the offered and the last calls.
struct capi_call_info {
    std::string calling_number; // the caller
    std::string called_number;  // the own number called
    char eaz = '0';             // the requested EAZ digit
    uint8_t service = 0;        // CIP value of the incoming call
    uint16_t service_add = 0;   // additional service value: the CIP as CAPI delivered it
    uint16_t b3_reason = 0;     // B3 cause of the last disconnect
    uint16_t linked_reason = 0; // the same causes of the port linked to the call
    uint16_t linked_b3_reason = 0;
    uint32_t charge_msgs = 0;   // charging messages of the last call
    uint32_t charge_units = 0;  // charge units of the last outgoing call
};
capi_call_info capi_call_info_of(const port *p);
// Date/time messages since start.
uint32_t capi_time_msgs();
void capi_time_msg_count();

// The connected call as the CONNECT text shows it.
struct capi_connection {
    uint8_t b1 = 0, b2 = 0, b3 = 0; // B-channel protocol numbers
    uint8_t cip = 0;                // service value (100 PPPoE, 255 videotext)
    uint32_t speed = 0;             // connection speed
    bool incoming = false;
    bool v42bis = false;            // V.42 bis runs
    uint8_t compression = 0;        // channel compression: bit 0 sending, bit 1 receiving
};
capi_connection capi_connection_of(const port *p);

// Line sharing allowed by the controller: no line is shared yet.
inline bool capi_line_sharing_allowed() { return false; }
