// PPPoE discovery frames (RFC 2516) as raw Ethernet frames: the header, the
// tag list and its walk, the PADI and PADR this program sends, the filter
// that picks the one answer a step waits for out of whatever the adapter
// receives, and the checks of the PADO and PADS. Also the adapter list that
// the driver fills, and which of its entries autodetect may probe.
//
// Pure code: no Win32 call, no global state. Every read of a received frame
// stays within both its PPPoE payload length and the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Frame layout: destination 0-5, source 6-11, type 12-13, version/type 14,
// code 15, session id 16-17, payload length 18-19, tags from 20.
constexpr uint32_t pppoe_header_len = 20;
constexpr uint32_t pppoe_frame_buf = 1532;     // receive and build buffers
constexpr uint32_t pppoe_tag_payload_max = 1484; // a tag is added only up to this payload
constexpr uint32_t pppoe_walk_limit = 1500;    // a payload length from here on has no tags
constexpr uint16_t pppoe_type_discovery = 0x8863;
constexpr uint16_t pppoe_type_session = 0x8864;
constexpr uint8_t pppoe_ver_type = 0x11;

enum : uint8_t {
    pppoe_padi = 0x09,
    pppoe_pado = 0x07,
    pppoe_padr = 0x19,
    pppoe_pads = 0x65,
    pppoe_padt = 0xA7,
};

enum : uint16_t {
    pppoe_tag_end = 0x0000,
    pppoe_tag_service = 0x0101,
    pppoe_tag_ac_name = 0x0102,
    pppoe_tag_host_uniq = 0x0103,
    pppoe_tag_cookie = 0x0104,
    pppoe_tag_relay_id = 0x0110,
    pppoe_tag_service_error = 0x0201,
    pppoe_tag_system_error = 0x0202,
    pppoe_tag_generic_error = 0x0203,
};

inline uint16_t pppoe_get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline void pppoe_put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Writes a discovery header (source zero: the driver puts in the adapter's
// address) with an empty payload into buf (at least pppoe_frame_buf bytes).
void pppoe_frame_init(uint8_t *buf, const uint8_t dest[6], uint8_t code, uint16_t session);
// The payload length field of a frame built here.
inline uint32_t pppoe_payload_len(const uint8_t *buf) { return pppoe_get16(buf + 18); }
// Appends a tag while the payload stays within pppoe_tag_payload_max bytes;
// otherwise the frame stays as it was and the answer is false.
bool pppoe_add_tag(uint8_t *buf, uint16_t type, const uint8_t *value, size_t len);
// Bytes of a built frame on the wire (header and payload).
inline uint32_t pppoe_frame_len(const uint8_t *buf) { return pppoe_header_len + pppoe_payload_len(buf); }

// One tag of a received frame; value points into the frame.
struct pppoe_tag {
    uint16_t type;
    uint16_t len;
    const uint8_t *value;
};

// Walks the tags of a received frame of n bytes. The walk ends at tag type 0,
// at the end of the payload or of the bytes received, at a tag that runs past
// either, and at once when the payload length is 1500 or more.
class pppoe_tag_walk {
public:
    pppoe_tag_walk(const uint8_t *frame, size_t n);
    bool next(pppoe_tag &tag);

private:
    const uint8_t *frame_;
    size_t pos_, end_;
};

// Finds the first tag of a type: true and the tag, or false.
bool pppoe_find_tag(const uint8_t *frame, size_t n, uint16_t type, pppoe_tag &tag);

// What a discovery step waits for.
struct pppoe_expect {
    uint8_t code;          // pppoe_pado or pppoe_pads
    const uint8_t *own_mac; // the adapter's address; null or all zero: any unicast destination
    const uint8_t *ac_mac;  // a PADS must come from here (null: any source)
};
// True when a received frame is the awaited discovery answer: type 0x8863,
// version/type 0x11, the code, addressed to us, a PADO with session 0, a
// PADS from the access concentrator, and a payload within the bytes received.
bool pppoe_frame_matches(const uint8_t *frame, size_t n, const pppoe_expect &expect);

// Host-Uniq of the PADI, PADR and the answers: 4 bytes naming the port and
// the attempt, so that an answer to an earlier attempt does not match.
struct pppoe_host_uniq {
    uint8_t value[4];
};
pppoe_host_uniq pppoe_make_host_uniq(uint32_t port_index, uint32_t attempt);
// True when the frame carries a Host-Uniq tag equal to ours.
bool pppoe_host_uniq_matches(const uint8_t *frame, size_t n, const pppoe_host_uniq &ours);

// The discovery settings of one attempt.
struct pppoe_request {
    const uint8_t *service; // string register 14 (may be empty)
    size_t service_len;
    const uint8_t *ac_name; // string register 15 (empty: any)
    size_t ac_name_len;
    bool use_host_uniq;     // S75 bit 0x100
    pppoe_host_uniq host_uniq;
};

// Builds the PADI: broadcast, session 0, Service-Name (also when empty),
// AC-Name when wanted, Host-Uniq when used. Returns the frame length.
uint32_t pppoe_build_padi(uint8_t *buf, const pppoe_request &req);

// True when a PADO's AC-Name is the one wanted (always true without a wish).
bool pppoe_ac_name_wanted(const uint8_t *pado, size_t n, const pppoe_request &req);

// Receives the text of the tag dump (one line per call, with its newline).
struct pppoe_log_sink {
    virtual void line(const char *text) = 0;

protected:
    ~pppoe_log_sink() = default;
};
// Logs every tag of a received frame: "   Tag %04x, len=%d\n" and its value
// 16 bytes a line, hex then the printable characters ("." for others).
void pppoe_log_tags(const uint8_t *frame, size_t n, pppoe_log_sink &log);

// What the PADO and PADS checks found.
enum class pppoe_verdict {
    ok,
    host_uniq_not_allowed, // a Host-Uniq although none was sent
    host_uniq_mismatch,
    service_error,         // Service-Name-Error
    generic_error,         // Generic-Error
    system_error,          // AC-System-Error: the server refused (congestion)
    bad_session,           // a PADS with session id 0 or 0xFFFF
};

// The PADO's contribution to the session: the addresses and its AC-Name.
struct pppoe_peer {
    uint8_t ac_mac[6];
    uint8_t own_mac[6];
    char ac_name[32]; // printable characters only, at most 31, terminated
    uint16_t session;
};

// Builds the PADR from a received PADO of n bytes: to the access
// concentrator, Service-Name and AC-Name as in the PADI, AC-Cookie and
// Relay-Session-Id copied unchanged, our Host-Uniq last when used. Fills
// peer from the PADO and logs its tags. The PADR length, or 0 with the
// verdict that refused it.
uint32_t pppoe_build_padr(uint8_t *buf, const uint8_t *pado, size_t n, const pppoe_request &req,
                          pppoe_peer &peer, pppoe_verdict &verdict, pppoe_log_sink &log);

// Checks a received PADS of n bytes: the Host-Uniq (ours when used, none
// otherwise), the error tags a real access concentrator sends here, and the
// session id (into peer.session). Logs nothing.
pppoe_verdict pppoe_check_pads(const uint8_t *pads, size_t n, const pppoe_request &req, pppoe_peer &peer);

// ---------------------------------------------------------------------------
// Session frames (type 0x8864, code 0) as the adapter side carries the PPP
// frames of an established session.

// The largest PPP frame a session frame carries: a full Ethernet frame.
constexpr uint32_t pppoe_session_payload_max = 1494;
// The shortest Ethernet frame on the wire; shorter session frames are padded.
constexpr uint32_t pppoe_frame_min = 60;

// Builds the session frame of a PPP frame of n bytes (without its address
// and control bytes) into buf (at least pppoe_frame_buf bytes): from source
// to dest, padded to pppoe_frame_min. Returns its length, 0 when n exceeds
// pppoe_session_payload_max.
uint32_t pppoe_build_session(uint8_t *buf, const uint8_t dest[6], const uint8_t source[6], uint16_t session,
                             const uint8_t *ppp, size_t n);

// The PPP frame a received frame of n bytes carries for the session: true,
// with its offset (20) and length, when it is a session frame from ac with
// the session id, version/type 0x11 and code 0 whose payload length lies
// within the bytes received (padding after it is not part of it).
bool pppoe_session_payload(const uint8_t *frame, size_t n, const uint8_t ac[6], uint16_t session, size_t &offset,
                           size_t &len);

// ---------------------------------------------------------------------------
// The adapter list that driver request 22 fills: 10 entries of 84 bytes.

constexpr uint32_t eth_adapter_entries = 10;
constexpr uint32_t eth_adapter_entry_size = 84;
constexpr uint32_t eth_medium_ethernet = 0;
constexpr uint32_t eth_medium_wan = 3;

struct eth_adapter_entry {
    uint32_t vendor;     // 0 and 0xFFFFFF00: none
    uint32_t medium;     // 0 Ethernet, 3 WAN
    uint32_t wan_subtype;
    char name[64];       // text; need not be terminated
    uint8_t mac[6];
    uint8_t present;     // 0: the list ends here
    uint8_t spare;
};
static_assert(sizeof(eth_adapter_entry) == eth_adapter_entry_size, "adapter list entry: 84 bytes");
static_assert(offsetof(eth_adapter_entry, name) == 12 && offsetof(eth_adapter_entry, mac) == 76 &&
                  offsetof(eth_adapter_entry, present) == 82,
              "adapter list entry: field offsets");

// The entry's name as text (at most 64 characters, up to a zero).
std::string eth_adapter_name(const eth_adapter_entry &e);
// The vendor and MAC make the entry a network card autodetect can use.
bool eth_adapter_usable(const eth_adapter_entry &e);
// Autodetect may probe it: not WAN, not a dial-up or virtual adapter by name,
// and usable.
bool eth_adapter_autodetect(const eth_adapter_entry &e);
