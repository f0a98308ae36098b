"""IP over a DSL session end to end: the application's PPP client with an IP
stack (testtools/ppp_peer.py client, its TUN in a namespace of its own) dials
"ATS92=1D" on COM1 of the real zorvwin.exe under win98; the PPPoE session
crosses the frame bridge to Debian's pppoe-server, behind which the
provider's PPP end (ppp_peer.py in pppd's place) has the other TUN, with an
HTTP server and iperf3 in the provider's namespace. Real ping, curl, iperf3
and tshark on both sides (testtools/dsl_lab.py).

Run by ctest (dsl_ip_e2e, in a Wine environment of its own; needs root for
the namespaces). Prints one line per case and "N passed, N failed".
"""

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
from dsl_lab import Lab, PPP_PEER  # noqa: E402

ISP, APP, APP_NET = "203.0.113.1", "198.51.100.10", "198.51.100."
cases = []


class Bed:
    """One Lab with the provider's PPP end and zorvwin dialling through it."""

    def __init__(self, param="COM1 -df", peer_options="auth pap\n", ini=None):
        self.lab = Lab(app=True)
        try:
            self.lab.access_concentrator(program=PPP_PEER, local=ISP, remote=APP, peer_options=peer_options)
            port = self.lab.bridge()
            os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,bridge=%d" % port
            settings = {"Zorv": {"param": param}}
            for k, v in (ini or {}).items():
                settings.setdefault(k, {}).update(v)
            self.z = Zorvwin(ini=settings)
            self.z.start()
            self.z.wait_window()
        except BaseException:
            self.lab.close()
            raise
        self.work = tempfile.mkdtemp(prefix="zv-dslip-")

    def dial(self, command="ATS75=385S12=0S92=1D", user="zorv@dsl", password="s3cret", mtu=None, sessions=1):
        """The application dials and brings IP up: the client."""
        app = self.lab.app_client(self.z, 1, command, user=user, password=password, mtu=mtu)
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


def tshark_fields(path, display_filter, *fields):
    """Rows of the fields of the packets in the capture that pass the filter."""
    import subprocess
    cmd = ["tshark", "-n", "-r", path, "-Y", display_filter, "-T", "fields"]
    for f in fields:
        cmd += ["-e", f]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "tshark -Y %r: %s" % (display_filter, r.stderr))
    out = r.stdout
    return [line.split("\t") for line in out.splitlines() if line.strip()]


def iperf(bed, reverse, seconds=3):
    """An iperf3 run from the application to the provider's server: bytes
    the receiver got."""
    cmd = ["iperf3", "-c", ISP, "-t", str(seconds), "-J", "--connect-timeout", "10000"] + (["-R"] if reverse else [])
    r = bed.app_run(cmd, timeout=seconds + 60)
    check(r.returncode == 0, "iperf3%s: %s %s" % (" -R" if reverse else "", r.stdout[-2000:], r.stderr[-500:]))
    return int(json.loads(r.stdout)["end"]["sum_received"]["bytes"])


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
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", n)
            sessions.append(re.findall(r"Session_Id=([0-9a-f]{4})", bed.z.read("NDISLOG.TXT"))[-1])
        Lab.stop_capture(tshark)
        padts = tshark_fields(cap, "pppoe.code == 0xa7", "eth.src", "pppoe.session_id")
        pads = tshark_fields(cap, "pppoe.code == 0x65", "eth.dst", "pppoe.session_id")
        expect_eq(len(pads), 2, "two sessions")
        check(sessions[0] != sessions[1], "a new session: %s" % sessions)
        ours = [r for r in padts if r[0] == pads[0][0]]
        expect_eq([int(r[1], 16) for r in ours], [int(s, 16) for s in sessions], "our PADT for each session")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_ip_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
