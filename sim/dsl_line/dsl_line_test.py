"""The simulated DSL line on its own, with real UDP on loopback: an upload
of 1400-byte packets at twice the line rate leaves at the rate of ATM cells
(sync / 8 x 48 / 53, from the departures the line schedules, within 1 %),
the queue drops what does not fit, the hops answer as a provider's routers
do (hop 1 silent, hop 2 with time-exceeded quoting the IP header and 8
bytes, echo replies of the same size), survivors go on with their TTL
lowered, the MTU and a cut line drop, the control port counts.

Usage: dsl_line_test.py BINARY. Prints one line per case and
"N passed, N failed"."""

import os
import re
import socket
import struct
import subprocess
import sys
import time
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testtools"))
from ip_packets import checksum, ipv4  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else "dsl_line"
passed = failed = 0
CLIENT, AC = b"\x02\x00\x00\x00\x00\x01", b"\x02\x00\x00\x00\x00\x02"
LOCAL, REMOTE = bytes([10, 0, 2, 15]), bytes([10, 0, 9, 9])
HOP1, HOP2 = bytes([10, 0, 1, 1]), bytes([10, 0, 1, 2])
SYNC_UP, SYNC_DOWN = 128000, 768000


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what)


def ip(protocol, src, dst, payload, ttl=64):
    return ipv4(protocol, src, dst, payload, ttl, ident=1, flags=0)


def pppoe(packet, up=True):
    """An Ethernet PPPoE session frame around an IP packet."""
    dst, src = (AC, CLIENT) if up else (CLIENT, AC)
    return dst + src + b"\x88\x64" + struct.pack(">BBHH", 0x11, 0, 0x1234, len(packet) + 2) + b"\x00\x21" + packet


def echo(src, dst, ttl, seq, size=56):
    msg = struct.pack(">BBHHH", 8, 0, 0, 0x4242, seq) + b"e" * size
    msg = msg[:2] + struct.pack(">H", checksum(msg)) + msg[4:]
    return ip(1, src, dst, msg, ttl)


def raw_channel():
    """Bare PPP frames (the CAPI exchange's far end): the same hops."""
    up_sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    up_sink.bind(("127.0.0.1", 0))
    down_sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    down_sink.bind(("127.0.0.1", 0))
    down_sink.settimeout(10)
    p = subprocess.Popen([BIN, "--raw", "--up-in", "0", "--down-in", "0",
                          "--up-out", "127.0.0.1:%d" % up_sink.getsockname()[1],
                          "--down-out", "127.0.0.1:%d" % down_sink.getsockname()[1],
                          "--sync", "64000", "64000", "--encap", "none", "--hop", "10.0.1.2", "1000", "1", "1", "8"],
                         stdout=subprocess.PIPE, text=True)
    try:
        up_in = int(re.match(r"dsl_line ready up=(\d+)", p.stdout.readline()).group(1))
        request = echo(LOCAL, REMOTE, 1, 9)
        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"\xff\x03\x00\x21" + request, ("127.0.0.1", up_in))
        answer = down_sink.recv(4096)
        check(answer[:4] == b"\xff\x03\x00\x21" and answer[4 + 12:4 + 16] == HOP2 and answer[24] == 11
              and answer[32:] == request[:28], "bare PPP frames: the time-exceeded of hop 1 of 1")
    finally:
        p.kill()
        p.wait()


def linux_router():
    """A router as Linux is one: its time-exceeded answers quote up to 576
    bytes in all (548 after the headers, RFC 1812) and come 6 in a burst,
    then one a second; the withheld answers are counted."""
    down_sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    down_sink.bind(("127.0.0.1", 0))
    down_sink.settimeout(10)
    p = subprocess.Popen([BIN, "--raw", "--up-in", "0", "--down-in", "0", "--up-out", "127.0.0.1:9",
                          "--down-out", "127.0.0.1:%d" % down_sink.getsockname()[1], "--control", "0",
                          "--sync", "2048000", "2048000", "--encap", "none",
                          "--hop", "10.0.1.1", "1000", "1", "1", "rfc1812", "--hop-limit", "6"],
                         stdout=subprocess.PIPE, text=True)
    try:
        ready = re.match(r"dsl_line ready up=(\d+) down=(\d+) control=(\d+)", p.stdout.readline())
        up_in, control = int(ready.group(1)), int(ready.group(3))
        ctl = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ctl.settimeout(10)
        send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        requests = [echo(LOCAL, REMOTE, 1, 20 + i, 700) for i in range(8)]
        for r in requests:
            send.sendto(b"\xff\x03\x00\x21" + r, ("127.0.0.1", up_in))
        answers = [down_sink.recv(4096)[4:] for _ in range(6)]
        check(all(len(a) == 576 and a[20] == 11 and a[28:] == r[:548] for a, r in zip(answers, requests)),
              "a 728-byte request comes back quoted to 576 bytes")
        counters = ""
        end = time.time() + 10
        while time.time() < end and "hop1 limited=2" not in counters:
            ctl.sendto(b"counters", ("127.0.0.1", control))
            counters = ctl.recv(4096).decode()
        check("hop1 limited=2" in counters, "6 answers in a burst, the other 2 withheld (%s)" % counters)
    finally:
        p.kill()
        p.wait()


def main():
    up_sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    up_sink.bind(("127.0.0.1", 0))
    down_sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    down_sink.bind(("127.0.0.1", 0))
    for s in (up_sink, down_sink):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        s.settimeout(10)
    log = tempfile.NamedTemporaryFile(prefix="dsl_line_", suffix=".log", delete=False).name
    p = subprocess.Popen([BIN, "--up-in", "0", "--down-in", "0",
                          "--up-out", "127.0.0.1:%d" % up_sink.getsockname()[1],
                          "--down-out", "127.0.0.1:%d" % down_sink.getsockname()[1],
                          "--sync", str(SYNC_UP), str(SYNC_DOWN), "--encap", "llc",
                          "--queue-up", "24000", "100", "--queue-down", "65536", "100", "--delay-ms", "10",
                          "--mtu", "1492", "--hop", "10.0.1.1", "1000", "0", "0", "8",
                          "--hop", "10.0.1.2", "1000", "1", "1", "8", "--log", log, "--control", "0"],
                         stdout=subprocess.PIPE, text=True)
    try:
        ready = re.match(r"dsl_line ready up=(\d+) down=(\d+) control=(\d+)$", p.stdout.readline().strip())
        check(ready is not None, "the line starts")
        up_in, down_in, control = (int(ready.group(i)) for i in (1, 2, 3))
        send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ctl = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ctl.settimeout(10)

        def command(text):
            ctl.sendto(text.encode(), ("127.0.0.1", control))
            return ctl.recv(4096).decode()

        # An upload of 1400-byte UDP packets: 40 in a burst, twice what the
        # queue of 24000 bytes and the line take in the same time.
        body = b"u" * (1400 - 28)
        frames = [pppoe(ip(17, LOCAL, REMOTE, struct.pack(">HHHH", 5001, 5001, 8 + len(body), 0) + body))
                  for _ in range(40)]
        for f in frames:
            send.sendto(f, ("127.0.0.1", up_in))
        got = []
        while True:
            got.append(up_sink.recv(4096))
            counters = command("counters")
            m = re.search(r"up in=(\d+) out=(\d+)", counters)
            if m and int(m.group(1)) == 40 and int(m.group(2)) == len(got) and "queue=0" in counters.split(";")[0]:
                break
        # (Past the hops the TTL is 2 lower.)
        check(all(g[:30] == f[:30] and g[30] == f[30] - 2 and g[34:] == f[34:] for g, f in zip(got, frames))
              and 0 < len(got) < 40, "the upload arrives whole, in order")
        check("queue=%d" % (40 - len(got)) in counters, "the queue dropped the rest (%s)" % counters.split(";")[0])
        departures = []
        with open(log) as fh:
            for line in fh:
                m = re.match(r"up arrival=(-?\d+) queue=(\d+) sched=(\d+) actual=(-?\d+) cells=(\d+) len=(\d+) drop=-",
                             line)
                if m:
                    departures.append((int(m.group(3)), int(m.group(5))))
        check(len(departures) == len(got), "a log line per frame that left")
        cells = departures[0][1]
        check(cells == (max(60, 1422) + 18 + 47) // 48, "a 1422-byte frame is %d cells" % cells)
        span = (departures[-1][0] - departures[0][0]) / 1e6
        rate = sum(c * 48 for _, c in departures[1:]) / span
        want = SYNC_UP / 8 * 48 / 53
        check(abs(rate / want - 1) <= 0.01, "the departures' rate %.0f B/s is the cells' %.0f B/s within 1 %%"
              % (rate, want))

        # The hops: hop 1 is silent, hop 2 answers.
        send.sendto(pppoe(echo(LOCAL, REMOTE, 1, 1)), ("127.0.0.1", up_in))
        request = echo(LOCAL, REMOTE, 2, 2)
        send.sendto(pppoe(request), ("127.0.0.1", up_in))
        answer = down_sink.recv(4096)
        check(answer[:12] == CLIENT + AC, "the answer goes back to the client")
        pkt = answer[22:]
        check(pkt[9] == 1 and pkt[12:16] == HOP2 and pkt[20] == 11, "TTL 2: a time-exceeded from hop 2")
        check(pkt[28:] == request[:28], "it quotes the IP header and 8 bytes")
        check(checksum(pkt[:20]) == 0 and checksum(pkt[20:]) == 0, "its checksums")
        ping = echo(LOCAL, HOP2, 64, 3, 100)
        send.sendto(pppoe(ping), ("127.0.0.1", up_in))
        reply = down_sink.recv(4096)[22:]
        check(reply[20] == 0 and reply[12:16] == HOP2 and len(reply) == len(ping), "hop 2 answers an echo, same size")
        counters = command("counters")
        check("up in=43 out=%d" % (len(got) + 3) in counters, "hop 1's TTL expiry took the packet (%s)"
              % counters.split(";")[0])
        through = echo(LOCAL, REMOTE, 64, 4)
        send.sendto(pppoe(through), ("127.0.0.1", up_in))
        f = up_sink.recv(4096)[22:]
        check(f[8] == 62 and checksum(f[:20]) == 0 and f[9] == 1 and f[12:] == through[12:],
              "a survivor goes on with TTL - 2")

        # The MTU, a cut line, a re-sync, the counters.
        big = b"m" * (1493 - 28)
        send.sendto(pppoe(ip(17, LOCAL, REMOTE, struct.pack(">HHHH", 1, 1, 8 + len(big), 0) + big)), ("127.0.0.1", up_in))
        check(command("cut") == "ok", "cut")
        send.sendto(pppoe(through), ("127.0.0.1", up_in))
        send.sendto(pppoe(through, False), ("127.0.0.1", down_in))
        check(command("restore") == "ok" and command("sync 256000 1024000") == "ok", "restore, re-sync")
        send.sendto(pppoe(through, False), ("127.0.0.1", down_in))
        check(down_sink.recv(4096) == pppoe(through, False), "downstream passes again")
        counters = command("counters")
        check(" mtu=1" in counters and " cut=1" in counters.split(";")[0] and " cut=1" in counters.split(";")[1],
              "counted: %s" % counters)
        late = int(re.search(r"late_p90=(\d+)", counters).group(1))
        if late > 200:
            print("note: host too loaded (departures %d us late at p90); the figures above use the schedule" % late)
        check(command("end") == "ok", "the access concentrator ends the session")
        padt = down_sink.recv(4096)
        check(padt[:12] == CLIENT + AC and padt[12:16] == b"\x88\x63\x11\xa7" and padt[16:18] == b"\x12\x34"
              and padt[18:20] == b"\x00\x00", "its PADT of session 0x1234 goes to the client")
        check(command("clock").isdigit(), "the clock of the log's time base")
        check(command("bogus") == "unknown command", "an unknown command is answered")
    finally:
        p.kill()
        p.wait()
        os.unlink(log)
    raw_channel()
    linux_router()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
