// The simulated DSL line and the provider's first routers, between the
// modem side and the access side of a test: a native Linux program.
//
// Each frame is one UDP datagram on loopback. Frames the modem side sends to
// --up-in go upstream and leave at --up-out; frames sent to --down-in go
// downstream and leave at --down-out. The frames are Ethernet PPPoE session
// frames, or with --raw bare PPP frames (the CAPI exchange's far end).
//
// Per direction: a drop-tail queue (bytes and frames), the line's rate in
// ATM cells (a frame costs ceil((max(60, length) + encapsulation) / 48)
// cells of 53 bytes at the sync rate; "none" counts bytes at sync / 8), a
// one-way delay, seeded loss and an IP MTU. Departures come from a virtual
// clock, max(arrival, last departure) + the frame's time, so a late wake-up
// adds jitter but never changes the rate. Upstream IPv4 packets meet the
// hops 1..H: one whose TTL runs out at hop h gets a time-exceeded from h
// (quoting the IP header and 8 bytes unless set otherwise, up to 576 bytes in
// all as RFC 1812 has it, or in a burst and then one a second as Linux
// limits them), an echo request
// to h's address a reply of the same size, both queued downstream after the
// hops' delays; the others go on with TTL - H.
//
// A line of the log per frame: dir, arrival, queue bytes, scheduled and
// actual departure (µs since start), cells, length, drop reason.
//
// Ports given as 0 are chosen free and named in the ready line.
//
// Control (--control PORT, UDP, one text command a datagram, answered with
// one line): "sync UP DOWN" (bit/s), "cut", "restore", "counters", "end"
// (the access concentrator ends the session: a PADT down the line), "clock"
// (µs since start, the log's time base).
//
// Single-threaded: one poll loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += get16(p + i);
    if (n & 1)
        s += uint32_t(p[n - 1]) << 8;
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s);
}

struct hop {
    uint32_t address = 0; // host order
    int64_t delay_us = 1000;
    bool time_exceeded = true, echo = true;
    uint32_t quote = 8;   // bytes quoted after the IP header
    bool rfc1812 = false; // instead: as much as fits in 576 bytes (548 of the datagram)
    // Time-exceeded answers as a Linux router sends them: a burst of this
    // many, then one a second (0: no limit).
    uint32_t burst = 0, tokens = 0;
    int64_t refilled = 0;
    uint64_t limited = 0; // answers the limit withheld
};

struct direction {
    const char *name = "";
    uint64_t sync = 0;      // bit/s
    int encap = 18;         // bytes added before the cell count; -1: no cells
    uint32_t queue_bytes_max = 65536, queue_frames_max = 1000;
    int64_t delay_us = 0;
    uint32_t loss_permille = 0;
    uint32_t mtu = 1500;
    int64_t last_departure = 0;
    std::deque<std::pair<int64_t, uint32_t>> queued; // scheduled departure, length
    uint32_t queue_bytes = 0;
    uint64_t frames_in = 0, frames_out = 0, cells = 0;
    std::map<std::string, uint64_t> drops;
    sockaddr_in out{};
};

struct event {
    int64_t at;        // when it fires (µs)
    int64_t scheduled; // the departure it belongs to (0: an arrival)
    int dir;           // 0 up, 1 down
    uint32_t cells;
    bytes frame;
    int64_t arrival = 0;
    uint32_t queue_bytes = 0; // in the queue when it arrived
};

struct line {
    bool raw = false;
    bool cut = false;
    bytes session; // the Ethernet and PPPoE header of the last upstream session frame
    std::vector<hop> hops;
    direction dirs[2];
    line()
    {
        dirs[0].name = "up";
        dirs[1].name = "down";
    }
    std::multimap<int64_t, event> events;
    std::mt19937 rng{1};
    FILE *log = nullptr;
    int64_t start = now_us();
    std::vector<int64_t> lateness;

    // Offset of the IPv4 header in a frame, or -1.
    int ip_offset(const bytes &f) const
    {
        if (raw) {
            size_t at = f.size() >= 2 && f[0] == 0xFF && f[1] == 0x03 ? 2 : 0;
            if (f.size() >= at + 2 + 20 && get16(&f[at]) == 0x0021)
                return int(at + 2);
            return -1;
        }
        if (f.size() >= 22 + 20 && get16(&f[12]) == 0x8864 && get16(&f[20]) == 0x0021)
            return 22;
        return -1;
    }

    uint32_t cells_of(const direction &d, size_t length) const
    {
        if (d.encap < 0)
            return 0;
        return uint32_t((std::max<size_t>(60, length) + size_t(d.encap) + 47) / 48);
    }

    // Microseconds the frame occupies the line.
    int64_t time_of(const direction &d, size_t length, uint32_t cells) const
    {
        if (!d.sync)
            return 0;
        const uint64_t bits = d.encap < 0 ? uint64_t(length) * 8 : uint64_t(cells) * 53 * 8;
        return int64_t(bits * 1000000 / d.sync);
    }

    void logf(const char *dir, int64_t arrival, uint32_t qbytes, int64_t sched, int64_t actual, uint32_t cells,
              size_t length, const char *drop)
    {
        if (!log)
            return;
        fprintf(log, "%s arrival=%lld queue=%u sched=%lld actual=%lld cells=%u len=%zu drop=%s\n", dir,
                (long long)(arrival - start), qbytes, (long long)(sched ? sched - start : -1),
                (long long)(actual ? actual - start : -1), cells, length, drop);
    }

    void drop(direction &d, int64_t t, size_t length, const char *why)
    {
        ++d.drops[why];
        logf(d.name, t, d.queue_bytes, 0, 0, 0, length, why);
    }

    // What has left the queue by time t.
    static void settle(direction &d, int64_t t)
    {
        while (!d.queued.empty() && d.queued.front().first <= t) {
            d.queue_bytes -= d.queued.front().second;
            d.queued.pop_front();
        }
    }

    // A frame arrives at a direction's queue at time t.
    void arrive(int di, int64_t t, bytes f)
    {
        direction &d = dirs[di];
        ++d.frames_in;
        settle(d, t);
        if (!raw && di == 0 && f.size() >= 20 && get16(&f[12]) == 0x8864)
            session.assign(f.begin(), f.begin() + 20);
        const int ip = ip_offset(f);
        if (cut)
            return drop(d, t, f.size(), "cut");
        if (ip >= 0 && get16(&f[size_t(ip) + 2]) > d.mtu)
            return drop(d, t, f.size(), "mtu");
        if (d.loss_permille && rng() % 1000 < d.loss_permille)
            return drop(d, t, f.size(), "loss");
        if (d.queue_bytes + f.size() > d.queue_bytes_max || d.queued.size() >= d.queue_frames_max)
            return drop(d, t, f.size(), "queue");
        const uint32_t cells = cells_of(d, f.size());
        const int64_t sched = std::max(t, d.last_departure) + time_of(d, f.size(), cells);
        d.last_departure = sched;
        d.queued.push_back({sched, uint32_t(f.size())});
        d.queue_bytes += uint32_t(f.size());
        d.cells += cells;
        const uint32_t before = d.queue_bytes - uint32_t(f.size());
        events.insert({sched + d.delay_us, event{sched + d.delay_us, sched, di, cells, std::move(f), t, before}});
    }

    // An answer of a hop: the frame's link header with the addresses
    // turned round, then the IP packet.
    bytes answer(const bytes &f, int ip, const bytes &packet) const
    {
        bytes a(f.begin(), f.begin() + ip);
        if (!raw) {
            std::swap_ranges(a.begin(), a.begin() + 6, a.begin() + 6);
            put16(&a[18], uint32_t(packet.size() + 2));
        }
        a.insert(a.end(), packet.begin(), packet.end());
        return a;
    }

    bytes ip_packet(uint32_t src, uint32_t dst, uint8_t protocol, const bytes &payload) const
    {
        bytes p(20);
        p[0] = 0x45;
        put16(&p[2], uint32_t(20 + payload.size()));
        p[8] = 64;
        p[9] = protocol;
        for (int i = 0; i < 4; ++i) {
            p[12 + i] = uint8_t(src >> (24 - 8 * i));
            p[16 + i] = uint8_t(dst >> (24 - 8 * i));
        }
        put16(&p[10], checksum(p.data(), 20));
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    }

    // Upstream after the line: the hops. False when a hop took the packet.
    bool through_hops(int64_t t, bytes &f)
    {
        const int ip = ip_offset(f);
        if (ip < 0 || hops.empty())
            return true;
        uint8_t *h = &f[size_t(ip)];
        const size_t hl = (h[0] & 0x0F) * 4u, n = f.size() - size_t(ip);
        if (h[0] >> 4 != 4 || hl < 20 || hl > n)
            return true;
        const uint32_t dst = uint32_t(h[16]) << 24 | uint32_t(h[17]) << 16 | uint32_t(h[18]) << 8 | h[19];
        const uint32_t src = uint32_t(h[12]) << 24 | uint32_t(h[13]) << 16 | uint32_t(h[14]) << 8 | h[15];
        int64_t delay = 0;
        for (size_t i = 0; i < hops.size(); ++i) {
            const hop &k = hops[i];
            delay += k.delay_us;
            const bool last = h[8] <= i + 1;
            if (k.address == dst && h[9] == 1 && n >= hl + 8 && h[hl] == 8) {
                if (k.echo) {
                    bytes icmp(h + hl, h + n);
                    icmp[0] = 0;
                    put16(&icmp[2], 0);
                    put16(&icmp[2], checksum(icmp.data(), icmp.size()));
                    queue_answer(t + 2 * delay, answer(f, ip, ip_packet(dst, src, 1, icmp)));
                }
                return false;
            }
            if (last) {
                if (k.time_exceeded && rate_limit(hops[i], t)) {
                    bytes icmp = {11, 0, 0, 0, 0, 0, 0, 0};
                    icmp.insert(icmp.end(), h, h + std::min<size_t>(n, k.rfc1812 ? 548 : hl + k.quote));
                    put16(&icmp[2], checksum(icmp.data(), icmp.size()));
                    queue_answer(t + 2 * delay, answer(f, ip, ip_packet(k.address, src, 1, icmp)));
                }
                return false;
            }
        }
        h[8] = uint8_t(h[8] - hops.size());
        put16(&h[10], 0);
        put16(&h[10], checksum(h, hl));
        return true;
    }

    // One more time-exceeded answer of a hop allowed at t.
    static bool rate_limit(hop &k, int64_t t)
    {
        if (!k.burst)
            return true;
        if (!k.refilled) {
            k.tokens = k.burst;
            k.refilled = t;
        } else if (t - k.refilled >= 1000000) {
            k.tokens = std::min<uint32_t>(k.burst, k.tokens + uint32_t((t - k.refilled) / 1000000));
            k.refilled += (t - k.refilled) / 1000000 * 1000000;
        }
        if (!k.tokens) {
            ++k.limited;
            return false;
        }
        --k.tokens;
        return true;
    }

    // The access concentrator ends the session of the last upstream session
    // frame: its PADT goes down the line. False when none was seen.
    bool end_session(int64_t t)
    {
        if (session.empty())
            return false;
        bytes padt(session.begin(), session.end());
        std::swap_ranges(padt.begin(), padt.begin() + 6, padt.begin() + 6);
        put16(&padt[12], 0x8863);
        padt[14] = 0x11;
        padt[15] = 0xA7;
        put16(&padt[18], 0);
        queue_answer(t, std::move(padt));
        return true;
    }

    void queue_answer(int64_t at, bytes f) { events.insert({at, event{at, 0, 1, 0, std::move(f)}}); }
};

bool parse_addr(const char *s, sockaddr_in &a)
{
    const char *colon = strrchr(s, ':');
    if (!colon)
        return false;
    std::string host(s, colon);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(atoi(colon + 1)));
    return inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &a.sin_addr) == 1;
}

int bind_udp(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int big = 1 << 22;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("dsl_line: bind");
        exit(2);
    }
    return s;
}

int encap_of(const char *s)
{
    // LLC bridged (10) + AAL5 trailer (8); the presets give the metrics 24,
    // 28, 32 and 36 with the Ethernet header.
    if (!strcmp(s, "none"))
        return -1;
    if (!strcmp(s, "llc"))
        return 18;
    return atoi(s) - 14;
}

std::string counters(line &l)
{
    std::string out;
    char buf[256];
    for (direction &d : l.dirs) {
        line::settle(d, now_us());
        snprintf(buf, sizeof buf, "%s in=%llu out=%llu cells=%llu queue=%u", d.name, (unsigned long long)d.frames_in,
                 (unsigned long long)d.frames_out, (unsigned long long)d.cells, d.queue_bytes);
        out += buf;
        for (const auto &e : d.drops) {
            snprintf(buf, sizeof buf, " %s=%llu", e.first.c_str(), (unsigned long long)e.second);
            out += buf;
        }
        out += "; ";
    }
    std::vector<int64_t> late = l.lateness;
    std::sort(late.begin(), late.end());
    for (size_t i = 0; i < l.hops.size(); ++i)
        if (l.hops[i].burst) {
            snprintf(buf, sizeof buf, "hop%zu limited=%llu; ", i + 1, (unsigned long long)l.hops[i].limited);
            out += buf;
        }
    snprintf(buf, sizeof buf, "late_p90=%lld", late.empty() ? 0LL : (long long)late[late.size() * 9 / 10]);
    return out + buf;
}

void usage()
{
    fprintf(stderr, "usage: dsl_line --up-in PORT --up-out ADDR:PORT --down-in PORT --down-out ADDR:PORT\n"
                    "  [--sync UP DOWN] [--encap llc|none|METRIC] [--queue-up BYTES FRAMES]\n"
                    "  [--queue-down BYTES FRAMES] [--delay-ms MS] [--loss SEED PERMILLE] [--mtu N]\n"
                    "  [--hop A.B.C.D DELAY_US TE ECHO QUOTE|rfc1812 [--hop-limit BURST]]... [--raw] [--log FILE]\n"
                    "  [--control PORT]\n"
                    "  [--frames N] (end after N frames left the line)\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    line l;
    int up_in = -1, down_in = -1, control = -1;
    uint64_t frames_limit = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc)
                usage();
        };
        if (a == "--up-in") {
            need(1);
            up_in = bind_udp(atoi(argv[++i]));
        } else if (a == "--down-in") {
            need(1);
            down_in = bind_udp(atoi(argv[++i]));
        } else if (a == "--up-out" || a == "--down-out") {
            need(1);
            if (!parse_addr(argv[++i], l.dirs[a == "--up-out" ? 0 : 1].out))
                usage();
        } else if (a == "--sync") {
            need(2);
            l.dirs[0].sync = strtoull(argv[++i], nullptr, 10);
            l.dirs[1].sync = strtoull(argv[++i], nullptr, 10);
        } else if (a == "--encap") {
            need(1);
            l.dirs[0].encap = l.dirs[1].encap = encap_of(argv[++i]);
        } else if (a == "--queue-up" || a == "--queue-down") {
            need(2);
            direction &d = l.dirs[a == "--queue-up" ? 0 : 1];
            d.queue_bytes_max = uint32_t(atoi(argv[++i]));
            d.queue_frames_max = uint32_t(atoi(argv[++i]));
        } else if (a == "--delay-ms") {
            need(1);
            l.dirs[0].delay_us = l.dirs[1].delay_us = int64_t(atof(argv[++i]) * 1000);
        } else if (a == "--loss") {
            need(2);
            l.rng.seed(uint32_t(atoi(argv[++i])));
            l.dirs[0].loss_permille = l.dirs[1].loss_permille = uint32_t(atoi(argv[++i]));
        } else if (a == "--mtu") {
            need(1);
            l.dirs[0].mtu = l.dirs[1].mtu = uint32_t(atoi(argv[++i]));
        } else if (a == "--hop") {
            need(5);
            hop h;
            in_addr ad{};
            if (inet_pton(AF_INET, argv[++i], &ad) != 1)
                usage();
            h.address = ntohl(ad.s_addr);
            h.delay_us = atoll(argv[++i]);
            h.time_exceeded = atoi(argv[++i]) != 0;
            h.echo = atoi(argv[++i]) != 0;
            ++i;
            h.rfc1812 = strcmp(argv[i], "rfc1812") == 0;
            h.quote = uint32_t(atoi(argv[i]));
            l.hops.push_back(h);
        } else if (a == "--hop-limit") {
            need(1);
            if (l.hops.empty())
                usage();
            l.hops.back().burst = uint32_t(atoi(argv[++i]));
        } else if (a == "--raw") {
            l.raw = true;
        } else if (a == "--log") {
            need(1);
            l.log = fopen(argv[++i], "w");
            if (l.log)
                setvbuf(l.log, nullptr, _IOLBF, 0); // readable while the line runs
        } else if (a == "--control") {
            need(1);
            control = bind_udp(atoi(argv[++i]));
        } else if (a == "--frames") {
            need(1);
            frames_limit = strtoull(argv[++i], nullptr, 10);
        } else {
            usage();
        }
    }
    if (up_in < 0 || down_in < 0)
        usage();
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 takes a free port: the ready line names them.
    auto port_of = [](int fd) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        return int(ntohs(a.sin_port));
    };
    printf("dsl_line ready up=%d down=%d control=%d\n", port_of(up_in), port_of(down_in),
           control >= 0 ? port_of(control) : 0);
    fflush(stdout);
    uint8_t buf[65536];
    for (;;) {
        if (frames_limit && l.dirs[0].frames_out + l.dirs[1].frames_out >= frames_limit)
            break;
        // Sleep until 1 ms before the next event, then spin to it.
        int64_t t = now_us();
        int wait = 1000;
        if (!l.events.empty())
            wait = int(std::clamp<int64_t>((l.events.begin()->first - t) / 1000 - 1, 0, 1000));
        pollfd fds[3] = {{up_in, POLLIN, 0}, {down_in, POLLIN, 0}, {control, POLLIN, 0}};
        poll(fds, control >= 0 ? 3 : 2, wait);
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & POLLIN))
                continue;
            for (int burst = 0; burst < 64; ++burst) {
                ssize_t n = recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0)
                    break;
                l.arrive(k, now_us(), bytes(buf, buf + n));
            }
        }
        if (control >= 0 && (fds[2].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(control, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n > 0) {
                buf[n] = 0;
                std::string cmd(reinterpret_cast<char *>(buf)), reply = "ok";
                unsigned long long up = 0, down = 0;
                if (sscanf(cmd.c_str(), "sync %llu %llu", &up, &down) == 2) {
                    l.dirs[0].sync = up;
                    l.dirs[1].sync = down;
                } else if (cmd.rfind("cut", 0) == 0) {
                    l.cut = true;
                } else if (cmd.rfind("restore", 0) == 0) {
                    l.cut = false;
                } else if (cmd.rfind("end", 0) == 0) {
                    reply = l.end_session(now_us()) ? "ok" : "no session";
                } else if (cmd.rfind("clock", 0) == 0) {
                    reply = std::to_string(now_us() - l.start);
                } else if (cmd.rfind("counters", 0) == 0) {
                    reply = counters(l);
                } else {
                    reply = "unknown command";
                }
                sendto(control, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            }
        }
        if (l.events.empty() || l.events.begin()->first > now_us() + 1000)
            continue;
        while (!l.events.empty() && l.events.begin()->first > now_us()) {
        }
        while (!l.events.empty() && l.events.begin()->first <= now_us()) {
            event e = std::move(l.events.begin()->second);
            l.events.erase(l.events.begin());
            const int64_t actual = now_us();
            if (!e.scheduled) { // a hop's answer reaches the downstream queue
                l.arrive(e.dir, actual, std::move(e.frame));
                continue;
            }
            direction &d = l.dirs[e.dir];
            l.lateness.push_back(actual - e.at);
            l.logf(d.name, e.arrival, e.queue_bytes, e.scheduled, actual - d.delay_us, e.cells, e.frame.size(), "-");
            if (e.dir == 0 && !l.through_hops(actual, e.frame)) {
                ++d.frames_out;
                continue;
            }
            ++d.frames_out;
            sendto(out, e.frame.data(), e.frame.size(), 0, reinterpret_cast<const sockaddr *>(&d.out), sizeof d.out);
        }
    }
    if (l.log)
        fclose(l.log);
    printf("%s\n", counters(l).c_str());
    return 0;
}
