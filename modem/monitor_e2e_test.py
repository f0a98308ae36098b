"""The call monitor end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange runs the [monitor] rules of its "zorv.ini" on
a call's events and starts a program that logs its command line and show
mode (testtools/start_recorder): "exec" shown for the connect, "hexec" hidden
for the end; a rule for another port never fires. "play" goes to the test
layer's recording sound output, "open" through the shell.

Run by ctest (monitor_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402

build = Build()
FAR = "5550100"
cases = []


def wait_records(path, count, timeout=20.0):
    """The recorder's log once it holds count records (or the time-out)."""
    end = time.time() + timeout
    text = ""
    while time.time() < end:
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            text = ""
        if text.count("show=") >= count and text.endswith("\n"):
            break
        time.sleep(0.05)
    return text


@contextlib.contextmanager
def monitor_session(rules):
    """The exchange with FAR answering; zorvwin with the [monitor] rules
    (rules(recorder's path) gives their lines), the recorder beside it and
    the application on COM1: (zorvwin, modem). The exchange must see no
    violation."""
    with FarEnd(far_end=["%s:answer" % FAR], fast=True) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        z = Zorvwin(ini=None)
        rec = "z:" + os.path.join(z.home, "rec.exe").replace("/", "\\")
        shutil.copyfile(os.path.join(build.binary_dir, "testtools", "start_recorder.exe"), z.path("rec.exe"))
        z.write("zorv.ini", "[Zorv]\r\nparam=COM1 COM2 -df\r\n[monitor]\r\n" + "".join(
            line + "\r\n" for line in rules(rec)))
        with z:
            z.start()
            z.wait_window()
            m = CallModem(z, 1)
            try:
                yield z, m
            finally:
                m.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


@case(cases)
def connect_and_end_start_the_named_programs():
    def rules(rec):
        return ["; the connect on COM1, shown, and the next rule too",
                "con=com1,,%s,,exec+,%s con %%%%" % (FAR, rec),
                "con=,,,,exec,%s con2" % rec,
                "dis=com2,,,,exec,%s wrong port" % rec,
                "dis=,,,,hexec,%s dis" % rec]
    with monitor_session(rules) as (z, m):
        got = m.result(b"ATS12=0D%s\r" % FAR.encode())
        check(b"\r\nCONNECT" in got, "connected (%r)" % got)
        log = wait_records(z.path("rec.exe.log"), 2)
        check(" con %\n" in log and " con2\n" in log, "both connect rules ran (%r)" % log)
        m.s.dtr = False
        log = wait_records(z.path("rec.exe.log"), 3)
    records = [r for r in log.split("cmd=") if r]
    expect_eq(len(records), 3, "three programs started (%r)" % log)
    expect_eq(sorted(r.rstrip("\n").split("\n")[-1] for r in records), ["show=0", "show=1", "show=1"],
              "exec shown, hexec hidden")
    check(any(" dis\n" in r for r in records if "show=0" in r), "the end ran the hidden one (%r)" % log)
    check("wrong port" not in log, "the rule of another port did not run")


@case(cases)
def play_and_open_through_their_layers():
    # "play" through the test layer's recording sound output, "open" through
    # the shell (which starts the recorder, shown).
    def rules(rec):
        return ["con=com1,,,,play+,connect.wav",
                "con=com1,,,,open,%s" % rec,
                "dis=com2,,,,play,wrong port.wav",
                "dis=,,,,play,the end.wav"]
    with monitor_session(rules) as (z, m):
        expect_eq(z.sim_command("sounds"), "ok 0", "nothing played at first")
        got = m.result(b"ATS12=0D%s\r" % FAR.encode())
        check(b"\r\nCONNECT" in got, "connected (%r)" % got)
        log = wait_records(z.path("rec.exe.log"), 1)
        check(log.rstrip("\n").endswith("show=1"), "open started the recorder, shown (%r)" % log)
        m.s.dtr = False
        end = time.time() + 20
        while z.sim_command("sounds").split()[1] != "2" and time.time() < end:
            time.sleep(0.05)
        expect_eq(z.sim_command("sounds"), "ok 2 connect.wav the%20end.wav", "the connect's and the end's sounds")

if __name__ == "__main__":
    sys.exit(run_with_capi_dll("monitor_e2e", cases))
