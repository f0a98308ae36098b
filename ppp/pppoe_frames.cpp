// PPPoE discovery frames (see ppp/pppoe_frames.h).
#include "ppp/pppoe_frames.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds outgoing PPPoE frames in a caller's buffer and reads received ones through a bounded tag
// walk. A built discovery frame starts at pppoe_frame_init; its length field at offset 18 then
// gives the write position that pppoe_add_tag moves on, so the header must come before the first
// tag. For answers, pppoe_frame_matches filters, pppoe_build_padr turns a PADO into the next
// request and the peer's data, and pppoe_check_pads judges the reply to it. Session frames have
// their own builder and reader, and the adapter functions at the end filter the driver's list.
const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool all_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Folds the letters A to Z by hand, so the result does not depend on the locale. The sizes are
// compared first, which keeps both indexes inside their strings.
bool fold_equal(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool fold_prefix(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    return a.size() >= n && fold_equal(a.substr(0, n), b);
}

} // namespace

void pppoe_frame_init(uint8_t *buf, const uint8_t dest[6], uint8_t code, uint16_t session)
{
    memcpy(buf, dest, 6);
    memset(buf + 6, 0, 6);
    pppoe_put16(buf + 12, pppoe_type_discovery);
    buf[14] = pppoe_ver_type;
    buf[15] = code;
    pppoe_put16(buf + 16, session);
    // The zero length makes the first pppoe_add_tag write at offset 20.
    pppoe_put16(buf + 18, 0);
}

bool pppoe_add_tag(uint8_t *buf, uint16_t type, const uint8_t *value, size_t len)
{
    uint32_t payload = pppoe_payload_len(buf);
    // Testing len alone first keeps the sum from wrapping for a huge size_t. The limit includes
    // the 4 header bytes: a value of 1480 bytes fills the payload to 1484, and then even an empty
    // tag is refused.
    if (len > pppoe_tag_payload_max || payload + 4 + len > pppoe_tag_payload_max)
        return false;
    uint8_t *t = buf + pppoe_header_len + payload;
    pppoe_put16(t, type);
    pppoe_put16(t + 2, uint32_t(len));
    if (len)
        memcpy(t + 4, value, len);
    pppoe_put16(buf + 18, payload + 4 + uint32_t(len));
    return true;
}

// When the frame is shorter than a header or its length is refused, end_ stays 0; as pos_ starts
// at 20, the first next() then returns false.
pppoe_tag_walk::pppoe_tag_walk(const uint8_t *frame, size_t n) : frame_(frame), pos_(pppoe_header_len), end_(0)
{
    if (n < pppoe_header_len)
        return;
    size_t payload = pppoe_get16(frame + 18);
    if (payload >= pppoe_walk_limit)
        return;
    // The smaller of the two ends counts. A payload of 10 in a padded 60-byte frame ends the walk
    // at 30, but at 26 when just 26 bytes were received.
    end_ = pppoe_header_len + payload;
    if (end_ > n)
        end_ = n;
}

bool pppoe_tag_walk::next(pppoe_tag &tag)
{
    if (pos_ + 4 > end_)
        return false;
    uint16_t type = pppoe_get16(frame_ + pos_);
    uint16_t len = pppoe_get16(frame_ + pos_ + 2);
    if (type == pppoe_tag_end || pos_ + 4 + len > end_) {
        // Moving pos_ to the end makes the stop final, so a further call also returns false.
        pos_ = end_;
        return false;
    }
    tag = {type, len, frame_ + pos_ + 4};
    pos_ += 4 + size_t(len);
    return true;
}

bool pppoe_find_tag(const uint8_t *frame, size_t n, uint16_t type, pppoe_tag &tag)
{
    pppoe_tag_walk walk(frame, n);
    pppoe_tag t;
    while (walk.next(t))
        if (t.type == type) {
            tag = t;
            return true;
        }
    return false;
}

bool pppoe_frame_matches(const uint8_t *frame, size_t n, const pppoe_expect &expect)
{
    // The length test must stay first, because the other conditions read up to byte 15.
    if (n < pppoe_header_len || pppoe_get16(frame + 12) != pppoe_type_discovery || frame[14] != pppoe_ver_type ||
        frame[15] != expect.code)
        return false;
    // eth_adapter_usable accepts some cards listed with a zero MAC; comparing with that address
    // would turn down answers sent to the card's real one.
    if (expect.own_mac && !all_zero(expect.own_mac, 6)) {
        if (memcmp(frame, expect.own_mac, 6) != 0)
            return false;
    } else if (frame[0] & 1) {
        return false; // a group address: not an answer to us
    }
    if (pppoe_header_len + size_t(pppoe_get16(frame + 18)) > n)
        return false;
    if (expect.code == pppoe_pado && pppoe_get16(frame + 16) != 0)
        return false;
    if (expect.code == pppoe_pads && expect.ac_mac && memcmp(frame + 6, expect.ac_mac, 6) != 0)
        return false;
    return true;
}

pppoe_host_uniq pppoe_make_host_uniq(uint32_t port_index, uint32_t attempt)
{
    // Just the low byte of each number is kept: port 2 and attempt 7 give 5A 56 02 07, and so
    // would attempt 263.
    return {{0x5A, 0x56, uint8_t(port_index), uint8_t(attempt)}};
}

bool pppoe_host_uniq_matches(const uint8_t *frame, size_t n, const pppoe_host_uniq &ours)
{
    pppoe_tag t;
    return pppoe_find_tag(frame, n, pppoe_tag_host_uniq, t) && t.len == sizeof ours.value &&
           memcmp(t.value, ours.value, sizeof ours.value) == 0;
}

namespace {
void add_request_tags(uint8_t *buf, const pppoe_request &req)
{
    pppoe_add_tag(buf, pppoe_tag_service, req.service, req.service_len);
    if (req.ac_name_len)
        pppoe_add_tag(buf, pppoe_tag_ac_name, req.ac_name, req.ac_name_len);
}
} // namespace

uint32_t pppoe_build_padi(uint8_t *buf, const pppoe_request &req)
{
    pppoe_frame_init(buf, broadcast, pppoe_padi, 0);
    add_request_tags(buf, req);
    if (req.use_host_uniq)
        pppoe_add_tag(buf, pppoe_tag_host_uniq, req.host_uniq.value, sizeof req.host_uniq.value);
    return pppoe_frame_len(buf);
}

bool pppoe_ac_name_wanted(const uint8_t *pado, size_t n, const pppoe_request &req)
{
    if (!req.ac_name_len)
        return true;
    pppoe_tag t;
    // The first AC-Name tag must equal the wish byte for byte, case included. A PADO without the
    // tag does not satisfy a wish.
    return pppoe_find_tag(pado, n, pppoe_tag_ac_name, t) && t.len == req.ac_name_len &&
           memcmp(t.value, req.ac_name, t.len) == 0;
}

void pppoe_log_tags(const uint8_t *frame, size_t n, pppoe_log_sink &log)
{
    pppoe_tag_walk walk(frame, n);
    pppoe_tag t;
    char text[128];
    while (walk.next(t)) {
        snprintf(text, sizeof text, "   Tag %04x, len=%d\n", t.type, t.len);
        log.line(text);
        for (size_t off = 0; off < t.len; off += 16) {
            size_t k = t.len - off < 16 ? t.len - off : 16;
            char *w = text;
            // Each byte takes three columns and absent ones are filled with blanks, so the text
            // column lines up on a short last line. A full line needs 6 + 48 + 1 + 16 + 2 = 73
            // bytes of the 128.
            w += snprintf(w, 8, "      ");
            for (size_t i = 0; i < 16; ++i)
                w += i < k ? snprintf(w, 4, "%02x ", t.value[off + i]) : snprintf(w, 4, "   ");
            *w++ = ' ';
            for (size_t i = 0; i < k; ++i) {
                uint8_t c = t.value[off + i];
                *w++ = c >= 0x20 && c < 0x7F ? char(c) : '.';
            }
            *w++ = '\n';
            *w = 0;
            log.line(text);
        }
    }
}

// buf must not overlap pado, since the new frame is written while the PADO is still being read.
// The peer's addresses are set before any tag is judged, so they are filled even when the verdict
// refuses; ac_name changes just when the PADO carries that tag.
uint32_t pppoe_build_padr(uint8_t *buf, const uint8_t *pado, size_t n, const pppoe_request &req,
                          pppoe_peer &peer, pppoe_verdict &verdict, pppoe_log_sink &log)
{
    verdict = pppoe_verdict::ok;
    if (n < pppoe_header_len) {
        verdict = pppoe_verdict::generic_error;
        return 0;
    }
    memcpy(peer.ac_mac, pado + 6, 6);
    memcpy(peer.own_mac, pado, 6);
    pppoe_frame_init(buf, peer.ac_mac, pppoe_padr, 0);
    add_request_tags(buf, req);
    pppoe_log_tags(pado, n, log);
    pppoe_tag_walk walk(pado, n);
    pppoe_tag t;
    while (walk.next(t)) {
        switch (t.type) {
        case pppoe_tag_ac_name: {
            size_t k = 0;
            for (size_t i = 0; i < t.len && k < sizeof peer.ac_name - 1; ++i)
                if (t.value[i] >= 0x20 && t.value[i] < 0x7F)
                    peer.ac_name[k++] = char(t.value[i]);
            peer.ac_name[k] = 0;
            break;
        }
        case pppoe_tag_host_uniq:
            // This tests presence alone; comparing the value is the job of
            // pppoe_host_uniq_matches.
            if (!req.use_host_uniq) {
                verdict = pppoe_verdict::host_uniq_not_allowed;
                return 0;
            }
            break;
        case pppoe_tag_cookie:
        case pppoe_tag_relay_id:
            if (!pppoe_add_tag(buf, t.type, t.value, t.len)) {
                verdict = pppoe_verdict::generic_error; // the PADR cannot carry what the AC wants back
                return 0;
            }
            break;
        // The first error tag in frame order decides here, whereas pppoe_check_pads ranks the
        // errors.
        case pppoe_tag_service_error:
            verdict = pppoe_verdict::service_error;
            return 0;
        case pppoe_tag_generic_error:
            verdict = pppoe_verdict::generic_error;
            return 0;
        case pppoe_tag_system_error:
            verdict = pppoe_verdict::system_error;
            return 0;
        default:
            break;
        }
    }
    if (req.use_host_uniq && !pppoe_add_tag(buf, pppoe_tag_host_uniq, req.host_uniq.value, sizeof req.host_uniq.value)) {
        verdict = pppoe_verdict::generic_error;
        return 0;
    }
    return pppoe_frame_len(buf);
}

pppoe_verdict pppoe_check_pads(const uint8_t *pads, size_t n, const pppoe_request &req, pppoe_peer &peer)
{
    if (n < pppoe_header_len)
        return pppoe_verdict::bad_session;
    pppoe_tag t;
    bool has_uniq = pppoe_find_tag(pads, n, pppoe_tag_host_uniq, t);
    // This comes before peer.session is written, so an answer to another attempt leaves the stored
    // session as it was.
    if (req.use_host_uniq ? !pppoe_host_uniq_matches(pads, n, req.host_uniq) : has_uniq)
        return pppoe_verdict::host_uniq_mismatch;
    peer.session = pppoe_get16(pads + 16);
    // The error tags go before the session id test: a PADS with session 0 and AC-System-Error
    // yields system_error, not bad_session. The order of the three searches sets their rank,
    // wherever the tags stand in the frame.
    if (pppoe_find_tag(pads, n, pppoe_tag_system_error, t))
        return pppoe_verdict::system_error;
    if (pppoe_find_tag(pads, n, pppoe_tag_service_error, t))
        return pppoe_verdict::service_error;
    if (pppoe_find_tag(pads, n, pppoe_tag_generic_error, t))
        return pppoe_verdict::generic_error;
    if (peer.session == 0 || peer.session == 0xFFFF)
        return pppoe_verdict::bad_session;
    return pppoe_verdict::ok;
}

uint32_t pppoe_build_session(uint8_t *buf, const uint8_t dest[6], const uint8_t source[6], uint16_t session,
                             const uint8_t *ppp, size_t n)
{
    if (n > pppoe_session_payload_max)
        return 0;
    memcpy(buf, dest, 6);
    memcpy(buf + 6, source, 6);
    pppoe_put16(buf + 12, pppoe_type_session);
    buf[14] = pppoe_ver_type;
    buf[15] = 0;
    pppoe_put16(buf + 16, session);
    // The field holds n without the padding, which lets the receiver cut it off: a 6-byte PPP
    // frame gives length 6 in a 60-byte frame.
    pppoe_put16(buf + 18, uint32_t(n));
    if (n)
        memcpy(buf + pppoe_header_len, ppp, n);
    uint32_t len = pppoe_header_len + uint32_t(n);
    if (len < pppoe_frame_min) {
        // Zeroing the padding keeps bytes of an earlier frame in buf off the wire.
        memset(buf + len, 0, pppoe_frame_min - len);
        len = pppoe_frame_min;
    }
    return len;
}

bool pppoe_session_payload(const uint8_t *frame, size_t n, const uint8_t ac[6], uint16_t session, size_t &offset,
                           size_t &len)
{
    if (n < pppoe_header_len || pppoe_get16(frame + 12) != pppoe_type_session || memcmp(frame + 6, ac, 6) != 0 ||
        pppoe_get16(frame + 16) != session || frame[14] != pppoe_ver_type || frame[15] != 0)
        return false;
    const size_t payload = pppoe_get16(frame + 18);
    // n is at least 20 here, so the subtraction cannot wrap. offset and len are written on success
    // alone.
    if (payload > n - pppoe_header_len)
        return false;
    offset = pppoe_header_len;
    len = payload;
    return true;
}

std::string eth_adapter_name(const eth_adapter_entry &e)
{
    size_t n = 0;
    while (n < sizeof e.name && e.name[n])
        ++n;
    return std::string(e.name, n);
}

bool eth_adapter_usable(const eth_adapter_entry &e)
{
    if (e.medium != eth_medium_ethernet)
        return false;
    // This card passes even with vendor 0, but just while its MAC is zero; otherwise the vendor
    // decides as for other cards.
    if (all_zero(e.mac, 6) && fold_prefix(eth_adapter_name(e), "SiS NIC SISNIC"))
        return true;
    return e.vendor != 0 && e.vendor != 0xFFFFFF00u;
}

bool eth_adapter_autodetect(const eth_adapter_entry &e)
{
    if (e.medium == eth_medium_wan)
        return false;
    std::string name = eth_adapter_name(e);
    // Whole names are compared, ignoring case, so a longer name that merely starts with one of
    // these is not excluded here.
    for (const char *virt : {"PPP Adapter.", "Yar Adapter", "Yar Dial-Up Adapter", "NdisWan Adapter"})
        if (fold_equal(name, virt))
            return false;
    return eth_adapter_usable(e);
}
