// The server side of Telnet with the COM Port Control option (RFC 2217), as
// a network serial port speaks it: option negotiation (BINARY both ways,
// SUPPRESS-GO-AHEAD, COM-PORT-OPTION from the client), the doubled IAC byte
// in data both ways, and the COM port commands (line settings, control lines,
// purge, flow suspension, modem-state notification and masks).
//
// The codec does no I/O. feed() turns received bytes into data bytes and
// replies; it stops after every control-line change so that the caller can
// keep such changes in order with the data around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet {
enum : uint8_t {
    se = 240, nop = 241, dm = 242, brk = 243, ip = 244, ao = 245, ayt = 246, ec = 247, el = 248,
    ga = 249, sb = 250, will = 251, wont = 252, do_ = 253, dont = 254, iac = 255,
};
enum : uint8_t { opt_binary = 0, opt_echo = 1, opt_sga = 3, opt_com_port = 44 };
// COM port commands from the client; the server answers with the number + 100.
enum : uint8_t {
    cpc_signature = 0, cpc_set_baudrate = 1, cpc_set_datasize = 2, cpc_set_parity = 3,
    cpc_set_stopsize = 4, cpc_set_control = 5, cpc_notify_linestate = 6,
    cpc_notify_modemstate = 7, cpc_flow_suspend = 8, cpc_flow_resume = 9,
    cpc_set_linestate_mask = 10, cpc_set_modemstate_mask = 11, cpc_purge_data = 12,
    cpc_server = 100,
};
} // namespace telnet

class rfc2217_server {
public:
    // What a feed() stopped for, besides running out of input or room.
    enum class action {
        none,
        dtr_on,
        dtr_off,
        purge_to_client,   // drop data waiting to go to the client
        purge_from_client, // drop data received from the client, not yet delivered
        purge_both,
        suspend,           // the client asks us to stop sending data
        resume,
        agreed, // the client has just agreed to the COM port option
    };
    struct result {
        size_t consumed = 0; // input bytes used
        size_t produced = 0; // data bytes written
        action act = action::none;
    };

    // The server's opening requests: DO COM-PORT-OPTION, WILL BINARY, DO BINARY.
    void start(std::string &out);

    // Parses received bytes. Data goes to data (at most room bytes); replies
    // are appended to out. Returns early after a control-line change, when
    // data has no room for the next data byte, or when out has grown by more
    // than reply_limit bytes (the caller sends them before feeding more).
    result feed(const uint8_t *in, size_t n, uint8_t *data, size_t room, std::string &out);
    static constexpr size_t reply_limit = 512;

    // Data toward the client: copies in to dst with IAC doubled (and, when
    // the client refused our BINARY, CR sent as CR NUL). Never splits an
    // escape; returns the input bytes used and sets produced.
    size_t encode(const uint8_t *in, size_t n, uint8_t *dst, size_t room, size_t &produced) const;
    // Size of the encoded form of the whole input.
    size_t encoded_size(const uint8_t *in, size_t n) const;

    // Modem state (16550 layout: bits 4-7 CTS, DSR, RI, DCD; bits 0-3 their
    // change flags). set_modem_state stores it; notify appends a
    // NOTIFY-MODEMSTATE with the bits of the client's mask and returns false
    // (appending nothing) when the mask leaves nothing of a change to report.
    void set_modem_state(uint8_t state) { modem_state_ = state; }
    uint8_t modem_state() const { return modem_state_; }
    bool notify_modem_state(uint8_t state, std::string &out);
    // Appends a NOTIFY-MODEMSTATE with the stored state (the first report
    // once the client has agreed to the COM port option).
    void report_modem_state(std::string &out);
    static constexpr size_t notify_max = 7;

    bool client_rfc2217() const { return him_[telnet::opt_com_port] == yes; }
    bool client_binary() const { return him_[telnet::opt_binary] != no; }
    bool server_binary() const { return us_[telnet::opt_binary] != no; }
    uint32_t baudrate() const { return baudrate_; }
    uint8_t datasize() const { return datasize_; }
    uint8_t parity() const { return parity_; }
    uint8_t stopsize() const { return stopsize_; }
    uint8_t modemstate_mask() const { return modemstate_mask_; }

private:
    enum q : uint8_t { no, yes, want_yes };
    enum class st : uint8_t { data, cr, iac, cmd, sub, sub_iac };

    void negotiate(uint8_t cmd, uint8_t opt, std::string &out);
    action subnegotiation(std::string &out);
    void reply(uint8_t cmd, const uint8_t *value, size_t n, std::string &out);
    void reply1(uint8_t cmd, uint8_t value, std::string &out) { reply(cmd, &value, 1, out); }

    st state_ = st::data;
    uint8_t cmd_ = 0;
    uint8_t us_[256] = {};  // options we perform
    uint8_t him_[256] = {}; // options the client performs
    uint8_t sub_[64] = {};
    size_t sub_len_ = 0;
    bool sub_overflow_ = false;

    uint32_t baudrate_ = 115200;
    uint8_t datasize_ = 8, parity_ = 1, stopsize_ = 1;
    uint8_t flow_out_ = 1, flow_in_ = 14, break_ = 6, rts_ = 11;
    bool dtr_ = true;
    uint8_t linestate_mask_ = 0, modemstate_mask_ = 255;
    uint8_t modem_state_ = 0;
};
