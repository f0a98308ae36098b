// The texts of the CAPI trace (see capi/capi_trace_text.h).
#include "capi/capi_trace_text.h"

#include "capi/capi_codec.h"

#include <algorithm>
#include <cstdio>

std::string capi_message_name(uint8_t command, uint8_t subcommand)
{
    const char *name = nullptr;
    switch (command) {
    case capi_alert: name = "ALERT"; break;
    case capi_connect: name = "CONNECT"; break;
    case capi_connect_active: name = "CONNECT_ACT"; break;
    case capi_disconnect: name = "DISCONNECT"; break;
    case capi_listen: name = "LISTEN"; break;
    case capi_info: name = "INFO"; break;
    case capi_select_b_protocol: name = "SEL_B_PROT"; break;
    case capi_facility: name = "FACILITY"; break;
    case capi_connect_b3: name = "CONNECT_B3"; break;
    case capi_connect_b3_active: name = "CONNECT_B3_ACT"; break;
    case capi_disconnect_b3: name = "DISCONNECT_B3"; break;
    case capi_data_b3: name = "DATA_B3"; break;
    case capi_reset_b3: name = "RESET_B3"; break;
    case capi_connect_b3_t90_active: name = "CONNECT_B3_T90_ACT"; break;
    case capi_manufacturer: name = "MANUFACTURER"; break;
    default: break;
    }
    char buf[40];
    std::string out;
    if (name) {
        out = name;
    } else {
        snprintf(buf, sizeof buf, "?=%x", command);
        out = buf;
    }
    static const char *const subs[4] = {"_REQ", "_CNF", "_IND", "_RSP"};
    if (subcommand >= 0x80 && subcommand <= 0x83) {
        out += subs[subcommand - 0x80];
    } else {
        snprintf(buf, sizeof buf, "_?=%x", subcommand);
        out += buf;
    }
    return out;
}

int capi_info_position(uint8_t command, uint8_t subcommand)
{
    if (subcommand == capi_conf) {
        switch (command) {
        case capi_alert:
        case capi_connect:
        case capi_disconnect:
        case capi_listen:
        case capi_info:
        case capi_select_b_protocol:
        case capi_facility:
        case capi_connect_b3:
        case capi_disconnect_b3:
        case capi_reset_b3:
            return 12;
        case capi_data_b3:
            return 14;
        default:
            return -1;
        }
    }
    if (subcommand == capi_ind && (command == capi_disconnect || command == capi_disconnect_b3))
        return 12;
    return -1;
}

std::string capi_trace_line(bool sent, const uint8_t *msg, size_t size, bool include_data)
{
    capi_msg_header h;
    if (!capi_read_header(msg, size, h))
        return {};
    size_t n = h.length;
    uint16_t info = capi_info_of(msg, n, capi_info_position(h.command, h.subcommand));
    if (h.command == capi_data_b3 && !info && !include_data)
        return {};
    char buf[64];
    std::string line;
    line += sent ? '>' : '<';
    line += ' ';
    line += capi_message_name(h.command, h.subcommand);
    if (h.command == capi_connect && h.subcommand == capi_resp && n > 12) {
        snprintf(buf, sizeof buf, " (%02x)", msg[12]);
        line += buf;
    }
    if (h.command == capi_data_b3 && (h.subcommand == capi_req || h.subcommand == capi_ind) && n >= 18) {
        snprintf(buf, sizeof buf, " (%u)", unsigned(capi_get16(msg + 16)));
        line += buf;
    }
    if (!sent && info) {
        snprintf(buf, sizeof buf, " = %04x", unsigned(info));
        line += buf;
    }
    line += '\n';
    return line;
}

std::string capi_dump_text(const uint8_t *msg, size_t size)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        if (i % 28 == 0)
            out += i ? "\n   " : "   ";
        else if (i % 4 == 0)
            out += ' ';
        snprintf(buf, sizeof buf, "%02x", msg[i]);
        out += buf;
    }
    out += '\n';
    return out;
}

std::string hex_dump_text(const uint8_t *data, size_t size, const char *first, const char *next)
{
    std::string out;
    char buf[4];
    for (size_t at = 0; at < size; at += 16) {
        out += at ? next : first;
        size_t n = size - at < 16 ? size - at : 16;
        for (size_t j = 0; j < 16; ++j) {
            if (j)
                out += j == 8 ? '-' : ' ';
            if (j < n) {
                snprintf(buf, sizeof buf, "%02x", data[at + j]);
                out += buf;
            } else {
                out += "  ";
            }
        }
        out += "  ";
        for (size_t j = 0; j < n; ++j) {
            uint8_t c = data[at + j];
            // Bytes outside printable ASCII would reach the log file raw.
            out += (c < 32 || c >= 127) ? '.' : char(c);
        }
        out += '\n';
    }
    return out;
}

namespace {

// Masks the password of a PAP Authenticate-Request whose protocol field
// starts at byte k of the decoded frame bytes.
void mask_pap_at(const std::vector<uint8_t> &bytes, const std::vector<size_t> &origin, size_t k,
                 std::vector<uint8_t> &out)
{
    // C0 23, code 1, identifier, length (16-bit, big-endian), peer-id length,
    // peer id, password length, password.
    size_t n = bytes.size();
    if (k + 8 > n || bytes[k] != 0xC0 || bytes[k + 1] != 0x23 || bytes[k + 2] != 1)
        return;
    size_t pkt_len = size_t(bytes[k + 4]) << 8 | bytes[k + 5];
    size_t peer_len = bytes[k + 6];
    size_t pw_at = k + 7 + peer_len + 1;
    if (pw_at > n || pkt_len < 4 + 1 + peer_len + 1)
        return;
    size_t pw_len = bytes[pw_at - 1];
    // A password running past the data is masked to the end of the data.
    for (size_t i = pw_at; i < pw_at + pw_len && i < n; ++i) {
        size_t o = origin[i];
        out[o] = '*';
        // The escape byte in front of an escaped password byte goes too.
        if (o > 0 && i > 0 && origin[i - 1] + 1 < o)
            out[o - 1] = '*';
    }
}

// Masks the passwords of the PAP requests in the bytes, read as they stand
// or (framed) with the async HDLC escapes undone.
void mask_pap_requests(const uint8_t *data, size_t size, bool framed, std::vector<uint8_t> &out)
{
    std::vector<uint8_t> bytes;
    std::vector<size_t> origin;
    bytes.reserve(size);
    origin.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (framed && data[i] == 0x7D && i + 1 < size) {
            ++i;
            bytes.push_back(uint8_t(data[i] ^ 0x20));
        } else {
            bytes.push_back(data[i]);
        }
        origin.push_back(i);
    }
    for (size_t k = 0; k + 8 <= bytes.size(); ++k)
        if (bytes[k] == 0xC0 && bytes[k + 1] == 0x23 && bytes[k + 2] == 1)
            mask_pap_at(bytes, origin, k, out);
}

} // namespace

std::vector<uint8_t> pap_masked(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out(data, data + size);
    if (size < 8)
        return out;
    mask_pap_requests(data, size, false, out);
    // A flag byte may mean async HDLC framing, whose escapes are undone, or
    // be a plain byte of synchronous HDLC (which escapes nothing), also
    // inside a request: both readings are masked.
    if (std::find(data, data + size, 0x7E) != data + size)
        mask_pap_requests(data, size, true, out);
    return out;
}

std::vector<uint8_t> pap_masked_unframed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out(data, data + size);
    if (size >= 8)
        mask_pap_requests(data, size, false, out);
    return out;
}
