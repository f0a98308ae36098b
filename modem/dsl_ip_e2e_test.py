"""IP over a DSL session end to end: the application's PPP client with an IP
stack (testtools/ppp_peer.py client, its TUN in a namespace of its own) dials
"ATS92=1D" on COM1 of the real zorvwin.exe under win98; the PPPoE session
crosses the frame bridge to Debian's pppoe-server, behind which the
provider's PPP end (ppp_peer.py in pppd's place) has the other TUN, with an
HTTP server and iperf3 in the provider's namespace. Real ping, curl, iperf3
and tshark on both sides (testtools/dsl_lab.py). Also a real PPP client and
server across the session: pppd in a user-mode Linux on COM1 and slirp
behind pppoe-server.

Run by ctest (dsl_ip_e2e.1 and .2, each half of the cases in a Wine
environment of its own; needs root for the namespaces). Prints one line per case and "N passed, N failed".
"""

import contextlib
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from dsl_lab import Lab, PPP_PEER, SLIRP_PEER  # noqa: E402
import slirp_peer  # noqa: E402
import uml_pppd  # noqa: E402

ISP, APP, APP_NET = "203.0.113.1", "198.51.100.10", "198.51.100."
cases = []


class Bed:
    """One Lab with the provider's PPP end and zorvwin dialling through it."""

    def __init__(self, param="COM1 -df", peer_options="auth pap\n", ini=None, ac_name="zvac", line=None, files=None):
        """line: a dsl_lab.Line, the line model on the frame path; files: the
        program's home directory files."""
        self.lab = Lab(app=True, line=line)
        try:
            self.lab.access_concentrator(program=PPP_PEER, local=ISP, remote=APP, peer_options=peer_options,
                                         name=ac_name)
            port = self.lab.bridge()
            os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,bridge=%d" % port
            settings = {"Zorv": {"param": param}}
            if callable(ini):
                ini = ini(self.lab)  # settings that name the bed's parts
            for k, v in (ini or {}).items():
                settings.setdefault(k, {}).update(v)
            self.z = Zorvwin(ini=settings, files=files)
            self.z.start()
            self.z.wait_window()
        except BaseException:
            self.lab.close()
            raise
        self.work = tempfile.mkdtemp(prefix="zv-dslip-")

    def dial(self, command="ATS75=385S12=0S92=1D", user="zorv@dsl", password="s3cret", mtu=None, sessions=1,
             vj=False):
        """The application dials and brings IP up: the client."""
        app = self.lab.app_client(self.z, 1, command, user=user, password=password, mtu=mtu, vj=vj)
        res = app.wait("result ", 60)
        check(res is not None and res.startswith("result CONNECT"), "CONNECT: %r %s" % (res, app.lines))
        up = app.wait("ipcp up", 60)
        check(up is not None, "IPCP up at the application: %s" % app.lines)
        # pppoe-server gives each session the next address from APP on.
        app.ip, far = up.split()[2:]
        check(app.ip.startswith(APP_NET) and far == ISP, "the addresses IPCP gave: %s" % up)
        self.lab.wait_isp(r"^ipcp up %s %s\d+$" % (re.escape(ISP), re.escape(APP_NET)), sessions)
        return app

    def app_run(self, cmd, timeout=120):
        return self.lab.run_in(self.lab.app_ns, cmd, timeout=timeout)

    def close(self):
        try:
            r = self.z.sim_command("eth breaches")
            self.z.__exit__(None, None, None)
        finally:
            self.lab.close()
            shutil.rmtree(self.work, ignore_errors=True)
        expect_eq(r, "ok 0", "the simulated adapters saw no breach")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def tshark_fields(path, display_filter, *fields, checksums=False):
    """Rows of the fields of the packets in the capture that pass the filter
    (checksums: IP and TCP checksums verified, their status fields set)."""
    import subprocess
    cmd = ["tshark", "-n", "-r", path, "-Y", display_filter, "-T", "fields"]
    if checksums:
        cmd += ["-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"]
    for f in fields:
        cmd += ["-e", f]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    # A capture still being written may end inside a packet: what came
    # before it counts.
    check(r.returncode == 0 or "cut short in the middle of a packet" in r.stderr,
          "tshark -Y %r: %s" % (display_filter, r.stderr))
    out = r.stdout
    return [line.split("\t") for line in out.splitlines() if line.strip()]


def iperf(bed, reverse, seconds=3):
    """An iperf3 run from the application to the provider's server: bytes
    the receiver got."""
    cmd = ["iperf3", "-c", ISP, "-t", str(seconds), "-J", "--connect-timeout", "10000"] + (["-R"] if reverse else [])
    r = bed.app_run(cmd, timeout=seconds + 60)
    check(r.returncode == 0, "iperf3%s: %s %s" % (" -R" if reverse else "", r.stdout[-2000:], r.stderr[-500:]))
    out = json.loads(r.stdout)
    end = out.get("end", {})
    check("sum_received" in end, "iperf3%s: no received sum (error %r, end holds %s)" %
          (" -R" if reverse else "", out.get("error"), sorted(end)))
    return int(end["sum_received"]["bytes"])


@case(cases)
def ip_over_pppoe_ping_curl_iperf3():
    # LCP, PAP and IPCP complete end to end; ping (also a packet longer than
    # the session's MTU, which the program fragments), a 100 KB curl intact,
    # iperf3 both ways. On the AC's wire (tshark): LCP asks for MRU 1492 at
    # most and every SYN's MSS is 1452 at most, the application's own 1460
    # (its TUN has MTU 1500) clamped.
    with Bed() as bed:
        lab = bed.lab
        blob = os.urandom(100 * 1024)
        with open(os.path.join(bed.work, "blob"), "wb") as f:
            f.write(blob)
        lab.start_in(lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, "8080"])
        lab.start_in(lab.ac_ns, ["iperf3", "-s", "-B", "0.0.0.0"])
        cap = os.path.join(bed.work, "ac.pcap")
        tshark = lab.capture(lab.ac_ns, lab.ac_if, cap)
        app = bed.dial(mtu=1500)
        isp = lab.wait_isp(r"^pap user=")
        check("pap user=zorv@dsl\n" in isp, "the provider saw the PAP user: %s" % isp)
        r = bed.app_run(["ping", "-n", "-c", "5", "-i", "0.2", "-W", "10", ISP])
        check(" 5 received" in r.stdout, "ping: %s" % r.stdout)
        r = bed.app_run(["ping", "-n", "-c", "2", "-i", "0.5", "-W", "10", "-M", "dont", "-s", "1472", ISP])
        check(" 2 received" in r.stdout, "a 1500-byte ping over the 1492-byte session: %s" % r.stdout)
        out = os.path.join(bed.work, "got")
        r = bed.app_run(["curl", "-s", "-S", "--max-time", "60", "-o", out, "http://%s:8080/blob" % ISP])
        check(r.returncode == 0, "curl: %s" % r.stderr)
        with open(out, "rb") as f:
            expect_eq(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(blob).hexdigest(), "the fetched file")
        up = iperf(bed, False)
        down = iperf(bed, True)
        print("  iperf3 3 s: up %d bytes, down %d bytes" % (up, down))
        check(up > 100000 and down > 100000, "iperf3 moved data both ways: %d %d" % (up, down))
        Lab.stop_capture(tshark)
        mrus = [int(r[0]) for r in tshark_fields(cap, "lcp && ppp.code == 1 && lcp.opt.mru", "lcp.opt.mru")]
        check(mrus and max(mrus) <= 1492, "LCP MRU on the wire: %s" % mrus)
        mss = [int(r[0]) for r in tshark_fields(cap, "tcp.flags.syn == 1 && tcp.options.mss_val", "tcp.options.mss_val")]
        check(len(mss) >= 4 and max(mss) == 1452, "SYN MSS on the wire: %s" % mss)
        app.close()


@case(cases)
def hang_up_sends_padt_and_the_next_dial_gets_a_new_session():
    # The application closes the port (DTR drops): the AC sees our PADT, the
    # provider's end goes down; the next dial gets a new session, IP again.
    with Bed() as bed:
        lab = bed.lab
        cap = os.path.join(bed.work, "ac.pcap")
        tshark = lab.capture(lab.ac_ns, lab.ac_if, cap)
        sessions = []
        for n in (1, 2):
            app = bed.dial(sessions=n)
            r = bed.app_run(["ping", "-n", "-c", "2", "-i", "0.2", "-W", "10", ISP])
            check(" 2 received" in r.stdout, "dial %d: ping: %s" % (n, r.stdout))
            sid = int(re.findall(r"Session_Id=([0-9a-f]{4})", bed.z.read("NDISLOG.TXT"))[-1], 16)
            check(sid not in sessions, "a new session: %s %d" % (sessions, sid))
            sessions.append(sid)
            mac = tshark_fields(cap, "pppoe.code == 0x65", "eth.dst")[-1][0]
            app.command("hangup")
            app.close()
            end = time.time() + 30
            padts = []
            while time.time() < end and not padts:
                padts = tshark_fields(cap, "pppoe.code == 0xa7 && eth.src == %s && pppoe.session_id == %d" % (mac, sid),
                                      "frame.number")
            check(padts, "dial %d: our PADT for session %d on the AC's wire" % (n, sid))
            lab.wait_isp(r"^down ", n)
        Lab.stop_capture(tshark)


SLIRP_USER, SLIRP_SECRET = "zorv@dsl", "pw-3Rt8"
# slirp reaches the AC namespace's loopback as 10.0.2.2 and keeps its name
# lookups there; its MTU 1500 makes it ask for more than a session carries.
SLIRP_WORDS = '+pap "host addr 127.0.0.1" "dns 127.0.0.1" "mtu 1500"'


@contextlib.contextmanager
def pppd_over_slirp(job, size=100 * 1024, ipv6=False):
    """A real PPP client and server across a session: slirp behind
    pppoe-server, an HTTP server on the AC namespace's loopback (10.0.2.2:8080
    through slirp) with `blob` of size random bytes, the capture on the AC's
    veth, zorvwin with the bridged adapter, and pppd in a user-mode Linux on
    COM1 (as on a modem cable) dialling "ATS92=1D", running job once ppp0 is
    up (then ended). Yields an object with lab, z, guest, work, blob, cap
    (the capture's path) and capture (its process)."""
    for why in (uml_pppd.available(), slirp_peer.available()):
        check(why is None, why)
    work = tempfile.mkdtemp(prefix="zv-dslslirp-")
    lab = Lab(ipv6=ipv6)
    z = guest = relay = None
    try:
        home, www = os.path.join(work, "slirp"), os.path.join(work, "www")
        os.makedirs(home)
        os.makedirs(www)
        with open(os.path.join(home, ".pap-secrets"), "w") as f:
            f.write("%s * %s\n" % (SLIRP_USER, SLIRP_SECRET))
        blob = os.urandom(size)
        with open(os.path.join(www, "blob"), "wb") as f:
            f.write(blob)
        lab.access_concentrator(program=SLIRP_PEER, peer_options="home %s\nslirp %s\n" % (home, SLIRP_WORDS))
        lab.start_in(lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "127.0.0.1", "-d", www, "8080"])
        lab.wait_listening(lab.ac_ns, 8080)
        cap = os.path.join(work, "ac.pcap")
        capture = lab.capture(lab.ac_ns, lab.ac_if, cap)
        os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,bridge=%d" % lab.bridge()
        z = Zorvwin(ini={"Zorv": {"param": "COM1 -df"}})
        z.start()
        z.wait_window()
        args = uml_pppd.pppd_dial_args("", SLIRP_USER, SLIRP_SECRET, at=("ATS75=385S12=0S92=1",), line=(),
                                       server="10.0.2.2")
        guest = uml_pppd.UmlPppd(work, args, job=job, after="kill $pid")
        guest.start()
        relay = uml_pppd.Rfc2217Relay(guest.master, z.com_port(1), hangup=guest.hangup, alive=guest.running)
        yield type("SlirpDial", (), dict(lab=lab, z=z, guest=guest, work=work, blob=blob, cap=cap,
                                         capture=capture))
        expect_eq(z.sim_command("eth breaches"), "ok 0", "the simulated adapters saw no breach")
    except Exception:
        if guest:
            print(guest.read("pppd.log")[-3000:])
        print(slirp_peer_log(work)[-1000:])
        raise
    finally:
        if relay:
            relay.close()
        if guest:
            guest.stop()
        if z:
            z.__exit__(None, None, None)
        lab.close()
        shutil.rmtree(work, ignore_errors=True)


def session_end(d, timeout=30.0):
    """Waits until the program closed its adapter (the session's end has
    gone out), then stops the capture on the AC's veth."""
    end = time.time() + timeout
    while time.time() < end and " open=0 sessions=0" not in d.z.sim_command("eth status"):
        time.sleep(0.1)
    time.sleep(0.5)  # the bridge's last frames onto the veth
    Lab.stop_capture(d.capture)


WIRE = ("eth.src", "pppoe.code", "pppoe.session_id", "lcp.opt.mru", "tcp.flags.syn", "tcp.options.mss_val",
        "ipv6.dst")


def wire(d):
    """The capture's discovery frames, LCP requests, SYNs and IPv6 frames,
    in one read: dicts of the WIRE fields ("" where a frame has none), and
    "ours" (whether our adapter sent it)."""
    rows = [dict(zip(WIRE, r + [""] * len(WIRE))) for r in
            tshark_fields(d.cap, "pppoed || (lcp && ppp.code == 1) || tcp.flags.syn == 1 || ipv6", *WIRE)]
    mac = next(r["eth.src"] for r in rows if r["pppoe.code"] and int(r["pppoe.code"], 16) == 0x09)
    for r in rows:
        r["ours"] = r["eth.src"] == mac
    return rows


def our_padts(rows):
    """The session ids of our PADTs among the wire's rows."""
    return [int(r["pppoe.session_id"], 16) for r in rows
            if r["ours"] and r["pppoe.code"] and int(r["pppoe.code"], 16) == 0xA7]


def slirp_peer_log(work):
    with contextlib.suppress(OSError), open(os.path.join(work, "slirp", "slirp.err"), errors="replace") as f:
        return f.read()
    return ""


@case(cases)
def pppd_to_slirp_across_the_session():
    # Debian's pppd dials through the program to slirp behind pppoe-server:
    # PAP, LCP and IPCP up (slirp's 10.0.2.15 for pppd, slirp asking 0.0.0.0
    # for itself and getting 10.0.2.2), a 100 KB curl intact. On the AC's
    # wire every LCP request from our side asks for an MRU of 1492 at most
    # and every SYN from our side carries an MSS of 1452 at most (slirp's MTU
    # is 1500); the link's end gives our PADT. IPv6 is on at the veths and
    # the AC sends link-local multicast meanwhile: the noise changes nothing.
    job = "curl -s -S --max-time 120 -o /mnt/got http://10.0.2.2:8080/blob"
    with pppd_over_slirp(job, ipv6=True) as d:
        lab = d.lab
        noise = lab.start_in(lab.ac_ns, ["ping", "-6", "-n", "-q", "-c", "100", "-i", "0.2", "-W", "1",
                                         "ff02::1%" + lab.ac_if])
        up = d.guest.wait_file("ppp0", 180)
        check(up is not None and "inet 10.0.2.15 " in up, "ppp0 has 10.0.2.15 (%r)" % up)
        rc = d.guest.wait_file("job.rc", 180)
        expect_eq((rc or "").strip(), "0", "curl ran (%s)" % d.guest.read("job.out")[-500:])
        with open(os.path.join(d.guest.run, "got"), "rb") as f:
            expect_eq(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(d.blob).hexdigest(), "the fetched file")
        check(d.guest.wait_file("done", 60) is not None, "pppd ended")
        log = d.guest.read("pppd.log")
        for line in ("PAP authentication succeeded", "local  IP address 10.0.2.15", "remote IP address 10.0.2.2"):
            check(line in log, "pppd: %s" % line)
        noise.wait(30)
        session_end(d)
        rows = wire(d)
        check(our_padts(rows), "our PADT on the AC's wire")
        mrus = [int(r["lcp.opt.mru"]) for r in rows if r["ours"] and r["lcp.opt.mru"]]
        check(mrus and max(mrus) <= 1492, "LCP MRU from our side: %s" % mrus)
        mss = [int(r["tcp.options.mss_val"] or 65535) for r in rows if r["ours"] and r["tcp.flags.syn"] in ("1", "True")]
        check(mss and max(mss) <= 1452, "SYN MSS from our side: %s" % mss)
        check(any(r["ipv6.dst"] == "ff02::1" for r in rows), "IPv6 multicast on the wire")
        for name in ("CTRACE.TXT", "NDISLOG.TXT"):
            check(SLIRP_SECRET not in d.z.read(name), "the password is not in %s" % name)


def capture_running(bed, cap):
    """Waits until the capture on the application's TUN has seen an echo
    reply, so that it sees what follows."""
    end = time.time() + 30
    while time.time() < end and not count_rows(cap, "icmp.type == 0"):
        bed.app_run(["ping", "-n", "-c", "1", "-W", "5", ISP])
    check(count_rows(cap, "icmp.type == 0"), "the capture on the application's TUN runs")


def capture_caught_up(bed, cap):
    """Pings the provider once more and waits until the capture on the
    application's TUN holds the reply: what came before it is in the file
    too (the last probes' packets may still wait in the capture's buffer)."""
    seen = count_rows(cap, "icmp.type == 0")
    end = time.time() + 30
    while time.time() < end:
        bed.app_run(["ping", "-n", "-c", "1", "-W", "5", ISP])
        if count_rows(cap, "icmp.type == 0", seen + 1, timeout=5) > seen:
            return
    check(False, "the capture on the application's TUN caught up")


def trace_holding(bed, patterns, start=0, timeout=20.0):
    """The trace from start on, once it holds every pattern or the time is
    up: the program's log reaches the file through its buffer."""
    end = time.time() + timeout
    while True:
        t = bed.z.trace()[start:]
        if all(re.search(p, t) for p in patterns) or time.time() >= end:
            return t
        time.sleep(0.1)


def nping(bed, ns, args, count=2):
    """nping's probes (count, 200 ms apart) from namespace ns: the RCVD lines."""
    r = bed.lab.run_in(ns, ["nping", "-c", str(count), "--delay", "200ms"] + list(args), timeout=60)
    check("Raw packets sent: %d" % count in r.stdout or "sent: %d" % count in r.stdout,
          "nping %s sent its probes: %s %s" % (" ".join(args), r.stdout[-800:], r.stderr[-300:]))
    return [line for line in r.stdout.splitlines() if line.startswith("RCVD")]


# Probes at each inspection level (S89). Per row: where it starts ("isp":
# from the provider's side toward the application, "app": the other way),
# nping's arguments (the target appended), what the sender gets back (a
# regex on nping's RCVD lines, None: silence), whether the probe reaches the
# other side (tshark there, by the probe's port), the program's log line,
# and (optional) True when the application holds a curl connection to the
# provider meanwhile.
FILTER_ROWS = [
    (0, "SYN to a closed port: the application's RST", "isp", ["--tcp", "--flags", "syn", "-p", "5555"],
     r" RA ", True, None),
    (1, "SYN to 80: the application's server answers", "isp", ["--tcp", "--flags", "syn", "-p", "80"],
     r" SA ", True, r"RX: firewall: accepted 80/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:80\n"),
    (1, "SYN to 139: dropped without answer", "isp", ["--tcp", "--flags", "syn", "-p", "139"],
     None, False, r"RX: firewall: refused 139/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:139\n"),
    (1, "SYN to a closed port: the application's RST held back", "isp", ["--tcp", "--flags", "syn", "-p", "5555"],
     None, True, r"TX: firewall: refused TCP \(RST, ACK\) from local:5555 to 203\.0\.113\.1:\d+ "
                 r"\(RST without connection\)\n"),
    (1, "echo request from the line: dropped", "isp", ["--icmp", "--icmp-type", "8"],
     None, False, r"RX: firewall: refused ICMP type 8/0 \(echo request \[[0-9a-f]{4}\]\) from 203\.0\.113\.1 "
                  r"to local\n"),
    (1, "SYN to 139 while a connection with the address is established: the program's reset", "isp",
     ["--tcp", "--flags", "syn", "-p", "139"], r" RA? ", False,
     r"RX: firewall: refused 139/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:139\n", True),
    (1, "UDP to a closed port: the application's port-unreachable dropped silently", "isp", ["--udp", "-p", "4000"],
     None, True, r"TX: firewall: refused ICMP type 3/3 \([^)]*\) from local to 203\.0\.113\.1\n"),
    (1, "echo reply from the application: dropped and counted", "app", ["--icmp", "--icmp-type", "0"],
     None, False, r"TX: firewall: refused ICMP type 0/0 \(echo reply[^)]*\) from local to 203\.0\.113\.1\n"),
    (1, "UDP to 137 from the application: ICMP 3/1 from the program", "app", ["--udp", "-p", "137"],
     r"ICMP .*(Destination|Host) [Uu]nreachable|ICMP .*type=3/code=1", False,
     r"TX: firewall: refused 137/UDP from local:\d+ to 203\.0\.113\.1:137\n"),
    (3, "SYN to 22: refused", "isp", ["--tcp", "--flags", "syn", "-p", "22"], None, False,
     r"RX: firewall: refused 22/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:22\n"),
    (3, "SYN to 2000: passes", "isp", ["--tcp", "--flags", "syn", "-p", "2000"], r" SA ", True, None),
    (3, "UDP to 53: refused", "isp", ["--udp", "-p", "53"], None, False,
     r"RX: firewall: refused 53/UDP from 203\.0\.113\.1:\d+ to local:53\n"),
    (3, "UDP to 123: passes", "isp", ["--udp", "-p", "123"], None, True, None),
    (4, "SYN to 80: refused", "isp", ["--tcp", "--flags", "syn", "-p", "80"], None, False,
     r"RX: firewall: refused 80/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:80\n"),
]


@case(cases)
def packet_filter_by_inspection_level():
    # Real probes through the program's filter at S89 = 0, 1, 3 and 4: what
    # nping gets back, whether tshark on the other side's interface sees the
    # probe, and the log line. At level 1 the application's own traffic
    # works (ping, curl), a connection to port 445 is refused at once with
    # no SYN on the line; at level 4 the application's curl still works.
    with Bed(param="COM1 -dfVVV") as bed:
        lab = bed.lab
        for port in ("80", "2000"):
            lab.start_in(lab.app_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, port])
        lab.start_in(lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, "8080"])
        ac_cap = os.path.join(bed.work, "ac.pcap")
        ac_tshark = lab.capture(lab.ac_ns, lab.ac_if, ac_cap)
        failures = []
        for level in (0, 1, 3, 4):
            app = bed.dial("ATS75=385S12=0S89=%dS92=1D" % level, sessions=len(re.findall(
                r"^ipcp up", open(lab.isp_log).read(), re.M)) + 1)
            cap = os.path.join(bed.work, "app%d.pcap" % level)
            tshark = lab.capture(lab.app_ns, "zvapp0", cap)
            capture_running(bed, cap)
            rows = [tuple(r) + (False,) * (8 - len(r)) for r in FILTER_ROWS if r[0] == level]
            holder = None
            for _, what, side, args, reply, reaches, log, held in sorted(rows, key=lambda r: r[7]):
                if held and holder is None:
                    holder = hold_download(bed)
                target = app.ip if side == "isp" else ISP
                got = nping(bed, lab.ac_ns if side == "isp" else lab.app_ns, args + [target])
                ok = bool(got) and all(re.search(reply, g) for g in got) if reply else not got
                if not ok:
                    failures.append("S89=%d %s: nping got %s" % (level, what, got))
            if holder is not None:
                holder.kill()
                holder.wait()
            if level == 1:
                r = bed.app_run(["ping", "-n", "-c", "2", "-i", "0.2", "-W", "10", ISP])
                if " 2 received" not in r.stdout:
                    failures.append("S89=1: the application's ping: %s" % r.stdout)
                t0 = time.time()
                r = bed.app_run(["curl", "-s", "-S", "--max-time", "20", "http://%s:445/" % ISP])
                if not re.search("Connection refused|Couldn't connect", r.stderr) or time.time() - t0 > 10:
                    failures.append("S89=1: curl to 445: %r" % r.stderr)
                refused_445 = r"TX: firewall: refused 445/TCP \(SYN\) from local:\d+ to 203\.0\.113\.1:445\n"
                if not re.search(refused_445, trace_holding(bed, [refused_445])):
                    failures.append("S89=1: no log line for the SYN to 445")
            if level in (1, 4):
                r = bed.app_run(["curl", "-s", "-S", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}",
                                 "http://%s:8080/" % ISP])
                if r.stdout != "200":
                    failures.append("S89=%d: the application's own curl: %r %r" % (level, r.stdout, r.stderr))
            capture_caught_up(bed, cap)
            Lab.stop_capture(tshark)
            trace = trace_holding(bed, [r[6] for r in rows if r[6]])
            for _, what, side, args, reply, reaches, log, held in rows:
                port = args[args.index("-p") + 1] if "-p" in args else None
                if side == "isp":
                    flt = ("tcp.dstport == %s" % port if "--tcp" in args else "udp.dstport == %s" % port) if port \
                        else "icmp.type == 8"
                    n = len(tshark_fields(cap, "ip.src == %s && %s" % (ISP, flt), "frame.number"))
                    if (n > 0) != reaches:
                        failures.append("S89=%d %s: %d probes reached the application" % (level, what, n))
                if log and not re.search(log, trace):
                    failures.append("S89=%d %s: no log line %r in:\n%s" % (level, what, log, "\n".join(
                        line for line in trace.splitlines() if "firewall" in line)))
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", len(re.findall(r"^ipcp up", open(lab.isp_log).read(), re.M)))
        Lab.stop_capture(ac_tshark)
        # What the filter held back from the application never reached the
        # line: the SYN to 445, UDP to 137, its echo replies and its
        # port-unreachable answers.
        for what, flt in (("a SYN to 445", "tcp.dstport == 445"), ("UDP to 137", "udp.dstport == 137"),
                          ("an echo reply", "icmp.type == 0 && ip.src == %s0/24" % APP_NET),
                          ("a port unreachable", "icmp.type == 3 && icmp.code == 3 && ip.src == %s0/24" % APP_NET)):
            n = len(tshark_fields(ac_cap, flt, "frame.number"))
            if n:
                failures.append("%d packets (%s) left for the line" % (n, what))
        # The program's own answers carry good checksums: its resets on the
        # line, its destination unreachables to the application.
        answers = [(ac_cap, "ip.src == %s0/24 && tcp.srcport == 139 && tcp.flags.reset == 1" % APP_NET,
                    "tcp.checksum.status"),
                   (os.path.join(bed.work, "app1.pcap"), "icmp.type == 3 && icmp.code == 1", "icmp.checksum.status")]
        for path, flt, field in answers:
            rows = tshark_fields(path, flt, "ip.checksum.status", field, checksums=True)
            # (an ICMP error's quoted header has a status of its own)
            if not rows or any(set(",".join(r).split(",")) != {"1"} for r in rows):
                failures.append("the program's answers (%s): checksum status %s" % (flt, rows))
        check(not failures, "\n".join(failures))


def hold_download(bed):
    """A curl download from the provider's HTTP server (port 8080) that the
    application keeps going at 1 KB/s, once its connection is established:
    the process (kill it)."""
    big = os.path.join(bed.work, "big")
    if not os.path.exists(big):
        with open(big, "wb") as f:
            f.write(b"z" * (1 << 20))
    p = bed.lab.start_in(bed.lab.app_ns, ["curl", "-s", "--limit-rate", "1000", "--max-time", "90", "-o", "/dev/null",
                                          "http://%s:8080/big" % ISP])
    end = time.time() + 30
    while time.time() < end:
        if "%s:8080" % ISP in bed.app_run(["ss", "-tnH", "state", "established"]).stdout:
            return p
    check(False, "the held curl connection is established")


def count_rows(path, display_filter, want=None, timeout=20.0):
    """Rows of the live capture that pass the filter; with want, polls until
    there are that many (or the time is up)."""
    end = time.time() + timeout
    while True:
        n = len(tshark_fields(path, display_filter, "frame.number"))
        if want is None or n >= want or time.time() >= end:
            return n


@case(cases)
def tracking_half_open_limit_and_unknown_segments():
    # [tcpip] MaxHalfOpen=0 loads as 10. SYNs from a spoofed address of the
    # provider's net (nobody answers the application's SYN-ACKs) 20 ms
    # apart: ten stay half-open, the 11th still passes, the 12th is refused
    # with its log line; once the half-open ones time out, SYNs pass again.
    # An ACK of a connection nobody opened never reaches the application.
    with Bed(param="COM1 -dfVVV", ini={"tcpip": {"MaxHalfOpen": "0"}}) as bed:
        lab = bed.lab
        lab.start_in(lab.app_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, "80"])
        app = bed.dial("ATS75=385S12=0S89=1S92=1D")
        # The SYN-ACKs go toward the line (and die at the provider's end).
        lab.ns(lab.app_ns, "ip", "route", "add", "default", "dev", "zvapp0")
        cap = os.path.join(bed.work, "app.pcap")
        tshark = lab.capture(lab.app_ns, "zvapp0", cap)
        capture_running(bed, cap)
        spoofed = "203.0.113.77"
        r = lab.run_in(lab.ac_ns, ["hping3", "-n", "-q", "-S", "-p", "80", "-a", spoofed, "-c", "12", "-i", "u20000",
                                   app.ip], timeout=60)
        check(r.returncode in (0, 1), "hping3: %s %s" % (r.stdout, r.stderr))
        syns = "ip.src == %s && tcp.flags.syn == 1 && tcp.flags.ack == 0" % spoofed
        count_rows(cap, syns, 11)
        # The application's ping: its reply comes after anything the 12th
        # SYN could have become.
        r = bed.app_run(["ping", "-n", "-c", "1", "-W", "10", ISP])
        check(" 1 received" in r.stdout, "ping: %s" % r.stdout)
        expect_eq(count_rows(cap, syns), 11, "SYNs that reached the application")
        trace = bed.z.trace()
        check(re.search(r"tcp: more than 10 incoming half-open connections: 203\.0\.113\.77:\d+ to local:80\n",
                        trace), "the half-open line in the trace")
        expect_eq(len(re.findall(r"more than 10 incoming half-open", trace)), 1, "one SYN refused")
        # The half-open entries end after their deadline: a SYN passes again.
        end = time.time() + 60
        while time.time() < end and count_rows(cap, syns) < 12:
            lab.run_in(lab.ac_ns, ["hping3", "-n", "-q", "-S", "-p", "80", "-a", spoofed, "-c", "1", app.ip],
                       timeout=30)
        check(count_rows(cap, syns) >= 12, "SYNs pass again after the deadline")
        # An ACK for no connection.
        acks = "ip.src == %s && tcp.flags.ack == 1 && tcp.flags.syn == 0 && tcp.dstport == 80" % ISP
        got = nping(bed, lab.ac_ns, ["--tcp", "--flags", "ack", "-p", "80", app.ip], count=1)
        expect_eq(got, [], "no answer to the stray ACK")
        r = bed.app_run(["ping", "-n", "-c", "1", "-W", "10", ISP])
        expect_eq(count_rows(cap, acks), 0, "stray ACKs that reached the application")
        check("connection non-active" in bed.z.trace(), "the log names the refusal")
        Lab.stop_capture(tshark)
        app.close()


# hping3 probes of the IP-level checks at S89 = 1. Per row: the bed's
# [firewall] passipprot (None: not set), S90 in the dial (32, its default:
# fragments allowed; each dial sets it, as registers keep their values from
# dial to dial), where the probe starts ("isp" or "app"), hping3's arguments
# and target (None: the other side's address), what tshark on the other
# side's interface may see of it, whether it gets there, a display filter
# and count for what the sender gets back from the program, and the log
# lines of this dial.
PRIVATE = "192.168.0.1"
IP_ROWS = [
    (None, 32, "GRE from the application: refused, ICMP 3/1", "app", ["--rawip", "-H", "47"], None,
     "ip.proto == 47", False, ("icmp.type == 3 && icmp.code == 1 && ip.src == %s" % ISP, 2),
     [r"TX: firewall: refused IP protocol 47 from local to 203\.0\.113\.1\n"]),
    (None, 32, "record route from the line: refused", "isp", ["-S", "-p", "80", "-G"], None,
     "ip.opt.type && ip.src == %s" % ISP, False, None,
     [r"RX: firewall: refused IP packet from 203\.0\.113\.1 to local \(IP options set\)\n"]),
    (None, 32, "a SYN in 16-byte fragments: both tiny-fragment lines", "isp", ["-S", "-p", "80", "-f"], None,
     "ip.flags.mf == 1 || ip.frag_offset > 0", False, None,
     [r"firewall: tcp: refused first IP datagram fragment \(too short, \d+ byte\) from 203\.0\.113\.1 to local\n",
      r"firewall: tcp: refused IP datagram fragment \(offset \d+\) from 203\.0\.113\.1 to local\n"]),
    (None, 32, "to a private address from the line", "isp", ["-S", "-p", "80"], PRIVATE,
     "ip.dst == %s" % PRIVATE, False, None,
     [r"RX: firewall: refused IP packet from 203\.0\.113\.1 to 192\.168\.0\.1 \(dest IP is private\)\n"]),
    (None, 33, "to a private address with private addresses allowed: not ours", "isp", ["-S", "-p", "80"],
     PRIVATE, "ip.dst == %s" % PRIVATE, False, None,
     [r"RX: firewall: refused IP packet from 203\.0\.113\.1 to 192\.168\.0\.1 \(bad dest IP\)\n"]),
    (None, 34, "record route with IP options allowed: passes", "isp", ["-S", "-p", "80", "-G"], None,
     "ip.opt.type && ip.src == %s" % ISP, True, None,
     [r"RX: firewall: accepted 80/TCP open \(SYN\) from 203\.0\.113\.1:\d+ to local:80\n"]),
    ("47", 32, "GRE from the application with passipprot 47: passes", "app", ["--rawip", "-H", "47"], None,
     "ip.proto == 47", True, ("icmp.type == 3 && icmp.code == 1 && ip.src == %s" % ISP, 0),
     [r"TX: firewall: accepted IP protocol 47 from local to 203\.0\.113\.1\n"]),
]
# Lines no row of a dial may give when its probes pass.
IP_REFUSALS = r"refused IP (packet|protocol)"


@case(cases)
def packet_filter_ip_level_checks():
    # The rows above, one bed per passipprot value, one dial per S90 value;
    # a ping after the probes of a dial orders what they could cause before
    # the captures are read.
    failures = []
    for passipprot in sorted({r[0] for r in IP_ROWS}, key=str):
        ini = {"firewall": {"passipprot": passipprot}} if passipprot else None
        with Bed(param="COM1 -dfVVV", ini=ini) as bed:
            lab = bed.lab
            dials = 0
            for s90 in sorted({r[1] for r in IP_ROWS if r[0] == passipprot}):
                rows = [r for r in IP_ROWS if r[0] == passipprot and r[1] == s90]
                ac_cap = os.path.join(bed.work, "ac%s.pcap" % s90)
                ac_tshark = lab.capture(lab.ac_ns, lab.ac_if, ac_cap)
                dials += 1
                before = len(bed.z.trace())
                app = bed.dial("ATS75=385S12=0S89=1S90=%dS92=1D" % s90, sessions=dials)
                # The provider routes the private address into the session.
                tun = re.search(r"\d+: (zvppp\d+)", lab.run_in(lab.ac_ns, ["ip", "-o", "link"]).stdout).group(1)
                lab.ns(lab.ac_ns, "ip", "route", "replace", PRIVATE, "dev", tun)
                cap = os.path.join(bed.work, "app%s.pcap" % s90)
                tshark = lab.capture(lab.app_ns, "zvapp0", cap)
                capture_running(bed, cap)
                hping = ["hping3", "-n", "-q", "-c", "2", "-i", "u200000"]
                for _, _, what, side, args, target, _, _, _, _ in rows:
                    ns = lab.ac_ns if side == "isp" else lab.app_ns
                    lab.run_in(ns, hping + args + [target or (app.ip if side == "isp" else ISP)], timeout=60)
                r = bed.app_run(["ping", "-n", "-c", "1", "-W", "10", ISP])
                check(" 1 received" in r.stdout, "ping: %s" % r.stdout)
                trace = trace_holding(bed, [line for r in rows for line in r[9]], before)
                failed = len(failures)
                for _, _, what, side, args, target, seen, reaches, answer, logs in rows:
                    where = "passipprot=%s S90=%s %s" % (passipprot, s90, what)
                    other = cap if side == "isp" else ac_cap
                    n = count_rows(other, seen, 2 if reaches else None)
                    if (n > 0) != reaches:
                        failures.append("%s: %d packets on the other side" % (where, n))
                    if answer:
                        n = count_rows(cap if side == "app" else ac_cap, answer[0], answer[1] or None)
                        if n != answer[1]:
                            failures.append("%s: %d answers (%s), not %d" % (where, n, answer[0], answer[1]))
                    for line in logs:
                        if not re.search(line, trace):
                            failures.append("%s: no log line %r" % (where, line))
                    if reaches and re.search(IP_REFUSALS, trace):
                        failures.append("%s: a refusal in the log" % where)
                if len(failures) > failed:
                    failures.append("\n".join(l for l in trace.splitlines() if "firewall" in l))
                Lab.stop_capture(tshark)
                Lab.stop_capture(ac_tshark)
                app.command("hangup")
                app.close()
                lab.wait_isp(r"^down ", dials)
    check(not failures, "\n".join(failures))


ECHO_SERVER = """
import select, socket, sys, time
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("0.0.0.0", int(sys.argv[1])))
l.listen(512)
conns = [l]
end = time.time() + 600
while time.time() < end:
    r, _, _ = select.select(conns, [], [], 1)
    for s in r:
        if s is l:
            conns.append(l.accept()[0])
            continue
        try:
            d = s.recv(4096)
        except OSError:
            d = b""
        if d:
            s.sendall(d)
        else:
            conns.remove(s)
            s.close()
"""

HOLDER = """
import select, socket, sys, time
host, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held = []
for i in range(n):
    # One connection at a time: each waits for its handshake, at most 0.5 s.
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex((host, port))
    _, w, _ = select.select([], [s], [], 0.5)
    if w and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
        held.append(s)
for s in held:
    s.send(b"x")
echoed, waiting = 0, set(held)
end = time.time() + 30
while waiting and time.time() < end:
    r, _, _ = select.select(list(waiting), [], [], 0.5)
    for s in r:
        waiting.discard(s)
        echoed += s.recv(1) == b"x"
print("held %d refused %d echoed %d" % (len(held), n - len(held), echoed))
"""


@case(cases)
def tracking_connection_limit_with_real_connections():
    # [tcpip] MaxConnections=100: the application opens 120 connections to
    # an echo server of the provider and holds them: 100 connect and echo,
    # the other 20 are refused at once ("connections exhausted") and their
    # SYNs never reach the line.
    with Bed(param="COM1 -dfVVV", ini={"tcpip": {"MaxConnections": "100"}}) as bed:
        lab = bed.lab
        server = os.path.join(bed.work, "echo.py")
        holder = os.path.join(bed.work, "hold.py")
        for path, text in ((server, ECHO_SERVER), (holder, HOLDER)):
            with open(path, "w") as f:
                f.write(text)
        lab.start_in(lab.ac_ns, [sys.executable, server, "7777"])
        cap = os.path.join(bed.work, "ac.pcap")
        tshark = lab.capture(lab.ac_ns, lab.ac_if, cap)
        app = bed.dial("ATS75=385S12=0S89=1S92=1D")
        r = bed.app_run([sys.executable, holder, ISP, "7777", "120"], timeout=200)
        expect_eq(r.stdout.strip(), "held 100 refused 20 echoed 100", "the application's connections")
        refused = set(re.findall(r"tcp: 100 connections exhausted: local:(\d+) to 203\.0\.113\.1:7777\n",
                                 bed.z.trace()))
        expect_eq(len(refused), 20, "connections with the log line")
        ports = {r[0] for r in tshark_fields(cap, "tcp.flags.syn == 1 && tcp.flags.ack == 0 && tcp.dstport == 7777",
                                             "tcp.srcport")}
        expect_eq(len(ports), 100, "connections whose SYN reached the line")
        Lab.stop_capture(tshark)
        app.close()


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_ip_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
