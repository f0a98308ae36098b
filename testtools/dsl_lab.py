"""The DSL test bed: network namespaces that the test creates, an access
concentrator (Debian's pppoe-server) in one of them, the frame bridge
(tools/eth_bridge.py) between the simulated driver's Ethernet adapter and a
veth in another, and, for IP over the session, the provider's PPP end with
an IP stack (testtools/ppp_peer.py behind pppoe-server, a TUN in the AC's
namespace) and the application's PPP client on a COM port (ppp_peer.py
client, its TUN in a namespace of its own).

With line=Line(...) the frames between the bridge and the AC cross the line
model (sim/dsl_line): its ATM rates, queues, delays, loss, MTU and the
provider's first routers (the hops), its per-frame log and its control port
(lab.line_command, lab.line_frames, lab.line_clock).

Nothing reaches this machine's own network: the veths have no address and no
route, IPv6 is off (unless a test asks for its noise: link-local only), the TUNs carry only the session's two addresses, and every
namespace goes at the end, also after a failure. Needs root.

    with Lab(app=True) as lab:
        lab.access_concentrator(program=PPP_PEER, local="203.0.113.1", remote="198.51.100.10")
        port = lab.bridge()
        ... zorvwin with ZORV_VXDSIM_ADAPTERS="eth,bridge=%d" % port ...
        app = lab.app_client(z, 1, "ATS92=1D")
        app.wait("ipcp up")
        lab.ns(lab.app_ns, "ping", "-n", "-c", "3", "203.0.113.1")
"""

import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE = os.path.join(HERE, "..", "tools", "eth_bridge.py")
PEER = os.path.join(HERE, "..", "tools", "eth_peer.py")
PPP_PEER = os.path.join(HERE, "ppp_peer.py")
SLIRP_PEER = os.path.join(HERE, "slirp_peer.py")
IP = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip"
PPPOE_SERVER = "/usr/sbin/pppoe-server"
PPPD = "/usr/sbin/pppd"
_serial = [0]


class LabError(AssertionError):
    pass


def _check(cond, what):
    if not cond:
        raise LabError(what)


class AppClient:
    """The application's PPP client (ppp_peer.py client) on a COM port: its
    event lines, and the commands it takes."""

    def __init__(self, proc):
        self.p = proc
        self.lines = []
        self.q = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.append(line.rstrip("\n"))
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def wait(self, prefix, timeout=60.0):
        """The first event line (since start) that starts with prefix: the
        line, or None when the client ended or the time ran out."""
        for line in list(self.lines):
            if line.startswith(prefix):
                return line
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.q.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                self.q.put(None)
                break
            if line.startswith(prefix):
                return line
        return None

    def command(self, text):
        try:
            self.p.stdin.write(text + "\n")
            self.p.stdin.flush()
        except (OSError, ValueError):
            pass

    def close(self, timeout=20):
        self.command("quit")
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(5)


class Line:
    """The settings of the line model (sim/dsl_line) between the bridge and
    the access concentrator. The defaults are the usual line: 128/768 kbit/s,
    LLC bridged, queues of 24 KB up (the modem's) and 64 KB down (the
    BRAS's), 10 ms each way, hop 1 silent and hop 2 answering both kinds,
    1 ms each. hops: (address, delay in us, answers time-exceeded, answers
    echo, quote: bytes after the IP header or "rfc1812"[, burst limit])."""

    # (Not 192.0.2.1: the shaping's probes go there, to expire at a hop.)
    HOP1, HOP2, HOP3 = "198.18.0.1", "198.18.0.2", "198.18.0.3"

    def __init__(self, up=128000, down=768000, encap="llc", queue_up=(24000, 1000), queue_down=(64000, 1000),
                 delay_ms=10, loss=None, mtu=1492, hops=None, binary=None):
        self.up, self.down, self.encap = up, down, encap
        self.queue_up, self.queue_down, self.delay_ms = queue_up, queue_down, delay_ms
        self.loss, self.mtu = loss, mtu
        self.hops = hops if hops is not None else [(self.HOP1, 1000, 0, 0, 8), (self.HOP2, 1000, 1, 1, 8)]
        self.binary = binary or os.path.join(os.environ.get("ZV_BINARY_DIR", ""), "sim", "dsl_line", "dsl_line")

    def rate(self, up=True):
        """The rate the shaping measures, bytes/s of cells' payload."""
        return (self.up if up else self.down) / 8 * 48 / 53

    def args(self, up_out, down_out, log):
        a = [self.binary, "--up-in", "0", "--down-in", "0", "--up-out", "127.0.0.1:%d" % up_out,
             "--down-out", "127.0.0.1:%d" % down_out, "--control", "0", "--log", log,
             "--sync", str(self.up), str(self.down), "--encap", str(self.encap),
             "--queue-up", str(self.queue_up[0]), str(self.queue_up[1]),
             "--queue-down", str(self.queue_down[0]), str(self.queue_down[1]),
             "--delay-ms", str(self.delay_ms), "--mtu", str(self.mtu)]
        if self.loss:
            a += ["--loss", str(self.loss[0]), str(self.loss[1])]
        for h in self.hops:
            a += ["--hop"] + [str(x) for x in h[:5]]
            if len(h) > 5:
                a += ["--hop-limit", str(h[5])]
        return a


LINE_FRAME = re.compile(r"(up|down) arrival=(-?\d+) queue=(\d+) sched=(-?\d+) actual=(-?\d+) cells=(\d+) "
                        r"len=(\d+) drop=(\S+)$")


class Lab:
    """The access concentrator's namespace (the provider's, `isp`) and the
    client side's, where the bridge binds, on a veth pair; with app=True
    also the application's namespace. Removed by close()."""

    def __init__(self, relay=False, app=False, line=None, ipv6=False):
        """relay: a third namespace between the two runs pppoe-relay. line:
        a Line, the model on the frame path (started by bridge()). ipv6:
        IPv6 stays on in the namespaces of the veths, which then carry its
        multicast frames (the noise of a LAN) beside the sessions."""
        _serial[0] += 1
        tag = "%d%d" % (os.getpid() % 100000, _serial[0])
        self.ac_ns, self.cl_ns, self.rl_ns, self.app_ns = "zvac" + tag, "zvcl" + tag, "zvrl" + tag, "zvap" + tag
        self.ac_if, self.cl_if = "zva" + tag, "zvc" + tag
        self.rs_if, self.rc_if = "zvrs" + tag, "zvrc" + tag
        self.procs = []
        self.tmp = []
        self.clients = []
        self.isp_log = None
        self.line, self.line_log, self.line_proc, self.line_control = line, None, None, None
        self.namespaces = [self.ac_ns, self.cl_ns] + ([self.rl_ns] if relay else []) + ([self.app_ns] if app else [])
        self.ipv6 = ipv6
        try:
            self._build(relay)
        except BaseException:
            self.close()
            raise

    def _build(self, relay):
        for ns in self.namespaces:
            self.sh(IP, "netns", "add", ns)
        links = [(self.ac_if, self.ac_ns, self.cl_if, self.cl_ns)]
        if relay:
            links = [(self.ac_if, self.ac_ns, self.rs_if, self.rl_ns), (self.rc_if, self.rl_ns, self.cl_if, self.cl_ns)]
        for a, ans, b, bns in links:
            self.sh(IP, "link", "add", a, "type", "veth", "peer", "name", b)
            self.sh(IP, "link", "set", a, "netns", ans)
            self.sh(IP, "link", "set", b, "netns", bns)
        for ns in self.namespaces:
            if not (self.ipv6 and ns in (self.ac_ns, self.cl_ns, self.rl_ns)):
                self.ns(ns, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                        "net.ipv6.conf.default.disable_ipv6=1")
            self.ns(ns, IP, "link", "set", "lo", "up")
        for a, ans, b, bns in links:
            self.ns(ans, IP, "link", "set", a, "up")
            self.ns(bns, IP, "link", "set", b, "up")
        if relay:
            self.procs.append(subprocess.Popen([IP, "netns", "exec", self.rl_ns, "/usr/sbin/pppoe-relay", "-F",
                                                "-S", self.rs_if, "-C", self.rc_if],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    @staticmethod
    def sh(*cmd):
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)

    def ns(self, ns, *cmd):
        self.sh(IP, "netns", "exec", ns, *cmd)

    def run_in(self, ns, cmd, timeout=60, check=False):
        """Runs cmd in namespace ns: the CompletedProcess (text)."""
        return subprocess.run([IP, "netns", "exec", ns] + list(cmd), capture_output=True, text=True,
                              timeout=timeout, check=check)

    def start_in(self, ns, cmd, **kw):
        """Starts cmd in namespace ns; ended by close() at the latest."""
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen([IP, "netns", "exec", ns] + list(cmd), **kw)
        self.procs.append(p)
        return p

    def wait_listening(self, ns, port, timeout=20.0):
        """Waits until a TCP socket listens on port in namespace ns."""
        end = time.time() + timeout
        while time.time() < end:
            if ":%d " % port in self.run_in(ns, ["ss", "-ltnH"]).stdout:
                return
        raise LabError("nothing listens on %d in %s" % (port, ns))

    def scratch(self, suffix):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "%s.%s" % (self.ac_ns, suffix))
        self.tmp.append(path)
        return path

    def access_concentrator(self, service="internet", name="zvac", program=PPPD, extra=(), local="10.0.2.2",
                            remote="10.0.2.15", peer_options=""):
        """pppoe-server on the AC's veth. With program=PPP_PEER the sessions
        get the provider's PPP end with an IP stack; peer_options are its
        option lines ("auth pap", "mru N"); its events go to self.isp_log.
        With program=SLIRP_PEER they get slirp, peer_options then being
        slirp_peer.py's ("home DIR", "slirp WORDS")."""
        opts = self.scratch("opts")
        with open(opts, "w") as f:
            if program == PPP_PEER:
                self.isp_log = self.scratch("isp.log")
                open(self.isp_log, "w").close()
                f.write("log %s\n" % self.isp_log)
            f.write(peer_options)
        cmd = [IP, "netns", "exec", self.ac_ns, PPPOE_SERVER, "-F", "-I", self.ac_if, "-C", name, "-S", service,
               "-O", opts, "-L", local, "-R", remote, "-q", program] + list(extra)
        self.procs.append(subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def wait_isp(self, pattern, count=1, timeout=60.0):
        """Waits until the provider's PPP ends logged pattern (regex) count
        times: the log's text."""
        end = time.time() + timeout
        text = ""
        while time.time() < end:
            with open(self.isp_log) as f:
                text = f.read()
            if len(re.findall(pattern, text, re.M)) >= count:
                return text
            time.sleep(0.05)
        raise LabError("the provider's end never logged %r %d times:\n%s" % (pattern, count, text))

    def holding_program(self):
        """A session program for the AC that keeps the session up (it
        relays nothing) until it is killed."""
        path = self.scratch("hold")
        with open(path, "w") as f:
            # pppoe-server starts it with descriptors 0-2 closed.
            f.write("#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nexec sleep 600\n")
        os.chmod(path, 0o755)
        return path

    def ac_peer(self):
        """The AC side's frame watcher (tools/eth_peer.py): (process, MAC)."""
        p = subprocess.Popen([IP, "netns", "exec", self.ac_ns, sys.executable, PEER, "--ifname", self.ac_if],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(p)
        line = p.stdout.readline().split()
        _check(len(line) == 2 and line[0] == "mac", "the AC peer watches: %r" % line)
        q = queue.Queue()
        threading.Thread(target=lambda: [q.put(l.split()[1]) for l in p.stdout if l.startswith("rx ")],
                         daemon=True).start()
        p.frames = q
        return p, bytes.fromhex(line[1])

    def bridge(self):
        """Starts the frame bridge (and the line model on its frame path when
        the lab has one): its port on 127.0.0.1."""
        cmd = [sys.executable, BRIDGE, "--netns", self.cl_ns, "--ifname", self.cl_if]
        if self.line:
            cmd.append("--line")
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(p)
        if self.line:
            outs = p.stdout.readline().split()
            _check(len(outs) == 3 and outs[0] == "line", "the bridge's line ports: %r" % outs)
            self.line_log = self.scratch("line.log")
            m = subprocess.Popen(self.line.args(int(outs[1]), int(outs[2]), self.line_log), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
            self.procs.append(m)
            self.line_proc = m
            ready = re.match(r"dsl_line ready up=(\d+) down=(\d+) control=(\d+)", m.stdout.readline())
            _check(ready is not None, "the line model starts")
            self.line_control = int(ready.group(3))
            p.stdin.write("model %s %s\n" % (ready.group(1), ready.group(2)))
            p.stdin.flush()
        line = p.stdout.readline().split()
        _check(len(line) == 2 and line[0] == "port", "the bridge listens: %r" % line)
        return int(line[1])

    def line_command(self, text, timeout=10):
        """One command on the line model's control port ("sync UP DOWN",
        "cut", "restore", "counters", "end"): its answer."""
        import socket
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(timeout)
        try:
            s.sendto(text.encode(), ("127.0.0.1", self.line_control))
            return s.recv(65536).decode()
        finally:
            s.close()

    # The model's departures late by more than this at p90 (us): the host
    # was too loaded for the line to keep its rates.
    LATE_US = 200

    @staticmethod
    def late_us_of(counters):
        """The p90 lateness (us) in the model's answer to "counters"."""
        late = re.search(r"late_p90=(\d+)", counters)
        return int(late.group(1)) if late else 0

    def line_late_us(self):
        """How late the model's departures have been at p90 so far (us)."""
        return self.late_us_of(self.line_command("counters"))

    def line_frames(self, since=0.0):
        """The model's log so far, from `since` seconds of its run on:
        (dir, arrival, queue bytes, scheduled, actual, cells, length, drop)
        per frame, times in seconds since the model started."""
        rows = []
        with open(self.line_log) as f:
            for text in f:
                m = LINE_FRAME.match(text.strip())
                if not m:
                    continue
                arrival = int(m.group(2)) / 1e6
                if arrival < since:
                    continue
                rows.append((m.group(1), arrival, int(m.group(3)), int(m.group(4)) / 1e6, int(m.group(5)) / 1e6,
                             int(m.group(6)), int(m.group(7)), m.group(8)))
        return rows

    def line_clock(self):
        """Seconds since the line model started: its log's time base."""
        return int(self.line_command("clock")) / 1e6

    def app_client(self, z, com, dial, user=None, password=None, mru=None, mtu=None, limit=600, vj=False):
        """The application's PPP client on COM com of zorvwin z (the port
        switched to raw mode): dials, and on CONNECT runs PPP with its TUN in
        the application's namespace (vj: it asks for Van Jacobson
        compression)."""
        r = z.sim_command("mode %d raw" % com)
        _check(r.startswith("ok"), "COM%d raw: %s" % (com, r))
        cmd = [sys.executable, PPP_PEER, "client", "--com", str(z.com_port(com)), "--netns", self.app_ns,
               "--dial", dial, "--limit", str(limit)]
        if user is not None:
            cmd += ["--user", user, "--password", password or ""]
        if mru:
            cmd += ["--mru", str(mru)]
        if mtu:
            cmd += ["--mtu", str(mtu)]
        if vj:
            cmd.append("--vj")
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        self.procs.append(p)
        c = AppClient(p)
        self.clients.append(c)
        return c

    def capture(self, ns, ifname, path, extra=(), probe=None):
        """dumpcap (tshark's capture engine, which writes each packet out at
        once) on ifname in ns writing path, once it captures: the process
        (stop it with stop_capture); read the file with tshark -r.
        probe: a call that sends a packet across ifname; it is repeated until
        the file holds one, as "Capturing on" may come before the first
        packet is taken on a loaded machine (a capture of one connection's
        SYN then saw none)."""
        p = self.start_in(ns, ["dumpcap", "-q", "-i", ifname, "-w", path, "-a", "duration:600"] + list(extra),
                          stderr=subprocess.PIPE, text=True)
        end = time.time() + 60
        seen = ""
        while time.time() < end:
            line = p.stderr.readline()
            if not line:
                break
            seen += line
            if line.startswith("Capturing on"):
                threading.Thread(target=lambda: p.stderr.read(), daemon=True).start()
                while probe is not None and not self.captured_any(path):
                    if time.time() > end:
                        raise LabError("dumpcap took no packet of the probe in 60 s")
                    probe()
                    time.sleep(0.2)
                return p
        raise LabError("dumpcap does not capture: %s" % seen)

    @staticmethod
    def captured_any(path):
        """True once the capture file holds a whole packet."""
        r = subprocess.run(["tshark", "-n", "-r", path, "-c", "1", "-T", "fields", "-e", "frame.number"],
                           capture_output=True, text=True, timeout=60)
        return r.stdout.strip() != ""

    @staticmethod
    def stop_capture(p):
        p.send_signal(signal.SIGINT)

        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()

    def close(self):
        for c in self.clients:
            c.command("quit")
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        for ns in self.namespaces:
            # The access concentrator's session programs outlive it.
            pids = subprocess.run([IP, "netns", "pids", ns], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), 9)
                except (OSError, ValueError):
                    pass
            subprocess.run([IP, "netns", "del", ns], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for t in self.tmp:
            try:
                os.unlink(t)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
