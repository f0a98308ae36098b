#!/usr/bin/env python3
"""make demo, the PPP part: Debian's pppd in a user-mode Linux dials an ISDN
number through zorvwin on COM1; the simulated exchange's far end hands each
frame to Debian's slirp, a PPP server with an IP stack in a namespace of its
own. pppd logs in, pings the server and fetches a file over TCP. Prints the
negotiated addresses, the ping times and the file's SHA-256 beside the
source's. Needs root for the namespace (otherwise it says so and ends)."""
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modem"))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))

SIZE = 256 << 10


def main():
    if os.geteuid() != 0:
        print("PPP: skipped (slirp's namespace needs root)")
        return 0
    import slirp_peer
    import tcp_transfer
    import uml_pppd
    for why in (uml_pppd.available(), slirp_peer.available()):
        if why:
            print("PPP: skipped (%s)" % why)
            return 0
    import ppp_dialup_e2e_test as e2e
    job = ("ping -c 4 -i 0.3 -W 5 10.0.2.2 >/mnt/ping.out 2>&1; python3 %s get 10.0.2.2 %d %d /mnt/get.out" %
           (e2e.TT, tcp_transfer.SOURCE_PORT, SIZE))
    with e2e.dialup(job=job, size=SIZE) as d:
        up = d.guest.wait_file("ppp0", 90)
        print("  pppd dialled %s: %s" % (e2e.FAR, "ppp0 up" if up else "no link"))
        if not up:
            print(e2e.pppd_log(d)[-1500:])
            return 1
        rc = d.guest.wait_file("job.rc", 120)
        log = e2e.pppd_log(d)
        shown = []
        for line in log.splitlines():
            if re.match(r"(PAP authentication|local  IP address|remote IP address|Protocol-Reject)", line) and \
                    line not in shown:
                shown.append(line)
                print("  pppd: " + line)
        trace = d.z.read("CTRACE_OLD.TXT") + d.z.trace()
        for text in ("We just logged in.", "best MSS is"):
            line = next((x for x in trace.splitlines() if text in x), None)
            if line:
                print("  CTRACE.TXT: " + line.split(" ", 1)[1])
        times = re.findall(r"time=([0-9.]+ ms)", d.guest.read("ping.out"))
        print("  ping 10.0.2.2: %s" % (", ".join(times) or "no answer"))
        got = d.guest.read("get.out").split()
        want = hashlib.sha256(tcp_transfer.pattern(SIZE)).hexdigest()
        print("  file over TCP from 10.0.2.2:%d: %s bytes" % (tcp_transfer.SOURCE_PORT, got[1] if got else "no"))
        print("    SHA-256 received %s" % (got[0] if got else "-"))
        print("    SHA-256 source   %s" % want)
        ok = (rc or "").strip() == "0" and len(times) == 4 and got and got[0] == want
        d.guest.wait_file("done", 60)
        d.z.wait_trace("disco: main port", timeout=20)
        line = next((x for x in d.z.trace().splitlines() if "disco: main port" in x), "")
        if line:
            print("  CTRACE.TXT: " + line.split(" ", 1)[1])
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
