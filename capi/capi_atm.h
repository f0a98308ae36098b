// The ATM parameters that go into CAPI messages for ISDN-ATM adapters (B1
// protocols 10-13): the builders of the ATM parts of ALERT_REQ, CONNECT_REQ
// (connection identifier and connect parameters), LISTEN_REQ and
// CONNECT_RESP, and the readers of an offered call's ATM part (AAL
// parameters, traffic descriptor, broadband low-layer information). The
// elements use the identifiers of Q.2931: AAL parameters (0x85 subtype, 0x86
// CBR rate, 0x87 multiplier, 0x88 clock recovery, 0x89 error correction,
// 0x8A structured-data-transfer block size, 0x8B partially filled cells,
// 0x8C/0x81 forward/backward maximum CPCS-SDU size), traffic descriptor
// (0x82-0x85 peak cell rates, 0x90-0x93 sustainable and minimum cell rates,
// 0xB0/0xB1 burst sizes, 0xBE best effort, 0xBF options), broadband bearer
// capability and broadband low-layer information (layer 2 and 3 octets).
//
// Pure code: no Win32 call; builds natively (fuzzing). The readers take
// outside input and never read past the bytes given.
//
// Threads: none; everything here is a function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

class capi_writer;

// A port's ATM settings and the values of the call they are built for.
struct capi_atm_setup {
    uint32_t pcr_fwd = 0, pcr_bwd = 0; // peak cell rates (cells/s; backward 0: as forward)
    uint8_t aal1_subtype = 255;        // 255: none
    uint8_t aal_options = 0;           // bits 0-1 clock recovery, 2-3 error correction, 4 structured transfer
    uint8_t partial_fill = 0;          // partially filled cells
    uint8_t bearer_class = 3;
    uint8_t capability = 10;           // bits 0-4 capability, bit 5 clipping, bit 6 point-to-multipoint
    uint16_t qos = 0;
    uint32_t further[4] = {};          // forward, backward sustainable/minimum cell rate; forward, backward burst
    uint8_t bhli[10] = {};             // broadband high-layer bytes
    uint8_t bhli_len = 0;
    uint8_t l3[8] = {};                // broadband low-layer layer-3 bytes
    uint8_t l3_len = 0;
    // The call: the recorded B protocols, the data block size and the
    // registers the low-layer information is made of.
    uint32_t b1 = 0, b2 = 0, b3 = 0;
    uint32_t block_max = 0;
    uint16_t s28 = 0, s36 = 0, s37 = 0, s75 = 0;
};

// Bytes the B2 protocol adds to a data block in an AAL frame (B2 13: 4 and
// the low two bits of the length).
uint32_t capi_atm_overhead(uint32_t b2, uint32_t length);

// The B1 rate of the peak cell rates: the smaller one times 384, all ones
// from 0xAAAAAA cells on.
uint32_t capi_atm_rate(uint32_t pcr_fwd, uint32_t pcr_bwd);

// The CBR rate octets of a forward peak cell rate: the code and, for the
// multiples (0x40 of 64 kbit/s, 0x41 of 8 kbit/s), the multiplier (else 0).
struct capi_atm_cbr {
    uint8_t code;
    uint16_t multiplier;
};
capi_atm_cbr capi_atm_cbr_rate(uint32_t pcr_fwd);

// The element contents (each written as a structure): AAL parameters,
// traffic descriptor, broadband bearer capability, broadband low-layer
// information (empty when the call needs none), QoS.
void capi_atm_aal_element(capi_writer &w, const capi_atm_setup &s);
void capi_atm_traffic_element(capi_writer &w, const capi_atm_setup &s);
void capi_atm_bearer_element(capi_writer &w, const capi_atm_setup &s);
void capi_atm_lli_element(capi_writer &w, const capi_atm_setup &s);
void capi_atm_qos_element(capi_writer &w, const capi_atm_setup &s);

// ALERT_REQ: after the additional info, a structure of two empty ones and
// an empty one.
void capi_atm_alert_part(capi_writer &w);
// CONNECT_REQ additional info for connection-identifier modes 1 and 2 (the
// word's low 16 bits; bit 16 goes into mode 2, bits 17 and 18 into mode 1's
// flags); false (nothing written) for any other mode. The user-user bytes,
// when there are any, take the user-user slot.
bool capi_atm_conn_id(capi_writer &w, uint32_t conn_id, uint16_t vpi, uint16_t vci, const uint8_t *uu,
                      size_t uu_len, uint8_t uu_protocol);
// CONNECT_REQ: the ATM connect parameters, one structure after the others.
void capi_atm_connect_part(capi_writer &w, const capi_atm_setup &s);
// LISTEN_REQ: the ATM listen mask and service word, long form or short.
void capi_atm_listen_part(capi_writer &w, uint32_t mask, uint32_t service, bool long_form);
// CONNECT_RESP accepting an ATM call: for AAL types 3 and 5 the AAL
// parameters and four empty structures in one structure; nothing else.
void capi_atm_resp_part(capi_writer &w, int aal_type, const capi_atm_setup &s);

// A run of bytes of a received message.
struct capi_atm_span {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// The ATM part of a CONNECT_IND given whole (header included): the content
// of its tenth structure after the CIP value, past the first inner
// structure; size 0 (data set) for an ATM part that holds nothing further;
// data null when the call has no ATM part.
capi_atm_span capi_atm_find_part(const uint8_t *msg, size_t len);

// The AAL parameters at the start of an ATM part.
struct capi_atm_aal {
    bool present = false;
    int type = 0;         // capped at 5
    int offered_type = 0; // as it came
    bool sdt = false;     // structured data transfer (type 1)
    uint32_t maxlen = 0;  // 0: not given
};
capi_atm_aal capi_atm_aal_params(capi_atm_span part);

// What an offered ATM call asks for.
struct capi_atm_eval {
    int aal_type = -1;        // -1: no AAL parameters
    uint32_t b1 = 13;
    uint32_t rate = 0;        // from the traffic descriptor; 0: none found
    int b2 = -1, b3 = -1;     // -1: the low-layer information names none
    int ppp_mode = -1;        // -1: not set by the low-layer information
    uint32_t maxlen = 0;      // the AAL maximum length (0: none)
};
// Reads the ATM part: the AAL type and B1 (s100 when there are no AAL
// parameters and s76 is 1 and s100 is 10-13), the traffic descriptor's
// rate, B2, B3 and PPP mode of the low-layer information.
capi_atm_eval capi_atm_eval_part(capi_atm_span part, uint16_t s100, uint16_t s76);

// The block size left for data when the AAL maximum length is maxlen
// (block_max when that is no smaller).
uint32_t capi_atm_shrunk_block(uint32_t block_max, uint32_t maxlen, uint32_t b2);

// The AAL maximum length of a received message's fourth structure
// (CONNECT_ACTIVE_IND), laid out as a CONNECT_IND's ATM part; 0 when none.
uint32_t capi_atm_b3_maxlen(const uint8_t *msg, size_t len);
