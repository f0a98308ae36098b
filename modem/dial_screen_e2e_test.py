"""Dial screening end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange, the telephony location in Germany (country
code 49, from the TAPI stand-in). Blocked numbers end at once with NO
CARRIER and never reach the exchange; a number on the warning list waits for
the user's answer to the question box (the window test tool presses Yes or
No).

Run by ctest (dial_screen_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, build, run_with_capi_dll  # noqa: E402

FAR = "5550100"
WARNED = "0137555"
cases = []


TAPI_DIR = "C:\\zvtapi"


def set_country_49():
    """The current telephony location is in country 49: the TAPI stand-in's
    (sim/tapi32) for zorvwin, as Windows 98, which asks for it in the narrow
    form (Wine's own tapiGetLocationInfoA succeeds and fills nothing)."""
    store = os.path.join(build.prefix(), "drive_c", "zvtapi")
    os.makedirs(store, exist_ok=True)
    with open(os.path.join(store, "tapi.ini"), "w") as f:
        f.write("[Location]\r\nCountry=49\r\nArea=228\r\n")
    os.environ["ZV_TAPI_DIR"] = TAPI_DIR
    check(build.install_stand_in("tapi32", "zorvwin-win98.exe"), "TAPI stand-in installed")


def tapi_violations():
    path = os.path.join(build.prefix(), "drive_c", "zvtapi", "violations.txt")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as f:
        return f.read()


@contextlib.contextmanager
def session(block, warn="", prefix="", double_check=None):
    zorv = {"param": "COM1 COM2 -df", "dialblock": block, "dialwarn": warn}
    if prefix:
        zorv["dialprefix"] = prefix
    if double_check is not None:
        zorv["doublecheck"] = str(double_check)
    with FarEnd(far_end=["%s:answer" % FAR, "%s:answer" % WARNED], fast=True) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": zorv}) as z:
            z.start()
            z.wait_window()
            m = CallModem(z, 1)
            try:
                yield ex, z, m
            finally:
                m.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)
        check(tapi_violations() == "", "no TAPI violation: %s" % tapi_violations())


def dialled(ex):
    """The numbers of the CONNECT_REQs since the last look."""
    ex.drain()
    out = [e["called"] for e in ex.events if e["event"] == "connect_req"]
    ex.events[:] = [e for e in ex.events if e["event"] != "connect_req"]
    return out


# Dialled number, S117, S101, blocked. The lists: "0190,0900" and with the
# blank inside the entry "0 190,0900"; call-by-call carrier prefixes (01088,
# 0100xx) come off first in country 49.
SCREEN = [
    ("01088" + "0190123456", 2, 0, True),
    ("010088" + "0190123456", 2, 0, True),
    ("09005551", 2, 0, True),
    ("0190123456", 2, 0, True),
    ("0190123456", 0, 0, False),  # screening off
    ("0190123456", 1, 0, False),  # 1: only PPPoE calls and B protocols 0/1/0
    ("0190123456", 1, 1, True),
    ("01088" + "5550100", 2, 0, False),
    (FAR, 2, 0, False),
]


@case(cases)
def blocked_numbers_end_at_once():
    set_country_49()
    for block in ("0190,0900", "0 190,0900"):
        with session(block) as (ex, z, m):
            for number, s117, s101, blocked in SCREEN:
                what = "%s with S117=%d, S101=%d and %r" % (number, s117, s101, block)
                check(b"OK" in m.result(b"ATS117=%dS101=%d\r" % (s117, s101)), "S117 and S101 set")
                got = m.result(b"ATD%s\r" % number.encode())
                if blocked:
                    check(got.endswith(b"\r\nNO CARRIER\r\n"), "%s: NO CARRIER (%r)" % (what, got))
                    check(dialled(ex) == [], "%s: nothing reaches the exchange" % what)
                    check(z.wait_trace("Number %s blocked" % number), "%s: logged as blocked" % what)
                else:
                    check(number in dialled(ex), "%s: dialled" % what)
                    if b"CONNECT" in got:
                        m.s.dtr = False
                        m.until(b"NO CARRIER\r\n")
                        m.s.dtr = True
                        ex.wait_event(lambda e: e["event"] == "cleared")
                check(b"OK" in m.result(b"AT\r"), "%s: the modem answers again" % what)


# The own prefix ("dialprefix") comes off the number first; with
# "doublecheck" the whole number is tried again: list, prefix, doublecheck,
# dialled number, blocked.
PREFIX = [
    ("190", "0", 1, "0190123", True),   # the first pass: 190123
    ("0190", "0", 1, "0190123", True),  # the second pass: the whole number
    ("0190", "0", 0, "0190123", False),  # no second pass
    ("0190", "", 0, "0190123", True),
]


@case(cases)
def own_prefix_and_double_check():
    for block, prefix, double_check, number, blocked in PREFIX:
        what = "%s against %r, prefix %r, doublecheck %d" % (number, block, prefix, double_check)
        with session(block, prefix=prefix, double_check=double_check) as (ex, z, m):
            check(b"OK" in m.result(b"ATS117=2\r"), "S117 set")
            m.result(b"ATD%s\r" % number.encode())
            expect_eq(dialled(ex) == [], blocked, what)


@case(cases)
def warned_number_waits_for_the_answer():
    with session("0190", warn="0137") as (ex, z, m):
        check(b"OK" in m.result(b"ATS117=2\r"), "S117 set")
        for button in ("No", "Yes"):
            m.s.write(b"ATD%s\r" % WARNED.encode())
            box = z.wait_box()
            check(box is not None and WARNED in box[1], "%s: the question names the number (%r)" % (button, box))
            check(dialled(ex) == [], "%s: nothing dialled while the question is open" % button)
            check(z.press(button), "%s pressed" % button)
            if button == "No":
                got = m.line(b"NO CARRIER")
                check(got.endswith(b"NO CARRIER/CAUSE=6001\r\n"), "block: NO CARRIER with reason 6001 (%r)" % got)
                check(z.wait_trace("dail_warn user choice: block"), "block logged")
                check(dialled(ex) == [], "block: nothing dialled")
            else:
                got = m.line(b"CONNECT", timeout=40)
                check(b"CONNECT" in got, "ok: the call goes out (%r)" % got)
                check(z.wait_trace("dail_warn user choice: ok"), "ok logged")
                check(dialled(ex) == [WARNED], "ok: dialled once")
                m.s.dtr = False
                m.until(b"NO CARRIER\r\n")
                m.s.dtr = True
        # A key while the question is open gives the attempt up.
        m.s.write(b"ATD%s\r" % WARNED.encode())
        check(z.wait_box() is not None, "the question again")
        m.s.write(b"x")
        got = m.until(b"NO CARRIER\r\n")
        check(got.endswith(b"NO CARRIER\r\n"), "given up: NO CARRIER (%r)" % got)
        check(z.press("Yes"), "a late Yes")
        check(b"OK" in m.result(b"AT\r"), "the modem answers")
        check(b"OK" in m.result(b"AT\r"), "the modem answers again")
        check(dialled(ex) == [], "a late answer dials nothing")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("dial_screen_e2e", cases))
