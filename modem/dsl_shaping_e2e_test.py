"""Traffic shaping over a DSL session end to end: the bed of dsl_ip_e2e
(the application's PPP client with a TUN on COM1 of the real zorvwin.exe,
the PPPoE session through the frame bridge to pppoe-server and the
provider's PPP end with a TUN), with the kernel's token bucket filter on
the client-side veth as the line's upstream bottleneck. An iperf3 upload
fills it; ping from the application measures the delay the queue adds,
with the connection's shaping section off and on.

Run by ctest (dsl_shaping_e2e, in a Wine environment of its own; needs root
for the namespaces). Prints one line per case and "N passed, N failed".
"""

import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvwin_harness import case, check, run_cases  # noqa: E402
import hashlib  # noqa: E402

from dsl_lab import Lab  # noqa: E402
from dsl_ip_e2e_test import ISP, Bed, expect_eq, tshark_fields  # noqa: E402

cases = []
# The bottleneck: 128 kbit/s of Ethernet frames, a queue of 24 KB.
LINE_RATE = 16000  # bytes/s
QUEUE = 24000


def ping_rtts(bed, count, interval="0.2"):
    r = bed.app_run(["ping", "-n", "-c", str(count), "-i", interval, "-W", "10", ISP], timeout=count * 2 + 60)
    return [float(x) for x in re.findall(r"time=([0-9.]+) ms", r.stdout)]


def loaded_run(bed, seconds=24):
    """An iperf3 upload of `seconds` with ping during its second half: (the
    median RTT while loaded in ms, bytes the far side received)."""
    # A server of its own for each run: one that still winds up the last
    # test would answer "busy".
    lab = bed.lab
    server = lab.start_in(lab.ac_ns, ["iperf3", "-s", "-1", "-B", "0.0.0.0", "-p", "5202"])
    end = time.time() + 20
    while time.time() < end and ":5202 " not in lab.run_in(lab.ac_ns, ["ss", "-ltnH"]).stdout:
        pass
    up = subprocess.Popen(["ip", "netns", "exec", bed.lab.app_ns, "iperf3", "-p", "5202", "-c", ISP, "-t", str(seconds), "-J",
                           "--connect-timeout", "10000"], stdout=subprocess.PIPE, text=True)
    try:
        # The first half fills the queue; the second half is measured.
        rtts = ping_rtts(bed, int(seconds / 0.5) - 2, "0.5")
        rtts = rtts[len(rtts) // 2:]
        out, _ = up.communicate(timeout=seconds + 60)
    finally:
        if up.poll() is None:
            up.kill()
            up.wait()
    import json
    result = json.loads(out) if out else {}
    check("sum_received" in result.get("end", {}), "iperf3: %s" % result.get("error", out[-500:] if out else ""))
    server.wait(30)
    received = int(result["end"]["sum_received"]["bytes"])
    return (statistics.median(rtts) if rtts else float("inf")), received


@case(cases)
def upload_keeps_ping_fast_with_shaping_on():
    # Off: the bottleneck's queue fills and every ping waits behind it.
    # On (TxBandwidthLow/High just under the bottleneck): the program holds
    # the upload back, the queue stays short, and the upload still gets most
    # of the line.
    low, high = LINE_RATE * 80 // 100, LINE_RATE * 90 // 100

    def section(lab):
        # The section of the PAP user "shaper" at this AC (its address, its
        # AC-Name "AC [1] x" without blanks, brackets as dashes); the user
        # "plain" has none.
        mac = lab.run_in(lab.ac_ns, ["cat", "/sys/class/net/%s/address" % lab.ac_if], check=True).stdout
        return {"cts-pppoe-shaper-%s-AC-1-x" % mac.strip().replace(":", ""): {
            "Version": "2", "CtsTxEnabled": "1", "TxBandwidthLow": str(low), "TxBandwidthHigh": str(high),
            "PingDelay": "20000"}}

    with Bed(param="COM1 -dfVV", ini=section, ac_name="AC [1] x") as bed:
        lab = bed.lab
        lab.ns(lab.cl_ns, "tc", "qdisc", "add", "dev", lab.cl_if, "root", "tbf", "rate", "%dbit" % (LINE_RATE * 8),
               "burst", "1600", "limit", str(QUEUE))
        figures = {}
        for mode, user in (("off", "plain"), ("on", "shaper")):
            app = bed.dial(user=user, sessions=len(figures) + 1)
            idle = statistics.median(ping_rtts(bed, 10))
            loaded, got = loaded_run(bed)
            figures[mode] = (idle, loaded, got)
            print("  shaping %s: idle %.1f ms, loaded %.1f ms, upload %d bytes" % (mode, idle, loaded, got))
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", len(figures))
        trace = bed.z.trace()
        check(re.search(r"CTS settings cts-pppoe-shaper-[0-9a-f]{12}-AC-1-x loaded: MTU=1492, TX=%d-%d" % (low, high),
                        trace), "the section was loaded: %s" % "\n".join(l for l in trace.splitlines() if "CTS" in l))
        off, on = figures["off"], figures["on"]
        excess_off, excess_on = off[1] - off[0], on[1] - on[0]
        check(excess_off >= 500, "off: the queue adds its delay: %.0f ms" % excess_off)
        check(excess_on <= 0.25 * excess_off and excess_on <= 300,
              "on: the queue stays short: %.0f ms against %.0f ms off" % (excess_on, excess_off))
        check(on[2] >= 0.7 * off[2], "on: the upload keeps most of the line: %d against %d" % (on[2], off[2]))


@case(cases)
def advertised_windows_follow_window_by_delay():
    # The section of user "win": RxBandwidth 20000 and WindowByDelay 300000
    # with MSS 1452 cap the windows the application advertises at 5808
    # bytes on the line, each rewritten segment's checksums good, the
    # download intact. User "plain" (no section, WindowByDelay 0 by its
    # absence of a rate) sees its windows unchanged. The provider's Linux
    # offers no window scaling (as the rewrite needs a shift of 8 at most).
    def section(lab):
        mac = lab.run_in(lab.ac_ns, ["cat", "/sys/class/net/%s/address" % lab.ac_if], check=True).stdout
        return {"cts-pppoe-win-%s-zvac" % mac.strip().replace(":", ""): {
            "Version": "2", "RxBandwidth": "20000", "WindowByDelay": "300000", "PingDelay": "20000"}}

    with Bed(param="COM1 -dfVV", ini=section) as bed:
        lab = bed.lab
        lab.ns(lab.ac_ns, "sysctl", "-qw", "net.ipv4.tcp_window_scaling=0")
        blob = os.urandom(300 * 1024)
        with open(os.path.join(bed.work, "blob"), "wb") as f:
            f.write(blob)
        lab.start_in(lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, "8080"])
        cap = os.path.join(bed.work, "ac.pcap")
        tshark = lab.capture(lab.ac_ns, lab.ac_if, cap)
        windows = {}
        for n, user in enumerate(("win", "plain"), 1):
            app = bed.dial(user=user, sessions=n)
            out = os.path.join(bed.work, "got-" + user)
            r = bed.app_run(["curl", "-s", "-S", "--max-time", "60", "-o", out, "http://%s:8080/blob" % ISP])
            check(r.returncode == 0, "%s: curl: %s" % (user, r.stderr))
            with open(out, "rb") as f:
                expect_eq(hashlib.sha256(f.read()).digest(), hashlib.sha256(blob).digest(), "%s: the download" % user)
            rows = tshark_fields(cap, "ip.src == %s && tcp.srcport != 8080 && tcp.flags.syn == 0 && "
                                 "tcp.dstport == 8080" % app.ip, "tcp.window_size_value", "tcp.checksum.status",
                                 "ip.checksum.status", checksums=True)
            check(rows, "%s: the application's segments on the line" % user)
            bad = [r for r in rows if r[1] != "1" or r[2] != "1"]
            check(not bad, "%s: checksums on the line: %s" % (user, bad[:5]))
            windows[user] = max(int(r[0]) for r in rows)
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", n)
        Lab.stop_capture(tshark)
        print("  largest advertised window on the line: with the section %d, without %d" % (
            windows["win"], windows["plain"]))
        expect_eq(windows["win"], 5808, "the largest window with WindowByDelay")
        check(windows["plain"] > 5808, "without the section the windows stay: %d" % windows["plain"])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_shaping_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
