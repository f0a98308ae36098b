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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvwin_harness import case, check, run_cases  # noqa: E402
import hashlib  # noqa: E402

from dsl_lab import Lab  # noqa: E402
from dsl_ip_e2e_test import ISP, Bed, capture_running, expect_eq, tshark_fields  # noqa: E402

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
    lab.wait_listening(lab.ac_ns, 5202)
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


# Downloads with the application's advertised windows watched on its TUN
# and on the line. Per row: the PAP user (user "win" has the section with
# RxBandwidth 20000 and WindowByDelay 300000, "wbd0" the same rate with
# WindowByDelay 0, "plain" has none), the provider's sysctls (without
# window scaling the rewrite needs no shift; with a receive buffer of 64 MB
# its shift is above 8), whether the
# application's Van Jacobson offer is acknowledged, and what the line shows:
# "capped" the largest window 5808 (300000 us x 20000 bytes/s, in multiples
# of 2 x MSS 1452), "unchanged" every window as the application sent it.
NO_SCALING = {"net.ipv4.tcp_window_scaling": "0"}
WINDOW_ROWS = [
    ("the section: capped", "win", NO_SCALING, False, "capped"),
    ("no section", "plain", NO_SCALING, False, "unchanged"),
    ("WindowByDelay 0", "wbd0", NO_SCALING, False, "unchanged"),
    ("the section, the provider's window shift above 8", "win",
     {"net.ipv4.tcp_window_scaling": "1", "net.ipv4.tcp_rmem": "4096 131072 67108864"}, False, "unchanged"),
    ("the section, Van Jacobson compression acknowledged", "win", NO_SCALING, True, "unchanged"),
]


@case(cases)
def advertised_windows_follow_window_by_delay():
    # The rows above, one dial each: the curl download intact, every
    # checksum on the line good, rewritten or not.
    def section(lab):
        mac = lab.run_in(lab.ac_ns, ["cat", "/sys/class/net/%s/address" % lab.ac_if], check=True).stdout
        return {"cts-pppoe-%s-%s-zvac" % (user, mac.strip().replace(":", "")): {
            "Version": "2", "RxBandwidth": "20000", "WindowByDelay": wbd, "PingDelay": "20000"}
            for user, wbd in (("win", "300000"), ("wbd0", "0"))}

    with Bed(param="COM1 -dfVV", ini=section, peer_options="auth pap\nvj\n") as bed:
        lab = bed.lab
        blob = os.urandom(300 * 1024)
        with open(os.path.join(bed.work, "blob"), "wb") as f:
            f.write(blob)
        lab.start_in(lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", bed.work, "8080"])
        failures = []
        for n, (what, user, sysctls, vj, want) in enumerate(WINDOW_ROWS, 1):
            for k, v in sysctls.items():
                lab.ns(lab.ac_ns, "sysctl", "-qw", "%s=%s" % (k, v))
            cap = os.path.join(bed.work, "ac%d.pcap" % n)
            tshark = lab.capture(lab.ac_ns, lab.ac_if, cap)
            app = bed.dial(user=user, sessions=n, vj=vj)
            check(bool(app.wait("ipcp vj", 0)) == vj, "%s: the application's VJ offer acknowledged: %s" % (
                what, app.lines))
            tun_cap = os.path.join(bed.work, "app%d.pcap" % n)
            tun_tshark = lab.capture(lab.app_ns, "zvapp0", tun_cap)
            capture_running(bed, tun_cap)
            out = os.path.join(bed.work, "got%d" % n)
            r = bed.app_run(["curl", "-s", "-S", "--max-time", "60", "-o", out, "http://%s:8080/blob" % ISP])
            check(r.returncode == 0, "%s: curl: %s" % (what, r.stderr))
            with open(out, "rb") as f:
                expect_eq(hashlib.sha256(f.read()).digest(), hashlib.sha256(blob).digest(), "%s: the download" % what)
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", n)
            Lab.stop_capture(tun_tshark)
            Lab.stop_capture(tshark)
            segments = "ip.src == %s && tcp.flags.syn == 0 && tcp.dstport == 8080" % app.ip
            rows = tshark_fields(cap, segments, "ip.id", "tcp.window_size_value", "tcp.checksum.status",
                                 "ip.checksum.status", "_ws.expert.message", checksums=True)
            check(rows, "%s: the application's segments on the line" % what)
            # 0xFFFF and 0x0000 are the same sum in ones' complement and every
            # receiver takes both (RFC 1624): tshark's note on it is no fault.
            bad = [r for r in rows if (r[2] != "1" or r[3] != "1") and "(see RFC 1624)" not in r[-1]]
            if bad:
                failures.append("%s: checksums on the line: %s" % (what, bad[:5]))
            # What the program passed to the application is intact too.
            # (The program's rewrites toward the application update the sum
            # as RFC 1624 does too: the same note is no fault there.)
            rows_in = tshark_fields(tun_cap, "ip.src == %s && tcp.srcport == 8080" % ISP, "tcp.checksum.status",
                                    "ip.checksum.status", "ip.id", "tcp.checksum", "_ws.expert.message",
                                    checksums=True)
            bad = [r for r in rows_in if (r[0] != "1" or r[1] != "1") and "(see RFC 1624)" not in r[-1]]
            if not rows_in or bad:
                failures.append("%s: checksums at the application: %s" % (what, bad[:5]))
            sent = {r[0]: (int(r[1]), int(r[2])) for r in tshark_fields(tun_cap, segments, "ip.id",
                                                                         "tcp.window_size_value", "tcp.window_size")}
            line = {r[0]: int(r[1]) for r in rows}
            both = sorted(set(sent) & set(line))
            changed = [(i, sent[i][0], line[i]) for i in both if sent[i][0] != line[i]]
            largest_sent = max(v[1] for v in sent.values())
            shifts = tshark_fields(cap, "ip.src == %s && tcp.srcport == 8080 && tcp.flags.syn == 1" % ISP,
                                   "tcp.options.wscale.shift")
            print("  %s: largest window sent %d, largest window field on the line %d; %d of %d segments changed; "
                  "provider's shift %s" % (
                what, largest_sent, max(line.values()), len(changed), len(both), shifts[-1] if shifts else "-"))
            if len(both) < 10:
                failures.append("%s: %d segments seen on both sides" % (what, len(both)))
            if "net.ipv4.tcp_rmem" in sysctls and not (shifts and shifts[-1][0] and int(shifts[-1][0]) > 8):
                failures.append("%s: the provider's window shift %s" % (what, shifts))
            if want == "capped" and max(line.values()) != 5808:
                failures.append("%s: the largest window on the line %d" % (what, max(line.values())))
            if want == "unchanged" and (changed or largest_sent <= 5808):
                failures.append("%s: windows changed %s, the largest sent %d" % (what, changed[:5], largest_sent))
        check(not failures, "\n".join(failures))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_shaping_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
