"""What the exchange tells the program unasked, end to end: refused listen
requests and the program's way down to fewer masks, and information
elements during a call, through the real zorvwin.exe and our CAPI2032.DLL.

Run by ctest (capi_events_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, CallModem, call_session, run_with_capi_dll  # noqa: E402

cases = []


def listen_masks(ex):
    """(info mask, CIP mask) of every LISTEN_REQ put so far."""
    out = []
    for d, name, _, _, hexed in ex.messages():
        if d == "put" and name == "LISTEN_REQ":
            info, cip = struct.unpack_from("<II", bytes.fromhex(hexed), 12)
            out.append((info, cip))
    return out


@case(cases)
def refused_listen_steps_down_then_error():
    with call_session("answer") as (ex, z, m):
        expect_eq(listen_masks(ex), [(0x5FF, 1)], "the listen request of the registration")
        # S110 renews the listen request; the exchange refuses it and the
        # four requests that follow.
        ex.cmd("set", listen_errors=[0x2007] * 5)
        got = m.result(b"ATS110=1\r")
        if not got.endswith(b"LISTEN\r\n"):
            got += m.until(b"LISTEN\r\n", timeout=20.0)
        check(got.startswith(b"ATS110=1\r\r\nOK\r\n"), "S110 written (%r)" % got)
        check(got.endswith(b"\r\nERROR/LISTEN\r\n"), "the last refusal: ERROR with its detail (%r)" % got)
        # S109 1535, S110 1, S107 388 in every port: the full mask, the info
        # mask without bit 10, the CIP mask of S107 instead of the any-service
        # mask, then the info mask cut to 0xFF and 0x7F.
        expect_eq(listen_masks(ex)[1:], [(0x105FF, 1), (0x101FF, 1), (0x101FF, 388), (0xFF, 388), (0x7F, 388)],
                  "the listen requests step by step")
        check(b"OK" in m.result(b"AT\r"), "the port takes commands")


@case(cases)
def information_elements_during_a_call():
    # (info number, element, trace line)
    table = ((0x29, "030c0e0a1e", ": time 14.12.03-10:30\n"),
             (0x29, "030c0e0a1e2d", ": time 14.12.03-10:30:45\n"),
             (0x18, "89", "Channel identification: Basic rate, channel type: B, B1 channel"),
             (0x70, "8135353531", "Called Party Number: 5551\n"),
             (0x8001, "", "INFO: msg network\n"))
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        for number, element, line in table:
            r = ex.cmd("info", number=number, element=element, force=True)
            check(r.get("sent"), "INFO %x sent" % number)
            check(z.wait_trace(line), "INFO %x: %r" % (number, line))
        data = b"after the elements"
        m.s.write(data)
        check(m.until(data).endswith(data), "the call carries data")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("capi_events_e2e", cases))
