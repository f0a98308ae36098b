"""The monitor window of a DSL port end to end: the bed of dsl_ip_e2e (the
application's PPP client with a TUN on COM1 of the real zorvwin.exe, the
PPPoE session through the frame bridge to pppoe-server), a skin bound to
every port value, the values pushed into the window's elements written by
the test layer into a dump directory (ZORV_UI_DUMP). The connection has a
shaping section and the packet filter refuses the probes of the provider's
side.

Run by ctest (monitor_dsl_e2e, in a Wine environment of its own; needs root
for the namespaces). Prints one line per case and "N passed, N failed".
"""

import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "modem"))
from zorvwin_harness import case, check, expect_eq, run_cases  # noqa: E402
from dsl_ip_e2e_test import ISP, Bed, nping  # noqa: E402
from monitor_window_e2e_test import build, lines_of, property_names, test_skin, winpath  # noqa: E402

cases = []
TX_LOW, TX_HIGH = 12000, 14000  # bytes/s: below what the upload offers
PROBES = 3


def values(dump, until, timeout=60.0):
    """{name: value} last pushed into COM1's window, once until holds."""
    import time
    end = time.time() + timeout
    while True:
        got = dict(line.partition(" ")[::2] for line in lines_of(os.path.join(dump, "monitor0.txt")))
        if got and until(got) or time.time() > end:
            return got
        time.sleep(0.05)


@case(cases)
def every_port_value_of_a_shaped_dsl_call_with_filter_hits():
    """Medium DSL, the refused probes counted as attacks, the transmit
    queue's delay while an upload runs above the section's bandwidth, the
    protocol and the number of the call."""
    names = property_names()
    port_ids = list(range(0, 39)) + [48]

    def section(lab):
        mac = lab.run_in(lab.ac_ns, ["cat", "/sys/class/net/%s/address" % lab.ac_if], check=True).stdout
        return {"cts-pppoe-shaper-%s-zvac" % mac.strip().replace(":", ""): {
            "Version": "2", "CtsTxEnabled": "1", "TxBandwidthLow": str(TX_LOW), "TxBandwidthHigh": str(TX_HIGH),
            "PingDelay": "20000"},
            "COM1": {"skinfile": "all.ini", "autohide": "0"}, "Zorv": {"hideasked": "1"}}

    dump = tempfile.mkdtemp(prefix="zvmon-", dir=build.binary_dir)
    os.environ["ZORV_UI_DUMP"] = winpath(dump)
    try:
        with Bed(param="COM1 -dfVVV", ini=section,
                 files={"all.ini": test_skin("comport", [names[i] for i in port_ids])}) as bed:
            del os.environ["ZORV_UI_DUMP"]
            lab = bed.lab
            expect_eq(bed.z.run("-sn"), 0, "show request")
            app = bed.dial("ATS75=385S12=0S89=1S92=1D", user="shaper")
            v = values(dump, lambda v: v.get("state") not in (None, "0") and v.get("medium") == "1")
            expect_eq([names[i] for i in port_ids if names[i] not in v], [], "every value pushed")
            expect_eq(v.get("medium"), "1", "DSL (%r)" % v)
            # Echo requests from the provider's side: refused and counted.
            nping(bed, lab.ac_ns, ["--icmp", "--icmp-type", "8", app.ip], count=PROBES)
            v = values(dump, lambda v: int(v.get("attacks", "0")) >= PROBES)
            refused = len(re.findall(r"firewall: refused", bed.z.trace()))
            check(PROBES <= int(v.get("attacks", "0")) <= refused,
                  "the refused probes counted: %s of %d refusals logged" % (v.get("attacks"), refused))
            # An upload above the section's bandwidth: the program's queue
            # holds it back, and the window shows the queue's delay.
            lab.start_in(lab.ac_ns, ["iperf3", "-s", "-1", "-B", "0.0.0.0", "-p", "5203"])
            lab.wait_listening(lab.ac_ns, 5203)
            import subprocess
            up = subprocess.Popen(["ip", "netns", "exec", lab.app_ns, "iperf3", "-p", "5203", "-c", ISP, "-t", "20",
                                   "--connect-timeout", "10000"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                v = values(dump, lambda v: int(v.get("tx_shape", "0")) > 0)
            finally:
                up.kill()
                up.wait()
            check(int(v.get("tx_shape", "0")) > 0, "the transmit queue's delay while shaped (%r)" % v)
            check(v.get("rx_shape", "").isdigit(), "the line delay (%r)" % v)
            check(v.get("prot"), "the protocol text (%r)" % v)
            expect_eq(v.get("port_name"), "COM1", "the port")
            expect_eq(v.get("is_cd"), "1", "carrier")
            app.command("hangup")
            app.close()
            lab.wait_isp(r"^down ", 1)
            v = values(dump, lambda v: v.get("state") == "0")
            expect_eq(v.get("state"), "0", "idle after the call")
    finally:
        os.environ.pop("ZORV_UI_DUMP", None)
        import shutil
        shutil.rmtree(dump, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_cases(cases))
