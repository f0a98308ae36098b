"""zorvwin end to end: the platform gate, the switches and their exit codes,
the texts, the main window's requests, the driver's service message and the
shutdown, with the real zorvwin.exe under Wine (testtools/zorvwin_harness.py).

Run by ctest (zorvwin_startup_e2e, in a Wine environment of its own). Prints one line
per case and "N passed, N failed".
"""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402

TRACE = {"Zorv": {"param": "-df"}}  # trace into CTRACE.TXT, written at once
UNLOAD = "-------- UNLOAD:  Zorv/Win v5.24   DSL/ISDN ("
TITLE = "Zorv/Win v5.24   DSL/ISDN"
REG_KEY = r"HKLM\Software\Zorv\ZorvWin"

build = Build()
cases = []


def fake_instance(timeout_ms, close_after=0):
    """zorvwin_peer's stand-in main window: (process, lines list, ready event)."""
    p = subprocess.Popen([build.wine_run, "--state", build.state, build.peer_exe, "fake-instance", "--timeout",
                          str(timeout_ms), "--close-after", str(close_after)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    lines, ready = [], threading.Event()

    def reader():
        for raw in p.stdout:
            line = raw.decode().strip()
            lines.append(line)
            if line == "ready":
                ready.set()
    threading.Thread(target=reader, daemon=True).start()
    check(ready.wait(20), "fake instance ready")
    return p, lines


# ---------------------------------------------------------------------------

@case(cases)
def platform_gate_on_nt():
    saved_rc, saved = build.peer("winini-get", "--section", "windows", "--key", "run")
    try:
        for winver in ("winxp", "nt40", "win2k"):
            expect_eq(build.peer("winini-set", "--section", "windows", "--key", "run", "--value",
                                 r"C:\Zorv\ZORVDW.EXE C:\Other\other.exe")[0], 0, "run line set")
            z = Zorvwin(ini=TRACE, winver=winver, build=build)
            z.start()
            box = z.answer_box()
            expect_eq(box, (TITLE, "This program runs only on Win9x/Me platforms.\nPlease use 'Zorv NT/2k/XP'."),
                      winver + " box")
            expect_eq(z.wait_exit(10), 1, winver + " exit code")
            got = build.peer("winini-get", "--section", "windows", "--key", "run")[1]
            expect_eq(got.get("value"), r"C:\Other\other.exe", winver + " run line")
    finally:
        args = ["--value", saved["value"]] if saved_rc == 0 else []
        build.peer("winini-set", "--section", "windows", "--key", "run", *args)


@case(cases)
def runs_on_every_9x_version():
    for winver in ("win95", "winme"):
        with Zorvwin(ini=TRACE, winver=winver, build=build) as z:
            z.start()
            check(z.wait_window(), winver + " main window")
            r = z.detect()
            check(r, winver + " detect reply")
            expect_eq(r["version"], "5.24", winver + " version")
            expect_eq(z.close(), 0, winver + " exit code")


@case(cases)
def dial_up_checker_needs_windows_95b():
    """"-k9" starts the dial-up checker: Windows 95 before OSR2 (build 950)
    refuses to start with the box and exit code 1; Windows 98 runs it."""
    ini = {"Zorv": {"param": "-df -k9"}}
    for winver, box in (("win95", "Unable to start RAS checker.\nYou need at least Windows 95B"), ("win98", None)):
        with Zorvwin(ini=ini, winver=winver, build=build) as z:
            z.start()
            if box:
                expect_eq(z.answer_box(), (TITLE, box), winver + " box")
                expect_eq(z.wait_exit(20), 1, winver + " exit code")
                check("-------- UNLOAD:" not in z.trace(), winver + ": no shutdown sequence")
            else:
                check(z.wait_window(), winver + " main window")
                expect_eq(z.close(), 0, winver + " exit code")


@case(cases)
def main_window_requests_and_orderly_end():
    with Zorvwin(ini=TRACE, build=build) as z:
        z.start()
        hwnd = z.wait_window()
        check(hwnd, "main window")
        t = z.wait_trace("Driver started successfully")
        check(t and "Language=English, ID=1033, fallback ID=0\n" in t, "language line")
        check("-------- STARTUP: Zorv/Win v5.24   DSL/ISDN (" in t and "Param='-df'" in t, "startup lines")
        # The value is written once the monitor windows exist, after the trace's lines.
        end = time.time() + 20
        reg = build.registry_value(REG_KEY, "HWnd")
        while (reg is None or int(reg, 16) != hwnd) and time.time() < end:
            time.sleep(0.1)
            reg = build.registry_value(REG_KEY, "HWnd")
        check(reg is not None and int(reg, 16) == hwnd, "HWnd value %r for %#x" % (reg, hwnd))

        for registered in (False, True):
            r = z.detect(registered=registered)
            check(r, "detect reply")
            expect_eq(r["result"], "1", "detect result")
            expect_eq(r["reply"], "2069 284", "dwData and size")
            expect_eq(r["sender"], "main-window", "wParam of the reply")
            expect_eq(r["magic"], "0xDEADBEEF", "magic")
            expect_eq(r["version"], "5.24", "version")
            expect_eq(r["build"], "2740", "build")
            expect_eq(r["size"], "284", "size")
            expect_eq(r["tail-zero"], "1", "zero fill")
            check(r["path"].endswith("\\zorvwin-win98.exe") and r["path"].startswith("Z:\\"), r["path"])
        # Nothing comes back: the answer would have come during the send.
        expect_eq(z.detect(wparam=0x4712, timeout=1500), None, "detect with another wParam")

        s = z.status(wparam=7)
        check(s is not None, "status reply")
        # Before any call the status query shows the first port's page.
        wparam, size = (int(x) for x in s["reply"].split())
        expect_eq(wparam, 7, "wParam of the status reply")
        check(size > 0, "status before any call: COM1's page (%r)" % s)
        expect_eq(s["result"], str(size), "status result: the size sent")

        # A second instance changes nothing and ends with 1.
        expect_eq(z.run(), 1, "second instance")
        check(z.running(), "first instance still runs")

        # The right interface token only wakes the driver thread.
        z.post(0x8682, 0, 0x34322E35)
        check(z.wait_trace("VZORV.VXD loaded"), "driver opened on wake")
        check(z.wait_box(300) is None, "no box for the right token")

        expect_eq(z.close_request(registered=True), 1, "Zorv AppCnt")
        expect_eq(z.wait_exit(10), 0, "exit code")
        t = z.trace()
        check(t.rstrip("\r\n").splitlines()[-1].split(" ", 1)[1].startswith(UNLOAD), "UNLOAD is the last line")
        expect_eq(build.registry_value(REG_KEY, "HWnd"), None, "key deleted")


@case(cases)
def a_driver_thread_that_does_not_end_is_logged_after_the_state_save():
    # The woken driver thread waits in request 3; the simulated driver leaves
    # it there when request 1 comes (a hanging driver). The end waits 250 ms,
    # logs the forced end and saves the state, whose log flush is the only one
    # that puts the line into CTRACE.TXT (written once a second, not at once,
    # with -d), and ends the process with 1.
    with Zorvwin(ini={"Zorv": {"param": "-d"}}, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        z.post(0x8682, 0, 0x34322E35)
        check(z.wait_trace("VZORV.VXD loaded"), "driver opened on wake")
        expect_eq(z.sim_command("shutdown deaf"), "ok", "the driver leaves request 3 waiting")
        started = time.time()
        expect_eq(z.close_request(), 1, "close request")
        expect_eq(z.wait_exit(20), 1, "exit code")
        print("  ended %.1f s after the close request" % (time.time() - started))
        t = z.trace()
        check("Forced thread end (2)" in t, "the forced end is logged and saved (%r)" % t[-300:])
        check(UNLOAD not in t, "no orderly end after it")


@case(cases)
def close_request_while_a_port_is_open():
    with Zorvwin(ini=TRACE, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        c = socket.create_connection(("127.0.0.1", z.com_port(1)), timeout=5)
        try:
            check(z.wait_trace("open_port COM1"), "port opened")
            expect_eq(z.close_request(), 0, "close request with a port open")
            check(z.running(), "still running")
        finally:
            c.close()
        check(z.wait_trace("close_port COM1"), "port closed")
        expect_eq(z.close_request(), 1, "close request with no port open")
        expect_eq(z.wait_exit(10), 0, "exit code")


@case(cases)
def incompatible_driver_while_a_box_runs_its_loop():
    with Zorvwin(ini=TRACE, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        z.post(0x8682, 0, 0x12345678)
        box = z.wait_box()
        expect_eq(box, (TITLE, "Incompatible VxD found! Please reboot & re-install."), "box")
        # The box's own loop dispatches the driver's message to the window: a
        # port opened now is served at once.
        c = socket.create_connection(("127.0.0.1", z.com_port(1)), timeout=5)
        try:
            check(z.wait_trace("open_port COM1"), "port opened while the box shows")
        finally:
            c.close()
        # The program's own CAPI reload message is taken there too.
        z.post(0x8683)
        check(z.wait_trace("!CAPI unload\n"), "CAPI reload while the box shows")
        check(z.press("OK"), "press OK")
        expect_eq(z.wait_exit(10), 0, "exit code")
        check(UNLOAD in z.trace(), "orderly end")


@case(cases)
def texts_missing_and_german():
    z = Zorvwin(ini=TRACE, ml=False, build=build)
    z.start()
    expect_eq(z.answer_box(), (TITLE, "Fatal error in multilingual support!"), "box")
    expect_eq(z.wait_exit(10), 1, "exit code")
    with Zorvwin(ini={"Zorv": {"param": "-df", "fulllangid": "1031"}}, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        check(z.wait_trace("Language=Deutsch, ID=1031, fallback ID=1033\n"), "German")
        expect_eq(z.close(), 0, "exit code")


@case(cases)
def switch_d_closes_the_running_instance():
    # A window that ignores WM_CLOSE: posts every 100 ms for 3000 ms, exit 0.
    p, lines = fake_instance(30000)
    try:
        z = Zorvwin(ini=TRACE, build=build)
        t = time.time()
        expect_eq(z.run("-d"), 0, "exit code")
        took = time.time() - t
        closes = [int(l.split()[1]) for l in lines if l.startswith("close ")]
        # Never faster than one post per 100 ms, and posts over the whole
        # 3000 ms (a loaded machine may make fewer of them).
        span = closes[-1] - closes[0] if closes else 0
        check(2.8 < took < 15 and 10 <= len(closes) <= 31 and 2400 <= span <= 3200,
              "%d closes over %d ms, %.1f s in all" % (len(closes), span, took))
        # The fake instance stamps each post with its message time, the
        # moment it was posted: a late receipt moves no stamp, and posts
        # in a burst would come together.
        gaps = [b - a for a, b in zip(closes, closes[1:])]
        check(all(g >= 90 for g in gaps), "gaps %r" % gaps)
    finally:
        p.kill()
        p.wait(10)
    # The real instance ends at the first WM_CLOSE.
    with Zorvwin(ini=TRACE, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        expect_eq(Zorvwin(build=build).run("-D"), 0, "-D exit code")
        expect_eq(z.wait_exit(10), 0, "closed instance's exit code")
        check(UNLOAD in z.trace(), "orderly end")


@case(cases)
def switch_s_posts_show_windows():
    expect_eq(Zorvwin(build=build).run("-s"), 0, "-s without an instance")
    p, lines = fake_instance(30000)
    try:
        z = Zorvwin(build=build)
        runs = {}
        threads = [threading.Thread(target=lambda a=a: runs.__setitem__(a, z.run(a))) for a in ("-s", "-s3", "-sN5")]
        for th in threads:
            th.start()
        for th in threads:
            th.join(30)
        expect_eq(runs, {"-s": 0, "-s3": 0, "-sN5": 0}, "exit codes")
        shows = [l.split()[1:] for l in lines if l.startswith("show ")]
        by = lambda lp: [(w, int(ms)) for w, l, ms in shows if l == lp]
        for lp, want in (("-1", ["1", "0"]), ("3", ["1", "0"]), ("5", ["1"])):
            got = by(lp)
            expect_eq([w for w, _ in got], want, "posts with lParam " + lp)
            if len(got) == 2:
                # The stamps are the posts' message times, taken when each
                # was posted, the first before the program's 5000 ms wait
                # began and the second after it ended, whenever the fake
                # instance got round to either. They count whole ticks of a
                # clock other than the one Sleep measures: Wine's in ms,
                # Windows' in steps of up to 16 ms; one such step is the
                # tolerance.
                gap = got[1][1] - got[0][1]
                check(5000 - 16 <= gap <= 8000, "second post after %d ms" % gap)
    finally:
        p.kill()
        p.wait(10)


@case(cases)
def switch_a_adapter_detection():
    z = Zorvwin(ini=TRACE, vxdsim=False, build=build)
    expect_eq(z.run("-a"), 1, "-a without a driver")
    z = Zorvwin(ini=TRACE, build=build)
    z.write("NDISLOG.TXT", "old text\r\n")
    # No adapter answers the discovery: detection failed.
    expect_eq(z.run("-a"), 3, "-a with the driver")
    log = z.read("NDISLOG.TXT")
    check("old text" not in log and "PPPoE device detection failed" in log, "NDISLOG.TXT %r" % log)
    expect_eq(z.run("-anosuch.sys"), 1, "-a with a driver name that does not open")


@case(cases)
def simulated_driver_only_from_the_test_layer():
    # The simulated driver needs both the switch and zvsim.dll beside the
    # program; otherwise -a takes the real path and finds no driver (1).
    for switch, dll, want in ((True, True, 3), (True, False, 1), (False, True, 1)):
        z = Zorvwin(ini=TRACE, vxdsim=switch, build=build)
        if switch and not dll:
            os.remove(z.path("zvsim.dll"))
        if dll and not switch:
            shutil.copyfile(build.test_layer, z.path("zvsim.dll"))
        expect_eq(z.run("-a"), want, "-a with ZORV_VXDSIM %s and zvsim.dll %s" %
                  ("set" if switch else "unset", "beside" if dll else "absent"))


if __name__ == "__main__":
    sys.exit(run_cases(cases))
