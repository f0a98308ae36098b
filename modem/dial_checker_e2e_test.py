"""The dial-up checker end to end: the real zorvwin.exe under win98 with
"-k9", the RAS stand-in (sim/rasapi32) shared with the dial-up client
ras_dial.exe, which makes connections that outlive it; the window tool
answers the boxes.

Run by ctest (dial_checker_e2e, in a Wine environment of its own). Prints one
line per case and "N passed, N failed".
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402

TITLE = "Zorv/Win v5.24   DSL/ISDN"
build = Build()
cases = []
ras_dial_exe = os.path.join(build.binary_dir, "sim", "ras_dial.exe")


def install_stand_in():
    check(build.install_ras_stand_in("zorvwin-win98.exe", "ras_dial-win98.exe"), "RAS stand-in installed")


class RasStore:
    """A store directory of the stand-in of its own, for zorvwin and ras_dial."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="zvras-", dir=build.binary_dir)
        os.environ["ZV_RAS_DIR"] = "Z:" + self.dir.replace("/", "\\")
        os.environ["ZV_RAS_DIAL_STEP_MS"] = "0"
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def dial(self, *args):
        rc, out = build.run(ras_dial_exe, list(args), winver="win98", env=dict(os.environ))
        expect_eq(rc, 0, "ras_dial %s" % " ".join(args))
        for line in out.splitlines():
            if line.startswith("handle="):
                return int(line[7:])
        return None

    def connections(self):
        rc, out = build.run(ras_dial_exe, ["list"], winver="win98", env=dict(os.environ))
        expect_eq(rc, 0, "ras_dial list")
        return [line[5:].strip() for line in out.splitlines() if line.startswith("conn=")]

    def wait_gone(self, timeout=15.0):
        end = time.time() + timeout
        while self.connections():
            if time.time() > end:
                return False
            time.sleep(0.2)
        return True


def checker(**keys):
    ini = {"Zorv": dict({"param": "-df -k9"}, **keys)}
    z = Zorvwin(ini=ini, winver="win98", build=build)
    z.start()
    check(z.wait_window() is not None, "main window")
    return z


# ---------------------------------------------------------------------------

@case(cases)
def blocked_direct_dial_is_hung_up():
    with RasStore() as ras:
        z = checker(dialblock="0190", dialwarn="0190")
        try:
            ras.dial("number", " 0190 123456")
            t = z.wait_trace("RAS-Check: Blocked RAS connection [] (0190123456) ")
            check(t is not None, "blocked line in the trace:\n" + z.trace()[-2000:])
            check(ras.wait_gone(), "connection hung up")
            check("Warned RAS connection" not in z.trace(), "no question for a blocked number")
        finally:
            z.close()


@case(cases)
def warned_entry_asked_once():
    with RasStore() as ras:
        z = checker(dialwarn="0900")
        try:
            expect_eq(ras.dial("make", "Internet", "Other Modem", "0900 1234"), None, "entry made")
            ras.dial("entry", "Internet")
            box = z.wait_box()
            check(box is not None, "question box")
            expect_eq(box[0], TITLE, "caption")
            check("09001234" in box[1], "number in the question: %r" % box[1])
            check(z.press("No"), "No pressed")
            check(z.wait_trace("RAS-Check: Warned RAS connection [Internet] (09001234) ") is not None,
                  "warned line")
            check(z.wait_trace("--> blocked\n") is not None, "blocked after No")
            check(ras.wait_gone(), "connection hung up after No")
            # Dialled again: asked again; Yes keeps it.
            ras.dial("entry", "Internet")
            check(z.wait_box() is not None, "asked again after a redial")
            check(z.press("Yes"), "Yes pressed")
            check(z.wait_trace("--> allowed\n") is not None, "allowed after Yes")
            check(len(ras.connections()) == 1, "the allowed connection stays")
        finally:
            z.close()


@case(cases)
def failed_collection_asks_to_hang_up():
    with RasStore() as ras:
        z = checker(dialwarn="0900")
        try:
            ras.dial("number", "0228 100")
            # The check's first enumeration works, the collection fails.
            with open(os.path.join(ras.dir, "rasswitch.ini"), "w") as f:
                f.write("[Sim]\r\nFailEnumAfter=1\r\nFailEnum=1\r\n")
            box = z.wait_box()
            check(box is not None, "question box")
            expect_eq(box[0], TITLE, "caption")
            check(box[1].startswith("Error while getting RAS phone numbers\nTerminate all DUN connections?"),
                  "question: %r" % box[1])
            check(z.press("Yes"), "Yes pressed")
            check(z.wait_trace("Error getting ras phone numbers\n") is not None, "logged")
            # Only the package's connections are hung up: this one is another vendor's.
            expect_eq(len(ras.connections()), 1, "the other connection stays")
        finally:
            z.close()


@case(cases)
def shutdown_waits_for_a_delayed_hang_up():
    with RasStore() as ras:
        # Each hang-up takes 5 s before the connection goes.
        with open(os.path.join(ras.dir, "rasswitch.ini"), "w") as f:
            f.write("[Sim]\r\nHangUpDelayMs=5000\r\n")
        z = checker(dialblock="0190")
        try:
            ras.dial("number", "0190 123456")
            check(z.wait_trace("RAS-Check: Blocked RAS connection [] (0190123456) ") is not None,
                  "blocked line in the trace:\n" + z.trace()[-2000:])
            # Closed while the hang-up runs: the program ends only after it.
            check(z.close(timeout=60) is not None, "zorvwin ended")
            check("-------- UNLOAD:" in z.trace(), "unloaded")
            expect_eq(ras.connections(), [], "the hang-up finished before the exit")
        finally:
            z.stop()


if __name__ == "__main__":
    install_stand_in()
    sys.exit(run_cases(cases))
