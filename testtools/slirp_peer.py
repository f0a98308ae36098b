#!/usr/bin/python3
"""The far end of the PPP tests: a real PPP server with an IP stack,
`slirp-fullbolt ppp` (Debian's slirp), on a raw pty inside a network
namespace of its own with only loopback, beside the TCP source and sink of
tcp_transfer.py. slirp answers ping to 10.0.2.2, passes TCP for 10.0.2.2:P to
127.0.0.1:P, checks PAP/CHAP secrets from its HOME and sends CCP.

SyncBridge joins it to a call of the simulated exchange as the ISDN far end
would: each DATA_B3 block is one synchronous PPP frame, sent on async-framed
(ACCM all ones); each frame of slirp (FCS checked) goes back as one block.

Behind pppoe-server (its -q program) it runs in pppd's place:

  slirp_peer.py pty CMD file OPTS ...   (pppd's arguments)
    slirp on a raw pty, joined to CMD (the session's relay) on another,
    each frame toward the relay with its address and control field. OPTS
    lines: "home DIR" (slirp's HOME and
    working directory, slirp.err there) and "slirp WORDS" (its arguments
    after "ppp", shell words). It ends with either of the two, and on
    SIGTERM or SIGHUP (the AC's end of the session).
"""

import contextlib
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tcp_transfer  # noqa: E402
from ppp_hdlc import Deframer, Pcap, hdlc, one_frame_fault, split  # noqa: E402
from uml_pppd import raw_pty, write_all  # noqa: E402

SLIRP = "/usr/bin/slirp-fullbolt"


def available():
    if not os.path.exists(SLIRP):
        return "no %s (package slirp)" % SLIRP
    return None


class SlirpPeer:
    """slirp in a namespace of its own on a pty: master is the line (the
    pty master, non-blocking). auth: None, "pap" or "chap"; secrets:
    (user, secret) pairs; size: the source's bytes per connection."""

    def __init__(self, work, auth=None, secrets=(), size=1 << 20, options=()):
        self.home = os.path.join(work, "slirp")
        os.makedirs(self.home, exist_ok=True)
        for kind in ("pap", "chap"):
            with open(os.path.join(self.home, ".%s-secrets" % kind), "w") as f:
                for user, secret in secrets:
                    f.write("%s * %s\n" % (user, secret))
        self.argv = [SLIRP, "ppp"] + (["+" + auth] if auth else []) + list(options)
        self.size = size
        self.proc = None
        self.master = self.slave = None
        self.pid = None

    def start(self):
        self.master, self.slave, _ = raw_pty()
        err = open(os.path.join(self.home, "slirp.err"), "wb")
        self.proc = subprocess.Popen(
            ["unshare", "-n", "/usr/bin/python3", os.path.abspath(__file__), "serve", self.home, str(self.size),
             "--"] + self.argv,
            stdin=self.slave, stdout=self.slave, stderr=err, env=dict(os.environ, HOME=self.home),
            cwd=self.home, start_new_session=True)
        err.close()
        end = time.time() + 20
        pid_file = os.path.join(self.home, "slirp.pid")
        while time.time() < end and self.proc.poll() is None and not os.path.exists(pid_file):
            time.sleep(0.05)
        if not os.path.exists(pid_file):
            self.stop()
            raise RuntimeError("slirp did not start: %s" % self.stderr())
        with open(pid_file) as f:
            self.pid = int(f.read())
        return self

    def stderr(self):
        with contextlib.suppress(OSError), open(os.path.join(self.home, "slirp.err"), errors="replace") as f:
            return f.read()
        return ""

    def sink(self, n, timeout=60):
        """What the sink's nth connection got: "<sha256> <length>" or None."""
        path = os.path.join(self.home, "sink-%d" % n)
        end = time.time() + timeout
        while time.time() < end and not os.path.exists(path):
            time.sleep(0.05)
        with contextlib.suppress(OSError), open(path) as f:
            return f.read()
        return None

    def pause(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGCONT)
                os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(20)
        self.proc = None
        for fd in (self.master, self.slave):
            if fd is not None:
                with contextlib.suppress(OSError):
                    os.close(fd)
        self.master = self.slave = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SyncBridge:
    """The exchange's far end of call, joined to line (an async PPP byte
    stream, e.g. SlirpPeer.master), on a control connection of its own to
    the exchange at control_port. llc: blocks carry FE FE 03 CF in place of
    FF 03 (added and stripped here). Records every frame (direction "in"
    from the call, "out" to it) in frames and pcap; faults holds every
    block that was not exactly one frame and every bad FCS from the line.
    pcap: the captures' path without "-in.pcap" / "-out.pcap".
    call None: the first call the exchange reports."""

    def __init__(self, control_port, call, line, llc=False, pcap=None):
        self.sock = socket.create_connection(("127.0.0.1", control_port), timeout=30)
        self.sock.sendall(b'{"cmd": "subscribe", "messages": false}\n')
        self.call, self.line, self.llc = call, line, llc
        # One capture per direction: a decoder keeps one VJ state per file.
        self.pcaps = {d: Pcap("%s-%s.pcap" % (pcap, d)) for d in ("in", "out")} if pcap else {}
        self.frames = []
        self.faults = []
        self.errors = []
        self.deframer = Deframer()
        self.lock = threading.RLock()
        self.stop_flag = False
        self.cleared = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def protocols(self, direction):
        with self.lock:
            return [split(f)[0] for d, f in self.frames if d == direction]

    def wait(self, pred, timeout=30):
        """Waits until pred(frames) holds (bounded): True if it did."""
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if pred(self.frames):
                    return True
            time.sleep(0.05)
        return False

    def record(self, direction, frame):
        with self.lock:
            self.frames.append((direction, frame))
            if self.pcaps:
                # The captures take the application's view: "in" (toward the
                # line) is sent by it.
                self.pcaps[direction].write(direction == "in", frame)

    def loop(self):
        buf = b""
        while not self.stop_flag:
            fds = [self.sock] + ([self.line] if self.line is not None else [])
            r, _, _ = select.select(fds, [], [], 0.05)
            if self.sock in r:
                data = self.sock.recv(65536)
                if not data:
                    return
                buf += data
                while b"\n" in buf:
                    line, _, buf = buf.partition(b"\n")
                    self.message(json.loads(line))
            if self.line is not None and self.line in r and self.call is not None:
                try:
                    data = os.read(self.line, 65536)
                except BlockingIOError:
                    data = b""
                except OSError:
                    self.line = None
                    continue
                bad = self.deframer.bad_fcs
                for frame in self.deframer.feed(data):
                    self.record("out", frame)
                    block = b"\xfe\xfe\x03\xcf" + frame[2:] if self.llc and frame[:2] == b"\xff\x03" else frame
                    self.sock.sendall((json.dumps({"cmd": "send", "call": self.call, "hex": block.hex()}) + "\n")
                                      .encode())
                if self.deframer.bad_fcs != bad:
                    self.faults.append("bad FCS from the line")

    def message(self, m):
        if m.get("event") == "call" and self.call is None:
            self.call = m["call"]
        elif m.get("event") == "data" and m.get("call") == self.call:
            block = bytes.fromhex(m["hex"])
            if self.llc:
                if block[:4] != b"\xfe\xfe\x03\xcf":
                    self.faults.append("block without its LLC header: %s" % block[:8].hex())
                    return
                block = b"\xff\x03" + block[4:]
            fault = one_frame_fault(block)
            if fault:
                self.faults.append("%s: %s" % (fault, block[:16].hex()))
            self.record("in", block)
            if self.line is not None:
                write_all(self.line, hdlc(block))
        elif m.get("event") == "cleared" and m.get("call") == self.call:
            self.cleared = True
        elif "ok" in m and not m.get("ok"):
            self.errors.append(m.get("error"))

    def close(self):
        self.stop_flag = True
        self.thread.join(10)
        with contextlib.suppress(OSError):
            self.sock.close()
        for p in self.pcaps.values():
            p.close()


def serve_main(argv):
    """Inside the namespace: loopback up, the TCP source and sink, then slirp
    on this process's standard input and output; its pid in HOME/slirp.pid."""
    home, size, sep = argv[0], int(argv[1]), argv[2]
    assert sep == "--"
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    tcp_transfer.serve(home, size)
    slirp = subprocess.Popen(argv[3:])
    with open(os.path.join(home, "slirp.pid.tmp"), "w") as f:
        f.write(str(slirp.pid))
    os.replace(os.path.join(home, "slirp.pid.tmp"), os.path.join(home, "slirp.pid"))
    return slirp.wait()


def pppoe_main(argv):
    """pppd's arguments from pppoe-server: pty CMD file OPTS ..."""
    import shlex
    # pppoe-server starts its pppd with descriptors 0-2 closed.
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            os.dup2(os.open(os.devnull, os.O_RDWR), fd)
    cmd = argv[argv.index("pty") + 1]
    home, words = os.getcwd(), []
    with open(argv[argv.index("file") + 1]) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            if key == "home":
                home = value
            elif key == "slirp":
                words += shlex.split(value)
    line, line_slave, _ = raw_pty()
    relay, relay_slave, _ = raw_pty()
    session = subprocess.Popen(shlex.split(cmd), stdin=relay_slave, stdout=relay_slave, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    with open(os.path.join(home, "slirp.err"), "ab") as err:
        slirp = subprocess.Popen([SLIRP, "ppp"] + words, stdin=line_slave, stdout=line_slave, stderr=err,
                                 env=dict(os.environ, HOME=home), cwd=home, start_new_session=True)
    os.close(line_slave)
    os.close(relay_slave)
    ended = []
    signal.signal(signal.SIGTERM, lambda *_: ended.append(1))
    signal.signal(signal.SIGHUP, lambda *_: ended.append(1))
    # The session's relay takes the first two bytes of each frame for the
    # address and control field: slirp's frames get them back where it left
    # them out (and the protocol's zero byte where it shortened it).
    deframer = Deframer()
    end = time.time() + 3600
    while not ended and time.time() < end and session.poll() is None and slirp.poll() is None:
        try:
            r, _, _ = select.select([line, relay], [], [], 0.2)
        except InterruptedError:
            continue
        try:
            if relay in r:
                write_all(line, os.read(relay, 65536))
            if line in r:
                for frame in deframer.feed(os.read(line, 65536)):
                    if frame[:2] == b"\xff\x03":
                        frame = frame[2:]
                    if frame[:1] and frame[0] & 1:
                        frame = b"\x00" + frame
                    write_all(relay, hdlc(b"\xff\x03" + frame))
        except BlockingIOError:
            pass
        except OSError:
            break
    for p in (slirp, session):
        with contextlib.suppress(OSError):
            p.kill()
        p.wait(10)
    return 0


if __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    sys.exit(serve_main(sys.argv[2:]))
if __name__ == "__main__" and sys.argv[1:2] == ["pty"]:
    sys.exit(pppoe_main(sys.argv[1:]))
