#!/usr/bin/env python3
"""make demo, the DSL part: Debian's pppd in a user-mode Linux dials
"ATS92=1D" through zorvwin on COM1; zorvwin finds the access concentrator
(Debian's pppoe-server, in a network namespace of the demo's own) over the
simulated driver's Ethernet adapter, whose frames the frame bridge carries,
and opens a PPPoE session; behind the AC, slirp is pppd's PPP server. pppd
fetches a file over the session from an HTTP server on the AC namespace's
loopback and ends the link, and the session ends with our PADT. Prints the
discovery, the addresses, both SHA-256 and the PADT. Needs root for the
namespaces (otherwise it says so and ends)."""
import hashlib
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modem"))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))

SIZE = 64 << 10


def main():
    if os.geteuid() != 0:
        print("DSL: skipped (the namespaces of the access concentrator need root)")
        return 0
    import slirp_peer
    import uml_pppd
    for why in (uml_pppd.available(), slirp_peer.available()):
        if why:
            print("DSL: skipped (%s)" % why)
            return 0
    import dsl_e2e_test
    import dsl_ip_e2e_test as e2e
    job = "curl -s -S --max-time 120 -o /mnt/got http://10.0.2.2:8080/blob"
    with e2e.pppd_over_slirp(job, size=SIZE) as d:
        print("DSL: pppoe-server in namespace %s, slirp behind it, the frame bridge to the simulated adapter" %
              d.lab.ac_ns)
        peer, _ = d.lab.ac_peer()
        up = d.guest.wait_file("ppp0", 180)
        log = d.z.read("NDISLOG.TXT")
        for line in log.splitlines():
            if re.match(r"(Connect request|Sending|Frame|Session_Id|PPPoE session|ConnectIND)", line):
                print("  NDISLOG.TXT: " + line)
        if not up:
            print("  pppd: no link\n" + d.guest.read("pppd.log")[-1500:])
            return 1
        rc = d.guest.wait_file("job.rc", 180)
        pppd = d.guest.read("pppd.log")
        shown = []
        for line in pppd.splitlines():
            if re.match(r"(CONNECT|PAP authentication|local  IP address|remote IP address)", line.strip()) and \
                    line not in shown:
                shown.append(line)
                print("  pppd: " + line.strip())
        try:
            with open(os.path.join(d.guest.run, "got"), "rb") as f:
                got = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            got = "-"
        want = hashlib.sha256(d.blob).hexdigest()
        print("  curl http://10.0.2.2:8080/blob (%d bytes) over the session:" % SIZE)
        print("    SHA-256 received %s" % got)
        print("    SHA-256 source   %s" % want)
        try:
            padt = dsl_e2e_test.next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0xA7, 60)
            padt = "the AC received our PADT for session %04x" % struct.unpack(">H", padt[16:18])[0]
        except AssertionError:
            padt = None
        print("  pppd ended the link: %s" % (padt or "no PADT"))
        return 0 if (rc or "").strip() == "0" and got == want and padt else 1


if __name__ == "__main__":
    sys.exit(main())
