// The trace decoder (see ppp/ppp_decode.h).
#include "ppp/ppp_decode.h"

#include "capi/capi_trace_text.h"
#include "lib/checksum.h"
#include "lib/format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a parsed PPP frame into a readable trace line and, where wanted, a hex dump, and stores a
// control packet's length, code and identifier in the frame. ppp_log_frame puts the direction into
// the link's log prefix, picks a decoder by protocol number and cuts the prefix back afterwards,
// so decoders may append to it. The control, PAP and CHAP decoders check the length field against
// the bytes present before reading further. Numbers without a name are formatted into shared
// static buffers, so such a name must be used before another call writes the same buffer.
char protocol_buf[16];
// The longest text is "destination unreachable" (23 characters), ", code=" (7) and at most ten
// digits: 40 characters and the terminator.
char icmp_buf[48];
// Fits exactly at worst: "Code-4294967295" is 15 characters and the terminator.
char code_buf[16];

struct name_entry {
    uint32_t key;
    const char *name;
};

const name_entry protocol_names[] = {
    {0x0021, "IP"},         {0x0029, "Appletalk"},   {0x002B, "IPX"},       {0x002D, "IP/VJ-Compr"},
    {0x002F, "IP/VJ-Uncompr"}, {0x003D, "MP"},       {0x004F, "IPv6-Compr"}, {0x0057, "IPv6"},
    {0x0059, "PPP-Mux"},    {0x8021, "IPCP"},        {0x8029, "AppletalkCP"}, {0x802B, "IPXCP"},
    {0x803D, "MLCP"},       {0x804F, "IPv6CCP"},     {0x8053, "ECP"},       {0x8057, "IPv6CP"},
    {0x8059, "PPP-MuxCP"},  {0x80FB, "CCP-1"},       {0x80FD, "CCP"},       {0xC021, "LCP"},
    {0xC023, "PAP"},        {0xC025, "LQR"},         {0xC027, "ShivaPAP"},  {0xC029, "CBCP"},
    {0xC02B, "BACP"},       {0xC02D, "BAP"},         {0xC223, "CHAP"},      {0xC225, "RSAAP"},
    {0xC227, "EAP"},
};

// Indexed by the code itself, so the order is the numbering: entry 1 is Config-Req, entry 9
// Echo-Req.
const char *const code_names[16] = {"Vendor", "Config-Req", "Config-Ack", "Config-Nak", "Config-Rej",
                                    "Terminate-Req", "Terminate-Ack", "Code-Reject", "Protocol-Rej",
                                    "Echo-Req", "Echo-Reply", "Discard-Req", "Identification",
                                    "Time-Remaining", "Reset-Req", "Reset-Reply"};

// Indexed by option type. A name here does not mean that options_lcp decodes the value: type 13
// prints "Callback" and still counts as unrecognised.
const char *const lcp_option_names[30] = {
    "Vendor", "MRU", "ACCM", "AuthProt", "Quality-Prot", "Magic-Number", "Link-Quality", "PFC", "ACFC",
    "FCS-Alt", "Self-Desc-Pad", "Numbered-Mode", "Multi-Link-Proc", "Callback", "Connect-Time",
    "Compound-Frames", "Nom-Data-Encap", "MP-MRRU", "MP-SSNHF", "MP-EP-Discr", "Proprietary",
    "DCE-Ident", "ML-Plus-Proc", "Link-Discr", "LCP-Auth-Option", "COBS", "Prefix-Elision",
    "ML-Header-Format", "I18n", "SDL"};

const name_entry ipcp_option_names[] = {
    {1, "IP-Addresses"}, {2, "IP-Comp-Prot"},   {3, "IP-Address"},    {4, "Mobile-IPv4"},
    {129, "Primary-DNS"}, {130, "Primary-NBNS"}, {131, "Secondary-DNS"}, {132, "Secondary-NBNS"},
};

const name_entry ccp_option_names[] = {
    {0, "OUI"},           {1, "Predictor-1"}, {2, "Predictor-2"}, {3, "Puddle-Jumper"},
    {16, "Hewlett-Packard-PPC"}, {17, "Stac-LZS"}, {18, "Microsoft-PPC"}, {19, "Gandalf-FZA"},
    {20, "V.42bis"},      {21, "BSD-Compress"}, {23, "LZS-DCP"}, {24, "MVRCA"},
    {25, "DCE"},          {26, "Deflate"},    {255, "Reserved"},
};

// A text for one exact type and code pair. icmp_name tries these before it falls back to the name
// of the type alone.
struct icmp_entry {
    uint8_t type, code;
    const char *text;
};
const icmp_entry icmp_exact[] = {
    {3, 0, "network unreachable"}, {3, 1, "host unreachable"}, {3, 2, "protocol unreachable"},
    {3, 3, "port unreachable"}, {3, 4, "fragmentation needed, but DF set"}, {3, 5, "source route failed"},
    {3, 6, "destination network unknown"}, {3, 7, "destination host unknown"},
    {3, 8, "source host isolated"}, {3, 9, "communication administratively prohibited"},
    {3, 10, "destination network administratively prohibited"},
    {3, 11, "destination host administratively prohibited"}, {3, 12, "network unreachable for TOS"},
    {3, 13, "host unreachable for TOS"}, {3, 14, "host precedence violation"},
    {3, 15, "precedence cutoff in effect"}, {4, 0, "source quench"}, {5, 0, "redirect for network"},
    {5, 1, "redirect for host"}, {5, 2, "redirect for TOS and network"}, {5, 3, "redirect for TOS and host"},
    {9, 0, "router advertisement"}, {10, 0, "router solicitation"}, {11, 0, "TTL is zero during transit"},
    {11, 1, "TTL is zero during reassembly"}, {12, 0, "IP header bad"}, {12, 1, "required IP option missing"},
    {12, 2, "bad length"}, {13, 0, "timestamp request"}, {14, 0, "timestamp reply"},
    {15, 0, "information request"}, {16, 0, "information reply"}, {17, 0, "address mask request"},
    {18, 0, "address mask reply"},
};
// Indexed by ICMP type. The null entries have no name here and must be tested for before use;
// icmp_name shows them as numbers.
const char *const icmp_type_names[19] = {
    "echo reply", nullptr, nullptr, "destination unreachable", "source quench", "redirect", nullptr, nullptr,
    "echo request", "router advertisement", "router solicitation", "time exceeded", "parameter problem",
    "timestamp request", "timestamp reply", "information request", "information reply",
    "address mask request", "address mask reply"};

// Scans from the front, so the tables need no order, and a key listed twice would give its first
// name. Returns null for an unknown key, which lets the callers build a numbered name instead.
const char *lookup(const name_entry *t, size_t n, uint32_t key)
{
    for (size_t i = 0; i < n; ++i)
        if (t[i].key == key)
            return t[i].name;
    return nullptr;
}

char option_buf[16];
// Passes a known name through and otherwise builds one from the number. The types come from a
// single byte, so "Option-255" is the longest and fits the buffer; the next unnamed option
// overwrites it.
const char *option_name(const char *name, uint32_t type)
{
    if (name)
        return name;
    snprintf(option_buf, sizeof option_buf, "Option-%u", unsigned(type));
    return option_buf;
}

// Appends printf-style text with the program's conversions ("%I").
void addf(std::string &s, const char *format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    dbg_vsprintf(buf, sizeof buf, format, args);
    va_end(args);
    s += buf;
}

// Puts sep between the bytes but not at the ends: 0, 0, 0, 1 with a blank gives "00 00 00 01".
// With n at 0 nothing is added.
void add_hex(std::string &s, const uint8_t *p, uint32_t n, char sep)
{
    char buf[4];
    for (uint32_t i = 0; i < n; ++i) {
        if (i)
            s += sep;
        snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
}

// Bytes from outside as a log text: printable characters only.
std::string printable(const uint8_t *p, uint32_t n, bool stop_at_zero)
{
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        // Server messages end at the first zero byte. User names are read with false, so a zero
        // inside them shows as a dot.
        if (stop_at_zero && !p[i])
            break;
        s += p[i] < 32 || p[i] >= 127 ? '.' : char(p[i]);
    }
    return s;
}

// Any PAP request in the bytes is masked: a packet may carry one that is
// not its own (an LCP Protocol-Reject sends the rejected request back whole).
void dump(ppp_link *l, const uint8_t *p, uint32_t n)
{
    if (!l->host->tracing())
        return;
    // Masking sees the whole packet before it is cut into rows, so a request that spans two rows
    // is still found in one piece. The loop reads n bytes from the copy.
    const std::vector<uint8_t> shown = pap_masked_unframed(p, n);
    for (uint32_t at = 0; at < n; at += 16) {
        std::string line = hex_dump_text(shown.data() + at, n - at < 16 ? n - at : 16, "    ", "    ");
        ppp_logf(l, "%s", line.c_str());
    }
}

// A line of the authentication exchange: on a PPPoE line it goes to the
// port's AT log (and from there to the trace), whether tracing or not;
// elsewhere to the trace. Never a password: the callers pass names and the
// server's messages only.
void auth_line(ppp_link *l, const std::string &text)
{
    if (l->host->ether() && !l->host->pppoa())
        l->host->ether_log(text.c_str());
    else
        ppp_logf(l, "%s", text.c_str());
}

// Passes snprintf the room left behind the present text, so a long prefix is cut and stays
// terminated instead of running past the array.
void prefix_append(ppp_link *l, const char *text)
{
    size_t have = strlen(l->log_prefix);
    snprintf(l->log_prefix + have, sizeof l->log_prefix - have, "%s", text);
}

// --- IP ---------------------------------------------------------------------

void ip_line(ppp_link *l, ppp_frame *f)
{
    // Must come first: the transport pointer, its length, the ports and the valid flags used below
    // are read after this call.
    ppp_frame_parse_ip(f, ppp_fl_ip | ppp_fl_udp | ppp_fl_tcp | ppp_fl_icmp);
    std::string s;
    addf(s, "%s%s", l->log_prefix, ppp_protocol_name(f->protocol));
    // Without a transport part the line carries the protocol alone, and the dump stops at 28
    // bytes: a plain 20-byte IP header and 8 bytes more.
    if (!f->transport) {
        ppp_logf(l, "%s\n", s.c_str());
        dump(l, f->payload, f->payload_len < 28 ? f->payload_len : 28);
        return;
    }
    const uint8_t *ip = f->payload;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    uint32_t hl = (ip[0] & 0x0F) * 4u;
    uint32_t bounded = hl + f->transport_len;
    uint32_t prot = f->ip_protocol;
    switch (prot) {
    case 1: s += "/ICMP"; break;
    case 2: s += "/IGMP"; break;
    case 6: s += "/TCP"; break;
    case 17: s += "/UDP"; break;
    default: addf(s, "/Prot-%u", unsigned(prot)); break;
    }
    uint32_t frag = ppp_get16(ip + 6);
    // The low 13 bits count units of 8 bytes: a field of 0x2003 is offset 3 * 8 = 24, with the
    // more-fragments bit 0x2000 set.
    uint32_t offset = (frag & 0x1FFF) * 8u;
    if (offset)
        addf(s, " (fragment %u)", unsigned(offset));
    if (frag & 0x2000)
        s += " (MF set)";
    uint32_t src = ppp_get32(ip + 12), dst = ppp_get32(ip + 16);
    const uint8_t *t = f->transport;
    uint32_t head = hl + 8;
    // A later fragment begins in the middle of the datagram, so its first bytes are no transport
    // header. The line shows addresses without ports, and the first dump covers the IP header
    // alone.
    if (offset) {
        addf(s, ": %I to %I", src, dst);
        head = hl;
    } else if (prot == 1 && f->transport_len >= 4) {
        addf(s, ": %I to %I, type %u/%u (%s)", src, dst, unsigned(t[0]), unsigned(t[1]),
             icmp_name(t[0], t[1], t, f->transport_len));
    } else if (prot == 17 && f->udp_valid) {
        addf(s, ": %I:%u to %I:%u", src, unsigned(f->src_port), dst, unsigned(f->dst_port));
    } else if (prot == 6 && f->tcp_valid) {
        // The upper four bits of byte 12 count 32-bit words: 0x50 gives a 20-byte TCP header.
        uint32_t thl = (t[12] >> 4) * 4u;
        addf(s, ": %I:%u to %I:%u", src, unsigned(f->src_port), dst, unsigned(f->dst_port));
        uint8_t fl = t[13];
        addf(s, "; %s%s%sseq=%u", fl & 0x02 ? "SYN " : "", fl & 0x01 ? "FIN " : "", fl & 0x04 ? "RST " : "",
             unsigned(ppp_get32(t + 4)));
        if (fl & 0x10)
            addf(s, " ack=%u", unsigned(ppp_get32(t + 8)));
        // A header length beyond the bytes present counts as no data; a plain subtraction would
        // wrap around to a huge unsigned number.
        uint32_t data = f->transport_len > thl ? f->transport_len - thl : 0;
        addf(s, " win=%u (%u)", unsigned(ppp_get16(t + 14)), unsigned(data));
        // The sum runs over the segment with its stored checksum included, so an intact segment
        // gives 0.
        if (inet_checksum_pseudo(ip, bounded, f->transport_len) != 0)
            s += " chksum bad";
        head = hl + (thl < f->transport_len ? thl : f->transport_len);
    } else {
        addf(s, ": %I to %I", src, dst);
    }
    s += "\n";
    ppp_logf(l, "%s", s.c_str());
    // The default of eight bytes past the IP header may be more than there is: a 20-byte header
    // with 4 transport bytes gives 28, cut here to 24.
    if (head > bounded)
        head = bounded;
    dump(l, ip, head);
    // From trace level 3 the payload follows as a second dump, starting on a row of its own.
    if (l->host->trace_level() > 2 && bounded > head)
        dump(l, ip + head, bounded - head);
}

// --- control packets ----------------------------------------------------------

// The option at "at" lies within the packet; else the list ends invalid.
bool option_fits(const uint8_t *pkt, uint32_t len, uint32_t at, std::string &s, bool &invalid)
{
    // The callers loop while at < len, so at least one byte is left here. The length byte is read
    // once two are known to be there. It counts the type and length bytes too; demanding 2 or more
    // also makes each loop advance, where a length of 0 would repeat the same option forever.
    uint32_t rest = len - at;
    if (rest >= 2 && pkt[at + 1] >= 2 && pkt[at + 1] <= rest)
        return true;
    s += " Option length invalid";
    invalid = true;
    return false;
}

void options_lcp(ppp_link *l, ppp_frame *f, const uint8_t *pkt, uint32_t len, std::string &s, bool &unrecognised,
                 bool &invalid)
{
    uint32_t dir = f->direction & 3;
    // An acknowledgement travels against the request it accepts, so one that is received settles
    // the application's record and one that is sent settles the line's.
    ppp_lcp_record &opposite = dir == ppp_dir_rx ? l->lcp_app : l->lcp_line;
    bool ack = pkt[0] == 2;
    // Cleared first and set again by option 18 below, so an acknowledgement without that option
    // leaves the flag at 0. Requests, naks and rejects do not touch it.
    if (ack)
        opposite.short_seq = 0;
    for (uint32_t at = 4; at < len;) {
        const uint8_t *o = pkt + at;
        if (!option_fits(pkt, len, at, s, invalid))
            return;
        uint32_t type = o[0], olen = o[1];
        // Smallest total length for the types whose value is read below, 0 where the two bytes
        // checked by option_fits are enough. Type 1 needs 4, because a 16-bit value follows the
        // two-byte head; without this check the reads could leave the option.
        static const uint8_t min_len[20] = {0, 4, 6, 4, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3};
        if (type < 20 && min_len[type] && olen < min_len[type]) {
            s += " Option length invalid";
            invalid = true;
            return;
        }
        switch (type) {
        case 1: addf(s, " MRU=%u", unsigned(ppp_get16(o + 2))); break;
        case 2: addf(s, " ACCM=0x%08lx", (unsigned long)ppp_get32(o + 2)); break;
        case 3: {
            uint32_t prot = ppp_get16(o + 2);
            addf(s, " Auth-Prot=%s", ppp_protocol_name(prot));
            // Bytes after the protocol number are extra data. For CHAP the first one is the
            // algorithm, 5 being MD5; for other protocols all of them are shown in hex.
            if (olen > 4) {
                if (prot == 0xC223) {
                    s += ",Alg=";
                    if (o[4] == 5)
                        s += "MD5";
                    else
                        addf(s, "%u", unsigned(o[4]));
                } else {
                    s += ":";
                    add_hex(s, o + 4, olen - 4, '-');
                }
            }
            break;
        }
        case 5: addf(s, " Magic-Number=0x%08lx", (unsigned long)ppp_get32(o + 2)); break;
        case 7:
        case 8: addf(s, " %s", lcp_option_names[type]); break;
        case 17: addf(s, " MP-MRRU=%u", unsigned(ppp_get16(o + 2))); break;
        case 18:
            s += " MP-SSNHF";
            if (ack)
                opposite.short_seq = 1;
            break;
        case 19: {
            s += " MP-EP-Discr=";
            uint32_t cls = o[2];
            const uint8_t *a = o + 3;
            uint32_t alen = olen - 3;
            if (cls == 0) {
                s += "Null";
            } else if (cls == 2 && alen >= 4) {
                addf(s, "IP-%I", ppp_get32(a));
            } else if (cls == 3 && alen >= 6) {
                addf(s, "MAC-%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
            } else {
                // Also reached by classes 2 and 3 when the address is too short for the branches
                // above; its bytes then follow in hex. Class 0 was handled first, so the null
                // entry is not used.
                const char *names[6] = {nullptr, "Locally-Assigned", "IP", "MAC", "Magic-Number", "Phone-Number"};
                if (cls < 6)
                    s += names[cls];
                else
                    addf(s, "%u", unsigned(cls));
                if (alen) {
                    s += ":";
                    add_hex(s, a, alen, '-');
                }
            }
            break;
        }
        default:
            // The line holds the name without the value, so the option is reported as unrecognised
            // and control_packet dumps the packet at any CP trace level.
            addf(s, " %s", option_name(type < 30 ? lcp_option_names[type] : nullptr, type));
            unrecognised = true;
            break;
        }
        at += olen;
    }
}

void options_ipcp(const uint8_t *pkt, uint32_t len, std::string &s, bool &unrecognised, bool &invalid)
{
    for (uint32_t at = 4; at < len;) {
        const uint8_t *o = pkt + at;
        if (!option_fits(pkt, len, at, s, invalid))
            return;
        uint32_t type = o[0], olen = o[1];
        const char *name = option_name(lookup(ipcp_option_names, std::size(ipcp_option_names), type), type);
        bool address = type == 3 || (type >= 129 && type <= 132);
        // The protocol number of type 2 takes two bytes after the head and an address takes four,
        // hence the minimum lengths 4 and 6.
        if ((type == 2 && olen < 4) || (address && olen < 6)) {
            s += " Option length invalid";
            invalid = true;
            return;
        }
        if (type == 2) {
            uint32_t prot = ppp_get16(o + 2);
            addf(s, " %s=%s", name, ppp_protocol_name(prot));
            // The two slot bytes belong to Van Jacobson compression and are optional here: a
            // length of 4 prints the protocol alone.
            if (prot == 0x2D && olen >= 6)
                addf(s, ",Max-Slot=%u,Comp-Slot=%u", unsigned(o[4]), unsigned(o[5]));
        } else if (address) {
            addf(s, " %s=%I", name, ppp_get32(o + 2));
        } else {
            addf(s, " %s", name);
            unrecognised = true;
        }
        at += olen;
    }
}

// Shows each value as raw hex and reports no unrecognised options, since control_packet dumps CCP
// frames with these codes in any case.
void options_ccp(const uint8_t *pkt, uint32_t len, std::string &s, bool &invalid)
{
    for (uint32_t at = 4; at < len;) {
        const uint8_t *o = pkt + at;
        if (!option_fits(pkt, len, at, s, invalid))
            return;
        addf(s, " %s ", option_name(lookup(ccp_option_names, std::size(ccp_option_names), o[0]), o[0]));
        // option_fits has made sure that the length is at least 2, so the unsigned subtraction
        // cannot wrap.
        add_hex(s, o + 2, o[1] - 2u, ' ');
        at += o[1];
    }
}

void control_packet(ppp_link *l, ppp_frame *f)
{
    const uint8_t *pkt = f->cursor;
    uint32_t n = f->remaining;
    const char *pname = ppp_protocol_name(f->protocol);
    if (n < 4) {
        ppp_logf(l, "%s%s packet too short\n", l->log_prefix, pname);
        dump(l, pkt, n);
        return;
    }
    uint32_t len = ppp_get16(pkt + 2);
    // The length includes the four header bytes, so less than 4 is as wrong as more than the bytes
    // present. Extra bytes behind the packet are accepted and ignored, as the parsing below goes
    // by len. The frame's fields are stored after this check.
    if (len > n || len < 4) {
        ppp_logf(l, "%s%s packet has invalid length field (%u/%u)\n", l->log_prefix, pname, unsigned(len),
                 unsigned(n));
        dump(l, pkt, n);
        return;
    }
    f->packet_len = len;
    f->code = pkt[0];
    f->ident = pkt[1];
    // The name becomes part of the prefix for the lines below; ppp_log_frame removes it again. A
    // prefix of 68 characters or more is left as it is.
    if (strlen(l->log_prefix) < 68)
        prefix_append(l, pname);
    uint32_t code = pkt[0], id = pkt[1];
    const char *cname = cp_code_name(code);
    uint32_t cp = l->host->cp_trace_level();
    if (code >= 1 && code <= 4) {
        std::string s;
        addf(s, "%s %s[%u]", l->log_prefix, cname, unsigned(id));
        bool unrecognised = false, invalid = false;
        if (f->protocol == 0xC021)
            options_lcp(l, f, pkt, len, s, unrecognised, invalid);
        else if (f->protocol == 0x8021)
            options_ipcp(pkt, len, s, unrecognised, invalid);
        else
            options_ccp(pkt, len, s, invalid);
        s += "\n";
        ppp_logf(l, "%s", s.c_str());
        bool ccp = f->protocol == 0x80FD || f->protocol == 0x80FB;
        // CCP is dumped from the start of the frame, the others from the control packet and for
        // its stated length.
        if (ccp || unrecognised || invalid || cp >= 3)
            dump(l, ccp ? f->frame : pkt, ccp ? f->frame_len : len);
        return;
    }
    switch (code) {
    case 7:
    case 8: {
        // The header is 4 bytes; a Code-Reject must also hold the one-byte code it rejects, a
        // Protocol-Reject the two-byte protocol number.
        uint32_t need = code == 7 ? 5 : 6;
        if (len < need) {
            ppp_logf(l, "%s %s length invalid\n", l->log_prefix, cname);
        } else {
            // cname stays valid across this call: codes 7 and 8 have table names, so the shared
            // buffer can at most hold the rejected code's name.
            const char *what = code == 7 ? cp_code_name(pkt[4]) : ppp_protocol_name(ppp_get16(pkt + 4));
            ppp_logf(l, "%s %s[%u] %s\n", l->log_prefix, cname, unsigned(id), what);
        }
        if (cp >= 3)
            dump(l, pkt, len);
        return;
    }
    case 9:
    case 10:
        // Echo packets leave neither line nor dump below CP trace level 3. Their code and
        // identifier are already stored by now.
        if (cp < 3)
            return;
        if (len < 8)
            ppp_logf(l, "%s %s length invalid\n", l->log_prefix, cname);
        else
            ppp_logf(l, "%s %s[%u] Magic-Number=0x%08lx\n", l->log_prefix, cname, unsigned(id),
                     (unsigned long)ppp_get32(pkt + 4));
        dump(l, pkt, len);
        return;
    case 12:
        if (f->protocol == 0xC021) {
            if (len <= 7) {
                ppp_logf(l, "%s %s length invalid\n", l->log_prefix, cname);
            } else {
                // The text starts after the header and the 4-byte magic number. At a length of
                // exactly 8 it is empty.
                std::string msg = printable(pkt + 8, len - 8, true);
                ppp_logf(l, "%s %s[%u] Magic-Number=0x%08lx \"%s\"\n", l->log_prefix, cname, unsigned(id),
                         (unsigned long)ppp_get32(pkt + 4), msg.c_str());
            }
            return;
        }
        [[fallthrough]];
    default:
        ppp_logf(l, "%s %s[%u]\n", l->log_prefix, cname, unsigned(id));
        dump(l, pkt, len);
        return;
    }
}

// --- authentication -------------------------------------------------------------

void auth_message(std::string &s, const uint8_t *m, uint32_t n)
{
    if (!n)
        return;
    std::string text = printable(m, n, true);
    s += " [" + text + "]";
}

void pap_packet(ppp_link *l, ppp_frame *f)
{
    const uint8_t *pkt = f->cursor;
    uint32_t n = f->remaining;
    // The dump shows a copy whose password bytes are question marks.
    uint8_t masked[ppp_buf_size];
    memcpy(masked, pkt, n);
    // Stays 0 when the length field itself is incomplete, which leads into the error branch below.
    uint32_t len = n >= 4 ? ppp_get16(pkt + 2) : 0;
    f->packet_len = len;
    uint32_t code = n ? pkt[0] : 0, id = n > 1 ? pkt[1] : 0;
    // Used where the password's place cannot be relied on: masks from the byte after the peer name
    // to the end, the password's length byte included. With four bytes or fewer there is no name
    // length to read and nothing is masked.
    auto mask_after_peer = [&] {
        uint32_t from = n > 4 ? 5u + pkt[4] : n;
        for (uint32_t i = from; i < n; ++i)
            masked[i] = '?';
    };
    if (n < 5 || len < 5 || len > n) {
        std::string s;
        addf(s, "%sPAP packet has invalid length field (%u/%u)\n", l->log_prefix, unsigned(len), unsigned(n));
        auth_line(l, s);
        if (code == 1)
            mask_after_peer();
        dump(l, masked, n);
        return;
    }
    f->code = code;
    f->ident = id;
    std::string s;
    if (code == 1) {
        uint32_t peer = pkt[4];
        // Two checks in this order: first the password's length byte must lie inside the packet,
        // then the password itself. For "bob" and six characters the length is 15: 5 + 3 = 8 is
        // below 15, and 3 + 6 + 6 = 15 just fits. The masked password then occupies bytes 9 to 14.
        if (5 + peer >= len || peer + pkt[5 + peer] + 6u > len) {
            addf(s, "%sPAP packet too short\n", l->log_prefix);
            auth_line(l, s);
            mask_after_peer();
        } else {
            std::string user = printable(pkt + 5, peer, false);
            addf(s, "%sPAP[%u]: username=\"%s\"\n", l->log_prefix, unsigned(id), user.c_str());
            auth_line(l, s);
            uint32_t pw = pkt[5 + peer];
            memset(masked + 6 + peer, '?', pw);
        }
        dump(l, masked, n);
        return;
    }
    if (code == 2 || code == 3) {
        addf(s, "%sPAP[%u]: %s", l->log_prefix, unsigned(id), code == 2 ? "Logged in." : "Login failed.");
        uint32_t mlen = pkt[4];
        // A message longer than the packet is left out, while the result of the login is still
        // logged.
        if (mlen && 5 + mlen <= len)
            auth_message(s, pkt + 5, mlen);
        s += "\n";
    } else {
        addf(s, "%sPAP[%u]: Code-%u\n", l->log_prefix, unsigned(id), unsigned(code));
    }
    auth_line(l, s);
    dump(l, pkt, n);
}

void chap_packet(ppp_link *l, ppp_frame *f)
{
    const uint8_t *pkt = f->cursor;
    uint32_t n = f->remaining;
    uint32_t len = n >= 4 ? ppp_get16(pkt + 2) : 0;
    f->packet_len = len;
    if (n < 4 || len < 4 || len > n) {
        std::string s;
        addf(s, "%sCHAP packet has invalid length field (%u/%u)\n", l->log_prefix, unsigned(len), unsigned(n));
        auth_line(l, s);
        dump(l, pkt, n);
        return;
    }
    uint32_t code = pkt[0], id = pkt[1];
    f->code = code;
    f->ident = id;
    std::string s;
    if (code == 1) {
        addf(s, "%sCHAP[%u]: challenge\n", l->log_prefix, unsigned(id));
    } else if (code == 2) {
        // A response holds a value size, the value and then the name. With size 2 and length 10
        // the name starts at 5 + 2 = 7 and has 3 bytes; a size that reaches the end gives an empty
        // name.
        uint32_t vs = len > 4 ? pkt[4] : 0;
        uint32_t from = 5 + vs;
        std::string name = from < len ? printable(pkt + from, len - from, false) : std::string();
        addf(s, "%sCHAP[%u]: username=\"", l->log_prefix, unsigned(id));
        s += name + "\"\n";
    } else if (code == 3 || code == 4) {
        addf(s, "%sCHAP[%u]: %s", l->log_prefix, unsigned(id), code == 3 ? "Logged in." : "Login failed.");
        // Unlike PAP, CHAP has no length byte for the message: it is all that follows the header.
        auth_message(s, pkt + 4, len - 4);
        s += "\n";
    } else {
        addf(s, "%sCHAP[%u]: Code-%u\n", l->log_prefix, unsigned(id), unsigned(code));
    }
    auth_line(l, s);
    dump(l, pkt, n);
}

} // namespace

const char *ppp_protocol_name(uint32_t protocol)
{
    if (const char *n = lookup(protocol_names, std::size(protocol_names), protocol))
        return n;
    // Even a full 32-bit number fits: "Prot-0xffffffff" is 15 characters and the terminator.
    snprintf(protocol_buf, sizeof protocol_buf, "Prot-0x%04x", unsigned(protocol));
    return protocol_buf;
}

const char *cp_code_name(uint32_t code)
{
    if (code < 16)
        return code_names[code];
    snprintf(code_buf, sizeof code_buf, "Code-%u", unsigned(code));
    return code_buf;
}

// Goes from the most exact text to the least: echo with its identifier, then a type and code pair,
// then the type's name with the code, then bare numbers. So 3/4 has its own text, 3/20 becomes
// "destination unreachable, code=20" and 42/0 "type=42, code=0".
const char *icmp_name(uint32_t type, uint32_t code, const uint8_t *message, uint32_t length)
{
    if ((type == 0 || type == 8) && code == 0) {
        // The identifier is in bytes 4 and 5, so a shorter message shows 0000. Other types never
        // touch the message, which may then be null.
        uint32_t ident = length >= 6 ? ppp_get16(message + 4) : 0;
        snprintf(icmp_buf, sizeof icmp_buf, type ? "echo request [%04x]" : "echo reply [%04x]", unsigned(ident));
        return icmp_buf;
    }
    for (const icmp_entry &e : icmp_exact)
        if (e.type == type && e.code == code)
            return e.text;
    if (type < 19 && icmp_type_names[type])
        snprintf(icmp_buf, sizeof icmp_buf, "%s, code=%u", icmp_type_names[type], unsigned(code));
    else
        snprintf(icmp_buf, sizeof icmp_buf, "type=%u, code=%u", unsigned(type), unsigned(code));
    return icmp_buf;
}

namespace {
// Case folding of the C locale: only A-Z and a-z.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
char flip(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c >= 'a' && c <= 'z' ? char(c - 32) : c; }
} // namespace

void ppp_prefix_toggle_case(ppp_link *l)
{
    size_t n = strlen(l->log_prefix);
    // The pointer below steps back four characters, so a shorter prefix would put it before the
    // array.
    if (n < 4)
        return;
    char *t = l->log_prefix + n - 4;
    char a = lower(t[0]), b = lower(t[1]);
    if (!((a == 'r' || a == 't') && b == 'x' && t[2] == ':' && t[3] == ' '))
        return;
    // Each letter flips on its own, so a second call restores the first state, mixed case
    // included.
    for (int i = 0; i < 2; ++i)
        t[i] = flip(t[i]);
}

void ppp_log_frame(ppp_link *l, ppp_frame *f)
{
    // Remembers the caller's prefix length; whatever is appended from here on is cut off at the
    // end.
    size_t keep = strlen(l->log_prefix);
    const char *dp = ppp_dir_prefix(f->direction);
    // One matching letter out of two, in either case, is enough to count the direction as already
    // present and not add it again.
    bool same = keep >= 2 && (lower(l->log_prefix[0]) == lower(dp[0]) || lower(l->log_prefix[1]) == lower(dp[1]));
    if (!same)
        prefix_append(l, dp);
    // Changed in the frame itself, after the direction prefix has been looked up with the flag
    // still in place.
    f->direction &= ~ppp_dir_generated;
    if (f->parsed) {
        switch (f->protocol) {
        case 0x21:
        case 0x2D:
        case 0x2F:
            if (l->host->trace_level() > 1 && l->host->tracing())
                ip_line(l, f);
            break;
        case 0xC021:
        case 0x8021:
        case 0x80FB:
        case 0x80FD: control_packet(l, f); break;
        case 0xC023: pap_packet(l, f); break;
        case 0xC223: chap_packet(l, f); break;
        case 0xC027:
        case 0xC225:
        case 0xC227:
            ppp_logf(l, "%s%s\n", l->log_prefix, ppp_protocol_name(f->protocol));
            dump(l, f->frame, f->frame_len);
            break;
        default:
            // Protocols below 0x4000 carry network data and stay quiet up to trace level 1; those
            // from 0x4000 on are logged at each level.
            if (f->protocol >= 0x4000 || l->host->trace_level() > 1) {
                ppp_logf(l, "%s%s\n", l->log_prefix, ppp_protocol_name(f->protocol));
                dump(l, f->frame, f->frame_len);
            }
            break;
        }
    }
    // Reached on each path through the function, also for frames that were not parsed, so the next
    // frame starts with the caller's prefix.
    l->log_prefix[keep] = 0;
}
