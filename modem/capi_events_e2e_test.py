"""What the exchange tells the program unasked, end to end: refused listen
requests and the program's way down to fewer masks, and information
elements during a call, through the real zorvwin.exe and our CAPI2032.DLL.

Run by ctest (capi_events_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import shutil
import struct
import sys
import tempfile
import time
from unittest import mock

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
def information_elements_and_a_reset_during_a_call():
    # (info number, element, trace line)
    table = ((0x29, "030c0e0a1e", ": time 14.12.03-10:30\n"),
             (0x29, "030c0e0a1e2d", ": time 14.12.03-10:30:45\n"),
             (0x18, "89", "Channel identification: Basic rate, channel type: B, B1 channel"),
             (0x70, "8135353531", "Called Party Number: 5551\n"),
             (0x74, "0080353535", "Redirecting Number: 555\n"),
             (0x74, "010203", "Redirecting Number: \n"),
             (0x14, "04", ": call state\n"),
             (0x4000, "05000000", ": charge 5\n"),
             (0x8001, "", "INFO: msg network\n"))
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        for number, element, line in table:
            r = ex.cmd("info", number=number, element=element, force=True)
            check(r.get("sent"), "INFO %x sent" % number)
            check(z.wait_trace(line), "INFO %x: %r" % (number, line))
        # A reset of the B3 connection is answered; the call goes on.
        ex.cmd("reset_b3")
        ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "RESET_B3_RESP")
        data = b"after the elements"
        m.s.write(data)
        check(m.until(data).endswith(data), "the call carries data")


def page(m, cmd):
    """An information page up to its OK."""
    m.s.write(cmd)
    return m.until(b"\r\nOK\r\n")


@case(cases)
def facility_indications_during_a_call():
    # (what, parameter of selector 3, the call is cleared): message waiting
    # (function 0x8014: service, count, status, reference, mode, the
    # numbers and a text), short and lying ones, a suspend the network
    # refused (function 4 with its reason) and one it did not.
    mwi = "1480" + "1a" + "0100" + "02000000" + "0000" + "0700" + "0000" + "0501803535" + "00" + "0548656c6c6f" + "00"
    table = (("message waiting", mwi, False), ("message waiting, short", "148003010000", False),
             ("message waiting, lying lengths", "1480ff0100", False), ("empty", "", False),
             ("suspend, reason 0", "0400020000", False), ("suspend refused", "0400020336", True))
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        for what, param, cleared in table:
            ex.events.clear()
            ex.cmd("facility", selector=3, param=param)
            ex.wait_event(lambda e: e["event"] == "facility_resp")
            if not cleared:
                data = b"after %s" % what.encode()
                m.s.write(data)
                check(m.until(data).endswith(data), "%s: the call goes on" % what)
                continue
            got = m.until(b"NO CARRIER\r\n")
            check(got.endswith(b"NO CARRIER\r\n"), "%s: NO CARRIER (%r)" % (what, got))
            check(z.wait_trace("SuFa") and z.wait_trace("> DISCONNECT_B3_REQ"), "%s: cleared from B3 on" % what)
            check(b"B3-Cause:    3603" in page(m, b"ATI2\r"), "%s: the reason is the B3 cause" % what)


@case(cases)
def supplementary_services_at_connect():
    # (S88, exchange events, trace line): 1 suspends the call; 2 holds it,
    # calls again (the first call to &S5), clears the held call and, as it
    # is gone, hangs up; 5 holds it, calls again and transfers the new call
    # to the held one.
    table = ((1, ["suspended"], "> FACILITY_REQ"), (2, ["held", "cleared"], "HgUp"),
             (5, ["held", "transferred"], "> FACILITY_REQ"))
    for s88, events, line in table:
        with call_session("answer") as (ex, z, m):
            check(m.result(b"AT&S5=\"%s\"S88=%d\r" % (FAR.encode(), s88)).endswith(b"OK\r\n"), "S88 %d set" % s88)
            got = m.result(b"ATD%s\r" % FAR.encode())
            check(b"\r\nCONNECT" in got, "S88 %d: CONNECT" % s88)
            for name in events:
                try:
                    ex.wait_event(lambda e: e["event"] == name)
                except Exception:
                    sys.stderr.write("S88 %d: no %s; events %s\n%s\n" % (
                        s88, name, [e["event"] + " " + e.get("name", "") for e in ex.events], z.trace()[-6000:]))
                    raise
            if not got.endswith(b"NO CARRIER\r\n"):
                got += m.until(b"NO CARRIER\r\n", timeout=30.0)
            check(got.endswith(b"NO CARRIER\r\n"), "S88 %d: NO CARRIER in the end (%r)" % (s88, got))
            check(z.wait_trace(line), "S88 %d: %r" % (s88, line))
            reqs = [n for d, n, *_ in ex.messages() if d == "put" and n == "CONNECT_REQ"]
            expect_eq(len(reqs), 1 if s88 == 1 else 2, "S88 %d: calls placed" % s88)



def timediff(m):
    """The clock difference that ATI5 shows."""
    info = m.result(b"ATI5\r")
    found = re.search(rb"timediff now: (-?\d+)\r\n", info)
    check(found is not None, "ATI5 shows the difference (%r)" % info)
    return int(found.group(1)) if found else None


@case(cases)
def network_time_goes_to_the_pc_clock_with_at_and_t():
    # The PC clock is the test layer's simulated one: every set is appended to
    # a file, the machine's clock is never touched. Without -JT the network's
    # time only sets the difference; AT&T applies it.
    work = tempfile.mkdtemp(prefix="zvclock-")
    clock_log = os.path.join(work, "clock.log")

    def sets():
        try:
            with open(clock_log) as f:
                return [line.split() for line in f if line.strip()]
        except OSError:
            return []

    try:
        with mock.patch.dict(os.environ, {"ZORV_SIMCLOCK": "0,Z:" + clock_log.replace("/", "\\"), "TZ": "UTC"}), \
                call_session("answer") as (ex, z, m):
            expect_eq(timediff(m), 0, "no difference before the network tells one")
            # The network is 30 minutes ahead (within the -M limit of 90).
            t = time.gmtime(time.time() + 1800)
            element = bytes([t.tm_year % 100, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec]).hex()
            ex.cmd("info", number=0x29, element=element, controller=True, force=True)
            check(z.wait_trace(": time "), "the date/time element is logged")
            diff = timediff(m)
            check(diff is not None and abs(diff - 1800) <= 600, "the difference is about 1800 s (%r)" % diff)
            expect_eq(sets(), [], "without -JT the clock is not set")
            got = m.result(b"AT&T\r")
            check(got.endswith(b"\r\nOK\r\n"), "AT&T: OK (%r)" % got)
            expect_eq(len(sets()), 1, "AT&T sets the clock once (%r)" % sets())
            check(z.wait_trace("TRANX: clock was "), "the correction is logged")
            expect_eq(timediff(m), 0, "the difference is applied")
            check(m.result(b"AT&T\r").endswith(b"\r\nOK\r\n"), "AT&T again: OK")
            expect_eq(len(sets()), 1, "nothing more to apply")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("capi_events_e2e", cases))
