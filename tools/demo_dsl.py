#!/usr/bin/env python3
"""make demo, the DSL part: zorvwin dials "ATS92=1D" over the simulated
driver's Ethernet adapter, whose frames the frame bridge carries to Debian's
pppoe-server in a network namespace of the demo's own; the application's
PPP crosses the session, and the hang-up (a DTR drop) ends it with our PADT.
Needs root for the namespaces (otherwise it says so and ends)."""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modem"))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))


def main():
    if os.geteuid() != 0:
        print("DSL: skipped (the namespaces of the access concentrator need root)")
        return 0
    import dsl_e2e_test as e2e
    with e2e.Lab() as lab:
        lab.access_concentrator(program=lab.holding_program(), name="demo-ac")
        peer, ac_mac = lab.ac_peer()
        port = lab.bridge()
        print("DSL: pppoe-server \"demo-ac\" in namespace %s, the frame bridge on 127.0.0.1:%d" % (lab.ac_ns, port))
        z, m = e2e.dsl_session("eth,bridge=%d,name=Demo_Ethernet_Adapter" % port)
        with z:
            m.s.write(b"ATS75=385S12=0S92=1D\r")
            got = m.until(rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
            print("  sent 'ATS92=1D', got %r" % got.strip().split(b"\r\n")[-1])
            log = e2e.ndislog(z)
            for line in log.splitlines():
                if re.match(r"(Connect request|Opening adapter|Sending|Frame|Session_Id|PPPoE session|ConnectIND)",
                            line):
                    print("  NDISLOG.TXT: " + line)
            if b"CONNECT" not in got:
                return 1
            sid = int(re.findall(r"Session_Id=([0-9a-f]{4})", log)[-1], 16)
            m.s.write(e2e.hdlc(b"\xff\x03" + e2e.lcp_conf_req(1, 1500)))
            f = e2e.next_frame(peer, lambda f: f[12:14] == b"\x88\x64")
            n = struct.unpack(">H", f[18:20])[0]
            print("  the AC received session %04x: LCP Configure-Request %s" % (sid, f[20:20 + n].hex()))
            m.s.dtr = False
            padt = e2e.next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0xA7)
            print("  DTR dropped: the AC received our PADT for session %04x" % struct.unpack(">H", padt[16:18])[0])
            got = m.until(rb"NO CARRIER\r\n", 20)
            print("  COM1 got %r" % got.strip().split(b"\r\n")[-1])
            m.s.close()
            return 0 if b"NO CARRIER" in got else 1


if __name__ == "__main__":
    sys.exit(main())
