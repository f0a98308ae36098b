// The packet filter (see ppp/packet_filter.h).
#include "ppp/packet_filter.h"

#include "lib/checksum.h"
#include "lib/format.h"
#include "ppp/cts_state.h"
#include "ppp/cts_tracking.h"
#include "ppp/ppp_decode.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>


namespace {

// Kind 0 allows, 1 denies and 2 ends a list. fw_rule_match runs until it meets this entry, so
// every list must finish with it.
constexpr fw_rule end{2, 0, 0};

// Lists read from general to special, since a later match overrides an earlier one. This one
// denies the whole range and then reopens three values. It can stop at 0x3FFF because
// firewall_check passes protocols from 0x4000 up before looking here.
const fw_rule ppp_list[] = {{1, 0, 0x3FFF}, {0, 0x21, 0x21}, {0, 0x2D, 0x2D}, {0, 0x2F, 0x2F}, end};
const fw_rule ip_list[] = {{1, 0, 255}, {0, 1, 1}, {0, 6, 6}, {0, 17, 17}, end};
#define DENY(n) {1, n, n}
const fw_rule standard_ports[] = {{0, 0, 65535}, DENY(7),   DENY(42),   DENY(53),   DENY(67),   DENY(68),
                                  DENY(79),      DENY(113), DENY(135),  DENY(137),  DENY(138),  DENY(139),
                                  DENY(445),     DENY(500), DENY(5000), DENY(1433), DENY(1434), DENY(161),
                                  DENY(162),     end};
const fw_rule low_ports[] = {{0, 0, 65535}, {1, 0, 1023}, DENY(5000), end};
// Ports up to 1023 are closed again after the general permission, and 123 is then reopened. Moving
// the last rule ahead of the second would close it.
const fw_rule low_udp_ports[] = {{0, 0, 65535}, {1, 0, 1023}, {0, 123, 123}, end};
const fw_rule no_ports[] = {{1, 0, 65535}, end};
// Values are type × 256 + code, so 768 to 783 is type 3 with codes 0 to 15, and 2816 to 2817 is
// type 11 with codes 0 and 1. An incoming echo request, 2048, matches only the first rule and is
// refused.
const fw_rule icmp_in[] = {{1, 0, 65535},     {0, 0, 0},       {0, 768, 783},   {0, 1024, 1024},
                           {0, 2816, 2817},   {0, 3072, 3074}, {0, 3584, 3584}, {0, 4096, 4096}, end};
// Outgoing messages have their own list: 2048 is the echo request and 772 is type 3 code 4,
// fragmentation needed. An outgoing echo reply, value 0, stays refused.
const fw_rule icmp_out[] = {{1, 0, 65535}, {0, 772, 772}, {0, 2048, 2048}, {0, 3328, 3328}, {0, 3840, 3840}, end};
const fw_rule netbios[] = {{0, 0, 65535}, DENY(135), DENY(137), DENY(138), DENY(139), DENY(445), end};
#undef DENY

// An incoming TCP open must pass both tcp_in lists. The list in other serves the remaining TCP
// segments in both directions and outgoing UDP.
struct fw_rule_set {
    const fw_rule *tcp_in_first, *tcp_in_second, *udp_in, *other;
};
const fw_rule_set standard_set{standard_ports, standard_ports, standard_ports, netbios};
const fw_rule_set strict_set{low_ports, low_ports, low_udp_ports, netbios};
// This differs from strict_set only in the first list, which refuses every incoming TCP open
// whatever the second one says.
const fw_rule_set closed_set{no_ports, low_ports, low_udp_ports, netbios};

const fw_rule_set &rule_set(uint32_t level)
{
    // Level 0 does not get this far, because firewall_check passes everything then. Levels 1 and 2
    // share the standard set.
    return level >= 4 ? closed_set : level == 3 ? strict_set : standard_set;
}

void fw_log(ppp_link *l, ppp_frame *f, uint32_t level, const char *format, ...)
{
    if (l->host->trace_level() < level)
        return;
    if (l->host->cp_trace_level() == 1)
        ppp_log_frame(l, f);
    // The message is formatted here first and handed on as a plain string, so the direction prefix
    // can go in front of it. The buffer size is passed along to bound the text.
    char text[512];
    va_list ap;
    va_start(ap, format);
    dbg_vsprintf(text, sizeof text, format, ap);
    va_end(ap);
    ppp_logf(l, "%sfirewall: %s", ppp_dir_prefix(f->direction), text);
}

bool in_net(uint32_t a, uint32_t net, uint32_t bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); }

// The class of an address S90 does not except: null when it may pass.
const char *address_fault(uint32_t a, uint32_t s90)
{
    if (!(s90 & 0x01) && (in_net(a, 0x0A000000, 8) || in_net(a, 0xAC100000, 12) || in_net(a, 0xC0A80000, 16)))
        return "private";
    if (in_net(a, 0x7F000000, 8))
        return "loopback";
    if (!(s90 & 0x10) && (in_net(a, 0, 8) || in_net(a, 0xA9FE0000, 16) || in_net(a, 0xC0000200, 24)))
        return "reserved";
    if (!(s90 & 0x08) && (a == 0 || a == 0xFFFFFFFFu))
        return "broadcast";
    if (!(s90 & 0x08) && (in_net(a, 0xE0000000, 4) || in_net(a, 0xF0000000, 4)))
        return "multicast";
    return nullptr;
}

// Options from byte `from` up to `end`: null, or the fault's text.
const char *options_fault(const uint8_t *p, uint32_t from, uint32_t end)
{
    for (uint32_t i = from; i < end;) {
        if (p[i] == 0)
            return nullptr;
        if (p[i] == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= end)
            return "option too short";
        const uint32_t n = p[i + 1];
        // A length below 2 would not move past the kind and length bytes, and one above end - i
        // would leave the header. Checking both keeps the loop advancing and inside its range.
        if (n < 2 || n > end - i)
            return "option length invalid";
        i += n;
    }
    return nullptr;
}

uint8_t refuse_from(bool from_line, uint8_t line_verdict) { return from_line ? line_verdict : uint8_t(fw_answer); }

} // namespace

bool fw_rule_match(uint32_t value, const fw_rule *list)
{
    // The last matching rule wins, and a value that no rule covers is refused. In low_udp_ports
    // 123 goes allow, deny, allow and passes, while 137 ends on deny.
    bool allow = false;
    for (; list->kind != 2; ++list)
        if (value >= list->from && value <= list->to)
            allow = list->kind == 0;
    return allow;
}

const char *fw_tcp_flags_text(uint8_t flags, char out[24])
{
    out[0] = 0;
    // A plain ACK, or none of the four flags, gives an empty text, so ordinary segments are logged
    // without a suffix.
    if ((flags & 0x17) == 0x10 || !(flags & 0x17))
        return out;
    static const struct { uint8_t bit; char name[4]; } names[] = {
        {0x01, "FIN"}, {0x02, "SYN"}, {0x04, "RST"}, {0x10, "ACK"}};
    // " (" + four names of 3 with ", " between + ")" + NUL = 22 bytes at most.
    size_t n = 0;
    out[n++] = ' ';
    out[n++] = '(';
    for (const auto &f : names) {
        if (!(flags & f.bit))
            continue;
        // The previous character tells whether a name was already written, so the separator
        // appears only between names, as in " (SYN, ACK)".
        if (out[n - 1] != '(') {
            out[n++] = ',';
            out[n++] = ' ';
        }
        memcpy(out + n, f.name, 3);
        n += 3;
    }
    out[n++] = ')';
    out[n] = 0;
    return out;
}

const char *fw_check_ip_header(const uint8_t *ip, uint32_t length)
{
    // The first byte is judged before the full 20 bytes are required, so a short packet with a
    // wrong version is reported as such. Only an empty packet has to be caught ahead of that.
    if (!length)
        return "packet too short";
    if (ip[0] >> 4 != 4)
        return "unsupported version";
    const uint32_t hl = (ip[0] & 0x0F) * 4u;
    if (hl < 20)
        return "header too short";
    if (length < 20)
        return "packet too short";
    const uint32_t total = ppp_get16(ip + 2);
    if (hl > total)
        return "header too long";
    // Fewer bytes than the header claims is a fault, while extra bytes after the packet are
    // accepted.
    if (total > length)
        return "packet too short";
    // The sum covers the checksum field itself, so an intact header gives 0.
    if (inet_checksum(ip, hl) != 0)
        return "header corrupt";
    return nullptr;
}

// The transport bytes of a checked IP packet: [hl, total).
namespace {
bool first_fragment(const uint8_t *ip) { return (ppp_get16(ip + 6) & 0x1FFF) == 0; }
uint32_t header_len(const uint8_t *ip) { return (ip[0] & 0x0F) * 4u; }
// This needs a packet that fw_check_ip_header accepted. That check ensures the header length does
// not exceed the total, without which the subtraction would wrap.
uint32_t transport_len(const uint8_t *ip) { return ppp_get16(ip + 2) - header_len(ip); }
} // namespace

const char *fw_check_tcp_header(const uint8_t *ip, uint32_t)
{
    // Later fragments do not begin with a TCP header, so there is nothing to check in them.
    if (!first_fragment(ip))
        return nullptr;
    const uint32_t n = transport_len(ip);
    if (n < 20)
        return "header incomplete";
    const uint32_t thl = (ip[header_len(ip) + 12] >> 4) * 4u;
    if (thl < 20)
        return "header too short";
    if (thl > n)
        return "packet too short";
    return nullptr;
}

const char *fw_check_udp_header(const uint8_t *ip, uint32_t)
{
    if (!first_fragment(ip))
        return nullptr;
    const uint32_t n = transport_len(ip);
    if (n < 8)
        return "header incomplete";
    const uint32_t len = ppp_get16(ip + header_len(ip) + 4);
    if (len < 8)
        return "header too short";
    // The UDP length may be smaller than the bytes carried but not larger.
    if (len > n)
        return "packet too short";
    return nullptr;
}

const char *fw_check_icmp_header(const uint8_t *ip, uint32_t)
{
    return transport_len(ip) < 8 ? "header incomplete" : nullptr;
}

uint8_t firewall_check(ppp_link *l, ppp_frame *f)
{
    if (!l->inspect_level || f->protocol >= 0x4000)
        return fw_pass;
    if (!fw_rule_match(f->protocol, ppp_list)) {
        fw_log(l, f, 0, "refused PPP protocol 0x%x\n", unsigned(f->protocol));
        return fw_drop;
    }
    // An allowed protocol alone is not enough: the rules below need a decoded IP packet, and a
    // frame without one is dropped with no log entry.
    if (f->payload_protocol != 0x21 || !f->payload)
        return fw_drop;
    const uint8_t *ip = f->payload;
    const uint32_t n = f->payload_len;
    const bool from_line = (f->direction & 3) == ppp_dir_rx;
    const uint32_t s90 = l->host->sreg(90);
    if (const char *fault = fw_check_ip_header(ip, n)) {
        // The addresses are only for the log, and are read only if the fixed header is there.
        // Otherwise both are shown as 0.
        const uint32_t s = n >= 20 ? ppp_get32(ip + 12) : 0, d = n >= 20 ? ppp_get32(ip + 16) : 0;
        fw_log(l, f, 0, "ip: %s [from %I to %I?]\n", fault, s, d);
        return fw_drop;
    }
    const uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
    const unsigned from = src, to = dst;
    const uint32_t hl = header_len(ip), total = ppp_get16(ip + 2), tlen = total - hl;
    const uint16_t frag = ppp_get16(ip + 6);
    const uint32_t offset = (frag & 0x1FFF) * 8u;
    // A packet is a fragment if it has an offset or if more fragments follow it, so the first
    // piece is caught too. S90 bit 0x20 lets fragments through to the later checks.
    if (!(s90 & 0x20) && (offset || (frag & 0x2000))) {
        fw_log(l, f, 1, "refused IP packet from %I to %I (fragmentation)\n", from, to);
        return fw_count | fw_drop;
    }
    // This limits where the fragment would end after reassembly. At the largest offset, 65528, 7
    // bytes still fit and 8 are refused.
    if (offset + tlen > 65535) {
        fw_log(l, f, 1, "refused IP packet from %I to %I (oversize packet)\n", from, to);
        return fw_count | fw_drop;
    }
    // Verdicts are bits combined with OR. Refusals of our own outgoing packets are answered
    // without being counted here, and those from the line are also counted.
    const uint8_t addr_verdict = refuse_from(from_line, fw_count | fw_answer);
    const char *which[2] = {"source", "dest"};
    const uint32_t addrs[2] = {src, dst};
    for (int i = 0; i < 2; ++i) {
        if (const char *fault = address_fault(addrs[i], s90)) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (%s IP is %s)\n", from, to, which[i], fault);
            return addr_verdict;
        }
    }
    const uint32_t own = l->local_addr;
    if (!from_line) {
        // S90 bit 0x04 lifts only the demand that the source be our address. A packet sent to our
        // own address is refused in either case.
        if (!(s90 & 0x04) && src != own) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (bad source IP)\n", from, to);
            return fw_answer;
        }
        if (dst == own) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (dest IP is own IP)\n", from, to);
            return fw_answer;
        }
    } else {
        if (!(s90 & 0x04) && dst != own) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (bad dest IP)\n", from, to);
            return fw_count | fw_answer;
        }
        if (src == own) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (source IP is own IP)\n", from, to);
            return fw_count | fw_answer;
        }
    }
    if (hl > 20) {
        if (!(s90 & 0x02)) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (IP options set)\n", from, to);
            return fw_count | fw_answer;
        }
        // Even when S90 bit 0x02 permits options they must be well formed up to the end of the
        // header.
        if (const char *fault = options_fault(ip, 20, hl)) {
            fw_log(l, f, 1, "refused IP packet from %I to %I (%s)\n", from, to, fault);
            return fw_count | fw_drop;
        }
    }
    const uint32_t prot = ip[9];
    // A protocol on this list skips the port, ICMP and TCP rules below, but it has already gone
    // through the header, fragment, address and option checks.
    if (std::find(l->pass_ipprot.begin(), l->pass_ipprot.end(), prot) != l->pass_ipprot.end()) {
        fw_log(l, f, 3, "accepted IP protocol %u from %I to %I\n", unsigned(prot), from, to);
        return fw_pass;
    }
    if (!fw_rule_match(prot, ip_list)) {
        fw_log(l, f, 1, "refused IP protocol %u from %I to %I\n", unsigned(prot), from, to);
        return fw_answer;
    }
    const fw_rule_set &rules = rule_set(l->inspect_level);
    const uint8_t *t = ip + hl;
    if (prot == 1) {
        // Only the first fragment carries the type and code, so later ones pass without a rule.
        // They get here only if S90 allows fragments.
        if (offset)
            return fw_pass;
        if (tlen < 8) {
            fw_log(l, f, 0, "icmp: refused first IP datagram froagment (too short, %u byte) from %I to %I\n",
                   unsigned(tlen), from, to);
            return fw_count | fw_drop;
        }
        if (const char *fault = fw_check_icmp_header(ip, n)) {
            fw_log(l, f, 1, "icmp: %s [from %I to %I]\n", fault, from, to);
            return fw_drop;
        }
        const uint32_t key = t[0] * 256u + t[1];
        if (fw_rule_match(key, from_line ? icmp_in : icmp_out))
            return fw_pass;
        fw_log(l, f, 1, "refused ICMP type %u/%u (%s) from %I to %I\n", unsigned(t[0]), unsigned(t[1]),
               icmp_name(t[0], t[1], t, tlen), from, to);
        // An outgoing port unreachable, type 3 code 3, is dropped without being counted. Other
        // refused messages are counted.
        return !from_line && key == 0x0303 ? uint8_t(fw_drop) : uint8_t(fw_count | fw_drop);
    }
    if (prot == 6) {
        // An offset of 8 or 16 would place data over the fixed TCP header, whose flags are at byte
        // 13, so those fragments are refused below. From 20 on that part cannot be touched.
        if (offset >= 20)
            return fw_pass;
        if (offset) {
            fw_log(l, f, 0, "tcp: refused IP datagram fragment (offset %u) from %I to %I\n", unsigned(offset), from,
                   to);
            return fw_count | fw_drop;
        }
        if (tlen < 20) {
            fw_log(l, f, 0, "tcp: refused first IP datagram fragment (too short, %u byte) from %I to %I\n",
                   unsigned(tlen), from, to);
            return fw_count | fw_drop;
        }
        const uint16_t sport = ppp_get16(t), dport = ppp_get16(t + 2);
        if (const char *fault = fw_check_tcp_header(ip, n)) {
            fw_log(l, f, 1, "tcp: %s [from %I:%u to %I:%u?]\n", fault, from, unsigned(sport), to, unsigned(dport));
            return fw_drop;
        }
        const uint8_t flags = t[13];
        char ft[24];
        fw_tcp_flags_text(flags, ft);
        if (const char *fault = options_fault(t, 20, (t[12] >> 4) * 4u)) {
            fw_log(l, f, 1, "refused %u/TCP%s from %I:%u to %I:%u (%s)\n", unsigned(dport), ft, from, unsigned(sport),
                   to, unsigned(dport), fault);
            return fw_count | fw_drop;
        }
        // Connection tracking leaves its refusal in f->error, so it must have seen the frame
        // before this function does. The refusal takes precedence over the port rules.
        if (f->error) {
            fw_log(l, f, 1, "refused %u/TCP%s from %I:%u to %I:%u (%s)\n", unsigned(dport), ft, from, unsigned(sport),
                   to, unsigned(dport), f->error);
            return fw_answer;
        }
        const bool open = (flags & 0x12) == 0x02;
        if (from_line && open) {
            if (!fw_rule_match(dport, rules.tcp_in_first) || !fw_rule_match(dport, rules.tcp_in_second)) {
                fw_log(l, f, 1, "refused %u/TCP open%s from %I:%u to %I:%u\n", unsigned(dport), ft, from,
                       unsigned(sport), to, unsigned(dport));
                return fw_count | fw_answer;
            }
        } else {
            // Kind 4 means that the remote side sent a SYN and we sent none. Our reset to such an
            // attempt is dropped here, so the remote side does not receive it.
            if (!from_line && (flags & 0x04) && l->cts &&
                cts_conn_query(l->cts.get(), src, dst, sport, dport, 4)) {
                fw_log(l, f, 1, "refused TCP%s from %I:%u to %I:%u (RST without connection)\n", ft, from,
                       unsigned(sport), to, unsigned(dport));
                return fw_drop;
            }
            // The destination port is tested in both directions, so for segments from the line
            // this is our local port.
            if (!fw_rule_match(dport, rules.other)) {
                fw_log(l, f, 1, "refused %u/TCP%s from %I:%u to %I:%u\n", unsigned(dport), ft, from, unsigned(sport),
                       to, unsigned(dport));
                return fw_count | fw_answer;
            }
        }
        fw_log(l, f, 3, open ? "accepted %u/TCP open%s from %I:%u to %I:%u\n" : "accepted %u/TCP%s from %I:%u to %I:%u\n",
               unsigned(dport), ft, from, unsigned(sport), to, unsigned(dport));
        return fw_pass;
    }
    if (prot == 17) {
        if (offset)
            return fw_pass;
        if (tlen < 8) {
            fw_log(l, f, 1, "udp: refused first IP datagram fragment (too short, %u byte) from %I to %I\n",
                   unsigned(tlen), from, to);
            return fw_count | fw_drop;
        }
        const uint16_t sport = ppp_get16(t), dport = ppp_get16(t + 2);
        if (const char *fault = fw_check_udp_header(ip, n)) {
            fw_log(l, f, 1, "udp: %s [from %I:%u to %I:%u?]\n", fault, from, unsigned(sport), to, unsigned(dport));
            return fw_drop;
        }
        // Incoming datagrams are judged by the level's own list, outgoing ones by the shared list
        // in other.
        if (!fw_rule_match(dport, from_line ? rules.udp_in : rules.other)) {
            fw_log(l, f, 1, "refused %u/UDP from %I:%u to %I:%u\n", unsigned(dport), from, unsigned(sport), to,
                   unsigned(dport));
            return from_line ? uint8_t(fw_count | fw_answer) : uint8_t(fw_answer);
        }
        fw_log(l, f, 3, "accepted %u/UDP from %I:%u to %I:%u\n", unsigned(dport), from, unsigned(sport), to,
               unsigned(dport));
        return fw_pass;
    }
    fw_log(l, f, 0, "refused unhandled IP protocol %u from %I to %I\n", unsigned(prot), from, to);
    return fw_answer;
}
