"""The main window's power and device notices, end to end: the real
zorvwin.exe under win98 with our CAPI2032.DLL against the simulated
exchange, which reports every registration and release. The window tool
sends the notices as the system would and reads their results.

Run by ctest (main_window_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import subprocess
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


WM_QUERYENDSESSION, WM_ENDSESSION = 0x11, 0x16


@case(cases)
def session_end_told_to_any_window_first():
    """The session ends with a call up: the system tells every top-level
    window of the program, in an order of its own. Whether a monitor window
    or the main window hears of it first, the call is ended ("PtCl") and the
    shutdown sequence runs to its UNLOAD line before the exit-time clean-up
    takes the program's objects away (a monitor window first ran the
    clean-up alone: no call ended, no state saved, and the program stayed
    without its main window)."""
    for first in ("monitor window", "main window"):
        with exchange():
            with program("COM1 -L1") as z:
                z.start()
                check(z.wait_window(60000) is not None, "%s first: main window" % first)
                m = CallModem(z, 1)
                try:
                    got = m.result(b"ATS12=0D%s\r" % FAR.encode())
                    check(b"\r\nCONNECT" in got, "%s first: connected (%r)" % (first, got))
                    if first == "main window":
                        target = ["--class", "ZORVMON!", "--exe", z.exe_name]
                    else:
                        rc, wins = build.wintool("list", "--exe", z.exe_name, "--class", "Zorv CLS0")
                        wins = [w for w in wins if w.strip()]
                        check(rc == 0 and wins, "the monitor window (%r)" % wins)
                        target = ["--hwnd", wins[0].split()[0]]
                    # As the system does: the query to every window, then the end.
                    for msg, wparam in ((WM_QUERYENDSESSION, 0), (WM_ENDSESSION, 1)):
                        rc, lines = build.wintool("send", *target, "--msg", msg, "--wparam", wparam,
                                                  "--timeout", 60000)
                        expect_eq(rc, 0, "%s first: message %#x taken (%r)" % (first, msg, lines))
                    t = z.wait_trace("-------- UNLOAD:", timeout=60)
                    check(t is not None, "%s first: the shutdown sequence ran" % first)
                    check(t is not None and "PtCl" in t, "%s first: the call ended with tag PtCl" % first)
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


@case(cases)
def dial_event_without_a_registered_message():
    """When "RasDialEvent" cannot be registered the window takes 0xCCCD as
    the dial event: a failed dial's error 691 shows its box."""
    with exchange():
        os.environ["ZORV_REGMSG_FAIL"] = "RasDialEvent"
        try:
            z = program("COM1 -L1")
            with z:
                z.start()
                check(z.wait_window(60000) is not None, "main window")
                rc, _ = build.wintool("send", "--class", "ZORVMON!", "--exe", z.exe_name, "--msg", 0xCCCD,
                                      "--wparam", 0, "--lparam", 691, "--post")
                expect_eq(rc, 0, "the dial event posted")
                box = z.answer_box()
                check(box is not None and "691" in box[1] and "user name or password not accepted" in box[1],
                      "the failure box of error 691 (%r)" % (box,))
        finally:
            del os.environ["ZORV_REGMSG_FAIL"]


def reg_add(key, name, value):
    env = dict(os.environ, **build.env())
    subprocess.run([env["WINELOADER"], "reg", "add", key, "/v", name, "/d", value, "/f"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def reg_delete(key):
    env = dict(os.environ, **build.env())
    subprocess.run([env["WINELOADER"], "reg", "delete", key, "/f"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


YAR_KEY = r"HKLM\Software\Yarnet\Yar\CurrentVersion"

# The Yar client's folder ("DSL/<file>" made in it; None: no key at all),
# whether "yarcheck" already names the folder, whether the document opens.
YAR_ROWS = [
    ("DSL/bxlnod.vxd", False, True),
    ("DSL/bxlnod.sys", True, False),
    ("other/bxlnod.sys", False, False),
    ("DSL/readme.txt", False, False),
    (None, False, False),
]


@case(cases)
def yar_client_driver_check_opens_its_document_once():
    """A Yar client with its DSL packet driver opens the "yartec" document;
    a folder already checked, one without the driver or no client at all
    opens nothing; every start writes "yarcheck" with the folder (empty
    without the client)."""
    import report_e2e_test as report
    import shutil
    import tempfile
    for n, (made, checked, opens) in enumerate(YAR_ROWS):
        folder = tempfile.mkdtemp(prefix="zvyar-", dir=build.binary_dir)
        try:
            app_path = "Z:" + folder.replace("/", "\\")
            if made is None:
                reg_delete(YAR_KEY)
            else:
                os.makedirs(os.path.join(folder, os.path.dirname(made)))
                open(os.path.join(folder, made), "w").close()
                reg_add(YAR_KEY, "AppPath", app_path)
            ini = {"Zorv": {"param": "COM1 -df", "hideasked": "1"}}
            if checked:
                ini["Zorv"]["yarcheck"] = app_path
            z = Zorvwin(ini=ini, files={"yartec.htm": "<html>Yar</html>"})
            with z:
                report.register_shell(z.home)
                z.start()
                check(z.wait_window(60000) is not None, "%s: main window" % made)
                if opens:
                    got = report.wait_recorded(z, 1)
                    check(len(got) == 1 and "yartec.htm" in got[0].lower(), "%s: the document opened (%r)" % (made, got))
                z.close()
            expect_eq(len(report.recorded(z.home)), 1 if opens else 0, "%s: documents opened" % made)
            ini_text = z.read("zorv.ini").replace("\r\n", "\n").lower()
            want = "yarcheck=%s\n" % (app_path.lower() if made is not None else "")
            check(want in ini_text, "%s: %r written (%s)" % (made, want, ini_text))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    reg_delete(YAR_KEY)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("main_window_e2e", cases))
