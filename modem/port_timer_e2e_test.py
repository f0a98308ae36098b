"""The port timer's part in an outgoing ISDN call, end to end: with the
switch -JP the B3 connection is asked for by the timer, once, about 27 ticks
after CONNECT_ACTIVE_IND, and the call connects. Through the real
zorvwin.exe and our CAPI2032.DLL against the simulated exchange.

Run by ctest (port_timer_e2e, in a Wine environment of its own;
ZV_CAPI_DLL names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402
from call_data_e2e_test import echo_through  # noqa: E402

cases = []


@case(cases)
def jp_connects_b3_from_the_port_timer():
    with call_session("answer", ini={"Zorv": {"param": "COM1 COM2 -df -JP"}}) as (ex, z, m):
        got = m.result(b"ATD%s\r" % FAR.encode())
        check(b"\r\nCONNECT" in got, "-JP: ATD gives CONNECT (%r)" % got)
        data = bytes(range(256)) * 4
        expect_eq(echo_through(m, data, 30), data, "data flows")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")
        ex.wait_event(lambda e: e["event"] == "cleared")
        names = [n for d, n, *_ in ex.messages() if d == "put" or n.endswith("_IND")]
        active = names.index("CONNECT_ACTIVE_IND")
        expect_eq(names.count("CONNECT_B3_REQ"), 1, "one CONNECT_B3_REQ")
        check(names.index("CONNECT_B3_REQ") > active, "CONNECT_B3_REQ after CONNECT_ACTIVE_IND: %s" % names)
        check(z.wait_trace("> CONNECT_B3_REQ"), "the trace shows it")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("port_timer_e2e", cases))
