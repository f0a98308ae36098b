#!/usr/bin/python3
"""A PPP end with an IP stack, in user space (the machines here have no
kernel PPP, so pppd cannot run): async HDLC framing, LCP, PAP, IPCP, and the
IP packets to and from a TUN interface, where the namespace's own programs
(ping, curl, iperf3, tshark) use them.

Two ways to run it:

  ppp_peer.py client --com PORT --netns NS [--dial AT...] [--user U --password P]
      [--mru N] [--tun NAME] [--log FILE] [--vj]
    The application's dial-up client: connects to the raw TCP port of a
    simulated COM port on 127.0.0.1 (the port in raw mode), types AT and the
    dial command, and on CONNECT enters network namespace NS, makes the TUN
    there and runs PPP. Prints "result TEXT" for the modem's final answer,
    then "lcp up", "pap ok", "ipcp up LOCAL REMOTE", "down REASON". Lines on
    standard input: "hangup" (closes the port: the modem sees DTR drop),
    "terminate" (LCP Terminate-Request), "quit".

  ppp_peer.py pty CMD file OPTS L:R ...   (pppd's arguments)
    In place of pppd behind pppoe-server (its -q option): runs CMD on a pty
    (the session's relay) and answers as the provider's end: address L for
    itself, R for the peer, PAP required when OPTS holds "auth pap". OPTS may
    also hold "log FILE" (events appended there), "mru N", "vj" (the
    peer's IPCP request for Van Jacobson compression is acknowledged), and
    "lcp-echo-interval S" with "lcp-echo-failure N" (an LCP Echo-Request
    every S seconds once LCP is up; after N unanswered in a row the link
    ends: "down lcp: echo timeout"; each answer logs "echo reply").

With --vj the client asks for Van Jacobson compression (IPCP option 2) and
prints "ipcp vj" when it was acknowledged; either end still sends every
packet as plain IP, as the compression allows.

Every wait is bounded: the link ends after 30 s without an LCP answer, and
the process ends with the link. ZV_PPP_PEER_DEBUG=1 adds a line per control
frame sent and received.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import shlex
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_enter import enter_netns  # noqa: E402

IP = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip"
PROTO_IP, PROTO_LCP, PROTO_PAP, PROTO_IPCP = 0x0021, 0xC021, 0xC023, 0x8021

_FCS = []
for _i in range(256):
    _v = _i
    for _ in range(8):
        _v = (_v >> 1) ^ 0x8408 if _v & 1 else _v >> 1
    _FCS.append(_v)


def fcs16(data, fcs=0xFFFF):
    t = _FCS
    for b in data:
        fcs = (fcs >> 8) ^ t[(fcs ^ b) & 0xFF]
    return fcs


_escape_res = {}


def hdlc_escape(data, accm):
    if accm == 0:
        return data.replace(b"\x7d", b"\x7d\x5d").replace(b"\x7e", b"\x7d\x5e")
    r = _escape_res.get(accm)
    if r is None:
        chars = b"".join(re.escape(bytes([c])) for c in range(32) if accm >> c & 1) + b"\\x7d\\x7e"
        r = _escape_res[accm] = re.compile(b"[" + chars + b"]")
    return r.sub(lambda m: bytes([0x7D, m.group()[0] ^ 0x20]), data)


_UNESC = re.compile(rb"\x7d(.)", re.S)


def hdlc_frame(frame, accm=0xFFFFFFFF):
    """frame (address and control included) as an async HDLC frame."""
    f = ~fcs16(frame) & 0xFFFF
    return b"\x7e" + hdlc_escape(frame + bytes([f & 0xFF, f >> 8]), accm) + b"\x7e"


class HdlcReader:
    """Frames out of a byte stream: FCS-checked, escapes undone."""

    def __init__(self):
        self.buf = b""
        self.bad = 0

    def feed(self, data):
        parts = (self.buf + data).split(b"\x7e")
        self.buf = parts.pop()
        out = []
        for p in parts:
            if not p:
                continue
            if b"\x7d" in p:
                p = _UNESC.sub(lambda m: bytes([m.group(1)[0] ^ 0x20]), p)
            if len(p) < 4 or fcs16(p) != 0xF0B8:
                self.bad += 1
                continue
            out.append(p[:-2])
        if len(self.buf) > 70000:  # no flag in sight: garbage
            self.buf = b""
            self.bad += 1
        return out


def ip_text(b):
    return socket.inet_ntoa(b)


def options(data):
    out, i = [], 0
    while i + 2 <= len(data):
        t, n = data[i], data[i + 1]
        if n < 2 or i + n > len(data):
            return None
        out.append((t, data[i + 2:i + n]))
        i += n
    return out


def pack_options(opts):
    return b"".join(bytes([t, 2 + len(v)]) + v for t, v in opts)


class Negotiation:
    """One control protocol's Configure exchange (LCP or IPCP)."""

    def __init__(self, peer, proto, name):
        self.peer, self.proto, self.name = peer, proto, name
        self.want = []  # our options [(type, value)]
        self.ident = 0
        self.ack_sent = self.ack_rcvd = self.opened = False
        self.next_send = 0.0
        self.tries = 0
        self.active = False

    def start(self):
        self.active = True
        self.send_request()

    def send_request(self):
        self.ident = (self.ident + 1) & 0xFF
        self.tries += 1
        self.peer.send_control(self.proto, 1, self.ident, pack_options(self.want))
        self.next_send = time.monotonic() + 1.0

    def tick(self, now):
        if self.active and not self.ack_rcvd and now >= self.next_send:
            if self.tries >= 30:
                self.peer.finish("%s: no answer" % self.name)
                return
            self.send_request()

    def on_packet(self, code, ident, data):
        if code == 1:
            opts = options(data)
            if opts is None:
                return
            rej, nak = [], []
            for t, v in opts:
                verdict = self.peer.judge(self.proto, t, v)
                if verdict is None:
                    rej.append((t, v))
                elif verdict != v:
                    nak.append((t, verdict))
            if self.opened:  # the peer starts over
                self.opened = self.ack_rcvd = False
                self.peer.layer_down(self.proto)
                self.send_request()
            if rej:
                self.peer.send_control(self.proto, 4, ident, pack_options(rej))
            elif nak:
                self.peer.send_control(self.proto, 3, ident, pack_options(nak))
            else:
                self.peer.send_control(self.proto, 2, ident, data)
                self.ack_sent = True
                for t, v in opts:
                    self.peer.accepted(self.proto, t, v)
            if not self.active:
                self.start()
        elif code in (2, 3, 4) and ident == self.ident:
            if code == 2:
                self.ack_rcvd = True
            else:
                opts = options(data) or []
                if code == 4:
                    gone = {t for t, _ in opts}
                    self.want = [(t, v) for t, v in self.want if t not in gone]
                else:
                    got = dict(opts)
                    self.want = [(t, got.get(t, v)) for t, v in self.want]
                self.send_request()
        elif code == 5:
            self.peer.send_control(self.proto, 6, ident, b"")
            self.peer.finish("%s: terminated by the peer" % self.name)
            return
        elif code == 6:
            self.peer.finish("%s: terminate acknowledged" % self.name)
            return
        if self.ack_rcvd and self.ack_sent and not self.opened:
            self.opened = True
            self.peer.layer_up(self.proto, dict(self.want))


class PppPeer:
    """One PPP end: link (read/write of the byte stream), a TUN made when IPCP
    comes up, events printed to out."""

    def __init__(self, link_read, link_write, server, local, remote, mru=1500, user=None, password=None,
                 need_pap=False, tun_name=None, out=None, link_fd=None, escape_all=False, vj=False):
        self.link_read, self.link_write, self.link_fd = link_read, link_write, link_fd
        self.server = server
        self.local, self.remote = socket.inet_aton(local or "0.0.0.0"), socket.inet_aton(remote or "0.0.0.0")
        self.mru = mru
        self.mtu = None  # the TUN's MTU when set, else the smaller MRU
        self.user, self.password, self.need_pap = user, password, need_pap
        self.tun_name = tun_name or "zvppp%d"
        self.out = out or sys.stdout
        self.rx = HdlcReader()
        self.tx_accm = 0xFFFFFFFF
        self.peer_mru = 1500
        self.magic = os.urandom(4)
        self.lcp = Negotiation(self, PROTO_LCP, "lcp")
        # escape_all: every control character is escaped whatever the peer
        # asks (pppoe's relay takes frames only so, as from pppd with
        # default-asyncmap), and no map is asked for.
        self.escape_all = escape_all
        self.lcp.want = [(1, struct.pack(">H", mru))] + ([] if escape_all else [(2, b"\0\0\0\0")]) + [(5, self.magic)]
        if need_pap:
            self.lcp.want.append((3, struct.pack(">H", PROTO_PAP)))
        self.ipcp = Negotiation(self, PROTO_IPCP, "ipcp")
        self.ipcp.want = [(3, self.local)]
        # vj: the client asks for it, the provider's end acknowledges it.
        self.vj = vj
        if vj and not server:
            self.ipcp.want.append((2, b"\x00\x2d\x0f\x00"))
        self.peer_wants_pap = False
        self.pap_done = not need_pap
        self.pap_sent_at = 0.0
        self.pap_id = 0
        self.tun = None
        self.done = None
        self.last_heard = time.monotonic()
        self.counts = {"rx": 0, "tx": 0, "bad": 0}
        # Keep-alive: seconds between Echo-Requests (0: none), misses allowed.
        self.echo_interval, self.echo_failure = 0.0, 3
        self.echo_next, self.echo_missed, self.echo_id = 0.0, 0, 0
        self.debug = bool(os.environ.get("ZV_PPP_PEER_DEBUG"))

    def event(self, text):
        try:
            self.out.write(text + "\n")
            self.out.flush()
        except (OSError, ValueError):
            pass

    # ---- sending
    def send(self, proto, data):
        frame = b"\xff\x03" + struct.pack(">H", proto) + data
        if self.debug and proto != PROTO_IP:
            self.event("tx %04x %s" % (proto, data[:32].hex()))
        accm = 0xFFFFFFFF if proto == PROTO_LCP or self.escape_all else self.tx_accm
        self.link_write(hdlc_frame(frame, accm))

    def send_control(self, proto, code, ident, data):
        self.send(proto, struct.pack(">BBH", code, ident, 4 + len(data)) + data)

    # ---- what the peer asks
    def judge(self, proto, t, v):
        """The value we accept for the peer's option (v itself: Ack), another
        value (Nak), or None (Reject)."""
        if proto == PROTO_LCP:
            if t == 1 and len(v) == 2:
                return v
            if t == 2 and len(v) == 4:
                return v
            if t == 5 and len(v) == 4:
                return v
            if t == 3 and len(v) >= 2:
                if self.user is None:
                    return None
                return v if v[:2] == struct.pack(">H", PROTO_PAP) else struct.pack(">H", PROTO_PAP)
            return None
        if t == 2 and self.vj and self.server and v[:2] == b"\x00\x2d":
            return v
        if t == 3 and len(v) == 4:
            if self.server:
                return v if v == self.remote else self.remote
            return v if v != b"\0\0\0\0" else None
        return None

    def accepted(self, proto, t, v):
        if proto == PROTO_LCP:
            if t == 1:
                self.peer_mru = struct.unpack(">H", v)[0]
            elif t == 2:
                self.tx_accm = struct.unpack(">I", v)[0]
            elif t == 3:
                self.peer_wants_pap = True
                self.pap_done = False
        elif t == 3 and not self.server:
            self.remote = v

    def layer_up(self, proto, ours):
        if proto == PROTO_LCP:
            self.event("lcp up mru=%d peer_mru=%d" % (struct.unpack(">H", ours.get(1, b"\x05\xdc"))[0],
                                                     self.peer_mru))
            if self.pap_done:
                self.ipcp.start()
        else:
            self.local = ours.get(3, self.local)
            self.open_tun()
            if 2 in ours:
                self.event("ipcp vj")
            self.event("ipcp up %s %s" % (ip_text(self.local), ip_text(self.remote)))

    def layer_down(self, proto):
        if proto == PROTO_LCP:
            self.ipcp.opened = self.ipcp.ack_rcvd = self.ipcp.ack_sent = False

    # ---- PAP
    def on_pap(self, code, ident, data):
        if self.server and code == 1:
            n = data[0] if data else 0
            user = data[1:1 + n].decode("latin-1", "replace")
            self.send_control(PROTO_PAP, 2, ident, b"\x02ok")
            if not self.pap_done:
                self.pap_done = True
                self.event("pap user=%s" % user)
                if self.lcp.opened:
                    self.ipcp.start()
        elif not self.server and code == 2 and ident == self.pap_id and not self.pap_done:
            self.pap_done = True
            self.event("pap ok")
            self.ipcp.start()
        elif not self.server and code == 3:
            self.finish("pap refused")

    def send_pap(self):
        u, p = (self.user or "").encode(), (self.password or "").encode()
        self.pap_id = (self.pap_id + 1) & 0xFF
        self.send_control(PROTO_PAP, 1, self.pap_id, bytes([len(u)]) + u + bytes([len(p)]) + p)
        self.pap_sent_at = time.monotonic()

    # ---- TUN
    def open_tun(self):
        if self.tun is not None:
            return
        fd = os.open("/dev/net/tun", os.O_RDWR)
        ifr = struct.pack("16sH", self.tun_name.encode(), 0x0001 | 0x1000)  # IFF_TUN | IFF_NO_PI
        got = fcntl.ioctl(fd, 0x400454CA, ifr)  # TUNSETIFF
        self.tun_name = got[:16].rstrip(b"\0").decode()
        os.set_blocking(fd, False)
        mtu = self.mtu or min(self.peer_mru, self.mru)
        for cmd in ([IP, "addr", "add", ip_text(self.local), "peer", ip_text(self.remote), "dev", self.tun_name],
                    [IP, "link", "set", self.tun_name, "mtu", str(mtu), "up"]):
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        self.tun = fd
        self.event("tun %s mtu=%d" % (self.tun_name, mtu))

    # ---- the loop
    def on_frame(self, f):
        if f[:2] == b"\xff\x03":
            f = f[2:]
        if not f:
            return
        if f[0] & 1:
            proto, data = f[0], f[1:]
        elif len(f) >= 2:
            proto, data = struct.unpack(">H", f[:2])[0], f[2:]
        else:
            return
        self.counts["rx"] += 1
        if self.debug:
            self.event("rx %04x %s" % (proto, data[:32].hex()))
        if proto == PROTO_IP:
            if self.tun is not None:
                try:
                    os.write(self.tun, data)
                except OSError:
                    pass
            return
        if len(data) < 4:
            return
        code, ident, n = struct.unpack(">BBH", data[:4])
        body = data[4:max(4, min(n, len(data)))]
        if proto == PROTO_LCP:
            self.last_heard = time.monotonic()
            if code in (1, 2, 3, 4, 5, 6):
                self.lcp.on_packet(code, ident, body)
            elif code == 9:
                self.send_control(PROTO_LCP, 10, ident, self.magic + body[4:])
            elif code == 10 and ident == self.echo_id and self.echo_missed:
                self.echo_missed = 0
                self.event("echo reply")
        elif proto == PROTO_PAP:
            self.on_pap(code, ident, body)
        elif proto == PROTO_IPCP:
            if self.lcp.opened and code in (1, 2, 3, 4, 5, 6):
                if code == 1 and not self.ipcp.active and not self.pap_done:
                    return  # authenticate first
                self.ipcp.on_packet(code, ident, body)
        elif self.lcp.opened:
            self.send_control(PROTO_LCP, 8, 0x55, struct.pack(">H", proto) + data[:self.peer_mru - 6])

    def finish(self, reason):
        if self.done is None:
            self.done = reason
            self.event("down %s" % reason)

    def terminate(self):
        self.send_control(PROTO_LCP, 5, 0x77, b"bye")

    def run(self, extra_fds=(), on_extra=None, limit_s=None):
        """Runs until the link ends (or limit_s): the reason."""
        self.lcp.start()
        end = time.monotonic() + limit_s if limit_s else None
        while self.done is None:
            now = time.monotonic()
            if end and now >= end:
                self.finish("time limit")
                break
            if not self.lcp.opened and now - self.last_heard > 30:
                self.finish("lcp: peer silent")
                break
            fds = [self.link_fd] + list(extra_fds) + ([self.tun] if self.tun is not None else [])
            r, _, _ = select.select(fds, [], [], 0.2)
            if self.link_fd in r:
                data = self.link_read()
                if data is None:
                    continue
                if not data:
                    self.finish("link closed")
                    break
                for f in self.rx.feed(data):
                    self.on_frame(f)
            if self.tun is not None and self.tun in r:
                for _ in range(64):
                    try:
                        pkt = os.read(self.tun, 65536)
                    except BlockingIOError:
                        break
                    self.counts["tx"] += 1
                    self.send(PROTO_IP, pkt)
            for fd in extra_fds:
                if fd in r:
                    on_extra(fd)
            now = time.monotonic()
            self.lcp.tick(now)
            if self.lcp.opened and self.echo_interval and now >= self.echo_next:
                if self.echo_next and self.echo_missed >= self.echo_failure:
                    self.terminate()
                    self.finish("lcp: echo timeout")
                    break
                if not self.echo_next:
                    self.echo_next = now
                self.echo_next += self.echo_interval
                self.echo_id = (self.echo_id + 1) & 0xFF
                self.echo_missed += 1
                self.send_control(PROTO_LCP, 9, self.echo_id, self.magic)
            if self.lcp.opened:
                if self.peer_wants_pap and not self.pap_done and not self.server and now - self.pap_sent_at > 1.0:
                    self.send_pap()
                self.ipcp.tick(now)
        self.counts["bad"] = self.rx.bad
        return self.done


def modem_exchange(sock, command, finals, timeout):
    """Types command on the raw COM port: the text up to a final answer."""
    sock.sendall(command)
    got = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
        m = re.search(finals, got)
        if m:
            return got, m.group(0)
    return got, None


def client_main(args):
    sock = socket.create_connection(("127.0.0.1", args.com), timeout=20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ready = None if args.dial else True
    for _ in range(40 if args.dial else 0):
        _, ready = modem_exchange(sock, b"AT\r", rb"OK\r\n", 0.5)
        if ready:
            break
    if not ready:
        print("result no answer to AT", flush=True)
        return 1
    got, final = b"", b"CONNECT (no modem)"
    if args.dial:
        got, final = modem_exchange(sock, args.dial.encode() + b"\r",
                                    rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n|BUSY\r\n|NO DIALTONE\r\n|ERROR\r\n",
                                    args.dial_timeout)
    print("result %s" % (final.decode("latin-1").strip() if final else "none %r" % got), flush=True)
    if not final or not final.startswith(b"CONNECT"):
        return 1
    enter_netns(args.netns)
    sock.setblocking(False)

    def read():
        try:
            return sock.recv(65536)
        except BlockingIOError:
            return None
        except OSError:
            return b""

    def write(data):
        sock.setblocking(True)
        try:
            sock.sendall(data)
        finally:
            sock.setblocking(False)

    peer = PppPeer(read, write, False, args.local, None, mru=args.mru, user=args.user, password=args.password,
                   tun_name=args.tun, link_fd=sock.fileno(), vj=args.vj)
    peer.mtu = args.mtu
    stdin = sys.stdin.fileno()

    def command(fd):
        line = sys.stdin.readline()
        if not line or line.strip() == "quit":
            peer.finish("quit")
        elif line.strip() == "hangup":
            sock.close()
            peer.finish("hung up")
        elif line.strip() == "terminate":
            peer.terminate()
        elif line.strip() == "counts":
            peer.event("counts rx=%d tx=%d bad=%d" % (peer.counts["rx"], peer.counts["tx"], peer.rx.bad))

    peer.run([stdin], command, limit_s=args.limit)
    return 0


def pppd_main(argv):
    """pppd's arguments from pppoe-server: pty CMD file OPTS L:R ..."""
    cmd, opts_file, local, remote, mru = None, None, None, None, 1492
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "pty" and i + 1 < len(argv):
            cmd = argv[i + 1]
            i += 1
        elif a == "file" and i + 1 < len(argv):
            opts_file = argv[i + 1]
            i += 1
        elif a == "mru" and i + 1 < len(argv):
            mru = int(argv[i + 1])
            i += 1
        elif re.match(r"^[0-9.]*:[0-9.]*$", a):
            local, remote = a.split(":")
        i += 1
    conf = {}
    if opts_file:
        with open(opts_file) as f:
            for line in f:
                w = line.split(None, 1)
                if w:
                    conf[w[0]] = w[1].strip() if len(w) > 1 else ""
    log = open(conf["log"], "a", buffering=1) if "log" in conf else open(os.devnull, "w")
    if "mru" in conf:
        mru = int(conf["mru"])
    master, slave = pty.openpty()
    tty.setraw(slave, termios.TCSANOW)
    relay = subprocess.Popen(shlex.split(cmd), stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    os.close(slave)

    def read():
        try:
            return os.read(master, 65536)
        except OSError:
            return b""

    def write(data):
        while data:
            n = os.write(master, data)
            data = data[n:]

    peer = PppPeer(read, write, True, local, remote, mru=mru, need_pap=conf.get("auth") == "pap",
                   tun_name=conf.get("tun"), out=log, link_fd=master, escape_all=True, vj="vj" in conf)
    peer.echo_interval = float(conf.get("lcp-echo-interval", "0"))
    peer.echo_failure = int(conf.get("lcp-echo-failure", "3"))
    peer.event("session pid=%d" % os.getpid())

    def ended(signum, frame):
        # pppoe-server ends the session's pppd so at the client's PADT.
        peer.finish("signal %d" % signum)
        relay.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGHUP, ended)
    peer.run(limit_s=float(conf.get("limit", "3600")))
    peer.event("counts rx=%d tx=%d bad=%d" % (peer.counts["rx"], peer.counts["tx"], peer.rx.bad))
    relay.terminate()
    try:
        relay.wait(5)
    except subprocess.TimeoutExpired:
        relay.kill()
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "pty":
        # pppoe-server starts its pppd with descriptors 0-2 closed.
        for fd in (0, 1, 2):
            try:
                os.fstat(fd)
            except OSError:
                os.dup2(os.open(os.devnull, os.O_RDWR), fd)
        return pppd_main(sys.argv[1:])
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("client")
    c.add_argument("--com", type=int, required=True, help="the COM port's raw TCP port on 127.0.0.1")
    c.add_argument("--netns", required=True)
    c.add_argument("--dial", default="ATS92=1D", help="the dial command; empty: the port is the line already")
    c.add_argument("--dial-timeout", type=float, default=60.0)
    c.add_argument("--user")
    c.add_argument("--password")
    c.add_argument("--local", default="0.0.0.0")
    c.add_argument("--mru", type=int, default=1500)
    c.add_argument("--mtu", type=int, help="the TUN's MTU (default: the smaller MRU)")
    c.add_argument("--tun", default="zvapp%d")
    c.add_argument("--limit", type=float, default=900.0, help="seconds at most")
    c.add_argument("--vj", action="store_true", help="ask for Van Jacobson compression (IPCP option 2)")
    args = ap.parse_args()
    return client_main(args)


if __name__ == "__main__":
    sys.exit(main())
