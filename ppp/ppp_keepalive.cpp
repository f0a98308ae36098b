// The PPP keep-alive, echo answers and ICMP ping (see ppp/ppp_keepalive.h).
#include "ppp/ppp_keepalive.h"

#include "lib/checksum.h"
#include "ppp/ppp_frame.h"
#include "ppp/ppp_watch.h"

#include <cstring>
#include <vector>

namespace {

// Sends one LCP echo packet of the program's own in direction dir. Code 9 is a request and 10 a
// reply, and the magic number is the packet's only data.
void send_echo(ppp_link *l, uint32_t dir, uint8_t code, uint8_t ident, uint32_t magic)
{
    uint8_t out[12];
    uint8_t m[4];
    ppp_put32(m, magic);
    uint32_t n = ppp_build_control(out, 0xC021, code, ident, m, 4);
    ppp_inject(l, dir, out, n);
}

const char filler[] = "Practice random kindness and senseless acts of beauty! - ";

} // namespace

void ppp_keepalive_start(ppp_link *l)
{
    uint32_t s83 = l->host->sreg(83);
    // Below 2 the timer is left alone, so this call starts no keep-alive.
    if (s83 < 2)
        return;
    l->echo_answered = 0;
    // The timer counts 55 ms ticks, about 18 a second: S83 = 10 gives 180 ticks.
    l->echo_timer = int32_t(s83 * 18);
    l->echo_left = l->host->sreg(84);
}

void ppp_echo_keepalive(ppp_link *l)
{
    uint32_t s83 = l->host->sreg(83), s84 = l->host->sreg(84);
    bool keep_going = l->host->sreg(74) & 0x200;
    // A valid reply sets echo_left back to S84, so the difference is the number of requests
    // unanswered since then: S84 = 5 with 3 left means 2.
    if (l->echo_left != s84) {
        uint32_t n = s84 - l->echo_left;
        // Short silences stay out of the trace: at S83 = 5, three missed requests (15) are not
        // logged, four (20) are.
        if (s83 * n >= 18)
            ppp_logf(l, "%u Echo-Req without answer (interval %u secs)\n", unsigned(n), unsigned(s83));
        if (l->echo_answered || keep_going)
            l->host->monitor_state(3);
    }
    if (l->echo_left > 0) {
        l->echo_timer = int32_t(s83 * 18);
        // While calibrating, the timer keeps running but no request goes out and none is used up.
        if (!l->calibrating) {
            --l->echo_left;
            ++l->echo_id;
            send_echo(l, ppp_dir_tx, 9, l->echo_id, l->lcp_line.magic);
        }
    } else if (!l->echo_answered && !keep_going) {
        // A peer that never replied may just not answer echoes, so the call goes on. Bit 0x200 of
        // S74 turns this exemption off, and such a call ends below.
        ppp_logf(l, "switched off sending Echo-Req since we never got an answer\n");
        l->echo_timer = 0;
    } else {
        l->host->set_cause(23);
        l->echo_timer = 0;
        l->host->disconnect("Echo");
    }
}

void ppp_echo_answer(ppp_link *l, const uint8_t *pkt, uint32_t length, uint32_t direction)
{
    if (length < 8)
        return;
    uint32_t len = ppp_get16(pkt + 2);
    // The packet may be longer than its length field says, but not shorter.
    if (len < 8 || len > length)
        return;
    uint32_t magic = ppp_get32(pkt + 4);
    bool from_line = direction == ppp_dir_rx;
    // The magic numbers: the line peer's in the application-to-line record.
    uint32_t line_magic = l->lcp_app.magic, app_magic = l->lcp_line.magic;
    if (pkt[0] == 9) {
        uint32_t expected = from_line ? line_magic : app_magic;
        if (magic != expected) {
            ppp_logf(l, "%sEcho-Req has invalid magic number 0x%08lx != 0x%08lx\n", l->log_prefix,
                     (unsigned long)magic, (unsigned long)expected);
            return;
        }
        // The reply goes back to the asking side with the request's identifier and the magic
        // number of the side it stands in for.
        send_echo(l, from_line ? ppp_dir_tx : ppp_dir_rx, 10, pkt[1], from_line ? app_magic : line_magic);
        return;
    }
    if (pkt[0] != 10 || !from_line)
        return;
    if (magic != line_magic) {
        ppp_logf(l, "%sEcho-Reply has invalid magic number 0x%08lx != 0x%08lx\n", l->log_prefix,
                 (unsigned long)magic, (unsigned long)line_magic);
        return;
    }
    // A reply to the request before the last still counts. The cast makes identifier 255 the
    // predecessor of 0.
    if (pkt[1] != l->echo_id && pkt[1] != uint8_t(l->echo_id - 1)) {
        ppp_logf(l, "%sEcho-Reply has invalid ident %u != %u\n", l->log_prefix, unsigned(pkt[1]),
                 unsigned(l->echo_id));
        return;
    }
    l->echo_left = l->host->sreg(84);
    l->echo_answered = 1;
    l->host->monitor_state(4);
}

void ppp_ping(ppp_link *l, uint32_t size, uint8_t ttl, uint32_t destination, uint16_t sequence)
{
    // The 32 bytes are 4 of PPP, 20 of IP and 8 of ICMP header, so the whole frame stays within
    // ppp_buf_size.
    if (size > ppp_buf_size - 32)
        size = ppp_buf_size - 32;
    std::vector<uint8_t> out(size + 32);
    uint8_t *b = out.data();
    b[0] = 0xFF;
    b[1] = 0x03;
    b[2] = 0x00;
    b[3] = 0x21;
    uint8_t *ip = b + 4, *icmp = ip + 20, *data = icmp + 8;
    ip[0] = 0x45;
    ppp_put16(ip + 2, size + 28);
    ppp_put16(ip + 4, ++ppp_ip_ident);
    ip[6] = 0x40;
    ip[8] = ttl;
    ip[9] = 1;
    ppp_put32(ip + 12, l->local_addr);
    ppp_put32(ip + 16, destination);
    inet_checksum_store(ip, 20, ip + 10);
    icmp[0] = 8;
    ppp_put16(icmp + 4, 0x5A56);
    ppp_put16(icmp + 6, sequence);
    uint32_t at = 0;
    if (size >= 8) {
        memcpy(data, "ZorvPING", 8);
        at = 8;
    }
    if (size >= 16) {
        uint64_t now = l->host->hrtime();
        // The time stamp is stored in the machine's own byte order.
        memcpy(data + 8, &now, 8);
        at = 16;
    }
    for (uint32_t i = 0; at < size; ++at, ++i)
        data[at] = uint8_t(filler[i % (sizeof filler - 1)]);
    inet_checksum_store(icmp, size + 8, icmp + 2);
    ppp_inject(l, ppp_dir_tx, b, size + 32);
}
