"""Channel bundling end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange, COM1, COM3 and two auxiliary ports. COM1
dials COM3 with two channels (AT&B2, AT&M1): a free auxiliary port dials the
second channel, the second call joins COM3's call on the other one; blocks go over both channels with
the exchange's confirmations overtaking each other, and the data arrive
intact and in order both ways. A bundling call's online-time limit (S62)
ends it on the port's injected clock with cause 13.

Run by ctest (bundle_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import carry, wait_log  # noqa: E402
from budget_e2e_test import connect, ended, session  # noqa: E402

cases = []


def sender_nccis(ex):
    """Bytes sent on each active NCCI of the exchange."""
    out = []
    for a in ex.cmd("status")["apps"]:
        for p in a["plcis"]:
            for n in p.get("nccis", []):
                out.append(n["bytes_out"])
    return out


@case(cases)
def two_channels_carry_one_stream():
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 4, "msns": ["1001", "1003"]}], shuffle_conf=7)
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": {"param": "COM1 COM3 -A0 -A0 -df"}}) as z:
            z.start()
            z.wait_window()
            m1, m3 = CallModem(z, 1), CallModem(z, 3)
            try:
                for m, msn in ((m1, b"1001"), (m3, b"1003")):
                    check(m.result(b"AT&A0=%s\r" % msn).endswith(b"OK\r\n"), "own number")
                check(m1.result(b"AT&B2&M1\r").endswith(b"OK\r\n"), "two channels, bundling on")
                m1.s.write(b"ATD1003\r")
                check(b"RING" in m3.until(b"RING\r\n"), "COM3 rings")
                got = m3.result(b"ATA\r")
                check(b"CONNECT" in got, "COM3 connects (%r)" % got)
                check(b"CONNECT" in m1.until(b"\r\n", 20) + m1.until(b"\r\n", 20), "COM1 connects")
                check(z.wait_trace("bundle: port 2 joins port 0", timeout=30), "an auxiliary port joins COM1's bundle")
                check(z.wait_trace("bundle: port 3 joins port 1", timeout=30), "the other joins COM3's bundle")
                rnd = random.Random(15)
                for a, b, what in ((m1, m3, "COM1 to COM3"), (m3, m1, "COM3 to COM1")):
                    before = sender_nccis(ex)
                    data = bytes(rnd.getrandbits(8) for _ in range(64 << 10))
                    got = carry(a, b, data, timeout=60)
                    check(got == data, "%s: 64 KB intact and in order (%d bytes came)" % (what, len(got)))
                    after = sender_nccis(ex)
                    moved = [y - x for x, y in zip(before, after) if y > x]
                    check(len(moved) == 2, "%s: both channels carry blocks %s" % (what, moved))
                check(ex.cmd("status")["confs_overtaken"] > 0, "confirmations overtook each other")
                m1.s.dtr = False
                check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1: NO CARRIER")
                check(b"NO CARRIER/CAUSE=3490" in m3.until(b"3490\r\n"), "COM3: NO CARRIER, cleared by the far end")
                for _ in range(4):
                    ex.wait_event(lambda e: e["event"] == "ncci_end")
            except AssertionError:
                if os.environ.get("ZV_BUNDLE_DEBUG"):
                    print(z.trace()[-6000:])
                raise
            finally:
                m1.close()
                m3.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


@case(cases)
def online_time_limit_ends_a_bundling_call_with_cause_13():
    # S62 60: a bundling call (AT&M1) ends once 60 seconds of its ticks have
    # passed on the port's clock, not before.
    with session() as (ex, z, m):
        connect(m, b"&M1S62=60S66=50")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        expect_eq(z.sim_command("clock +55000"), "ok", "55 s pass")
        check(z.wait_trace(": charge 2"), "the port's clock has moved")
        check(b"NO CARRIER" not in m.s.read(4096), "still connected after 55 s")
        z.sim_command("clock +6000")
        got = ended(m)
        check(b"NO CARRIER" in got, "the limit ends the call (%r)" % got[-40:])
        check(z.wait_trace("TiCh"), "the disconnect is the time/charge limit's")
        f = wait_log(z, 1)[0].split(",")
        expect_eq((f[11], f[-1]), ("13", "Time/Charge Limit"), "cause 13 and its text")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("bundle_e2e", cases))
