"""Binding CAPI end to end: the real zorvwin.exe without a CAPI library, with
one that lacks an entry point, with one that is not installed, and with the
simulated exchange: what it logs, registers, listens for and shows.

Run by ctest (capi_load_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, CallModem, call_session, run_with_capi_dll  # noqa: E402

INI = {"Zorv": {"param": "COM1 COM2 -df"}}
EIGHT = {"Zorv": {"param": " ".join("COM%d" % n for n in range(1, 9)) + " -df"}}
cases = []

CAPI_ENV = ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE", "ZV_CAPI_HIDE")


@contextlib.contextmanager
def capi_env(values):
    """The process environment (inherited by zorvwin) with the CAPI choice."""
    saved = {k: os.environ.get(k) for k in CAPI_ENV}
    for k in CAPI_ENV:
        os.environ.pop(k, None)
    os.environ.update({k: v for k, v in values.items() if k in CAPI_ENV})
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def disabled_lines(z):
    return [line for line in z.trace().split("\n") if "CAPI disabled" in line]


def check_no_isdn(m):
    info = m.result(b"ATI8\r")
    check(b"Features:" in info and b"[ISDN]" not in info, "no ISDN feature (%r)" % info)


@case(cases)
def no_capi_library():
    # The environment's base overrides hold capi2032=: LoadLibrary fails with
    # 1157, which ends the attempts at once.
    with capi_env({}), Zorvwin(ini=INI) as z:
        z.start()
        z.wait_window()
        check(z.wait_trace("CAPI disabled"), "the start logs the failed load")
        m = CallModem(z, 1)
        try:
            got = m.result(b"ATD5550100\r")
            check(got.startswith(b"ATD5550100\r\r\nNO CARRIER\r\n") or got.startswith(b"ATD5550100\r\r\nERROR\r\n"),
                  "ATD without CAPI ends with a result code (%r)" % got)
            # The start, the port's open and the dial each try once.
            lines = disabled_lines(z)
            check(lines and all(line.endswith("CAPI disabled 1157 0") for line in lines),
                  "each load: one attempt, 1157, entry points not found (%r)" % lines)
            check_no_isdn(m)
        finally:
            m.close()


@case(cases)
def library_without_get_profile_is_not_kept():
    with FarEnd() as ex, capi_env(ex.wine_env(ZV_CAPI_HIDE="CAPI_GET_PROFILE")), Zorvwin(ini=INI) as z:
        z.start()
        z.wait_window()
        check(z.wait_trace("CAPI disabled 0 0"), "the start logs the missing entry point")
        m = CallModem(z, 1)
        try:
            check_no_isdn(m)
        finally:
            m.close()
        check(not [e for e in ex.drain() if e["event"] == "register"], "nothing registered")


@case(cases)
def library_not_installed_ten_attempts():
    with FarEnd() as ex:
        ex.cmd("set", installed=0x1009)
        with capi_env(ex.wine_env()), Zorvwin(ini=INI) as z:
            z.start()
            z.wait_window()
            check(z.wait_trace("CAPI disabled 0 1", timeout=20.0), "the start logs the uninstalled CAPI")
            asked = [e for e in ex.drain() if e["event"] == "query" and e["what"] == 0]
            expect_eq(len(asked), 10, "the start asks CAPI_INSTALLED ten times")
            expect_eq(len(disabled_lines(z)), 1, "logged once")
            check(not [e for e in ex.events if e["event"] == "register"], "nothing registered")


@case(cases)
def eight_ports_register_listen_and_show_the_configuration():
    with FarEnd() as ex:
        ex.cmd("set", manufacturer="Test maker CAPI", version=[2, 0, 3, 17], serial="1234567",
               global_options=0x11, b1_mask=0x1F, b2_mask=0x1B, b3_mask=0x07)
        with capi_env(ex.wine_env()), Zorvwin(ini=EIGHT) as z:
            z.start()
            z.wait_window()
            m = CallModem(z, 1)
            try:
                reg = ex.wait_event(lambda e: e["event"] == "register")
                expect_eq(reg["params"][:2], [9216, 8], "eight ports: a 9216-byte buffer, 8 connections")
                lst = ex.wait_event(lambda e: e["event"] == "listen")
                # S109 1535 and S110 0 in every port; any-service mode: CIP mask 1.
                expect_eq((lst["ctrl"], lst["info_mask"], lst["cip_mask"], lst["cip_mask2"]), (1, 0x5FF, 1, 0),
                          "LISTEN_REQ masks at registration")
                check(b"OK" in m.result(b"ATS110=1\r"), "S110 written")
                lst = ex.wait_event(lambda e: e["event"] == "listen")
                expect_eq((lst["info_mask"], lst["cip_mask"]), (0x105FF, 1), "S110 renews the listen request")
                info = m.result(b"ATI0\r").decode("latin-1")
                for want in ("CAPI by: Test maker CAPI", "Version: ", "S/N: 1234567",
                             "Profile: G=11 B1=1f B2=1b B3=7", "CAPI: Modem="):
                    check(want in info, "the configuration block shows %r (%r)" % (want, info))
                check(b"[ISDN]" in m.result(b"ATI8\r"), "the ISDN feature")
            finally:
                m.close()



# The resets register the application again only when the re-registration
# mode is off (-JJ; on by default), AT&R always: (parameter switches, command,
# releases and registrations it causes). The listen request follows every one.
REREGISTERS = [
    ("", b"ATZ", 0),
    ("", b"AT&F", 0),
    ("", b"AT&R1", 1),
    ("", b"AT&R0", 1),
    (" -JJ", b"ATZ", 1),
    (" -JJ", b"AT&F1", 1),
]


@case(cases)
def resets_register_again_as_the_mode_says():
    for param in ("", " -JJ"):
        with FarEnd() as ex, capi_env(ex.wine_env()), Zorvwin(ini={"Zorv": {"param": "COM1 COM2 -df" + param}}) as z:
            z.start()
            z.wait_window()
            m = CallModem(z, 1)
            try:
                ex.wait_event(lambda e: e["event"] == "register")
                for switches, command, again in REREGISTERS:
                    if switches != param:
                        continue
                    what = "%s%s" % (command.decode(), switches)
                    ex.drain()
                    ex.events.clear()
                    got = m.result(command + b"\r")
                    check(got.endswith(b"\r\nOK\r\n"), "%s: OK (%r)" % (what, got))
                    seen = [e["event"] for e in ex.drain()]
                    expect_eq((seen.count("release"), seen.count("register")), (again, again),
                              "%s: releases and registrations (%r)" % (what, seen))
                    check("listen" in seen, "%s: the listen request follows (%r)" % (what, seen))
                check(m.result(b"AT\r").endswith(b"\r\nOK\r\n"), "%s: the port answers" % param)
            finally:
                m.close()


@case(cases)
def register_again_ends_the_calls_it_takes():
    # AT&R1 on COM2 while COM1 has a call: COM1 hears of its end at once and
    # dials again.
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "COM1 connected")
        m2 = CallModem(z, 2)
        try:
            got = m2.result(b"AT&R1\r")
            check(got.endswith(b"\r\nOK\r\n"), "AT&R1 on COM2 (%r)" % got)
            got = m.until(b"NO CARRIER\r\n", timeout=20)
            check(got.endswith(b"NO CARRIER\r\n"), "COM1: NO CARRIER (%r)" % got[-60:])
            info = m.result(b"ATI2\r")
            check(b"Last disconnect: CAPI reset" in info and info.endswith(b"\r\nOK\r\n"),
                  "COM1 answers, its last call ended by the CAPI reset (%r)" % info[-200:])
            check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "COM1 dials again")
            m.s.dtr = False
            check(m.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up")
        finally:
            m2.close()


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("capi_load_e2e", cases))
