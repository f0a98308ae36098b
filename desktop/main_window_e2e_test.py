"""The main window's power and device notices, end to end: the real
zorvwin.exe under win98 with our CAPI2032.DLL against the simulated
exchange, which reports every registration and release. The window tool
sends the notices as the system would and reads their results.

Run by ctest (main_window_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from monitor_window_e2e_test import FAR, build, exchange  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import line_match  # noqa: E402

cases = []
WM_POWERBROADCAST, WM_DEVICECHANGE = 0x218, 0x219
PBT_APMQUERYSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMECRITICAL = 0, 7, 6
DBT_QUERYREMOVE, DBT_REMOVECOMPLETE, DBT_ARRIVAL = 0x8001, 0x8004, 0x8000


def notice(z, msg, wparam):
    """Sends the notice to the main window: its result, or None."""
    rc, lines = build.wintool("send", "--class", "ZORVMON!", "--exe", z.exe_name, "--msg", msg,
                              "--wparam", wparam, "--timeout", 20000)
    for line in lines:
        if line.startswith("result "):
            return int(line.split()[1])
    return None


def registered(ex, what):
    return ex.wait_event(lambda e: e["event"] == "register", timeout=60) is not None


def released(ex):
    return ex.wait_event(lambda e: e["event"] == "release", timeout=60) is not None


def wait_count(z, text, n, timeout=30.0):
    """The trace once it holds the text n times (or at the time-out)."""
    end = time.time() + timeout
    while True:
        t = z.trace()
        if t.count(text) >= n or time.time() > end:
            return t


def releases_between(trace, start, end):
    """The CAPI releases the trace logs between the last start and the last
    end text (the handler logs them in the order it runs)."""
    a = trace.rindex(start)
    return trace[a:trace.rindex(end)].count("API_RELEASE(")


def program(param):
    return Zorvwin(ini={"Zorv": {"param": param + " -df", "hideasked": "1"}})


@case(cases)
def suspend_and_resume_without_calls():
    """Level 3 keeps CAPI registered: the suspend query releases it and is
    granted, the resume registers again; with -KP the query is granted and
    CAPI kept."""
    with exchange() as ex:
        with program("COM1 -L3") as z:
            z.start()
            check(z.wait_window(60000) is not None, "main window")
            check(registered(ex, "at start"), "registered at start")
            expect_eq(notice(z, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1, "suspend granted")
            check(released(ex), "released for the suspend")
            for event in (PBT_APMRESUMESUSPEND, PBT_APMRESUMECRITICAL):
                notice(z, WM_POWERBROADCAST, event)
                check(registered(ex, "resume"), "registered again after resume event %d" % event)
                if event == PBT_APMRESUMESUSPEND:
                    notice(z, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND)
                    check(released(ex), "released for the second suspend")
        with program("COM1 -L3 -KP") as z:
            z.start()
            check(registered(ex, "at start"), "registered at start (-KP)")
            ex.drain()
            ex.events.clear()
            # The arrival registers again (a trace mark before the suspend query).
            expect_eq(notice(z, WM_DEVICECHANGE, DBT_ARRIVAL), 1, "arrival")
            check(registered(ex, "arrival"), "registered after the arrival")
            expect_eq(notice(z, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1, "suspend granted (-KP)")
            expect_eq(notice(z, WM_DEVICECHANGE, DBT_QUERYREMOVE), 1, "query removal taken")
            t = wait_count(z, "query device removal\n", 1)
            check(released(ex), "the removal query released CAPI")
            expect_eq(releases_between(t, "API_REGISTER (", "query device removal\n"), 0,
                      "-KP: the suspend kept CAPI")


@case(cases)
def suspend_with_a_call_up():
    """A call up: the suspend query is granted and CAPI released."""
    with exchange() as ex:
        with program("COM1 -L1") as z:
            z.start()
            check(z.wait_window(60000) is not None, "main window")
            m = CallModem(z, 1)
            try:
                got = m.result(b"ATS12=0D%s\r" % FAR.encode())
                check(b"\r\nCONNECT" in got, "connected (%r)" % got)
                expect_eq(notice(z, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1, "suspend granted with a call up")
                check(released(ex), "CAPI released for the suspend")
                # The release ended the call: the application hears it.
                got = line_match(m, rb"NO CARRIER[^\r]*\r\n")
                check(b"NO CARRIER" in got, "NO CARRIER after the release (%r)" % got)
                expect_eq(m.result(b"AT\r"), b"AT\r\r\nOK\r\n", "command mode again")
            finally:
                m.close()


@case(cases)
def device_removal_query_and_completion():
    """No port open: the removal query releases CAPI, the completion (and an
    arrival) loads and registers it again at level 3; with a port open the
    query keeps the registration."""
    with exchange() as ex:
        with program("COM1 -L3") as z:
            z.start()
            check(z.wait_window(60000) is not None, "main window")
            check(registered(ex, "at start"), "registered at start")
            expect_eq(notice(z, WM_DEVICECHANGE, DBT_QUERYREMOVE), 1, "query removal taken")
            check(z.wait_trace("query device removal\n") is not None, "logged")
            check(released(ex), "released for the removal")
            for event, text in ((DBT_REMOVECOMPLETE, "device removal complete\n"),
                                (DBT_ARRIVAL, "device arrival\n")):
                expect_eq(notice(z, WM_DEVICECHANGE, event), 1, "event %#x taken" % event)
                check(z.wait_trace(text) is not None, "%r logged" % text)
                check(registered(ex, text), "registered after %r" % text)
            # Another device event goes to the default handling.
            expect_eq(notice(z, WM_DEVICECHANGE, 7), 0, "DBT_DEVNODES_CHANGED: default")
            m = CallModem(z, 1)
            try:
                expect_eq(m.result(b"AT\r"), b"AT\r\r\nOK\r\n", "COM1 open")
                expect_eq(notice(z, WM_DEVICECHANGE, DBT_QUERYREMOVE), 1, "query removal with a port open")
                expect_eq(notice(z, WM_DEVICECHANGE, DBT_ARRIVAL), 1, "arrival with a port open")
                t = wait_count(z, "device arrival\n", 2)
                expect_eq(releases_between(t, "query device removal\n", "device arrival\n"), 0,
                          "an open port keeps CAPI on the removal query and the arrival")
            finally:
                m.close()


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("main_window_e2e", cases))
