/*
 * Parses a Telnet client's byte stream into plain data and COM port commands, and builds the
 * replies and the escaped data that go back. feed runs a state machine whose state outlives the
 * call, so a command may be split across buffers at any point. It hands option commands to
 * negotiate and a finished subnegotiation to subnegotiation, which stores the settings and answers
 * through reply. The option tables us_ and him_ are shared with encode and encoded_size, where
 * they decide whether CR needs an escape. Modem-state notices leave through the same reply path,
 * cut down by the client's mask.
 */
#include "sim/rfc2217.h"

#include <cstring>

using namespace telnet;

namespace {
const char server_signature[] = "Zorv virtual COM port";

// The two lists differ in COM-PORT-OPTION, which is accepted only as the client's side: WILL 44
// can be agreed to, while DO 44 gets WONT.
bool option_supported_by_us(uint8_t opt) { return opt == opt_binary || opt == opt_sga; }
bool option_supported_by_him(uint8_t opt)
{
    return opt == opt_binary || opt == opt_sga || opt == opt_com_port;
}

void put3(std::string &out, uint8_t a, uint8_t b, uint8_t c)
{
    out.push_back(char(a));
    out.push_back(char(b));
    out.push_back(char(c));
}
} // namespace

// Marks each option want_yes along with sending its request, so that negotiate takes the client's
// agreement as the answer. Left at no, a WILL 44 would look like a new offer and draw a second DO
// 44.
void rfc2217_server::start(std::string &out)
{
    him_[opt_com_port] = want_yes;
    put3(out, iac, do_, opt_com_port);
    us_[opt_binary] = want_yes;
    put3(out, iac, will, opt_binary);
    him_[opt_binary] = want_yes;
    put3(out, iac, do_, opt_binary);
}

void rfc2217_server::negotiate(uint8_t cmd, uint8_t opt, std::string &out)
{
    // One side of an option: an offer is answered once (taken when supported,
    // else refused); a withdrawal is acknowledged only when the option was on.
    auto side = [&](uint8_t &state, bool offer, bool supported, uint8_t accept, uint8_t refuse) {
        if (!offer) {
            // A refusal of our own request arrives in want_yes and gets no reply. Answering only
            // from yes, and staying silent on an offer in yes, keeps both ends from acknowledging
            // each other forever.
            if (state == yes)
                put3(out, iac, refuse, opt);
            state = no;
        } else if (state == want_yes)
            state = yes;
        else if (state == no) {
            if (supported)
                state = yes;
            put3(out, iac, supported ? accept : refuse, opt);
        }
    };
    switch (cmd) {
    case will:
    case wont:
        side(him_[opt], cmd == will, option_supported_by_him(opt), do_, dont);
        break;
    case do_:
    case dont:
        side(us_[opt], cmd == do_, option_supported_by_us(opt), will, wont);
        break;
    }
}

// Frames one answer. A value byte of 255 is doubled so that the client does not read it as a
// command; the command byte needs no such care, being at most 112. Rate 115200 goes out as 255 250
// 44 101 0 1 194 0 255 240.
void rfc2217_server::reply(uint8_t cmd, const uint8_t *value, size_t n, std::string &out)
{
    put3(out, iac, sb, opt_com_port);
    out.push_back(char(cmd + cpc_server));
    for (size_t i = 0; i < n; ++i) {
        out.push_back(char(value[i]));
        if (value[i] == iac)
            out.push_back(char(iac));
    }
    out.push_back(char(iac));
    out.push_back(char(se));
}

rfc2217_server::action rfc2217_server::subnegotiation(std::string &out)
{
    // At least the option and command bytes must be there, or the length taken below would wrap
    // around. An overflowed buffer is dropped whole, since its tail is lost.
    if (sub_overflow_ || sub_len_ < 2 || sub_[0] != opt_com_port)
        return action::none;
    // A client may take our DO for the answer to its own request and never
    // send its WILL (pyserial does when our greeting arrives before it has
    // sent its requests): a COM port command after our DO shows it uses the
    // option.
    if (him_[opt_com_port] == want_yes)
        him_[opt_com_port] = yes;
    const uint8_t cmd = sub_[1];
    const uint8_t *v = sub_ + 2;
    const size_t n = sub_len_ - 2;
    switch (cmd) {
    case cpc_signature:
        // Only an empty signature asks for ours; one with text is the client's own and gets no
        // answer. The terminating NUL is not sent.
        if (n == 0)
            reply(cmd, reinterpret_cast<const uint8_t *>(server_signature), sizeof server_signature - 1,
                  out);
        return action::none;
    case cpc_set_baudrate: {
        if (n != 4)
            return action::none;
        // Four bytes, highest first. Zero is a query: the stored rate stays and is sent back.
        uint32_t rate = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
        if (rate)
            baudrate_ = rate;
        uint8_t be[4] = {uint8_t(baudrate_ >> 24), uint8_t(baudrate_ >> 16), uint8_t(baudrate_ >> 8),
                         uint8_t(baudrate_)};
        reply(cmd, be, 4, out);
        return action::none;
    }
    case cpc_set_datasize:
        if (n != 1)
            return action::none;
        // A value out of range changes nothing, and the answer carries the setting in force. This
        // covers both the query value 0 and unsupported sizes; parity and stop size work the same
        // way.
        if (v[0] >= 5 && v[0] <= 8)
            datasize_ = v[0];
        reply1(cmd, datasize_, out);
        return action::none;
    case cpc_set_parity:
        if (n != 1)
            return action::none;
        if (v[0] >= 1 && v[0] <= 5)
            parity_ = v[0];
        reply1(cmd, parity_, out);
        return action::none;
    case cpc_set_stopsize:
        if (n != 1)
            return action::none;
        if (v[0] >= 1 && v[0] <= 3)
            stopsize_ = v[0];
        reply1(cmd, stopsize_, out);
        return action::none;
    case cpc_set_control: {
        if (n != 1)
            return action::none;
        // One command carries several groups of values, each with its own query value: 0, 4, 7, 10
        // and 13 return the stored state, the others set it and are echoed. Only DTR yields an
        // action, even when it repeats the current level; values above 19 get no reply.
        const uint8_t c = v[0];
        action act = action::none;
        uint8_t answer;
        if (c == 0)
            answer = flow_out_;
        else if (c <= 3)
            answer = flow_out_ = c;
        else if (c == 4)
            answer = break_;
        else if (c <= 6)
            answer = break_ = c;
        else if (c == 7)
            answer = dtr_ ? 8 : 9;
        else if (c <= 9) {
            dtr_ = c == 8;
            answer = c;
            act = dtr_ ? action::dtr_on : action::dtr_off;
        } else if (c == 10)
            answer = rts_;
        else if (c <= 12)
            answer = rts_ = c;
        else if (c == 13)
            answer = flow_in_;
        else if (c <= 19)
            answer = flow_in_ = c;
        else
            return action::none;
        reply1(cmd, answer, out);
        return act;
    }
    case cpc_notify_modemstate: // a poll: the current state
        reply1(cmd, uint8_t(modem_state_ & modemstate_mask_), out);
        return action::none;
    case cpc_flow_suspend:
        return action::suspend;
    case cpc_flow_resume:
        return action::resume;
    case cpc_set_linestate_mask:
        if (n != 1)
            return action::none;
        linestate_mask_ = v[0];
        reply1(cmd, linestate_mask_, out);
        return action::none;
    case cpc_set_modemstate_mask:
        if (n != 1)
            return action::none;
        modemstate_mask_ = v[0];
        reply1(cmd, modemstate_mask_, out);
        return action::none;
    case cpc_purge_data:
        if (n != 1 || v[0] < 1 || v[0] > 3)
            return action::none;
        reply1(cmd, v[0], out);
        return v[0] == 1 ? action::purge_to_client
             : v[0] == 2 ? action::purge_from_client
                         : action::purge_both;
    default:
        return action::none;
    }
}

rfc2217_server::result rfc2217_server::feed(const uint8_t *in, size_t n, uint8_t *data, size_t room,
                                            std::string &out)
{
    result r;
    // out may already hold unsent replies, so the limit counts growth only. It is tested before
    // each input byte, so the last reply may run past it.
    const size_t out_start = out.size();
    size_t i = 0;
    for (; i < n && out.size() - out_start <= reply_limit; ++i) {
        const uint8_t c = in[i];
        switch (state_) {
        // The CR itself was already delivered; only a NUL after it is dropped. So 13 0 gives 13,
        // while 13 10 gives both bytes. Being a state, this also works when the NUL opens the next
        // buffer.
        case st::cr:
            state_ = st::data;
            if (c == 0) // NVT: CR NUL stands for CR
                continue;
            [[fallthrough]];
        case st::data:
            if (c == iac) {
                state_ = st::iac;
                continue;
            }
            // This break leaves only the switch and meets the one behind it, which ends the loop
            // before ++i. The byte stays unconsumed and is fed again; cases that use up their byte
            // must continue instead.
            if (r.produced == room)
                break;
            data[r.produced++] = c;
            if (c == '\r' && !client_binary())
                state_ = st::cr;
            continue;
        case st::iac:
            if (c == iac) {
                if (r.produced == room) // the escaped byte waits for room
                    break;
                data[r.produced++] = iac;
                state_ = st::data;
            } else if (c == will || c == wont || c == do_ || c == dont) {
                cmd_ = c;
                state_ = st::cmd;
            } else if (c == sb) {
                sub_len_ = 0;
                sub_overflow_ = false;
                state_ = st::sub;
            } else
                state_ = st::data; // NOP, GA, BRK, AYT, IP ... and a stray SE: nothing to do
            continue;
        case st::cmd: {
            // Comparing before and after reports the agreement once: a repeated WILL finds the
            // option already on.
            const bool had = client_rfc2217();
            negotiate(cmd_, c, out);
            state_ = st::data;
            if (!had && client_rfc2217()) {
                r.consumed = i + 1;
                r.act = action::agreed;
                return r;
            }
            continue;
        }
        case st::sub:
            // IAC is held back until the next byte tells a doubled data byte from the end of the
            // subnegotiation. A pair takes one place in sub_.
            if (c == iac)
                state_ = st::sub_iac;
            else if (sub_len_ < sizeof sub_)
                sub_[sub_len_++] = c;
            else
                sub_overflow_ = true;
            continue;
        case st::sub_iac:
            if (c == iac) {
                if (sub_len_ < sizeof sub_)
                    sub_[sub_len_++] = iac;
                else
                    sub_overflow_ = true;
                state_ = st::sub;
                continue;
            }
            state_ = st::data;
            if (c != se) // IAC and a command inside a subnegotiation ends it unparsed
                continue;
            r.act = subnegotiation(out);
            // Returning right after the command leaves later bytes unread, so the data produced so
            // far all precedes the action.
            if (r.act != action::none) {
                r.consumed = i + 1;
                return r;
            }
            continue;
        }
        break; // no room for the next data byte
    }
    r.consumed = i;
    return r;
}

size_t rfc2217_server::encode(const uint8_t *in, size_t n, uint8_t *dst, size_t room,
                              size_t &produced) const
{
    const bool nvt_cr = !server_binary();
    size_t i = 0, o = 0;
    for (; i < n; ++i) {
        const uint8_t c = in[i];
        // Both bytes of an escape must fit, as no state is kept for a half-sent one. With room 2,
        // input 65 255 yields only 65 and returns 1.
        const size_t need = (c == iac || (nvt_cr && c == '\r')) ? 2 : 1;
        if (o + need > room)
            break;
        dst[o++] = c;
        if (c == iac)
            dst[o++] = iac;
        else if (need == 2)
            dst[o++] = 0;
    }
    produced = o;
    return i;
}

// Must count by the same rule as encode, so that a buffer of this size takes the whole input.
size_t rfc2217_server::encoded_size(const uint8_t *in, size_t n) const
{
    const bool nvt_cr = !server_binary();
    size_t size = n;
    for (size_t i = 0; i < n; ++i)
        if (in[i] == iac || (nvt_cr && in[i] == '\r'))
            ++size;
    return size;
}

void rfc2217_server::report_modem_state(std::string &out)
{
    reply1(cpc_notify_modemstate, uint8_t(modem_state_ & modemstate_mask_), out);
}

bool rfc2217_server::notify_modem_state(uint8_t state, std::string &out)
{
    const uint8_t old = modem_state_;
    // Stored before the mask is tested, so a later poll or report shows the new state even when
    // nothing is sent now.
    modem_state_ = state;
    // Level bits count when they differ from the old state, change flags whenever set. From 0x10
    // to 0x30 gives 0x20: mask 0xFF sends 0x30, the full masked state, while mask 0x80 sends
    // nothing.
    const uint8_t changed = uint8_t(((old ^ state) & 0xF0) | (state & 0x0F));
    if (!(changed & modemstate_mask_))
        return false;
    reply1(cpc_notify_modemstate, uint8_t(state & modemstate_mask_), out);
    return true;
}
