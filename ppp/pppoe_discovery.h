// The PPPoE discovery of one connect attempt over the driver's adapters: the
// adapter list and its log, autodetect over groups of up to 8 adapters, the
// PADI/PADO and PADR/PADS exchanges with their time-outs, and the session
// (or its failure) handed to the driver in the state record. A TAPI selector
// skips the discovery: the adapter is opened and its call placed.
//
// Pure code: the driver, the clock and the log come through eth_driver, so
// the same steps run against the real driver (ppp/pppoe.cpp) and a scripted
// one in the tests. Runs on the connect thread (or the "-a" diagnostic)
// without win_mutex; it touches only the eth_dial record it is given.
#pragma once

#include "ppp/pppoe_frames.h"

#include <cstdint>

// States of the record handed to the driver with request 26.
enum : uint32_t {
    eth_state_closed = 0,
    eth_state_session = 1,
    eth_state_discovery = 2,
    eth_state_tapi_connected = 3,
    eth_state_failed = 4,
};

// The 16-byte record of request 26.
struct eth_state_record {
    uint32_t state;
    uint32_t port;      // the port's context value (its index)
    uint16_t session;
    uint8_t peer[6];
};
static_assert(sizeof(eth_state_record) == 16, "eth_state_record: 16 bytes");
static_assert(offsetof(eth_state_record, session) == 8 && offsetof(eth_state_record, peer) == 10,
              "eth_state_record: field offsets");

// Disconnect causes the discovery sets (the call control's reason table).
enum : uint8_t {
    eth_cause_disconnect = 26,  // "PPPoE disconnect"
    eth_cause_no_device = 27,   // "No PPPoE device"
    eth_cause_no_card = 28,     // "No ethernet card found"
    eth_cause_congestion = 29,  // "PPPoE server congestion"
};

constexpr uint32_t eth_autodetect = 255;
constexpr uint32_t eth_group_size = 8;

// The driver, clock and log as the discovery sees them.
struct eth_driver {
    // Request 22: fills the list (eth_adapter_entries entries); false when the request failed.
    virtual bool list(eth_adapter_entry *entries) = 0;
    // Request 23: the handle (0 on failure) and the status word of the open record.
    virtual uintptr_t open(uint32_t adapter_no, uint32_t param, uint32_t &status) = 0;
    virtual void close(uintptr_t handle) = 0;                                     // request 24
    virtual void set_state(uintptr_t handle, const eth_state_record &record) = 0; // request 26
    virtual void send_raw(uintptr_t handle, const uint8_t *frame, uint32_t n) = 0; // request 27
    // Request 28: the frame length, 0 or less when none came within wait_ms.
    virtual int receive(uintptr_t handle, uint8_t *buf, uint32_t cap, uint32_t wait_ms) = 0;
    virtual uint64_t now_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual void log(const char *text) = 0;
    // The program is ending: every wait ends at once.
    virtual bool stopping() { return false; }

protected:
    ~eth_driver() = default;
};

// One attempt: what the dial asks for, and what the discovery found.
struct eth_dial {
    uint32_t adapter_no = eth_autodetect; // 1..31 (list position + 1) or 255
    uint32_t tapi = 0;                    // TAPI selector 1..7; 0 PPPoE
    uint32_t open_param = 8;
    uint32_t timeout_ms = 0; // S118 (0: 3000)
    uint32_t tries = 0;      // S119
    uint32_t port = 0;       // context value of the state record
    bool find_only = false;  // "-a": autodetect stops at the first device that answers
    const char *target = ""; // the dialled text, for the log
    pppoe_request req{};

    // Results.
    uint8_t cause = 0;       // set only when 0 (the first cause wins)
    bool refused = false;    // the server refused the session (AC-System-Error)
    pppoe_peer peer{};
    uint32_t found_adapter = 0; // autodetect: the adapter that answered
};

// The answer time-out of one try: S118 rounded up to 10 ms, 0 meaning 3000.
uint32_t eth_answer_timeout(uint32_t s118);

// Runs the attempt; the adapter handle, or 0 when none was opened (or every
// opened one was closed again).
uintptr_t eth_discover_run(eth_driver &driver, eth_dial &dial);
