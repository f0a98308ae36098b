// The PPP link inspector (see ppp/ppp_watch.h).
#include "ppp/ppp_watch.h"

#include "lib/addr_names.h"
#include "ppp/cts_state.h"
#include "ppp/cts_tracking.h"
#include "ppp/packet_filter.h"
#include "ppp/ppp_decode.h"
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_send.h"
#include "ppp/vj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Watches the PPP frames between the application and the line, follows their negotiation and
// decides whether a frame goes on, is changed in place or is answered here. ppp_inspect takes a
// parsed frame and returns 0 to let it pass or 1 when it is used up; answers go out through
// send_control and ppp_inject. ppp_track_negotiation reads raw frames and feeds Acks to the state
// machines, which end in login() once LCP, authentication and IPCP are done. Everything shares the
// ppp_link, which needs ppp_reset first and ppp_link_defaults after it.
constexpr uint32_t lcp = 0xC021, ipcp = 0x8021, pap = 0xC023, chap = 0xC223;

// The low two bits alone name the way a frame travels, so anything else stored in direction is
// masked off before comparing.
bool from_app(const ppp_frame *f) { return (f->direction & 3) == ppp_dir_tx; }
// The direction an answer must take to reach the frame's sender.
uint32_t back(const ppp_frame *f) { return from_app(f) ? ppp_dir_rx : ppp_dir_tx; }

// The control packet of a frame with a consistent length field: its length
// field, else 0.
uint32_t packet_length(const ppp_frame *f)
{
    // Code, identifier and length take four bytes, and the length may not be read before they are
    // known to be there.
    if (f->remaining < 4)
        return 0;
    uint32_t len = ppp_get16(f->cursor + 2);
    // A length shorter than the frame is accepted, since padding may follow the packet. Callers
    // treat 0 as a packet whose contents cannot be relied on.
    return len >= 4 && len <= f->remaining ? len : 0;
}

// The identifier the program uses for an LCP packet toward dir.
uint8_t next_lcp_id(ppp_link *l, uint32_t dir)
{
    // note_options sets gen_id to the last identifier seen in this direction plus 128. After a
    // packet with identifier 5 the next one made here gets 133, half the range away from the
    // peer's own.
    ppp_lcp_record &r = dir == ppp_dir_rx ? l->lcp_app : l->lcp_line;
    return r.gen_id++;
}

void send_control(ppp_link *l, uint32_t dir, uint32_t protocol, uint8_t code, uint8_t ident, const uint8_t *data,
                  uint32_t n)
{
    // ppp_build_control cuts the data to ppp_buf_size - 4 and puts 8 bytes before it, so the
    // largest frame still fits.
    uint8_t out[ppp_buf_size + 8];
    uint32_t len = ppp_build_control(out, protocol, code, ident, data, n);
    ppp_inject(l, dir, out, len);
}

// Restores the values that hold when an option is not negotiated, so an Ack that lacks an option
// puts its default back. The ACCM starts at 0 for application to line and at all ones the other
// way, where every control character is then escaped. gen_id is left alone.
void lcp_record_reset(ppp_lcp_record &r, bool app_to_line)
{
    r.magic = 0;
    r.short_seq = 0;
    r.mru = 1500;
    r.auth_prot = 0;
    r.active_accm = r.negotiated_accm = app_to_line ? 0 : 0xFFFFFFFFu;
}

// Traces a frame a second time after it was rewritten, with the prefix in the other letter case to
// tell the two apart. The prefix is put back because later log lines use it too.
void log_again(ppp_link *l, ppp_frame *f)
{
    char keep[sizeof l->log_prefix];
    memcpy(keep, l->log_prefix, sizeof keep);
    ppp_prefix_toggle_case(l);
    ppp_log_frame(l, f);
    memcpy(l->log_prefix, keep, sizeof keep);
}

// The packet's length field changed by delta: the descriptor follows.
void grow(ppp_frame *f, int32_t delta)
{
    // A negative delta becomes a large unsigned number and the addition wraps, so -4 shortens each
    // length by 4.
    f->frame_len += uint32_t(delta);
    f->remaining += uint32_t(delta);
    f->payload_len += uint32_t(delta);
    f->packet_len += uint32_t(delta);
}

// --- the negotiation ------------------------------------------------------------

void link_update(ppp_link *l);

// Records how far one side has come in proving itself: 0 is pending, 1 accepted, 2 refused. d is
// the direction that side sends in. Without a negotiated authentication protocol the packet
// changes nothing, since link_state has already marked such a side as accepted.
void auth_state(ppp_link *l, uint32_t d, uint32_t state)
{
    if (d == ppp_dir_tx) {
        if (l->lcp_app.auth_prot)
            l->auth_app = state;
    } else if (l->lcp_line.auth_prot) {
        l->auth_line = state;
    }
    link_update(l);
}

// Settles MTU and MSS from the negotiated MRUs and announces the connection. link_update calls it
// once, guarded by logged_in until the next ppp_reset.
void login(ppp_link *l)
{
    ppp_logf(l, "We just logged in.\n");
    ppp_mru_record *recs[2] = {&l->mru_local, &l->mru_remote};
    for (ppp_mru_record *r : recs) {
        // 0xFFFF means that no MRU was seen on this side, so the PPP default of 1500 holds.
        if (r->minimum == 0xFFFF)
            r->minimum = 1500;
        else if (r->minimum > 2048)
            r->minimum = 2048;
    }
    if (l->host->ether() && !l->host->pppoa() && l->mru_remote.minimum > 1492)
        l->mru_remote.minimum = 1492;
    l->mtu = std::min(l->mru_local.minimum, l->mru_remote.minimum);
    uint32_t s99 = l->host->sreg(99);
    if (l->host->ether() && s99 < l->mtu)
        l->mtu = s99;
    // The connection's shaping section may lower the MTU and preset the MSS.
    if (l->cts)
        cts_load_settings(l->cts.get());
    // The MSS never wraps below the smallest MTU an adapter line allows.
    uint32_t mss = l->mtu > 48 ? l->mtu - 40 : 8;
    // An MSS of 0 means none was preset. The limit is taken after cts_load_settings because that
    // call may lower the MTU: 1492 gives 1492 - 40 = 1452, room for plain IP and TCP headers.
    if (!l->mss || l->mss > mss)
        l->mss = mss;
    ppp_logf(l, "Local min MRU is %u, remote min MRU is %u.  Using MTU of %u, best MSS is %u.\n",
             unsigned(l->mru_local.minimum), unsigned(l->mru_remote.minimum), unsigned(l->mtu), unsigned(l->mss));
    const struct {
        uint32_t addr;
        const char *name;
    } names[3] = {{l->local_addr, "local"}, {l->dns1, "dns1"}, {l->dns2, "dns2"}};
    for (const auto &n : names) {
        if (!n.addr)
            continue;
        // ppp_release removes these names again, using the addresses still stored in the link.
        ppp_addr_names.add(n.addr, n.name);
        ppp_logf(l, "  %s = %#I\n", n.name, n.addr);
    }
    l->host->login_event(l->local_addr, l->user);
    if (l->host->sreg(83) >= 2)
        ppp_keepalive_start(l);
}

// Works out the phase afresh from the stored states, in the order LCP, authentication, IPCP. A
// phase can therefore fall back when an earlier layer does, and a refused authentication (state 2)
// holds the link in phase 1.
void link_update(ppp_link *l)
{
    if (l->lcp_state < 3) {
        l->phase = 0;
        l->host->monitor_state(7);
    } else if (l->auth_app != 1 || l->auth_line != 1) {
        l->phase = 1;
        l->host->monitor_state(8);
    } else if (l->ipcp_state < 3) {
        l->phase = 2;
        l->host->monitor_state(9);
    } else {
        l->phase = 3;
        l->host->monitor_state(4);
        if (!l->logged_in) {
            l->logged_in = 1;
            login(l);
        }
    }
}

void link_state(ppp_link *l, uint32_t &state, bool from_line, bool is_lcp)
{
    // The row is the current state, the column who sent the Ack: 0 the line, 1 the application. An
    // Ack from the line leads 0 to 1 and the application's then leads to 3; the other order goes
    // through 2. A repeated Ack from the same side changes nothing.
    static const uint8_t next[5][2] = {{1, 2}, {1, 3}, {3, 2}, {3, 3}, {4, 4}};
    state = next[state < 5 ? state : 4][from_line ? 0 : 1];
    // State 3 lasts only for this block and becomes 4, so the work for a newly opened layer is
    // done once.
    if (state == 3) {
        if (is_lcp) {
            // The negotiated ACCM takes effect only now, when both sides have acknowledged; until
            // then frames are escaped by the active one.
            if (l->lcp_app.active_accm != l->lcp_app.negotiated_accm) {
                l->lcp_app.active_accm = l->lcp_app.negotiated_accm;
                ppp_logf(l, "App -> Zorv ACCM set to 0x%08lx\n", (unsigned long)l->lcp_app.active_accm);
            }
            if (l->lcp_line.active_accm != l->lcp_line.negotiated_accm) {
                l->lcp_line.active_accm = l->lcp_line.negotiated_accm;
                ppp_logf(l, "Zorv -> App ACCM set to 0x%08lx\n", (unsigned long)l->lcp_line.active_accm);
            }
            // A side that was not asked to authenticate counts as accepted, or link_update would
            // wait in phase 1 forever.
            if (!l->lcp_app.auth_prot)
                l->auth_app = 1;
            if (!l->lcp_line.auth_prot)
                l->auth_line = 1;
        }
        state = 4;
    }
    link_update(l);
}

void note_lcp_ack(ppp_link *l, const uint8_t *pkt, uint32_t len, uint32_t d)
{
    // An Ack from the application takes the line peer's options.
    bool app_to_line = d == ppp_dir_tx;
    ppp_lcp_record &r = app_to_line ? l->lcp_app : l->lcp_line;
    lcp_record_reset(r, app_to_line);
    for (uint32_t at = 4; at + 2 <= len;) {
        const uint8_t *o = pkt + at;
        uint32_t olen = o[1];
        // A length below 2 would stall the walk and one past the packet would read beyond it. The
        // options before the bad one stay recorded.
        if (olen < 2 || olen > len - at)
            break;
        switch (o[0]) {
        case 1: if (olen >= 4) r.mru = ppp_get16(o + 2); break;
        case 2: if (olen >= 6) r.negotiated_accm = ppp_get32(o + 2); break;
        case 3: if (olen >= 4) r.auth_prot = ppp_get16(o + 2); break;
        case 5: if (olen >= 6) r.magic = ppp_get32(o + 2); break;
        // ppp_track_negotiation uses this flag to tell a two-byte multilink sequence header from a
        // four-byte one.
        case 18: r.short_seq = 1; break;
        }
        at += olen;
    }
}

// Takes the addresses the line confirmed to the application. All are cleared first, so an address
// missing from the Ack ends up as 0, which login() skips.
void note_ipcp_ack(ppp_link *l, const uint8_t *pkt, uint32_t len)
{
    l->vj_offered = 0;
    l->local_addr = l->dns1 = l->dns2 = 0;
    for (uint32_t at = 4; at + 2 <= len;) {
        const uint8_t *o = pkt + at;
        uint32_t olen = o[1];
        if (olen < 2 || olen > len - at)
            break;
        if (o[0] == 2)
            l->vj_offered = 1;
        else if (olen >= 6 && o[0] == 3)
            l->local_addr = ppp_get32(o + 2);
        else if (olen >= 6 && o[0] == 129)
            l->dns1 = ppp_get32(o + 2);
        else if (olen >= 6 && o[0] == 131)
            l->dns2 = ppp_get32(o + 2);
        at += olen;
    }
}

void note_options(ppp_link *l, const uint8_t *pkt, uint32_t n, uint32_t d, uint32_t protocol)
{
    if (n < 4)
        return;
    uint32_t len = ppp_get16(pkt + 2);
    if (len < 4 || len > n)
        return;
    if (protocol == lcp) {
        // Adding 128 wraps within a byte: identifier 200 makes the next generated one 72.
        ppp_lcp_record &opposite = d == ppp_dir_rx ? l->lcp_app : l->lcp_line;
        opposite.gen_id = uint8_t(pkt[1] + 128);
    }
    // Only an Ack of LCP or IPCP moves a state machine; other codes and the compression protocols
    // end here.
    if (pkt[0] != 2 || (protocol != lcp && protocol != ipcp))
        return;
    bool from_line = d == ppp_dir_rx;
    if (protocol == lcp) {
        note_lcp_ack(l, pkt, len, d);
        link_state(l, l->lcp_state, from_line, true);
    } else {
        // The application's own Ack concerns the line's address, so it advances the state without
        // touching the stored addresses.
        if (from_line)
            note_ipcp_ack(l, pkt, len);
        link_state(l, l->ipcp_state, from_line, false);
    }
}

// --- rewriting and local answers ------------------------------------------------

void ccp_reject(ppp_link *l, ppp_frame *f)
{
    uint32_t to = back(f);
    ppp_lcp_record &r = to == ppp_dir_rx ? l->lcp_app : l->lcp_line;
    uint32_t n = f->remaining;
    uint32_t len = packet_length(f);
    // A consistent length field leaves padding out of the copy; otherwise all the remaining bytes
    // are quoted.
    if (len)
        n = len;
    // The copy must fit data[] behind the two protocol bytes and may not exceed the receiver's
    // MRU.
    n = std::min({n, 2042u, r.mru});
    uint8_t data[2 + 2042];
    ppp_put16(data, f->protocol);
    memcpy(data + 2, f->cursor, n);
    send_control(l, to, lcp, 8, next_lcp_id(l, to), data, n + 2);
}

// An option walk over a control packet; false on a malformed option.
template <class Fn> bool walk_options(const uint8_t *pkt, uint32_t len, Fn fn)
{
    for (uint32_t at = 4; at < len;) {
        if (len - at < 2 || pkt[at + 1] < 2 || pkt[at + 1] > len - at)
            return false;
        fn(pkt + at);
        // The length byte is read again after the callback. fn may change an option's value, as
        // lcp_rewrite does, but not its length.
        at += pkt[at + 1];
    }
    return true;
}

// Collects whole options for a Nak or Reject. One that would pass cap is left out entirely, never
// cut, so the list stays well formed.
struct option_list {
    uint8_t bytes[256];
    uint32_t n = 0;
    uint32_t cap = sizeof bytes;
    void add(const uint8_t *o)
    {
        if (n + o[1] <= cap) {
            memcpy(bytes + n, o, o[1]);
            n += o[1];
        }
    }
};

// Checks the compression option in an IPCP Configure-Request and returns 0 when it was answered
// here, 1 to go on. Anything but Van Jacobson (0x002D) is rejected, and a highest slot above 15 is
// answered with a Nak that proposes 15: 02 06 00 2D 1F 01 comes back as 02 06 00 2D 0F 01.
int ipcp_filter(ppp_link *l, ppp_frame *f)
{
    uint32_t len = packet_length(f);
    if (!len || f->cursor[0] != 1)
        return 1;
    option_list nak, rej;
    bool ok = walk_options(f->cursor, len, [&](const uint8_t *o) {
        if (o[0] != 2 || o[1] < 4)
            return;
        if (ppp_get16(o + 2) != 0x2D) {
            rej.add(o);
        } else if (o[1] >= 6 && o[4] + 1u > 16) {
            uint32_t at = nak.n;
            nak.add(o);
            // The slot byte is patched only if add() really took the option; otherwise the write
            // would land behind the list.
            if (nak.n > at)
                nak.bytes[at + 4] = 15;
        }
    });
    if (!ok)
        ppp_logf(l, "%s%sIPCP option too short\n", ppp_dir_prefix(f->direction), l->log_prefix);
    if (!rej.n && !nak.n)
        return 1;
    // A Reject goes before a Nak, so a packet with both faults gets the Reject now and the Nak
    // after its next request.
    send_control(l, back(f), ipcp, rej.n ? 4 : 3, f->cursor[1], rej.n ? rej.bytes : nak.bytes, rej.n ? rej.n : nak.n);
    return 0;
}

// Refuses only packets too short for a header. A malformed Ack from the line is logged but still
// passes.
int ipcp_check_ack(ppp_link *l, ppp_frame *f)
{
    if (f->remaining < 4)
        return 0;
    uint32_t len = packet_length(f);
    if (len && f->cursor[0] == 2 && !from_app(f)) {
        if (!walk_options(f->cursor, len, [](const uint8_t *) {}))
            ppp_logf(l, "%s%sIPCP option too short\n", ppp_dir_prefix(f->direction), l->log_prefix);
    }
    return 1;
}

// Answers parts of the application's IPCP request here, as bits 0x2000 and 0x4000 of register 75
// allow. Returns 0 when the frame is used up. A locally acknowledged request still goes to the
// line, so the line's own later Ack has to be swallowed.
int ipcp_rewrite(ppp_link *l, ppp_frame *f)
{
    uint32_t len = packet_length(f);
    if (!len)
        return 1;
    uint8_t code = f->cursor[0];
    if (!from_app(f)) {
        // The application already has an Ack for this identifier. Setting 0xFFFF, which no
        // one-byte identifier can equal, makes the swallowing happen once.
        if (code == 2 && f->cursor[1] == l->ipcp_ack_id) {
            ppp_logf(l, "nuked\n");
            l->ipcp_ack_id = 0xFFFF;
            return 0;
        }
        return 1;
    }
    if (code != 1)
        return 1;
    uint32_t s75 = l->host->sreg(75);
    if (s75 & 0x2000) {
        option_list rej;
        walk_options(f->cursor, len, [&](const uint8_t *o) {
            if (o[0] == 2 || o[0] == 130 || o[0] == 132)
                rej.add(o);
        });
        if (rej.n) {
            send_control(l, ppp_dir_rx, ipcp, 4, f->cursor[1], rej.bytes, rej.n);
            return 0;
        }
    }
    // A request with nothing to reject may still be acknowledged here.
    if ((s75 & 0x4000) && !l->ipcp_local_ack) {
        uint32_t found = 0;
        walk_options(f->cursor, len, [&](const uint8_t *o) {
            // One bit each for the address and the two name servers. A zero address is still a
            // question to the line, so only 1 + 2 + 4 = 7, all three filled in, allows the local
            // Ack.
            if (o[1] == 6 && ppp_get32(o + 2)) {
                if (o[0] == 3)
                    found |= 1;
                else if (o[0] == 129)
                    found |= 2;
                else if (o[0] == 131)
                    found |= 4;
            }
        });
        if (found == 7) {
            uint8_t ack[ppp_buf_size];
            memcpy(ack, f->cursor, len);
            ack[0] = 2;
            send_control(l, ppp_dir_rx, ipcp, 2, ack[1], ack + 4, len - 4);
            // The Ack made here is recorded as if it came from the line, so the addresses and the
            // IPCP state follow at once.
            note_options(l, ack, len, ppp_dir_rx, ipcp);
            l->ipcp_local_ack = 1;
            l->ipcp_ack_id = ack[1];
        }
    }
    return 1;
}

// Answers a request for PAP with a Nak that proposes CHAP with MD5: C2 23 is the protocol, the
// last 5 the algorithm. Returns 0 once the Nak is sent, 1 when no PAP option was found.
int lcp_nak_pap(ppp_link *l, ppp_frame *f)
{
    uint32_t len = packet_length(f);
    if (!len)
        return 1;
    option_list nak;
    bool ok = walk_options(f->cursor, len, [&](const uint8_t *o) {
        if (o[0] == 3 && o[1] >= 4 && ppp_get16(o + 2) == pap) {
            const uint8_t chap5[5] = {3, 5, 0xC2, 0x23, 5};
            nak.add(chap5);
        }
    });
    if (!ok)
        ppp_logf(l, "%s%sLCP option too short\n", ppp_dir_prefix(f->direction), l->log_prefix);
    if (!nak.n)
        return 1;
    send_control(l, back(f), lcp, 3, f->cursor[1], nak.bytes, nak.n);
    return 0;
}

// Keeps the MRU of each side within what the line can carry. Returns 0 when the packet is used up,
// 1 when it is unchanged and 2 when it was altered in place. The record r ties a request to its
// answer: what is lowered or added in the request is undone in the Ack, so the requester sees the
// options it sent.
int lcp_rewrite(ppp_link *l, ppp_frame *f, bool ether)
{
    uint32_t len = packet_length(f);
    if (!len)
        return 1;
    uint8_t *pkt = f->cursor;
    uint8_t code = pkt[0];
    bool app = from_app(f);
    // Requests from the line and answers from the application concern the
    // line peer's MRU.
    ppp_mru_record &r = (code == 1) != app ? l->mru_remote : l->mru_local;
    int result = 1;
    if (code == 1) {
        r.had_mru = 0;
        r.requested = 0;
        r.lowered = 1;
        r.req_id = pkt[1];
        option_list rej;
        rej.cap = 91;
        bool ok = walk_options(pkt, len, [&](const uint8_t *o) {
            uint8_t *w = const_cast<uint8_t *>(o);
            if (o[0] == 1 && o[1] >= 4 && ether) {
                uint32_t v = ppp_get16(o + 2);
                r.had_mru = 1;
                r.requested = uint16_t(v);
                r.minimum = uint16_t(std::min<uint32_t>({r.minimum, r.target, v}));
                // With a target of 1492 a request for 1500 goes on as 1492, while requested keeps
                // 1500 for the Ack.
                if (v > r.target) {
                    ppp_put16(w + 2, r.target);
                    result = 2;
                } else {
                    r.lowered = 0;
                }
            }
            // The application's ACCM, address compression and FCS options are rejected here; on an
            // adapter line so are callback and the multilink options 17, 18 and 19.
            if (app && (o[0] == 2 || o[0] == 8 || o[0] == 9 ||
                        (ether && (o[0] == 13 || o[0] == 17 || o[0] == 18 || o[0] == 19))))
                rej.add(o);
        });
        if (!ok)
            ppp_logf(l, "%s%sLCP option too short\n", ppp_dir_prefix(f->direction), l->log_prefix);
        if (rej.n) {
            send_control(l, ppp_dir_rx, lcp, 4, pkt[1], rej.bytes, rej.n);
            return 0;
        }
        // Without an MRU option the peer would assume 1500, so the target is appended unless it is
        // 1500 itself or the option was refused before. had_mru stays 0, which tells the Ack
        // branch to take the option out again.
        if (ether && !r.had_mru && !r.refused && r.target != 1500) {
            uint32_t at_end = uint32_t(pkt - f->frame) + len;
            // Room for the appended option in the frame's buffer.
            if (at_end + 4 <= ppp_buf_size && len == f->remaining) {
                uint8_t *o = pkt + len;
                o[0] = 1;
                o[1] = 4;
                ppp_put16(o + 2, r.target);
                ppp_put16(pkt + 2, len + 4);
                grow(f, 4);
                r.minimum = std::min(r.minimum, r.target);
                result = 2;
            }
        }
        return result;
    }
    // An answer must carry the identifier of the latest request, or the values in r would belong
    // to another packet. Others are counted and dropped.
    if (pkt[1] != r.req_id) {
        ++l->bad_frames;
        return 0;
    }
    if (!ether)
        return 1;
    option_list rej;
    bool ok = true;
    // walk_options does not serve here because removing an option shortens len during the walk.
    for (uint32_t at = 4; at < len;) {
        uint8_t *o = pkt + at;
        if (len - at < 2 || o[1] < 2 || o[1] > len - at) {
            ok = false;
            break;
        }
        uint32_t olen = o[1];
        if (o[0] == 1 && olen >= 4) {
            uint32_t v = ppp_get16(o + 2);
            if (code == 2) {
                if (!r.had_mru && olen == 4 && len - olen >= 4) {
                    // The option the program added goes again.
                    memmove(o, o + olen, len - at - olen);
                    len -= olen;
                    ppp_put16(pkt + 2, len);
                    grow(f, -int32_t(olen));
                    result = 2;
                    // The next option has moved to the same offset, so at must not advance.
                    continue;
                }
                // An Ack has to repeat the request exactly, so 1492 is turned back into the 1500
                // the requester asked for.
                if (r.lowered == 1 && r.had_mru && v != r.requested) {
                    ppp_put16(o + 2, r.requested);
                    result = 2;
                }
            } else if (code == 4) {
                // Later requests from this side then go without an added MRU option.
                r.refused = 1;
                ppp_logf(l, "MRU option rejected\n");
            } else if (code == 3) {
                // The value proposed in the Nak becomes the new target, so the next request is
                // held to it.
                r.target = uint16_t(v);
                r.minimum = uint16_t(std::min<uint32_t>(r.minimum, v));
                const char *who = app ? "local" : "remote";
                // A peer that insists on 1500 against 1492 would go on naking. The requester gets
                // a Reject of its own option instead (05 D4 is 1492) and leaves the MRU out.
                if (r.requested == 1492 && v == 1500) {
                    ppp_logf(l, "MRU option of %u bytes nak'ed, %s PPP wants %u bytes\n", 1492u, who, 1500u);
                    const uint8_t opt[4] = {1, 4, 0x05, 0xD4};
                    rej.add(opt);
                    r.refused = 1;
                } else {
                    ppp_logf(l, "MRU option nak'ed, %s PPP wants %u bytes\n", who, unsigned(v));
                }
            }
        }
        at += olen;
    }
    if (!ok)
        ppp_logf(l, "%s%sLCP option too short\n", ppp_dir_prefix(f->direction), l->log_prefix);
    if (rej.n) {
        // The Reject travels the way the Nak did.
        uint32_t dir = app ? ppp_dir_tx : ppp_dir_rx;
        send_control(l, dir, lcp, 4, pkt[1], rej.bytes, rej.n);
        return 0;
    }
    return result;
}

// Keeps the line's latest Configure-Request, whole and as rewritten, for take_user to replay. The
// application's Ack to a replay is swallowed, since the line did not send that request again. A
// new request from the line ends a pending replay.
int lcp_request_keep(ppp_link *l, ppp_frame *f)
{
    uint32_t len = packet_length(f);
    if (!len)
        return 1;
    uint8_t code = f->cursor[0];
    if (code == 1 && !from_app(f)) {
        l->line_request.assign(f->frame, f->frame + f->frame_len);
        l->line_request_id = f->cursor[1];
        l->replay_pending = 0;
    } else if (code == 2 && from_app(f) && l->replay_pending && !l->line_request.empty() &&
               f->cursor[1] == l->line_request_id) {
        l->replay_pending = 0;
        return 0;
    }
    return 1;
}

// Finds a known refusal in a server's message and returns its place from 1 to 4, or 0. The text is
// cut at 255 characters or the first zero byte and lowered to match in either case.
int refusal_text(const uint8_t *m, uint32_t n)
{
    char text[256];
    uint32_t k = 0;
    for (; k < n && k < 255 && m[k]; ++k)
        text[k] = char(m[k] >= 'A' && m[k] <= 'Z' ? m[k] + 32 : m[k]);
    text[k] = 0;
    static const char *const known[4] = {"port limit exceeded", "session limit exceeded",
                                         "radius server not responding", "no free ip address"};
    for (int i = 0; i < 4; ++i)
        if (strstr(text, known[i]))
            return i + 1;
    return 0;
}

// A user name the application sent: kept for the call monitor; after nine
// attempts the line's request is replayed to the application.
int take_user(ppp_link *l, const uint8_t *name, uint32_t n)
{
    n = std::min<uint32_t>(n, 80);
    memcpy(l->user, name, n);
    l->user[n] = 0;
    ++l->auth_attempts;
    if (l->auth_attempts < 9)
        return 1;
    // With no stored request, or a replay still unanswered, the attempt goes to the line as usual
    // and the count stays.
    if (l->line_request.empty() || l->replay_pending)
        return 1;
    l->auth_attempts = 0;
    l->replay_pending = l->replayed = 1;
    // ppp_inject takes a writable buffer, so it works on a copy and the stored request stays
    // intact.
    std::vector<uint8_t> copy = l->line_request;
    ppp_inject(l, ppp_dir_rx, copy.data(), uint32_t(copy.size()));
    return 0;
}

// On an adapter line, turns a server's refusal into a cause code and returns 0 to hide it from the
// application. Message 3 gives 29 + 3 = 32, and an unknown text gives 30. Unknown text counts only
// for a PAP Nak after a replay; otherwise the refusal passes.
int server_refusal(ppp_link *l, ppp_frame *f, const uint8_t *m, uint32_t n, bool pap_nak)
{
    if (from_app(f) || !l->host->ether())
        return 1;
    int r = refusal_text(m, n);
    if (!r && !(pap_nak && l->replayed))
        return 1;
    l->server_refused = 1;
    l->host->set_cause(uint8_t(r ? 29 + r : 30));
    return 0;
}

// Follows PAP and CHAP to set the authentication states, and returns 0 when the frame must go no
// further. A request or response travels in the direction of the side proving itself; challenges
// and verdicts travel against it, so those use other.
int auth_watch(ppp_link *l, ppp_frame *f)
{
    const uint8_t *pkt = f->cursor;
    uint32_t n = f->remaining;
    if (n < 4)
        return 1;
    uint32_t len = ppp_get16(pkt + 2);
    uint32_t code = pkt[0];
    uint32_t d = f->direction & 3;
    uint32_t other = d == ppp_dir_tx ? ppp_dir_rx : ppp_dir_tx;
    if (f->protocol == pap) {
        if (code < 1 || code > 3 || len < 5 || len > n)
            return 1;
        if (code == 1) {
            auth_state(l, d, 0);
            uint32_t peer = pkt[4];
            // The name must end before the password's length byte and the password within the
            // packet. The first test also keeps the second from reading too far.
            if (from_app(f) && 5 + peer < len && 6 + peer + pkt[5 + peer] <= len)
                return take_user(l, pkt + 5, peer);
            return 1;
        }
        auth_state(l, other, code == 2 ? 1 : 2);
        if (code == 2)
            l->auth_done = 1;
        // The message length comes from the peer and is cut to what the packet holds.
        uint32_t mlen = std::min<uint32_t>(pkt[4], len - 5);
        if (code == 3)
            return server_refusal(l, f, pkt + 5, mlen, true);
        return 1;
    }
    if (code < 1 || code > 4 || len < 4 || len > n)
        return 1;
    switch (code) {
    case 1: auth_state(l, other, 0); return 1;
    case 2: {
        auth_state(l, d, 0);
        // The name follows the hash value: with 16 value bytes it starts at byte 5 + 16 = 21 and
        // runs to the packet's end.
        uint32_t vs = len > 4 ? pkt[4] : 0;
        if (from_app(f) && 5 + vs <= len)
            return take_user(l, pkt + 5 + vs, len - 5 - vs);
        return 1;
    }
    case 3:
        l->auth_done = 1;
        auth_state(l, other, 1);
        return 1;
    default:
        auth_state(l, other, 2);
        return server_refusal(l, f, pkt + 4, len - 4, false);
    }
}

// Changes the name, and in one case the password, in the application's PAP request. If string 13
// is set, the realm replaces the name and string 13 the password. If only string 6 is set, the
// realm replaces a name equal to it. Otherwise the realm is appended. An empty realm or a
// malformed packet changes nothing.
void pap_rewrite(ppp_link *l, ppp_frame *f)
{
    uint8_t *pkt = f->cursor;
    uint32_t n = f->remaining;
    if (n < 6)
        return;
    uint32_t len = ppp_get16(pkt + 2);
    uint32_t peer = pkt[4];
    if (pkt[0] != 1 || len > n || len < 6 || 5 + peer >= len || 6 + peer + pkt[5 + peer] > len)
        return;
    uint8_t realm[48], s13[48], s6[48];
    size_t realm_len = l->host->string_reg(7, realm, sizeof realm);
    if (!realm_len && !l->realm_filled && ppp_default_realm[0]) {
        l->realm_filled = 1;
        const size_t n = strnlen(ppp_default_realm, sizeof realm);
        l->host->set_string_reg(7, reinterpret_cast<const uint8_t *>(ppp_default_realm), n);
        realm_len = l->host->string_reg(7, realm, sizeof realm);
    }
    if (!realm_len)
        return;
    size_t s13_len = l->host->string_reg(13, s13, sizeof s13);
    size_t s6_len = l->host->string_reg(6, s6, sizeof s6);
    uint32_t pw_len = pkt[5 + peer];
    uint8_t user[512], pw[256];
    uint32_t user_len = peer;
    memcpy(user, pkt + 5, peer);
    memcpy(pw, pkt + 6 + peer, pw_len);
    if (s13_len) {
        memcpy(user, realm, realm_len);
        user_len = uint32_t(realm_len);
        memcpy(pw, s13, s13_len);
        pw_len = uint32_t(s13_len);
    } else if (s6_len) {
        if (peer != s6_len || memcmp(user, s6, s6_len) != 0)
            return;
        memcpy(user, realm, realm_len);
        user_len = uint32_t(realm_len);
    } else {
        // With a realm that starts with @, a name that already holds an @ stays as it is. Other
        // realms are skipped when the name already ends in them. So bob with realm @home becomes
        // bob@home, and bob@work is kept.
        bool at_realm = realm[0] == '@' && realm_len > 1;
        if (at_realm) {
            if (memchr(user, '@', user_len))
                return;
        } else if (user_len >= realm_len && memcmp(user + user_len - realm_len, realm, realm_len) == 0) {
            return;
        }
        // The peer-id length is one byte: a name that would pass it stays.
        if (user_len + realm_len > 255)
            return;
        memcpy(user + user_len, realm, realm_len);
        user_len += uint32_t(realm_len);
    }
    // Six bytes cover the header and the two length bytes. With bob, a four-byte password and
    // @home the length goes from 13 to 6 + 8 + 4 = 18, so grow() adds 5.
    uint32_t new_len = 6 + user_len + pw_len;
    uint32_t tail = len < n ? n - len : 0; // padding behind the packet
    uint32_t start = uint32_t(pkt - f->frame);
    if (start + new_len + tail > ppp_buf_size)
        return;
    // The padding moves first, because a longer name or password would overwrite it. Both were
    // copied out beforehand for the same reason.
    memmove(pkt + new_len, pkt + len, tail);
    pkt[4] = uint8_t(user_len);
    memcpy(pkt + 5, user, user_len);
    pkt[5 + user_len] = uint8_t(pw_len);
    memcpy(pkt + 6 + user_len, pw, pw_len);
    ppp_put16(pkt + 2, new_len);
    grow(f, int32_t(new_len) - int32_t(len));
    log_again(l, f);
}

} // namespace

// Builds a control frame with address, control and protocol bytes and returns its full length,
// data plus 8. The packet's own length field holds data plus 4. out must have room for that total;
// data may overlap it, and may be null when data_len is 0.
uint32_t ppp_build_control(uint8_t *out, uint32_t protocol, uint8_t code, uint8_t ident, const uint8_t *data,
                           uint32_t data_len)
{
    data_len = std::min(data_len, ppp_buf_size - 4);
    out[0] = 0xFF;
    out[1] = 0x03;
    ppp_put16(out + 2, protocol);
    out[4] = code;
    out[5] = ident;
    ppp_put16(out + 6, data_len + 4);
    if (data_len)
        memmove(out + 8, data, data_len);
    return data_len + 8;
}

namespace {

// What follows a refusal of the packet filter: tracking forgets an
// unanswered attempt; a refused connection attempt gets a reset (one from
// the line only where an established connection with that address shows
// we are there anyway), another refused packet of the application an ICMP
// destination unreachable.
void refused(ppp_link *l, ppp_frame *f, uint8_t r)
{
    cts_state *c = l->cts.get();
    if (c)
        cts_forget_unanswered(c, f);
    const bool app = from_app(f);
    // fw_count can accompany any verdict, so it is masked off here and tested separately below.
    if ((r & ~fw_count) == fw_answer) {
        const uint8_t *ip = f->payload;
        const bool tcp = ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_tcp) && f->ip_protocol == 6 && f->tcp_valid;
        // 0x17 covers FIN, SYN, RST and ACK; a result of 2 means SYN alone, the first packet of a
        // connection attempt.
        if (tcp && (f->transport[13] & 0x17) == 0x02) {
            // Source is at byte 12 and destination at 16, so which one is remote depends on the
            // direction.
            const uint32_t remote = ppp_get32(ip + (app ? 16 : 12)), local = ppp_get32(ip + (app ? 12 : 16));
            if (app || (c && cts_conn_exists(c, local, remote, 0, 0, true)))
                ppp_tcp_reset(l, f);
        } else if (app && f->payload_protocol == 0x21 && f->payload && f->payload_len >= 20) {
            const uint32_t hl = (ip[0] & 0x0F) * 4u;
            // ICMP errors must not be answered with further ICMP errors. The type byte follows the
            // header, whose length comes from the low nibble: 0x45 gives 5 * 4 = 20.
            const bool icmp_error = ip[9] == 1 && hl < f->payload_len &&
                                    (ip[hl] == 3 || ip[hl] == 5 || ip[hl] == 11 || ip[hl] == 12);
            if (!icmp_error)
                ppp_icmp_error(l, ip, std::min<uint32_t>(f->payload_len, ppp_get16(ip + 2)), 3, 1, 0);
        }
    }
    if (r & fw_count)
        ++l->refused_frames;
}

} // namespace

int ppp_inspect(ppp_link *l, ppp_frame *f)
{
    // The destructor runs on each return below, so answers written to the application during the
    // inspection are committed whichever branch ends it.
    struct commit {
        ppp_link *l;
        ~commit() { l->host->app_commit(); }
    } at_exit{l};
    if (f->drop)
        return 1;
    bool app = from_app(f);
    if (l->inspect_level >= 1 && !l->calibrating) {
        // With inspection on, a frame that could not be parsed stops here; at level 0 it passes
        // below.
        if (!f->parsed)
            return 1;
        if (f->protocol == 0x80FD || f->protocol == 0x80FB) {
            ccp_reject(l, f);
            return 1;
        }
        if (f->protocol == ipcp) {
            if (!ipcp_filter(l, f))
                return 1;
        }
        if (const uint8_t r = firewall_check(l, f)) {
            refused(l, f, r);
            return 1;
        }
    }
    if (!f->parsed)
        return 0;
    // The rewrite comes before auth_watch, so the stored user name is the one the line will see.
    if (f->protocol == pap && app)
        pap_rewrite(l, f);
    if ((f->protocol == pap || f->protocol == chap) && !auth_watch(l, f))
        return 1;
    // After a refusal hidden by server_refusal, the line's Terminate-Request (code 5) ends the
    // call with a cause instead of reaching the application.
    if (f->protocol == lcp && !app && l->host->ether() && l->server_refused && packet_length(f) &&
        f->cursor[0] == 5) {
        l->host->set_cause(24);
        l->host->disconnect("HoCo");
        return 1;
    }
    if (f->protocol == ipcp) {
        if (!ipcp_check_ack(l, f))
            return 1;
        if (packet_length(f) && f->cursor[0] >= 1 && f->cursor[0] <= 4 && !ipcp_rewrite(l, f))
            return 1;
        return 0;
    }
    if (f->protocol == lcp) {
        uint32_t len = packet_length(f);
        if (!len)
            return 0;
        uint32_t c = f->cursor[0];
        uint32_t s75 = l->host->sreg(75);
        // While calibrating nothing from the line reaches the application:
        // the line's Echo-Requests are answered here then, or a far end
        // that checks its line would hang up during a longer run.
        if ((c == 9 || c == 10) && (l->host->sreg(83) || (c == 9 && !app && l->calibrating))) {
            ppp_echo_answer(l, f->cursor, f->remaining, f->direction & 3);
            return 1;
        }
        if (c == 1 && (s75 & 0x400) && !lcp_nak_pap(l, f))
            return 1;
        if (c >= 1 && c <= 4 && (l->host->ether() || l->host->atm())) {
            // The rewrite runs before lcp_request_keep so that the stored request already has the
            // adjusted MRU.
            int r = lcp_rewrite(l, f, l->host->ether());
            if (!r)
                return 1;
            if (r == 2)
                log_again(l, f);
            if (!lcp_request_keep(l, f))
                return 1;
        }
        if (c == 12 && app && (s75 & 0x1000)) {
            ppp_logf(l, "LCP Identification thrown away\n");
            return 1;
        }
        if (c == 5 && app)
            l->host->set_cause(36);
        return 0;
    }
    if (f->payload_protocol == 0x21 && !l->calibrating) {
        // IP traffic from the line shows that the peer is alive, so the echo count starts over
        // from register 84.
        if (!app && l->host->sreg(83) && l->echo_answered) {
            l->echo_left = l->host->sreg(84);
            l->host->monitor_state(4);
        }
        if (l->host->ether() && !l->host->pppoa()) {
            // The clamp needs plain IP, while the fragment test also sees IP found under another
            // protocol. An MTU of 0, as before login(), turns fragmentation off.
            if (f->protocol == 0x21)
                ppp_mss_clamp(l, f);
            if (app && f->payload_len > l->mtu && l->mtu)
                return ppp_fragment(l, f);
        }
    }
    return 0;
}

// Sends a frame made here, toward the application or the line; outside the data phase it does
// nothing. The log prefix is saved because parsing and tracing the new frame may replace that of
// the frame being handled.
void ppp_inject(ppp_link *l, uint32_t direction, uint8_t *frame, uint32_t length)
{
    if (!l->host->data_phase())
        return;
    char keep[sizeof l->log_prefix];
    memcpy(keep, l->log_prefix, sizeof keep);
    ppp_frame f;
    ppp_parse_frame(l, frame, length, direction | ppp_dir_generated, &f, false);
    ppp_log_frame(l, &f);
    // The generated mark served the parse and the trace; the send path gets the plain direction.
    f.direction = direction;
    if (direction == ppp_dir_rx)
        ppp_frame_to_app(l, frame, length);
    else
        ppp_to_line(l, &f, true);
    memcpy(l->log_prefix, keep, sizeof keep);
}

// Finds the control packet in a raw frame, with or without the LLC header, FF 03 and a multilink
// header, and passes it to note_options. It changes nothing in the frame.
void ppp_track_negotiation(ppp_link *l, const uint8_t *frame, uint32_t length, uint32_t direction)
{
    const uint8_t *p = frame;
    uint32_t n = length;
    if (n > 4 && p[0] == 0xFE && p[1] == 0xFE && p[2] == 0x03 && p[3] == 0xCF) {
        p += 4;
        n -= 4;
    }
    bool short_seq = (direction == ppp_dir_rx ? l->lcp_app : l->lcp_line).short_seq != 0;
    // The second pass reads the frame inside a multilink header. A multilink header within another
    // ends the search.
    for (int depth = 0; depth < 2; ++depth) {
        if (n > 2 && p[0] == 0xFF && p[1] == 0x03) {
            p += 2;
            n -= 2;
        }
        if (n < 2)
            return;
        uint32_t protocol;
        // A set low bit marks a protocol compressed to one byte: 21 alone means the same as 00 21.
        if (p[0] & 1) {
            protocol = p[0];
            p += 1;
            n -= 1;
        } else {
            protocol = ppp_get16(p);
            p += 2;
            n -= 2;
        }
        if (protocol == 0x3D) {
            uint32_t need = short_seq ? 2 : 4;
            if (n < need)
                return;
            p += need;
            n -= need;
            continue;
        }
        if (protocol == lcp || protocol == ipcp || protocol == 0x80FD || protocol == 0x80FB)
            note_options(l, p, n, direction, protocol);
        return;
    }
}

// Puts the link back to its state before negotiation. The send queue and the stored line request
// stay; ppp_release clears those. The MRU targets return to 1500, so ppp_link_defaults has to
// follow for an adapter line.
void ppp_reset(ppp_link *l)
{
    l->app_len = 0;
    l->app_overflow = l->app_escape = 0;
    l->line_len = 0;
    l->line_overflow = 0;
    l->app_bytes = l->app_rx_bytes = l->line_frames = l->line_bytes = 0;
    l->fcs_errors = l->bad_frames = l->empty_frames = l->app_overflows = l->line_overflows = 0;
    l->tx_frames = l->tx_bytes = l->tx_failures = 0;
    l->refused_frames = 0;
    l->lcp_state = l->ipcp_state = 0;
    l->auth_app = l->auth_line = 0;
    l->phase = 0;
    l->logged_in = 0;
    l->echo_timer = 0;
    l->echo_left = 0;
    l->echo_answered = 0;
    l->ipcp_local_ack = 0;
    // No one-byte identifier equals 0xFFFF, so no Ack is swallowed until one has been given here.
    l->ipcp_ack_id = 0xFFFF;
    l->server_refused = l->auth_done = 0;
    l->auth_attempts = 0;
    l->user[0] = 0;
    l->log_prefix[0] = 0;
    l->local_addr = l->dns1 = l->dns2 = 0;
    l->vj_offered = 0;
    l->mtu = l->mss = 0;
    l->mru_remote = ppp_mru_record{};
    l->mru_local = ppp_mru_record{};
    l->mru_remote.minimum = l->mru_local.minimum = 0xFFFF;
    l->mru_remote.target = l->mru_local.target = 1500;
    if (!l->cts)
        l->cts = cts_create(l);
    else
        cts_reset(l->cts.get());
    lcp_record_reset(l->lcp_app, true);
    lcp_record_reset(l->lcp_line, false);
    vj_init(&l->vj_line);
    vj_init(&l->vj_app);
    l->calibrating = 0;
}

// Sets what depends on the port's line kind and settings. The inspection level is the low byte of
// register 89, held to 4: a value of 7 gives 4.
void ppp_link_defaults(ppp_link *l)
{
    if (l->host->ether()) {
        uint16_t target = l->host->pppoa() ? 1524 : 1492;
        l->mru_remote.target = l->mru_local.target = target;
    }
    l->mru_remote.minimum = l->mru_local.minimum = 0xFFFF;
    l->inspect_level = std::min<uint32_t>(l->host->sreg(89) & 0xFF, 4);
    l->pass_ipprot = l->host->setting_list("firewall", "passipprot");
}

// Empties the queue, forgets the stored request and takes back the address names login() added. It
// must run before a ppp_reset, which zeroes the addresses needed to find those names.
void ppp_release(ppp_link *l)
{
    ppp_queue_clear(l);
    l->line_request.clear();
    l->replayed = 0;
    const uint32_t addrs[3] = {l->local_addr, l->dns1, l->dns2};
    for (uint32_t a : addrs)
        if (a)
            ppp_addr_names.remove(a);
}

// Discards the bytes collected so far and the overflow mark, unless the port reports its receive
// side as blocked. The counters are kept.
void ppp_clear_rx(ppp_link *l)
{
    if (l->host->rx_blocked())
        return;
    l->app_len = 0;
    l->app_overflow = 0;
}
